#pragma once

// The observe page of one machine: a read-only view of a session the
// machine discovered (often one started outside Tessaline), with who it is,
// the last 50 records of its transcript as log rows and, on its latest view,
// the live stream of what follows.
//
// Route, below a machine's pages:
//   GET /observe/{session_id}[?before=N]   the page (`index`)
//
// The transcript comes as the replay of `live/observe`. A machine without
// `observe_tail` replays all of it; `read_window` keeps a sliding window of
// 50 records and folds the log context as the records pass, so memory stays
// bounded whatever the transcript's length. A machine with it sends only the
// window and its folded context; `tail_history` checks them.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_cleanup.hpp"

namespace runtime {
class Clock;
}
namespace tessaline_ui_contract {
class UiPort;
namespace ops::live {
class LiveEvents;
}
}  // namespace tessaline_ui_contract

namespace tessaline_ui::pages::observe {

// Records a window holds, and the most a tail reading may receive.
inline constexpr std::size_t WINDOW_ROWS = 50;
// The longest a whole `read_window` may take.
inline constexpr std::chrono::seconds READ_LIMIT{600};
// The most tool-result and receipt facts the fold may retain.
inline constexpr std::uint64_t RETAINED_LIMIT = 64ull * 1024 * 1024;

// The router state of the page.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
  std::shared_ptr<runtime::Clock> clock;                      // times `READ_LIMIT` (the system clock when null)
};

// The window of a transcript as the page draws it.
struct History {
  std::vector<json::Value> records;    // person views, JSON null for a record that has none
  std::vector<std::uint64_t> indexes;  // the transcript index of each record
  events::LogContext context;          // the side table the rows need, the window's first date marked
  std::uint64_t total = 0;             // records in the transcript, as the replay told
  std::uint64_t start = 0;             // the transcript index of the window's first record
};

// The sliding window of a whole replay.
class Window {
 public:
  // Keeps records below `before` (all when absent).
  explicit Window(std::optional<std::uint64_t> before);

  // Adds the next record: its person view joins the window when its index
  // is below the limit, and every record is folded into the context.
  void push(const events::Environment& environment, const json::Value& record);
  // Adds `missing` records that have no view (a gap in the indexes) in
  // constant time: the window takes only the last nulls it can hold and
  // the fold is moved on to the new position, as pushing each null would.
  void skip(std::uint64_t missing);
  // The window's records, their indexes and context.
  History finish(const events::Environment& environment) &&;

  // Records pushed or skipped so far: the index the next record must have.
  std::uint64_t count() const { return count_; }
  // Tool-result and receipt facts the fold retains, in bytes.
  std::uint64_t retained_bytes() const { return fold_.retained_bytes(); }

 private:
  events::LogContextFold fold_;
  std::deque<json::Value> rows_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
  // Records pushed (not skipped): the receipt merge's budget grows with them.
  std::uint64_t pushed_ = 0;

  void follow_window_start();
};

// The failure of an incomplete or inconsistent replay (`refused`, 403).
tessaline_ui_contract::PortError history_incomplete();
// The failure of a replay too large or too slow; `reason` fills the cause.
tessaline_ui_contract::PortError history_too_large(std::string_view reason);

// The whole replay into its last window (or the one ending below `before`).
// Without a time limit of its own: see `read_window_within`.
boost::asio::awaitable<tessaline_ui_contract::Result<History>> read_window(
    tessaline_ui_contract::ops::live::LiveEvents& events, std::optional<std::uint64_t> before,
    const events::Environment& environment);
// `read_window` raced against `READ_LIMIT` on `clock`.
boost::asio::awaitable<tessaline_ui_contract::Result<History>> read_window_within(
    tessaline_ui_contract::ops::live::LiveEvents& events, std::optional<std::uint64_t> before,
    const events::Environment& environment, runtime::Clock& clock);
// A tail replay (at most 50 records and the window's facts) checked.
boost::asio::awaitable<tessaline_ui_contract::Result<History>> tail_history(
    tessaline_ui_contract::ops::live::LiveEvents& events, std::optional<std::uint64_t> before,
    const events::Environment& environment);

// ---- the page ----------------------------------------------------------------

// The session as the page shows it.
struct Observed {
  std::string session_id;
  std::optional<std::string> name;
  std::string project_path;
  events::OffsetDateTime last_active;
  bool managed = false;

  static tessaline_ui_contract::Result<Observed> from_row(
      const tessaline_ui_contract::ops::sessions::DiscoveredRow& row);
  // `name`, else the first eight characters of the identifier.
  std::string display_name() const;
};

// The page's own failure: a discovery without what the page needs.
tessaline_ui_contract::PortError missing_facts();

// The row whose identifier is `id`, else the first whose identifier begins
// with it.
const tessaline_ui_contract::ops::sessions::DiscoveredRow* find(
    const std::vector<tessaline_ui_contract::ops::sessions::DiscoveredRow>& rows, std::string_view id);

// 1234567 as "1,234,567".
std::string thousands(std::uint64_t n);
// The anchor that marks the live end of a log.
markup::Markup latest_anchor();

// The whole document. Needs a rendering scope and the environment's.
markup::Markup render_observe_page(const Observed& observed, const History& history,
                                   std::optional<std::uint64_t> before);
// A failure as the whole page, with its status (2xx as 502). Needs a
// rendering scope.
Answer refused_page(const tessaline_ui_contract::PortError& error);
// The "Session not found" page for the identifier asked, status 200.
// Needs a rendering scope.
Answer not_found_page(std::string_view id);

boost::asio::awaitable<Answer> index(const PageState& state, const RequestView& request, std::string session_id,
                                     std::optional<std::uint64_t> before, std::optional<std::string> query);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 1;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::observe
