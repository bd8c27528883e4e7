#pragma once

// The page router's bare refusals as a person's window meets them. A page
// the window navigates to (a GET that takes HTML, not a script's or htmx's
// request) that is not found (404 with an empty or one-line text body) or
// not built yet (the 501 "not available yet") comes as a whole page in the
// app's look instead: the same status and sentence, and a way back to the
// machines. The machine list's pane, which asks for a machine's page as
// HTML, gets the same panel in its pane form (without the way back). Every
// other answer passes as it came, so scripts keep the bodies they read.

#include "net/request.hpp"
#include "net/response.hpp"

namespace tessaline_desktop::host {

// Whether the request is the window's own navigation to a page: GET, an
// `Accept` that names text/html, and no `HX-Request`.
bool page_navigation(const net::Request& request);

// The answer as the window shows it (see above). `request` is the
// navigation's (its headers and path), without its body.
net::Response dressed(const net::Request& request, net::Response answer);

}  // namespace tessaline_desktop::host
