/*
 * Builds authentication errors through one named factory per kind and renders them as text. The
 * kind decides which fields carry meaning, and the factories keep kind and fields consistent
 * because the constructor is private.
 */
#include "wq8_auth/error.hpp"

#include <fmt/format.h>

namespace wq8_auth {

ForbiddenRefusal ForbiddenRefusal::from(std::string message) {
  return ForbiddenRefusal{"FORBIDDEN", std::move(message), std::nullopt};
}

AuthError AuthError::unauthorized(std::string message) {
  return AuthError(Kind::unauthorized, {}, std::move(message), std::nullopt);
}

// The refusal's parts are moved into the error's own fields; forbidden_refusal() puts them
// together again as a copy, so the error stays intact.
AuthError AuthError::forbidden(ForbiddenRefusal refusal) {
  return AuthError(Kind::forbidden, std::move(refusal.code), std::move(refusal.message), std::move(refusal.details));
}

AuthError AuthError::unauthorized_code(std::string code, std::string message, std::optional<json::Value> details) {
  return AuthError(Kind::unauthorized_code, std::move(code), std::move(message), std::move(details));
}

AuthError AuthError::service_unavailable(std::string message) {
  return AuthError(Kind::service_unavailable, {}, std::move(message), std::nullopt);
}

AuthError AuthError::internal(std::string message) {
  return AuthError(Kind::internal, {}, std::move(message), std::nullopt);
}

std::optional<ForbiddenRefusal> AuthError::forbidden_refusal() const {
  if (kind_ != Kind::forbidden) return std::nullopt;
  return ForbiddenRefusal{code_, message_, details_};
}

// Details never appear in this text, and the code shows only for the coded kind: code "x" with
// message "no" gives "unauthorized (x): no".
std::string AuthError::to_string() const {
  switch (kind_) {
    case Kind::unauthorized: return "unauthorized: " + message_;
    case Kind::forbidden: return "forbidden: " + message_;
    case Kind::unauthorized_code: return fmt::format("unauthorized ({}): {}", code_, message_);
    case Kind::service_unavailable: return "service unavailable: " + message_;
    case Kind::internal: return "internal: " + message_;
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return "internal: " + message_;
}

}  // namespace wq8_auth
