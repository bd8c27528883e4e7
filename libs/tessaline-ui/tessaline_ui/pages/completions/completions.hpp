#pragma once

// GET {mount}/completions[?channel=…]: the message box's completion lists
// (the session agent's commands and skills for "/", the sessions the person
// can see for "@") as one JSON object. Every answer, failures included, is
// JSON and private to the viewer: `Cache-Control: private, no-store`,
// `Vary: Cookie`.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ops/store.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::completions {

// What the route holds: the machine's port and the mount's frame.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  request::Frame frame;
};

// The success body: {"commands": [{"desc","name"}…] or null,
// "commands_known": bool or null, "sessions": [text…] or null}, in the
// machine's order.
std::string lists(const tessaline_ui_contract::ops::store::StoreCompletions& answer);

// The answer with `Cache-Control` and `Vary` set (replacing earlier values).
Answer kept_private(Answer answer);

// The route: `channel` is the query's field as received (trimmed here).
// The JSON `error` object (`code`, `message`, `details`) a failed read of
// the lists answers, with the failure's status and the private headers.
Answer failure_answer(const tessaline_ui_contract::PortError& error);

boost::asio::awaitable<Answer> completions(const PageState& state, std::optional<std::string> channel);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 1;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::completions
