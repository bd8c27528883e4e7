#pragma once

// What a request presents, read from its headers and the process
// environment alone: the credential, the host the client addressed, the
// organisation it asks to act in, and where the platform's auth service and
// the identity service (Tollen) answer. Pure readers: no network, no log
// lines, no failure except where a function says so.
//
// Headers that decide the organisation (x-org-id) or the host
// (x-original-host, x-forwarded-host) are set by the client. They are
// trusted here only because every request reaches this code through the
// desktop guard, which removes them (with the credential headers) before the
// routes run; a server that mounts these readers without that guard must
// strip them itself.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"
#include "wq8_auth/text.hpp"

namespace wq8_auth {

// Prefixes of the identity service's credentials, compared byte for byte:
// every credential it issues, its session credentials, and its
// delegated-execution credentials (both begin with the first).
inline constexpr std::string_view TOLLEN_CREDENTIAL_PREFIX = "tln_";
inline constexpr std::string_view TOLLEN_SESSION_PREFIX = "tln_sess_";
inline constexpr std::string_view TOLLEN_DELEGATED_PREFIX = "tln_dx_";
static_assert(TOLLEN_CREDENTIAL_PREFIX.size() == 4 && TOLLEN_SESSION_PREFIX.size() == 9 &&
              TOLLEN_DELEGATED_PREFIX.size() == 7);

// The presented credential, first found wins: x-session-token (even empty),
// then the rest of an authorization value after exactly "Bearer ", then
// x-api-key (even empty). Only the first value of each header counts, and
// only when visible ASCII; an x-api-key that is not ends the search. Values
// are not trimmed.
std::optional<std::string> extract_token(const HeaderView& headers);

// The host the client addressed: of x-original-host, x-forwarded-host and
// host in that order, the first whose first value is visible ASCII and whose
// first comma-separated piece is not blank after trimming.
std::optional<std::string> forwarded_host(const HeaderView& headers);

// The organisation chosen with x-org-id, for credentials other than the
// identity service's sessions: none without the header or when its value is
// not visible ASCII; a UUID in any written form (trimmed); otherwise
// unauthorized "invalid X-Org-Id header: " and the fault.
std::expected<std::optional<Uuid>, AuthError> extract_org_override(const HeaderView& headers);

// The organisation an identity-service session credential selects with
// x-org-id, as sent (an id or a slug, not parsed). Nothing for other
// credentials, without the header, or for an empty value; more than one
// value, or a value that is not visible ASCII, is refused as forbidden.
std::expected<std::optional<std::string>, AuthError> session_organization_selector(const HeaderView& headers,
                                                                                   std::string_view credential);

// The auth service's base address: AUTH_VALIDATE_URL, else AUTH_INTERNAL_URL,
// else AUTH_URL (each used exactly as set; a variable set to the empty text
// counts as unset), else "http://localhost:3800". Read on every call.
std::string auth_url();

// The identity service's validate address: TOLLEN_VALIDATE_URL trimmed and
// without trailing "/", followed by "/v1/auth/validate"; none when unset or
// nothing is left. Read on every call.
std::optional<std::string> tollen_validate_url();

// The key type of a validate answer that names none: "standard".
std::string default_key_type();

// Whether a credential is one of the identity service's sessions.
bool is_tollen_session(std::string_view credential);

}  // namespace wq8_auth
