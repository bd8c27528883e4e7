#pragma once

// The hosted retry bootstrap: one small inline script, with a fresh nonce,
// put before a whole page's closing body tag, and the hosted-page policy
// for that nonce. Both scripts let a 403 or 404 htmx answer swap in place;
// the full one also reloads the page after any other failed htmx request
// and, when the page holds the retry marker, asks for the page again (2 s,
// doubling to 30 s) until the machine answers, then reloads.

#include <cstddef>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"
#include "tessaline_web/security/random.hpp"

namespace tessaline_web::finishing {

inline constexpr std::size_t BOOTSTRAP_BODY_LIMIT = 10 * 1024 * 1024;
inline constexpr std::string_view RETRY_MARKER = "<span data-hosted-retry hidden></span>";
inline constexpr std::string_view PANE_RETRY_MARKER = "<span data-pane-retry hidden></span>";

// The before-swap rule alone.
extern const std::string_view SHORT_SCRIPT;
// The before-swap rule, the response-error rule and the retry loop.
extern const std::string_view FULL_SCRIPT;

// The answer with the script put in (the short one when `short_script`),
// the retry marker before every "</body>" when `retry_marker`, no
// Content-Length and the hosted-page policy for the script's nonce. A body
// over 10 MiB, or one that cannot be read, gives the too-large failure
// (502); a random source that fails gives 503 with the policy sentence.
boost::asio::awaitable<net::Response> bootstrap(net::Response answer, bool retry_marker, bool short_script,
                                                security::RandomSource source = security::urandom);

}  // namespace tessaline_web::finishing
