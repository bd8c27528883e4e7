#pragma once

// Validating a presented credential against the platform, with no cache:
// the auth service's validate call for its own credentials, and for the
// identity service's (Tollen) credentials its validate call composed with
// the auth service's platform context. Every call goes through the one
// `net::Client` the caller hands in, never follows a redirect, and is bounded
// by `PLATFORM_CALL_LIMIT` on the client's clock; running out of time is the
// service-unavailable refusal, as a call that got no answer is.
//
// Addresses come from the environment at every call. A credential or the
// callback token travels only over https or to this computer: a plain
// http:// address naming another host is refused as a configuration fault
// before anything is sent.
//
// Refused answers are logged as a short excerpt of their body, with the
// credential masked and control characters escaped; the credential itself
// never reaches a log line or an error text.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "wq8_auth/auth_context.hpp"
#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"
#include "wq8_auth/identity_checks.hpp"
#include "wq8_auth/validate_response.hpp"

namespace net {
class Client;
}

namespace wq8_auth {

namespace asio = boost::asio;

// The time one call to the platform may take, body included: the limit of
// every other platform call of the system.
inline constexpr std::chrono::seconds PLATFORM_CALL_LIMIT{15};
// The largest answer body read from a platform service.
inline constexpr std::size_t PLATFORM_ANSWER_LIMIT = 1024 * 1024;

// The refusal of a configured address that cannot carry secrets: not an
// http(s) address, or plain http to another computer. `setting` names the
// environment variable(s) to fix. Nothing when the address is usable.
std::optional<AuthError> refuse_insecure_address(std::string_view url, std::string_view setting);

// The platform facts of an identity-service principal in `org`: a person
// (identity with a member, no binding) or a machine credential (no member,
// a binding). The answer has passed `check_platform_answers_about_identity`.
asio::awaitable<std::expected<PlatformContextResponse, AuthError>> fetch_platform_context(
    const net::Client& client, const HeaderView& headers, const ValidateResponse& identity, std::string_view org,
    std::optional<CredentialBinding> binding);

// The identity service's answer about `credential`, composed with the
// platform context into one validate answer.
asio::awaitable<std::expected<ValidateResponse, AuthError>> compose_tollen_validate(const net::Client& client,
                                                                                    std::string_view credential,
                                                                                    const HeaderView& headers);

// The auth service's validate answer about one of its own credentials.
asio::awaitable<std::expected<ValidateResponse, AuthError>> validate_via_morvane(const net::Client& client,
                                                                                 std::string_view credential,
                                                                                 const HeaderView& headers);

// The whole validation: the answer of the right service, the checks every
// answer passes (validity, app sessions, delegated tokens, the organisation),
// an X-Org-Id organisation switch where it is allowed, and the validated
// sign-in with the credential's own organisation beside it.
asio::awaitable<std::expected<ValidatedSignIn, AuthError>> validate_token_detailed_uncached(
    const net::Client& client, const HeaderView& headers, std::string_view credential);

}  // namespace wq8_auth
