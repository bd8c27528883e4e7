#pragma once

// The pages of a session's subagents: the activity section's content
// (`activity`), the read-only transcript page of one subagent (`page`), the
// whole text of one part of its event (`full`) and its pictures (`image`),
// and the redirect of a subagent address to its form with a trailing slash.
// Nothing is kept between requests.
//
// A subagent id is 1 to 200 bytes of ASCII letters, digits, "-" and "_";
// any other id is answered as not found before the machine is asked. Links
// put the channel and the id in as one encoded path segment each.

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "json/value.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui/pages/subagents/subagent_facts.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_subagents.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::subagents {

// The current UTC time.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The router's state.
struct PageState {
  request::Frame frame;                                       // the mount's frame
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine
  WallClock clock;                                            // the system clock unless a test sets one
  // The clock the transcript walk's budget (the frame's read budget) runs
  // on; without one the walk has only its limit of reads.
  std::shared_ptr<runtime::Clock> budget_clock;
};

// A subagent id of 1 to 200 ASCII letters, digits, "-" and "_".
bool valid_agent(std::string_view agent);

// One checked window of a subagent's transcript.
struct Window {
  std::vector<json::Value> events;                     // person views; null where hidden
  std::optional<Subagent> subagent;                    // the subagent's own row, when sent
  std::optional<std::vector<json::Value>> all_events;  // the whole transcript, when walked
  std::optional<events::LogContext> log_context;       // the machine's side table, reduced
  std::uint64_t total = 0;                             // events in the whole transcript
  std::uint64_t start = 0;                             // index of the first event here
  std::uint64_t end = 0;                               // one past the last event here
  std::int32_t utc_offset_seconds = 0;                 // the machine's offset

  static tessaline_ui_contract::Result<Window> from_read(
      tessaline_ui_contract::ops::sessions::SubagentTranscriptRead read);
};

// Every event of the transcript, oldest first, read backwards from `first`
// (at most 50 reads, each under `deadline` when one is given); none when a
// read fails, does not check, the transcript moved or the reads ran out.
boost::asio::awaitable<std::optional<std::vector<json::Value>>> whole(
    const tessaline_ui_contract::UiPort& port, std::string channel, std::string agent, const Window& first,
    std::shared_ptr<runtime::Clock> clock = nullptr, std::optional<runtime::Clock::Instant> deadline = std::nullopt);

// The transcript page's head. Needs a rendering scope.
markup::Markup page_head(std::string_view channel, std::string_view title, const std::optional<Subagent>& subagent,
                         const std::optional<Facts>& now);
// `content` inside the session pane.
markup::Markup pane(const markup::Markup& content);

// GET /sessions/{channel}/activity?at=…
boost::asio::awaitable<Answer> activity(const PageState& state, const RequestView& request, std::string channel,
                                        std::string_view at, RequestTarget uri);
// GET /sessions/{channel}/subagents/{agent}: 303 to "{agent}/" with the
// query kept; 404 for an id that cannot be one.
Answer redirect(std::string_view agent, const RequestTarget& uri);

// The answer of a page handler: the answer and the failure it carries.
struct PageAnswer {
  Answer answer;
  std::optional<tessaline_ui_contract::PortError> failure;
};
// GET /sessions/{channel}/subagents/{agent}/?before=…
boost::asio::awaitable<PageAnswer> page(const PageState& state, const RequestView& request, std::string channel,
                                        std::string agent, std::optional<std::uint64_t> before, RequestTarget uri);

// GET …/events/{event_id}/full and …/image.
boost::asio::awaitable<Answer> full(const PageState& state, std::string channel, std::string agent,
                                    std::string event_id, std::string_view query);
boost::asio::awaitable<Answer> image(const PageState& state, std::string channel, std::string agent,
                                     std::string event_id, std::string_view query);

// Every route of the family, each with its handler in the family's router:
// the activity section and a subagent's bare address, then its pages.
inline constexpr std::size_t ROUTE_COUNT = 5;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the five routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

// The five routes over one state, as tests serve them; HEAD is answered by
// the GET handlers, other methods 405.
net::Router router_at(std::shared_ptr<const tessaline_ui_contract::UiPort> port, request::Frame frame,
                      WallClock clock = {}, std::shared_ptr<runtime::Clock> budget_clock = nullptr);

}  // namespace tessaline_ui::pages::subagents
