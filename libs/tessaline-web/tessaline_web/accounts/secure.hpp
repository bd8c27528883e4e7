#pragma once

// How a hosted answer is secured before it leaves the web host: its
// security headers (`secure_page`, `secure_asset`), the hosted-page policy
// (`page_policy`), and the redaction of the viewer's secrets from bodies,
// rendered texts and contract errors. A secret is searched in three forms:
// plain, HTML-escaped (& < > " escaped) and as one percent-encoded path
// segment; every occurrence becomes "[redacted]" (`json::SecretMask` in its
// plain mode, with the other two forms as secrets of their own).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/secret_mask.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/security/random.hpp"

namespace net {
class Headers;
class Response;
}  // namespace net

namespace tessaline_web::accounts {

using json::REDACTED;

// Answer extension: the answer's Cache-Control was chosen by the asset
// path; the request layers that write "no-store" leave it as it is.
struct CacheChosen {};

// A hosted page's nonce: 16 random bytes made a version-4 UUID, written as
// its 32 lower-case hex digits; none when the random source fails.
std::optional<std::string> page_nonce(const security::RandomSource& source = security::urandom);

// The hosted-page policy for `nonce`; without one, no inline script runs.
std::string page_policy(std::optional<std::string_view> nonce);

// Sets the hosted page headers in place: the hosted-page policy with a
// fresh nonce when the answer has no policy, Vary, "no-store", "nosniff",
// and only the Set-Cookie values whose cookie is one of `cookie_names`.
void secure_page(net::Headers& headers, std::span<const std::string_view> cookie_names,
                 const security::RandomSource& source = security::urandom);

// `secure_page` for a static file: no cookies, and the file's own
// Cache-Control (when it had one) kept and marked `CacheChosen`.
void secure_asset(net::Response& answer, const security::RandomSource& source = security::urandom);

// The percent-encoded path segment form of `secret`.
std::string path_segment(std::string_view secret);

// The mask of a drawn text: every secret in its three forms, in one pass
// (where occurrences overlap, the stretch they cover is masked whole).
json::SecretMask rendered_mask(std::span<const std::string> secrets);

// `text` with every occurrence of `secret` (or of each secret of the list),
// in each of its three forms, replaced. An empty secret changes nothing.
std::string redact_rendered(std::string_view text, std::string_view secret);
std::string redact_rendered(std::string_view text, std::span<const std::string> secrets);

// `body` with every secret of the list replaced in its three forms; bytes
// that are not UTF-8 are kept exactly.
std::string redact_body(std::string_view body, std::span<const std::string> secrets);

// The error with every secret replaced in its plain form in the human line,
// then the agent line; the code is unchanged.
tessaline_ui_contract::PortError redact_error(tessaline_ui_contract::PortError error,
                                              std::span<const std::string> secrets);

// The contract's answer of a failure, its secrets masked first (`redact_error`).
net::Response masked_error_answer(tessaline_ui_contract::PortError error, std::span<const std::string> secrets);

}  // namespace tessaline_web::accounts
