#pragma once

// The finishing of a page module's answer, once per hosted page request:
// the session rows the page's reads kept go to the session objects, a
// machine failure the module met may be shown as the host's own machine
// panel instead (never for answers the module's row says are its own, nor
// for a whole page it drew with success), whole pages get the retry
// bootstrap, and the body is read whole (at most 10 MiB), the viewer's
// secrets are taken out of it and of its `Location`, and the hosted page
// headers are set.

#include <cstddef>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/security/random.hpp"
#include "tessaline_web/observed/observed_port.hpp"

namespace tessaline_web::finishing {

// The most bytes of a module's answer the host reads and sends.
inline constexpr std::size_t MODULE_BODY_LIMIT = 10 * 1024 * 1024;

// Draws the machine panel in place of the module's answer for a failure,
// needing an update or not.
using PanelDrawer =
    std::function<boost::asio::awaitable<net::Response>(tessaline_ui_contract::PortError error, bool needs_update)>;

// What the finishing reads besides the module's answer.
struct FinishInputs {
  // The module's row of the page-module table, and its route the host
  // found for the page path (none: a path of no route, whose answers have
  // none of a route's marks).
  const pages::Page* page = nullptr;
  const pages::Route* route = nullptr;
  // The request is a GET.
  bool get = false;
  // A GET of a whole page whose row draws the machine's failures itself.
  bool whole_page = false;
  // A copy of the request's headers.
  const net::Headers* headers = nullptr;
  // The request's observed port: its kept rows and its failures.
  std::shared_ptr<const observed::ObservedPort> port;
  // The mask of the viewer's secrets.
  json::SecretMask secrets;
  // The machine panel for this request.
  PanelDrawer panel;
  // Where the policy nonces come from.
  security::RandomSource random = security::urandom;
};

// The module's failure that the host weighs against its answer: the
// failure the module drew (an answer extension, taken out of it), matched
// to the first equal entry of `failures`; or, when it drew none, the last
// entry, except for whole pages (`whole_page`: the chat page and the
// Sessions overview, whose failures are always drawn, and any whole page
// the module answered with success). None when nothing fits.
std::optional<observed::FailureEntry> chosen_failure(net::Response& answer,
                                                     const std::vector<observed::FailureEntry>& failures,
                                                     bool whole_page);

// Whether the chosen failure replaces the module's answer with the panel:
// never on a route whose answers the row says are the module's own
// (`Route::own`; `route` may be none); for a refusal or a not-found that
// dropped no capabilities, not for an htmx ask nor for an answer that is the
// module's own verdict (`domain_answer`: `tessaline_ui::DomainAnswer`).
bool panel_instead(const pages::Route* route, const observed::FailureEntry& chosen, bool htmx, bool domain_answer);

// The finished answer (see the top of this file).
boost::asio::awaitable<net::Response> finish(net::Response answer, FinishInputs inputs);

}  // namespace tessaline_web::finishing
