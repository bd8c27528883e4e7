/*
 * Translates a failed or redirected answer from an authentication service into the AuthError that
 * the caller sees. classify parses the body, picks a refusal by status and by the error, code and
 * message members, and falls back to fixed wording whenever the service's own text does not pass
 * the filters. Those filters, is_refusal_code, clean_message and bounded_details, decide what may
 * be passed on, and masking the credential comes last. redirect_refusal and refuse_app_session
 * cover two cases decided without a body: an answer that redirects, and an app session where a
 * platform credential is needed.
 */
#include "wq8_auth/refusal.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/record.hpp"
#include "log_text/log.hpp"
#include "wq8_auth/settings.hpp"
#include "wq8_auth/text.hpp"

namespace wq8_auth {

namespace {

// These fixed sentences replace the service's short machine words, so a user reads what to do next
// and none of the service's own text is repeated.
constexpr std::string_view HOST_AUD_UNBOUND_TEXT =
    "host_aud_unbound — this credential is not bound to a host; sign in again on this host to mint a session "
    "bound to it";
constexpr std::string_view HOST_AUD_MISMATCH_TEXT =
    "host_aud_mismatch — this credential cannot be used on this host; sign in again on this host to mint a "
    "session bound to it";
constexpr std::string_view WORKSPACE_FORBIDDEN_TEXT =
    "not an accepted member of the requested workspace — ask a workspace admin for access, or drop the "
    "X-Workspace-Id header";
constexpr std::string_view CROSS_ORG_TEXT =
    "cross-org override requires platform staff or proven target-org membership";
constexpr std::string_view ACCESS_DENIED_TEXT = "access denied — ask an owner for access";
constexpr std::string_view SATURATED_TEXT =
    "credential validation is temporarily saturated; retry with bounded backoff";

// Gives null alike for a missing object, a missing key and a value that is not a string, so
// callers need one test. The pointer leads into the parsed value and is valid only while that
// lives.
const std::string* string_member(const json::Value* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const json::Value* v = object->find(key);
  return v == nullptr ? nullptr : v->as_string();
}

// Every text inside a value (strings and member names) with the secret masked.
json::Value masked(const json::Value& v, std::string_view secret) {
  // Member names are masked as well as values, since a service could echo the credential in
  // either. Arrays and objects are rebuilt recursively; numbers, booleans and null fall through to
  // the end unchanged.
  if (const auto* s = v.as_string()) return json::Value(text::mask(*s, secret));
  if (const auto* a = v.as_array()) {
    json::Value::Array out;
    out.reserve(a->size());
    for (const auto& item : *a) out.push_back(masked(item, secret));
    return json::Value(std::move(out));
  }
  if (const auto* o = v.as_object()) {
    std::vector<std::pair<std::string, json::Value>> members;
    members.reserve(o->size());
    for (const auto& m : *o) members.emplace_back(text::mask(m.key, secret), masked(m.value, secret));
    return json::Value::object(std::move(members));
  }
  return v;
}

AuthError host_aud_refusal(std::string_view text) {
  return AuthError::forbidden(ForbiddenRefusal::from(std::string(text)));
}

// The classification itself; `secret` is masked in every kept service text.
AuthError classify(unsigned status, std::string_view body, std::string_view secret) {
  std::optional<json::Value> parsed;
  if (auto v = json::value_of_text(body)) parsed = std::move(*v);
  // `top` stays null when the body is not JSON or is JSON but not an object. The lookups below
  // then all give null, and the status alone decides the outcome.
  const json::Value* top = parsed && parsed->as_object() != nullptr ? &*parsed : nullptr;

  const std::string* error = string_member(top, "error");
  const std::string* message = string_member(top, "message");
  const std::string* raw_code = string_member(top, "code");
  // A code in the wrong form counts as no code at all, so such a body can still reach the branches
  // that require its absence.
  const std::string* code = raw_code != nullptr && is_refusal_code(*raw_code) ? raw_code : nullptr;

  auto keep = [&](std::string_view service_text) { return text::mask(service_text, secret); };
  auto keep_details = [&](const json::Value* details) -> std::optional<json::Value> {
    // The size limit applies to the details as received; masking follows and is not measured
    // again.
    auto bounded = bounded_details(details);
    if (!bounded) return std::nullopt;
    return masked(*bounded, secret);
  };

  if (status == 401) {
    // The service's own wording is kept only when a well-formed code and a clean message come
    // together. If the message is rejected, the code is dropped with it and the generic text is
    // used. A non-null `error` implies a non-null `top`, which makes the lookup of the details
    // valid.
    if (error != nullptr && *error == "UNAUTHORIZED" && message != nullptr && code != nullptr) {
      if (auto clean = clean_message(*message)) {
        return AuthError::unauthorized_code(keep(*code), keep(*clean), keep_details(top->find("details")));
      }
    }
    if (error != nullptr && *error == "UNAUTHORIZED" && code == nullptr && message != nullptr) {
      // The host words turn a 401 into a forbidden refusal, the same result that they give under
      // 403 below. They are matched whole, not as prefixes.
      if (*message == "host_aud_unbound") return host_aud_refusal(HOST_AUD_UNBOUND_TEXT);
      if (*message == "host_aud_mismatch") return host_aud_refusal(HOST_AUD_MISMATCH_TEXT);
    }
    return AuthError::unauthorized(invalid_token_text());
  }

  if (status == 403) {
    if (error != nullptr && *error == "FORBIDDEN" && message != nullptr && code == nullptr) {
      if (*message == "host_aud_unbound") return host_aud_refusal(HOST_AUD_UNBOUND_TEXT);
      if (*message == "host_aud_mismatch") return host_aud_refusal(HOST_AUD_MISMATCH_TEXT);
      // Only the prefix is matched, and whatever the service wrote after it is discarded in favour
      // of the fixed text.
      if (message->starts_with("workspace_forbidden:")) {
        return AuthError::forbidden(ForbiddenRefusal::from(std::string(WORKSPACE_FORBIDDEN_TEXT)));
      }
      if (message->size() > 20 && message->starts_with("SESSION_NOT_A_MEMBER:")) {
        return AuthError::forbidden(ForbiddenRefusal::from(std::string(CROSS_ORG_TEXT)));
      }
    }
    // The refusal's own object: the "error" member when it is an object, else
    // the body itself (which may be no object at all).
    const json::Value* inner = top != nullptr ? top->find("error") : nullptr;
    // Two body shapes are accepted. {"error":{"code":"plan_limit","message":"Upgrade"}} is read
    // from the inner object, while {"error":"plan_limit"} is read from the body, giving the code
    // plan_limit and the default message.
    const json::Value* o = inner != nullptr && inner->as_object() != nullptr ? inner : top;

    std::string refusal_code = "FORBIDDEN";
    // The `error` text is tried only when there is no code string; a malformed code leaves the
    // default in place without trying it. The default is upper case and would itself fail
    // is_refusal_code, so it can be told from a code that a service supplied.
    if (const std::string* c = string_member(o, "code")) {
      if (is_refusal_code(*c)) refusal_code = keep(*c);
    } else if (error != nullptr && is_refusal_code(*error)) {
      refusal_code = keep(*error);
    }
    std::string refusal_message(ACCESS_DENIED_TEXT);
    // A message that only repeats "FORBIDDEN" tells the user nothing, so the access-denied
    // sentence stays, as it does when the message is not clean.
    if (const std::string* m = string_member(o, "message"); m != nullptr && *m != "FORBIDDEN") {
      if (auto clean = clean_message(*m)) refusal_message = keep(*clean);
    }
    return AuthError::forbidden(ForbiddenRefusal{std::move(refusal_code),
                                                 std::move(refusal_message),
                                                 keep_details(o != nullptr ? o->find("details") : nullptr)});
  }

  // This busy answer says nothing about the credential, so it is reported as a temporary outage
  // and the user is not told to sign in again.
  if (status == 503 && error != nullptr && *error == "SERVICE_UNAVAILABLE" && message != nullptr &&
      message->starts_with("RESOLUTION_VALIDATION_BUSY:")) {
    return AuthError::service_unavailable(std::string(SATURATED_TEXT));
  }

  // Every remaining status, and a 503 with another body, ends in the generic refusal, so no answer
  // given to this function yields success.
  return AuthError::unauthorized(invalid_token_text());
}

}  // namespace

bool is_refusal_code(std::string_view code) {
  // The length test comes first because front() needs a non-empty view. "a1" and "plan_limit"
  // pass; "a", "1a", "Plan" and "plan-limit" do not.
  if (code.size() < 2 || code.size() > 64) return false;
  if (code.front() < 'a' || code.front() > 'z') return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The limit applies after trimming. Control characters, angle brackets and a leading bracket or
// brace are rejected because they point to markup or serialised data rather than a sentence. The
// result is a view, so the message must outlive it.
std::optional<std::string_view> clean_message(std::string_view message) {
  std::string_view t = text::trim(message);
  if (t.empty() || t.size() > MESSAGE_LIMIT) return std::nullopt;
  if (text::has_control(t)) return std::nullopt;
  if (t.find_first_of("<>") != std::string_view::npos) return std::nullopt;
  if (t.front() == '[' || t.front() == '{') return std::nullopt;
  return t;
}

std::optional<json::Value> bounded_details(const json::Value* details) {
  if (details == nullptr || details->as_object() == nullptr) return std::nullopt;
  // Details over the limit are dropped whole, since a cut JSON object could no longer be read.
  if (json::to_text(*details).size() > DETAILS_LIMIT) return std::nullopt;
  return *details;
}

std::string log_excerpt(std::string_view text) {
  if (text.size() <= EXCERPT_LIMIT) return std::string(text);
  // Cutting at a plain byte offset could split a multi-byte character, hence utf8_prefix. The
  // suffix comes on top of the limit and gives the full original length.
  return fmt::format("{}… ({} bytes total)", text::utf8_prefix(text, EXCERPT_LIMIT), text.size());
}

std::string invalid_token_text() {
  return fmt::format(
      "invalid or expired token — re-authenticate for a fresh session token, or mint a new org API key in "
      "Console → API keys; docs: {}",
      settings::docs_url());
}

// For callers with no credential at hand: the secret to mask is empty.
AuthError classify_validate_refusal(unsigned status, std::string_view body) { return classify(status, body, {}); }

AuthError classify_validate_refusal(unsigned status, std::string_view body, std::string_view credential) {
  return classify(status, body, credential);
}

std::string auth_service_fix() {
  return fmt::format(
      "set AUTH_VALIDATE_URL to the BASE url of morvane-auth that answers directly (for example {}); wq8-auth "
      "appends /v1/auth/validate and /v1/internal/platform-context itself, so leave off any path, and use the "
      "scheme and host the service actually serves on so no http-to-https or trailing-slash redirect is needed. "
      "Then restart the service.",
      settings::example_auth_base());
}

std::string tollen_fix() {
  return fmt::format(
      "set TOLLEN_VALIDATE_URL to the BASE url of the Tollen instance that answers directly (for example {}); "
      "wq8-auth appends /v1/auth/validate itself, so leave off any path, and use the scheme and host Tollen "
      "actually serves on. Then restart the service.",
      settings::example_tollen_base());
}

AuthError redirect_refusal(unsigned status, const HeaderView& answer_headers, std::string_view service,
                           std::string_view fix, std::string_view credential) {
  std::string location = "no Location header";
  // The header comes from the other server and goes into both the log line and the error, so a
  // value with control or non-ASCII bytes is not used.
  if (auto value = answer_headers.first("location"); value && is_visible_ascii(*value)) {
    // Masked before it is cut, so that no part of a credential survives the cut.
    location = log_excerpt(text::mask(*value, credential));
  }
  log_text::error(
      "wq8_auth::refusal",
      fmt::format("{} answered HTTP {} redirecting to {}; refused without following it", service, status, location));
  // Reported as an internal error because the configured address is at fault, not the credential;
  // `fix` carries the advice for the operator.
  return AuthError::internal(fmt::format(
      "{} answered HTTP {} with a redirect to {}. wq8-auth never follows a redirect on a call that carries a "
      "credential, so this sign-in is refused. Fix: {}",
      service,
      status,
      location,
      fix));
}

std::optional<AuthError> refuse_app_session(std::optional<std::string_view> token_type, std::string_view role) {
  // Either mark alone is enough to refuse. With no token type and the role "app_session" the
  // request is still refused, and the log shows the type as "none".
  if (token_type != "app_session" && role != "app_session") return std::nullopt;
  log_text::warn("wq8_auth::refusal",
                 "R617: refused an app session presented to a platform service",
                 {{"token_type", token_type ? *token_type : std::string_view("none")}});
  // The details carry the technical explanation for a calling program, while the message below
  // stays short enough to show to a person.
  json::Value details = json::Value::object(
      {{"agent",
        json::Value(
            "app_session_not_valid_here: morvane-auth validated this credential as an app session (token_type "
            "\"app_session\", minted by POST /sso/exchange with mint_session for an app's own cookie), which is "
            "never a platform credential; authenticate the platform request with the person's own Morvane sign-in "
            "(the {org} host session, a device-code session) or an org API key / service token — an app should "
            "use the x-morvane-* identity its router hands it, never forward the token")}});
  return AuthError::unauthorized_code(
      "app_session_not_valid_here",
      "This sign-in belongs to an app and can't be used on the Morvane platform — sign in to Morvane directly.",
      std::move(details));
}

}  // namespace wq8_auth
