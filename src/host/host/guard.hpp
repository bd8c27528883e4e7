#pragma once

// The desktop guard: the one gate in front of every route of the desktop
// web host. It admits a request only from the application's own window (the
// right `Host`, the window cookie of this run, and for a state-changing
// method this server's `Origin`), strips every credential and forwarding
// header the client sent, and adds the one credential the desktop trusts,
// the stored sign-in, as the bearer. Signed-out pages are sent to the
// sign-in page (303) and everything else refused (401). Around it,
// outermost, the request log writes one line per answer.
//
// The guard itself picks the router a request goes to, from the path the
// routers will match (paths.hpp): the desktop's own paths to the desktop
// router, page files to the files router, everything else to the page
// router. A path of the desktop's own that none of its routes knows goes
// on to the page router too, whose layers and fallback answer it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "host/digest.hpp"
#include "host/session.hpp"
#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "platform_words/words.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_desktop::host {

class Desk;

// The guard's refusals: a sentence for the person, then the code word and
// its cause in parentheses.
inline constexpr std::string_view HOST_REFUSED =
    "This address answers only the Tessaline app's own window. (desktop_host_refused: the Host header was not this "
    "server's own; open Tessaline from its app)";
inline constexpr std::string_view WINDOW_REFUSED =
    "Open Tessaline from its " TESSALINE_WORD_APP_KIND
    ". This address answers only the app's own window. (desktop_window_refused: no "
    "window cookie; the app's window gets it from its one-time enter address)";
inline constexpr std::string_view ORIGIN_REFUSED =
    "This change must come from the Tessaline app's own window. Try again there. (desktop_origin_refused: a "
    "state-changing request without this server's Origin)";
inline constexpr std::string_view SITE_REFUSED =
    "This address answers only the Tessaline app's own pages, not a page of another site or port. "
    "(desktop_site_refused: the browser said another site's page sent this request)";
inline constexpr std::string_view ENTER_FROM_ANOTHER_SITE =
    "Paste this address into the browser's address bar to open Tessaline: its one-time address does not open from a "
    "link on another page. (desktop_site_refused: the browser said another site's page sent this request)";
inline constexpr std::string_view SIGNED_OUT =
    "Sign in to Tessaline in the app first. (desktop_signed_out: no Morvane sign-in is stored; the window's sign-in "
    "page starts one)";
inline constexpr std::string_view PATH_REFUSED =
    "This address is not one the Tessaline app uses. (desktop_path_refused: a dot segment, an encoded slash or a "
    "broken escape in the path)";
inline constexpr std::string_view SILENT_WARNING =
    "Morvane gave no answer, so a page for a machine on " TESSALINE_WORD_THIS_COMPUTER
    " is served from the sign-in it last confirmed (TSN-442)";

inline constexpr std::string_view SIGN_IN_PAGE = "/_desktop/sign-in";
inline constexpr std::string_view WINDOW_FLAG = "x-tessaline-native-window";
// Set on every request of the application's own window, which refuses every
// new window a page asks for: its pages then offer no control that opens
// one. The headless form's pages are in the person's browser, which opens
// them, and go without it.
inline constexpr std::string_view NO_NEW_WINDOWS = "x-tessaline-no-new-windows";

// The desktop's one-line text answer: `text/plain; charset=utf-8`,
// "no-store", the text and a newline.
net::Response plain(std::uint16_t status, std::string_view text);

// Whether one of the `Cookie` headers carries `name` with the value whose
// digest is `expected`. Values holding a byte other than tab or visible
// ASCII are skipped whole; pairs are trimmed of blanks; every pair of the
// name is compared in constant time.
bool has_window_cookie(const net::Headers& headers, std::string_view name, const Digest& expected);

// A body-less copy: method, target, headers in order, the peer, and the
// `DoorOrg` mark when present.
net::Request copy_request(const net::Request& request);

// Every header of the client the guard removes before any route runs.
bool stripped_header(std::string_view name);

// Steps 12 to 14 of a page request: the stored sign-in set as the one
// bearer credential, with its organisation's `DoorOrg` mark; or the answer
// without one (signed out: the sign-in page for a page GET, else 401; a
// sign-in that cannot be a header value is forgotten: the sign-in page).
std::expected<DesktopSession, net::Response> with_sign_in(Desk& desk, net::Request& request);

// The guard in front of the three routers.
net::Handler guard(std::shared_ptr<Desk> desk, net::Router own, net::Router pages);

// The request log: INFO "{method} {path} {status} {ms} ms" under
// `tessaline_desktop::access` once the answer's head is ready; never the
// query, a header or a body.
net::Layer log_request(std::shared_ptr<runtime::Clock> clock);

// What the guard does with the answer of a page request that carried the
// stored sign-in: a client error or a redirect to "/auth/..." drops what is
// remembered for the token, and a 401, 403 or that redirect has the sign-in
// checked again.
void forget_if_refused(Desk& desk, const std::string& token, const net::Response& answer);

}  // namespace tessaline_desktop::host
