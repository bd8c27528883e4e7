#pragma once

// The small routes every page shell leans on: the command palette's list of
// the machine's commands, the keyboard-shortcuts sheet, a liveness answer
// and an empty fragment.
//
// Routes, below a machine's pages (each GET also answers HEAD):
//   GET /api/commands        the palette rows as JSON (`api_commands`)
//   GET /keyboard-shortcuts  the shortcuts dialog     (`keyboard_shortcuts`)
//   GET /__ping              "pong" and the time      (`ping`)
//   GET /__blank             an empty fragment        (`blank_fragment`)

#include <array>
#include <cstddef>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ops/store.hpp"

namespace runtime {
class Clock;
}
namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::shell_routes {

// The router state of the shell routes.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
  std::shared_ptr<runtime::Clock> clock;                      // the time `ping` tells; null: the system clock
};

// One palette row as the page answers it: the machine's row with its
// address moved under this mount. Written with the keys label, description
// and url in that order, each a text or null.
using Command = tessaline_ui_contract::ops::store::StoreCommand;

// Whether a machine address is a `/ui/` path the palette may follow: it
// begins "/ui/", the next byte is not "/", every byte after "/ui/" is
// visible ASCII other than "\", and no piece between "/", "?" and "#" is a
// dot segment (also when written with "%2e" in any case).
bool safe_ui_address(std::string_view url);

// The rows the palette may show, in the machine's order: a row without an
// address as it is; a row whose address is not a safe `/ui/` path left out
// (WARN); a row for a session's raw, clean or events view left out
// (DEBUG); every other address moved from "/ui/" to `base` and "/".
std::optional<std::vector<Command>> commands(
    const std::optional<std::vector<tessaline_ui_contract::ops::store::StoreCommand>>& rows, std::string_view base);

// One `store/commands.read` with the session's channel when given: the rows
// as a JSON array (null when the machine sent none), or the failure's
// status with {"error": {"code", "details", "message"}}.
boost::asio::awaitable<Answer> api_commands(const PageState& state, std::optional<std::string> channel);

// The keyboard-shortcuts dialog, always the same fragment.
Answer keyboard_shortcuts();

// "pong · " and `now` in RFC 3339 (UTC, "+00:00", 0, 3, 6 or 9 digits).
Answer ping(std::chrono::sys_time<std::chrono::nanoseconds> now);

// An empty HTML body.
Answer blank_fragment();

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 4;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::shell_routes
