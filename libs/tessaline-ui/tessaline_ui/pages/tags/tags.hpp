#pragma once

// The Tags page of one machine: a read-only board of its sessions with one
// column per tag (in byte order of the tag), a session in each of its tags'
// columns, and the untagged sessions in a last "(Untagged)" column. A card
// links to the session's own page, where its tags are edited.
//
// Route, below a machine's pages: GET /tags (`index`).

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/store.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::tags {

// The router state of the board.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
};

// The refusal of a sessions list that is missing, or holds a session
// without its tags: code `refused` (403).
tessaline_ui_contract::PortError missing_facts();

// One session's card: title, project and badges, linked to its page. Needs
// a rendering scope.
markup::Markup render_card(const tessaline_ui_contract::ops::store::StoreTaggedSession& session);

// The whole board; every session has its `tags` list. Needs a rendering
// scope.
markup::Markup page(const std::vector<tessaline_ui_contract::ops::store::StoreTaggedSession>& sessions);

// The failure page: the error note in the Tags shell, with the failure's
// status (a 2xx one answered as 502). Needs a rendering scope.
Answer refused_page(const tessaline_ui_contract::PortError& error);

// `store/tags.read`, then `prefs.read`, then the board.
boost::asio::awaitable<Answer> index(const PageState& state, const RequestView& request);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 1;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::tags
