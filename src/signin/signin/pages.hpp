#pragma once

// The desktop's own sign-in pages and the sign-out, outside the page router
// and behind the desktop guard: the sign-in page (the form, or the waiting
// page while a device-code attempt waits for approval), the posts that
// start an attempt, open the approval page again and cancel, and the two
// addresses of the platform sign-in library a page can send the window to,
// "/auth/login" (the sign-in has ended) and "/auth/logout" (sign-out).
//
// Every change of state is a POST, which the guard admits only with this
// server's own `Origin`: with a sign-in stored, the GET of "/auth/login"
// and "/auth/logout" only draws a page whose button posts the change, so an
// image, a link preview or a prefetch that loads the address changes
// nothing; with none stored, either GET answers 303 to the sign-in page.
// The menu's Sign Out… asks in a native dialog and then posts the sign-out
// itself.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "host/desk.hpp"
#include "markup/markup.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "signin/pane_log_out.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::signin {

namespace asio = boost::asio;

// The state of the sign-in routes: the desk and the counts of the pane's
// platform sign-outs.
struct SignInPages {
  std::shared_ptr<host::Desk> desk;
  std::shared_ptr<PaneLogOuts> log_outs = std::make_shared<PaneLogOuts>();
};

// The routes: GET and POST "/_desktop/sign-in", POST "/_desktop/sign-in/open"
// and "/_desktop/sign-in/cancel", GET and POST "/auth/login" and
// "/auth/logout". Handed to the host as its sign-in routes.
net::Router sign_in_routes(std::shared_ptr<host::Desk> desk);
net::Router sign_in_routes(SignInPages pages);

// A whole HTML document under the desktop's link base "/_desktop":
// 200, "no-store".
net::Response page(const net::Request& request, std::string_view title, const markup::Markup& body);

// The texts the pages show.
inline constexpr std::string_view ENDED_MESSAGE = "Your Morvane sign-in has ended. Sign in again.";
inline constexpr std::string_view PANE_NOTICE =
    "Morvane has not confirmed your sign out yet, so apps you opened in the side browser may still be signed in. "
    "Tessaline keeps trying while it is open. Check " TESSALINE_WORD_THIS_COMPUTER
    " is online, and keep Tessaline open until this message goes.";

}  // namespace tessaline_desktop::signin
