#pragma once

// The Clean up page of one machine: its sleeping sessions in two views
// (Asleep, narrowed by idle time, and Archived), narrowed further by a
// search, each with a checkbox; and the three posts that archive, restore
// or delete the ticked sessions in one machine call and redraw the list.
//
// Routes, below a machine's pages:
//   GET  /sessions/_cleanup          the whole page     (`page`)
//   GET  /sessions/_cleanup/list     the list fragment  (`list_fragment`)
//   POST /sessions/_cleanup/archive  an action          (`act`)
//   POST /sessions/_cleanup/restore  an action          (`act`)
//   POST /sessions/_cleanup/delete   an action          (`act`)

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/record.hpp"
#include "tessaline_ui/page_module.hpp"
#include "markup/markup.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_cleanup.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"

namespace runtime {
class Clock;
}
namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::cleanup {

// An instant in UTC.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The router state of every cleanup handler.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  request::Frame frame;                                       // the mount's page configuration
  std::shared_ptr<runtime::Clock> clock;  // read once per request, after the reads; the read's deadline runs on it
};

// The refusal of every gap the page meets in the machine's answers: code
// `refused` (403).
tessaline_ui_contract::PortError missing_facts();

// The longest the whole paged read of the session list may take, and the
// most pages it may ask for.
inline constexpr std::chrono::seconds READ_DEADLINE{60};
inline constexpr std::uint32_t MAX_PAGES = 1563;

// The filter of the page and of the list, as received; the address holds it.
struct Filter {
  std::optional<std::string> view;  // "archived" (exactly) is the Archived view
  std::optional<std::string> age;   // minimum idle days in the Asleep view
  std::optional<std::string> q;     // the search, as typed

  bool archived() const { return view == "archived"; }
  // 0, 1, 7 or 30; anything else (absent, empty, unreadable, other
  // numbers) is 7.
  std::int64_t age_days() const;
  // The search trimmed; none when blank.
  std::optional<std::string> search() const;
  // The page's address for this filter under the link base. Needs a
  // rendering scope.
  std::string page_url() const;

  template <class = void>
  static constexpr auto json_record() {
    using R = Filter;
    return json::record<R>("Filter",
                           json::no_array,
                           json::field("view", &R::view, json::omit_if_absent),
                           json::field("age", &R::age, json::omit_if_absent),
                           json::field("q", &R::q, json::omit_if_absent));
  }
};

// The filter without its narrowing part: the Archived view drops the
// search, the Asleep view takes age 0.
Filter widened(Filter filter);

// One session as the page knows it.
struct Row {
  std::string channel;                          // its name, and the value its checkbox posts
  std::string project_dir;                      // the project folder
  std::optional<std::string> account;           // the account it runs on, when not the machine's own
  std::optional<std::string> provider_account;  // another provider's login it runs on
  Instant active_at;                            // last activity, else last update, in UTC
  bool asleep = false;                          // status is exactly "sleeping"
  bool archived = false;                        // tagged exactly "archived"
  bool managed = false;                         // a team seat or part of a topology

  static tessaline_ui_contract::Result<Row> from_read(const tessaline_ui_contract::ops::sessions::SessionRow& read);
};

// What the list shows: the rows the filter selects, and how many more the
// widened filter would show.
struct Listing {
  std::vector<Row> visible;
  std::uint64_t hidden = 0;
};

// Every session of the machine in its order, a repeated channel dropped:
// `sessions/registry` from offset 0 on, each page from the last one's
// `next_offset`, which must grow; at most `MAX_PAGES` pages, all within
// `READ_DEADLINE` on `clock` (else `slow`).
boost::asio::awaitable<tessaline_ui_contract::Result<std::vector<Row>>> visible_rows(
    const tessaline_ui_contract::UiPort& port, runtime::Clock& clock);
// The account facts for an admin viewer; none for anyone else (nothing
// asked).
boost::asio::awaitable<tessaline_ui_contract::Result<std::optional<account_facts::Accounts>>> usage(
    const tessaline_ui_contract::UiPort& port, const request::Frame& frame);

// The rows `filter` selects, longest idle first, ties by channel bytes.
std::vector<Row> rows(const std::vector<Row>& all, const Filter& filter, Instant now);
Listing listing(const std::vector<Row>& all, const Filter& filter, Instant now);

// "Less than an hour ago", "3 hours ago", "1 month ago", ...
std::string relative_age(Instant active_at, Instant now);

// The heading, views, filter form and list. Needs a rendering scope.
markup::Markup page_body(const Filter& filter, const Listing& listing,
                         const std::optional<account_facts::Accounts>& accounts, Instant now);
// The content of `#cleanup-list`. Needs a rendering scope.
markup::Markup list(const Filter& filter, const Listing& listing,
                    const std::optional<account_facts::Accounts>& accounts, Instant now);
// A failed read as the whole page (no rail), with the failure's status.
Answer refused_page(const request::Context& ctx, const tessaline_ui_contract::PortError& error);

// The whole page: preferences, the rail, the sessions, then the document;
// `notice` (already safe markup) above the body when given.
boost::asio::awaitable<Answer> whole_page(const PageState& state, const RequestView& request, std::string here,
                                          Filter filter, std::optional<markup::Markup> notice);
// The list fragment, with `HX-Replace-Url` when the address may stand in
// a header.
boost::asio::awaitable<Answer> list_fragment(const PageState& state, const RequestView& request, Filter filter);

// ---- the actions -------------------------------------------------------------

enum class Action { archive, restore, del };

// At most this many channels in one post.
inline constexpr std::size_t MAX_CHANNELS = 200;

// The body of an action post.
struct Request {
  std::vector<std::string> channels;  // trimmed, none empty, no two equal, in order
  Filter filter;                      // the list the post came from; the last value of a key wins
};
Request parse_body(std::string_view body);

// The two lines of a refusal of the request's size, or none.
std::optional<tessaline_ui_contract::ErrorLines> refuse(const std::vector<std::string>& channels);

// Why one session was left alone.
enum class SkipKind { awake, seat, observed, gone, not_archived, busy };
using Skip = std::variant<SkipKind, std::string>;  // a fixed kind, or a free text

// The result of one action: every channel of the request in one list.
struct Outcome {
  std::vector<std::string> done;
  std::vector<std::pair<std::string, Skip>> skipped;
};

tessaline_ui_contract::Result<Outcome> outcome(const std::vector<std::string>& channels,
                                               const tessaline_ui_contract::ops::sessions::SessionCleanup& answer,
                                               const std::vector<std::string>& gone);
// One `sessions/cleanup`; on `not_found`, one re-read and one more call
// with the channels still there.
boost::asio::awaitable<tessaline_ui_contract::Result<Outcome>> ask(const tessaline_ui_contract::UiPort& port,
                                                                   runtime::Clock& clock, Action action,
                                                                   std::vector<std::string> channels);
std::string human_line(Action action, const Outcome& outcome);
std::optional<std::string> detail_lines(const Outcome& outcome);
markup::Markup toast(bool success, std::string_view title, const std::optional<std::string>& detail);
markup::Markup oob_toast(const markup::Markup& toast);

// One action post: the list redrawn with an out-of-band toast for htmx,
// else the whole page with the toast as its notice.
boost::asio::awaitable<Answer> act(const PageState& state, const RequestView& request, RequestTarget uri,
                                   std::string body, Action action);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 5;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::cleanup
