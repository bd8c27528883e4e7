#pragma once

// The page router's bare refusals as a person's window meets them. A page
// the window navigates to (a GET that takes HTML, not a script's or htmx's
// request) that is not found (404 with an empty or one-line text body)
// comes as a whole page in the app's look instead: the same status and sentence, and a way back to the
// machines. The machine list's pane, which asks for a machine's page as
// HTML, gets the same panel in its pane form (without the way back). Every
// other answer passes as it came, so scripts keep the bodies they read.

#include <optional>
#include <string_view>

#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_desktop::host {

// Whether the request is the window's own navigation to a page: GET, an
// `Accept` that names text/html, and no `HX-Request`.
bool page_navigation(const net::Request& request);

// The answer as the window shows it (see above). `request` is the
// navigation's (its headers and path), without its body.
net::Response dressed(const net::Request& request, net::Response answer);

// The answer to a request for an address that lives elsewhere (the
// organisation's own platform host): a 303 to it where the application
// hands such addresses to the person's browser itself (`opens_outside`: the
// window opens it there) and for any request that is not a page navigation;
// otherwise (the headless form, whose pages that browser already shows) a
// page of the app's look that gives the address to open, as a link to a
// new tab, and the way back to the page the link was on (from the
// `Referer`, when it is a page of `origin` under the mount) or to the
// machines. Never cached, and no referrer goes with it. `not_opened`: the
// window's own opener was asked and could not open the address, which the
// page says first.
net::Response elsewhere(const net::Request& request, std::string_view address, bool opens_outside,
                        std::string_view origin, bool not_opened = false);

// The page of the app `referer` names: its path when it is `origin`'s and
// under the mount, else nothing.
std::optional<std::string_view> page_referring(const net::Request& request, std::string_view origin);

}  // namespace tessaline_desktop::host
