#pragma once

// What the flow pages' handlers and their router share: the router state,
// the page context, the refused and error pages, the editor API's address
// and its JSON failure answers.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "markup/markup.hpp"
#include "net/response.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::flows {

// The clock the pages take the current time from.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The state every handler of the router gets (a copy each request).
struct PageState {
  request::Frame frame;                                       // the mount's page configuration
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  WallClock now;                                              // the pages' clock
};

// The page context of one request: reads the viewer's preferences
// ("prefs.read") and builds the context for the page's own address (the
// frame's base, then the target's path and query); when they cannot be read,
// the finished refused page (`refused`).
boost::asio::awaitable<std::expected<request::Context, Answer>> context(const PageState& state,
                                                                        const RequestView& request,
                                                                        const RequestTarget& uri);

// The context of a request drawn without the viewer's preferences (a
// fragment, or a page refused before they were read).
request::Context bare_context(const request::Frame& frame, const RequestView& request, const RequestTarget& uri);

// The refused page for a failure met before the preferences were read: drawn
// in a context with empty preferences.
Answer refused(const request::Frame& frame, const RequestView& request, const RequestTarget& uri,
               const tessaline_ui_contract::PortError& error);
// The refused page: the shared error note of the error's two lines as a full
// page "Flows · error", with the error's own status.
Answer refused_in(const request::Context& ctx, const tessaline_ui_contract::PortError& error);

// A full page "Flows · error" with `status`: a card titled `title` holding the
// message and a link back to the flow list. The page's own verdict, marked
// so for the page host. Needs a rendering scope.
Answer error_page(std::uint16_t status, std::string_view title, std::string_view message);
// 404 "Flow not found" for this id. Needs a rendering scope.
Answer flow_missing(std::string_view id);
// 404 "Run not found" for this id. Needs a rendering scope.
Answer run_missing(std::string_view id);

// A flow's page path below the link base ("flows/{id}" and what follows),
// the id as one encoded segment.
std::string flow_path(std::string_view id, std::string_view rest = {});
// The address of a flow's editor API: the link base, "flows/", the id as one
// encoded segment, "/_api". Needs a rendering scope.
std::string api_base(std::string_view flow_id);

// The component card with an optional header title; nothing else set.
markup::Markup card(std::optional<std::string_view> title, const markup::Markup& body);

// The editor API's JSON failure answers (keys in alphabetical order).
namespace api {

// 404 {"error": message}.
Answer error(std::string_view message);
// The error's own status, {"detail": agent line, "error": human sentence}.
Answer failed(const tessaline_ui_contract::PortError& error);
// `status`, {"error": {"kind": kind, "message": message}}.
Answer queue_error(std::uint16_t status, std::string_view kind, std::string_view message);
// 501, every editor address not served here.
Answer not_here();

inline constexpr std::string_view NOT_HERE_SENTENCE =
    "This part of the flow editor is not available on Morvane yet. Open this flow on the machine itself to use it.";

}  // namespace api

}  // namespace tessaline_ui::pages::flows
