#pragma once

// The chat page's routes. A plain load needs eight answers from the machine
// (head, rail, window, composer facts, preferences, capabilities, activity,
// recap settings); `render_from` starts them side by side in the request's
// own task, waits for them under the page's read deadline, judges what
// arrived in a fixed order and draws the page, the loading page, a redirect
// or a failure. A read still running at the deadline is dropped, and its
// machine call with it: the call's coroutine is cancelled, which ends the
// HTTP exchange and closes its connection.
//
//   GET {mount}/sessions/{channel}/chat     chat form
//   GET {mount}/sessions/{channel}/focus    focus form
//   GET {mount}/sessions/{channel}/copy     the copy route (chat_copy.hpp)
//   GET {mount}/sessions/{channel}/events/{event_id}/full|image   (clean_view.hpp)
//   GET {mount}/sessions/{channel}/recap|prompts, POST {mount}/settings/recap/_save   (recap_route.hpp)

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::chat_view {

// How long the rail may still run once the needed reads are in, on a page
// that leaves its head for later.
inline constexpr std::chrono::milliseconds RAIL_GRACE{150};
// The window of a first paint that leaves its head for later.
inline constexpr std::uint64_t FIRST_PAINT_TURNS = 3;
// The window the load-older link asks for after such a first paint.
inline constexpr std::uint64_t OLDER_PAGE = 30;

// The query of the chat and focus routes; each key at most once.
struct ChatQuery {
  std::optional<std::uint64_t> before;
  std::optional<std::uint64_t> n;
  std::optional<std::string> part;      // "head" answers the head fragment
  std::optional<std::string> snapshot;  // only its presence counts

  bool operator==(const ChatQuery&) const = default;
};

// Reads the query: a repeated key, or a `before` or `n` that is not an
// unsigned decimal number, gives the reason for a 400 answer.
std::expected<ChatQuery, std::string> read_chat_query(std::string_view query);

// The machine's busy refusal: code `refused`, an agent line of at least 18
// bytes that begins "live_request;" and ends "; fix: retry later".
bool busy_reading(const tessaline_ui_contract::PortError& error);

// The event renderer's setting from the capabilities: the viewer, the UTC
// offset (the capabilities', else the fallback) and the IANA zone when its
// name is known.
events::Environment environment(const tessaline_ui_contract::ops::slice::Capabilities& capabilities,
                                std::optional<std::int32_t> fallback_offset, std::optional<std::string> viewer);

// The answer of the chat (`focus` false) or focus route. `uri` is the
// request's target relative to the mount ("/sessions/{channel}/chat?…");
// `request` gives the headers. Never fails: every failure is a page.
boost::asio::awaitable<Answer> draw(const chat_state::PageState& state, const RequestView& request, std::string channel,
                                    ChatQuery query, RequestTarget uri, bool focus);

// The chat page's path, below a machine's page root.
inline constexpr std::string_view CHAT_PATH = "/sessions/{channel}/chat";

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 3;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// The routes of one event's parts, each with its handler in the router.
inline constexpr std::size_t EVENT_PART_ROUTE_COUNT = 2;
extern const std::array<page_module::Route, EVENT_PART_ROUTE_COUNT> EVENT_PART_ROUTES;

// Adds the chat view's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

// Adds the two routes of one event's parts (GET
// /sessions/{channel}/events/{event_id}/full and …/image) to a router.
void add_event_part_routes(net::Router& out);

}  // namespace tessaline_ui::pages::chat_view
