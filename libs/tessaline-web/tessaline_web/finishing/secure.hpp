#pragma once

// How a hosted answer is secured before it leaves the web host: its
// security headers (`secure_page`, `secure_asset`), the hosted-page policy
// (`page_policy`), and the redaction of the viewer's secrets from bodies,
// rendered texts and contract errors, each with the request's one mask
// (`json::SecretMask`, made where the machine is opened). A drawn text adds
// two forms of each secret to the mask's own: HTML-escaped (& < > "
// escaped) and one percent-encoded path segment; every occurrence becomes
// the mask's replacement.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/secret_mask.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/security/random.hpp"

namespace tessaline_web::finishing {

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

// The mask of a drawn text: the request's mask with each secret's HTML
// and path-segment forms added, in one pass (where occurrences overlap,
// the stretch they cover is masked whole).
json::SecretMask rendered_mask(const json::SecretMask& secrets);

// `text` with every occurrence of `secret` in each of its three forms
// replaced (a plain mask of that one secret); an empty secret changes
// nothing.
std::string redact_rendered(std::string_view text, std::string_view secret);
// `text` with every secret of the mask replaced in the forms of a drawn
// text (`rendered_mask`).
std::string redact_rendered(std::string_view text, const json::SecretMask& secrets);

// `body` with every secret of the mask replaced in the forms of a drawn
// text; bytes that are not UTF-8 are kept exactly.
std::string redact_body(std::string_view body, const json::SecretMask& secrets);

// The error with every secret of the mask replaced in the human line, then
// the agent line; the code is unchanged.
tessaline_ui_contract::PortError redact_error(tessaline_ui_contract::PortError error, const json::SecretMask& secrets);

// The contract's answer of a failure, its secrets masked first (`redact_error`).
net::Response masked_error_answer(tessaline_ui_contract::PortError error, const json::SecretMask& secrets);

}  // namespace tessaline_web::finishing
