#pragma once

// Where a request comes from and where a redirect may lead: the parts of the
// sign-in layer that decide whether a request authenticated by the session
// cookie was sent by this app's own pages (the same-origin check), whether a
// return address is a safe path on this site, whether the host's
// organisation matches the sign-in's, and the cross-site refusal.
//
// Forwarded headers (x-original-host, x-forwarded-host, x-forwarded-proto)
// are set by whoever sends the request. They are trusted here only because
// every request reaches the sign-in layer through the desktop guard, which
// strips them before the routes run; a server that mounts these checks
// without that guard must strip them itself, or a page of another site could
// name this host and pass the same-origin check.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"
#include "morvane_app_kit/signin.hpp"

namespace morvane_app_kit::auth {

// The refusal-page hook of the sign-in layer's configuration: the answer a
// browser gets for a refusal and the request's id.
using RefusalPage = std::function<net::Response(const signin::SignInRefusal&, std::string_view request_id)>;

struct Origin {
  std::string scheme;     // "http" or "https"
  std::string authority;  // lower case, default port removed
  bool operator==(const Origin&) const = default;
};

// The host (and port) the client addressed, lower case: the first of
// x-original-host, x-forwarded-host and host whose value is visible ASCII,
// its part before the first comma, trimmed. A host header that is not
// visible ASCII, or a chosen header whose part is empty, gives none.
std::optional<std::string> request_host(const net::Headers& headers);

// The host without the scheme's default port (":443" for https, ":80"
// otherwise).
std::string without_default_port(std::string_view scheme, std::string_view host);

// The origin of an Origin or Referer value: http or https, an authority
// without user information, default port removed; none otherwise.
std::optional<Origin> origin_of(std::string_view text);

// Whether the request was sent by a page of this very origin: its Origin
// (or, without one, its Referer) names the scheme and host the request was
// addressed to. Absent or unreadable sources answer no. A Sec-Fetch-Site
// header other than "same-origin" answers no as well: a browser that says
// the request crosses sites is believed over headers that say otherwise.
bool comes_from_this_origin(const net::Headers& headers);

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex
// digits.
std::string percent_encode(std::string_view text);
// One pass of percent-decoding; "%" without two hex digits stays; the result
// is read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode_once(std::string_view text);

// A path on this site that a redirect may lead to: begins with one "/" (not
// "//" nor "/\"), no backslash, no control character, no ":" before the
// query.
bool is_safe_same_site_path(std::string_view text);

// The request's path, then "?" and the query when there is one; "/" for an
// empty path.
std::string path_and_query(const net::Request& request);

// Whether a sign-in must be refused for the organisation the host names:
// never when the organisation was chosen explicitly; when the sign-in names
// its slug, exactly when it differs from the host's; when it names none, no
// (and the first time in the process a WARN says the check was skipped).
bool refuses_host(std::optional<std::string_view> credential_org_slug, bool org_overridden,
                  std::string_view credential_org_id, std::string_view host_org_slug);

// The answer to a cookie-authenticated write from another origin: the
// refusal page for a browser, else the refusal's JSON body, 403 either way,
// `Cache-Control: no-store`, logged at WARN and with its `LoggedError`.
net::Response cross_site_refusal(const RefusalPage& refusal_page, const net::Request& request, bool wants_page,
                                 std::string_view request_id);

// The kit's default refusal-page hook: the refusal page as HTML with the
// refusal's status (403 when that is outside 100 to 999).
net::Response kit_refusal_page(const signin::SignInRefusal& refusal, std::string_view request_id);

}  // namespace morvane_app_kit::auth
