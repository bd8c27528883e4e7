#pragma once

// What a machine panel shows of the sessions kept for a machine that cannot
// be reached: on the Sessions overview the list of kept sessions, on a
// session page that one session. When the machine keeps its own objects
// they come from its inventory (`machine_away`), otherwise from the states
// this host kept (`newest`), each shown only to a member among its readers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/states/kept_panels.hpp"
#include "tessaline_ui_contract/session_object.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/session_objects/records.hpp"

namespace tessaline_web::session_objects {
class SessionObjects;
}

namespace tessaline_ui::page_module {
struct Module;
}

namespace tessaline_web::finishing {

using tessaline_ui_contract::session_object::KeptSession;

// The kept sessions a panel draws under the machine state panel.
struct KeptShown {
  // Newest first for the list; the one session for a session page.
  std::vector<KeptSession> sessions;
  // The list form (the Sessions overview).
  bool list = false;
  // The machine's name, trimmed; none when blank.
  std::optional<std::string> machine_label;
  // Now, for the "As of" words.
  tessaline_ui::states::kept::Instant now{};
};

// Which kept sessions a page asks for: the list (any page of a module whose
// row lists the machine's sessions, as the Sessions overview's does), or the
// session its route names by its `channel` parameter (`params`, the route's
// as the router found them; not empty, not beginning with "_", and not the
// name of a contract operation under "/sessions/"). Nothing for any other
// page.
struct KeptAsk {
  bool list = false;
  std::string channel;
};
std::optional<KeptAsk> kept_ask(const tessaline_ui::page_module::Module& page,
                                std::span<const net::Request::Param> params);

// The states the viewer may read (a member among their readers) as kept
// sessions, newest first by activity, else last reply, else sighting,
// read as RFC 3339; times that do not read go last, in their order.
std::vector<KeptSession> readable_newest(std::vector<session_objects::State> states, const cache::ViewerKey& viewer);

// The kept sessions the page asks for; empty when nothing is kept.
boost::asio::awaitable<std::vector<KeptSession>> kept_for(const session_objects::SessionObjects& objects,
                                                          cache::ViewerKey viewer, session_objects::Uuid machine,
                                                          KeptAsk ask);

}  // namespace tessaline_web::finishing
