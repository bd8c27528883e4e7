#pragma once

// `AuthError`, the refusal of a credential check, and `ForbiddenRefusal`, the
// content of a forbidden refusal. The sign-in layer turns them into pages,
// redirects or JSON; nothing here chooses an HTTP status.
//
// The texts an error carries are this library's own, or a service's texts
// that passed the clean-message and refusal-code rules (refusal.hpp). They
// never hold a credential.

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace wq8_auth {

// A refusal of access: a code, a message and optional details (a JSON
// object). It shows as its message alone.
struct ForbiddenRefusal {
  std::string code;
  std::string message;
  std::optional<json::Value> details;

  // The code "FORBIDDEN", the message, no details.
  static ForbiddenRefusal from(std::string message);

  const std::string& to_string() const { return message; }

  bool operator==(const ForbiddenRefusal&) const = default;
};

class AuthError {
 public:
  enum class Kind : std::uint8_t {
    unauthorized,         // "unauthorized: {message}"
    forbidden,            // "forbidden: {refusal message}"
    unauthorized_code,    // "unauthorized ({code}): {message}"
    service_unavailable,  // "service unavailable: {message}": trying later may succeed
    internal,             // "internal: {message}": a misconfiguration or an unreadable answer
  };

  static AuthError unauthorized(std::string message);
  static AuthError forbidden(ForbiddenRefusal refusal);
  static AuthError unauthorized_code(std::string code, std::string message,
                                     std::optional<json::Value> details = std::nullopt);
  static AuthError service_unavailable(std::string message);
  static AuthError internal(std::string message);

  Kind kind() const { return kind_; }
  // The message: the text of the plain kinds, the message of the coded and
  // forbidden kinds.
  const std::string& message() const { return message_; }
  // The code of the coded and forbidden kinds; empty for the others.
  const std::string& code() const { return code_; }
  const std::optional<json::Value>& details() const { return details_; }
  // The forbidden refusal this error carries, when it is of that kind.
  std::optional<ForbiddenRefusal> forbidden_refusal() const;

  // Only a service-unavailable refusal may succeed when tried again later.
  bool may_succeed_later() const { return kind_ == Kind::service_unavailable; }

  // The display text.
  std::string to_string() const;

  bool operator==(const AuthError&) const = default;

 private:
  AuthError(Kind kind, std::string code, std::string message, std::optional<json::Value> details)
      : kind_(kind), code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {}

  Kind kind_;
  std::string code_;
  std::string message_;
  std::optional<json::Value> details_;
};

}  // namespace wq8_auth
