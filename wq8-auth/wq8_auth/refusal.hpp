#pragma once

// Reading the refusals of the platform's auth service and of the identity
// service into one `AuthError` each: the answers that are neither 2xx nor 3xx
// (`classify_validate_refusal`), the answers that redirect
// (`redirect_refusal`; redirects are never followed), and app sessions
// presented to the platform (`refuse_app_session`); with the rules behind
// them.
//
// A service's texts reach an error only through the clean-message and
// refusal-code rules, and its details only within 4096 bytes, so a refusal
// shown to a person holds no markup, control characters or unbounded data.
// Given the credential that was sent, every occurrence of it in the service's
// texts is replaced by "[redacted]" before the texts are kept or logged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"

namespace wq8_auth {

// A code taken from a service: 2 to 64 bytes, a lower-case ASCII letter, then
// lower-case letters, digits or "_".
bool is_refusal_code(std::string_view code);

// The service's message when it is clean: trimmed of white space, 1 to 400
// bytes, no control character, no "<" or ">", not beginning with "[" or "{".
// Nothing otherwise.
std::optional<std::string_view> clean_message(std::string_view message);

// Details count only as a JSON object whose compact text is at most 4096
// bytes; anything else (absent, another type, larger) gives none.
std::optional<json::Value> bounded_details(const json::Value* details);

inline constexpr std::size_t DETAILS_LIMIT = 4096;
inline constexpr std::size_t MESSAGE_LIMIT = 400;
inline constexpr std::size_t EXCERPT_LIMIT = 200;

// The text when it is at most 200 bytes; otherwise its first 200 bytes cut
// back to a character boundary, then "… (", the full length and " bytes total)".
std::string log_excerpt(std::string_view text);

// "invalid or expired token — …; docs: " and the documentation address.
std::string invalid_token_text();

// The one refusal a status and body stand for. Never fails: a body that is
// not JSON, empty, huge or oddly shaped falls to its status's default.
AuthError classify_validate_refusal(unsigned status, std::string_view body);
// The same, with `credential` masked in every text taken from the body.
AuthError classify_validate_refusal(unsigned status, std::string_view body, std::string_view credential);

// Labels of the services whose redirects are refused.
inline constexpr std::string_view AUTH_VALIDATE_SERVICE = "morvane-auth's validate address (AUTH_VALIDATE_URL)";
inline constexpr std::string_view PLATFORM_CONTEXT_SERVICE =
    "morvane-auth's platform-context address (AUTH_VALIDATE_URL)";
inline constexpr std::string_view TOLLEN_VALIDATE_SERVICE = "Tollen's validate address (TOLLEN_VALIDATE_URL)";

// The fix texts of the auth service's and the identity service's redirects.
std::string auth_service_fix();
std::string tollen_fix();

// Logs at ERROR and gives the internal refusal of a 3xx answer; the
// `Location` header (when present and visible ASCII) is named as a log
// excerpt, with `credential` masked in it.
AuthError redirect_refusal(unsigned status, const HeaderView& answer_headers, std::string_view service,
                           std::string_view fix, std::string_view credential = {});

// Refuses an app session (token type or role "app_session") with a WARN line;
// nothing for every other credential.
std::optional<AuthError> refuse_app_session(std::optional<std::string_view> token_type, std::string_view role);

}  // namespace wq8_auth
