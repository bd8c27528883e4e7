// The observe page: the reads in their order, the document, its two failure
// pages and the router.

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "json/query_impl.hpp"
#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/events/stream_events.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/observe/observe.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::observe {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::PortError;
using contract::Result;
using markup::Builder;
using markup::Markup;
using namespace markup::literals;

namespace observe_page_detail {

// Sunday comes first because `weekday::c_encoding` counts it as 0. Months count from 1, so
// `MONTHS` is indexed with the month less one.
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> MONTHS = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Mon 2 Jun, 09:58 CEST": the moment in the environment's zone, with the
// zone's abbreviation (its offset when the environment names no zone).
std::string last_active_text(const events::OffsetDateTime& at) {
  // Reads the current environment, so it must run inside `Environment::scope`, as `index` arranges
  // around the whole drawing; outside it the time would not be shown in the machine's zone.
  const events::Environment environment = events::Environment::current();
  std::string zone_word;
  std::chrono::seconds offset{0};
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at.instant);
  if (environment.time_zone != nullptr) {
    // The zone is asked about the moment itself, so a winter time read in summer keeps its winter
    // offset and abbreviation.
    const auto info = environment.time_zone->get_info(seconds);
    offset = info.offset;
    zone_word = info.abbrev;
  } else {
    const events::OffsetDateTime local = events::local_datetime(at);
    offset = std::chrono::seconds(local.offset_seconds);
    zone_word = local.format("%Z");
  }
  // Adding the offset makes the plain calendar split below yield local fields: 07:58 UTC with an
  // offset of 7200 seconds becomes 09:58, shown as "Mon 2 Jun, 09:58 CEST". Rounding is by
  // `floor`, so moments before 1970 also fall on the right day.
  const auto wall = seconds + offset;
  const auto day = std::chrono::floor<std::chrono::days>(wall);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{wall - day};
  const std::chrono::weekday weekday{day};
  return fmt::format("{} {} {}, {:02}:{:02} {}",
                     WEEKDAYS[weekday.c_encoding()],
                     static_cast<unsigned>(ymd.day()),
                     MONTHS[static_cast<unsigned>(ymd.month()) - 1],
                     hms.hours().count(),
                     hms.minutes().count(),
                     zone_word);
}

// A row is bookkeeping when its opening tag carries `data-meta="1"`.
bool bookkeeping(std::string_view row) {
  // Only the text before the first ">" is searched, so a transcript message that quotes the
  // attribute does not turn its row into bookkeeping. An empty row is not bookkeeping.
  return row.substr(0, row.find('>')).find("data-meta=\"1\"") != std::string_view::npos;
}

// Written without a leading slash because callers join it to a base through `href`. The page's own
// address and its links both come from here, so they encode the identifier alike.
std::string page_path(std::string_view session_id) { return "observe/" + base::segment(session_id); }

Markup back_to_sessions() {
  return markup::build([&](Builder& b) {
    b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href("")).text("← Back to sessions");
  });
}

Answer as_html(std::uint16_t status, const Markup& document) { return Answer::html(status, document); }

}  // namespace observe_page_detail

PortError missing_facts() {
  return PortError{ErrorCode::refused,
                   {"This machine sent incomplete facts about that session, so it can't be shown here. Update the "
                    "Tessaline on that machine, then reload this page.",
                    "missing_facts; cause: sessions/discover returned no sessions list, or the matched session has no "
                    "project path, a last change that is not RFC 3339, or no managed flag; fix: update the machine's "
                    "Tessaline so sessions/discover sends every fact"}};
}

// The name is the one fact that may be absent, since `display_name` has a fallback for it. A
// missing project path, managed flag or last change, or a last change that cannot be parsed,
// refuses the session.
Result<Observed> Observed::from_row(const sessions::DiscoveredRow& row) {
  if (!row.project_path || !row.managed || !row.last_modified) return std::unexpected(missing_facts());
  auto at = events::parse_rfc3339(*row.last_modified);
  if (!at) return std::unexpected(missing_facts());
  return Observed{row.session_id, row.session_name, *row.project_path, *at, *row.managed};
}

std::string Observed::display_name() const {
  if (name) return *name;
  // Eight characters, not eight bytes: a multi-byte identifier is not cut
  // inside a character.
  std::size_t end = 0;
  for (int taken = 0; end < session_id.size() && taken < 8; ++taken) {
    // Takes one lead byte, then the continuation bytes (10xxxxxx) that belong to it, so a two-byte
    // "é" moves `end` by 2 but counts once. An identifier shorter than eight characters is
    // returned whole.
    ++end;
    while (end < session_id.size() && (static_cast<unsigned char>(session_id[end]) & 0xC0) == 0x80) ++end;
  }
  return session_id.substr(0, end);
}

// Exact matches are sought through the whole list before any prefix is tried. With rows "abc1" and
// "abc", asking for "abc" gives the second row, which a single pass would miss. The pointer leads
// into `rows`, so the list must outlive it.
const sessions::DiscoveredRow* find(const std::vector<sessions::DiscoveredRow>& rows, std::string_view id) {
  for (const auto& row : rows) {
    if (row.session_id == id) return &row;
  }
  for (const auto& row : rows) {
    if (row.session_id.starts_with(id)) return &row;
  }
  return nullptr;
}

std::string thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, that one included, are a multiple of
    // three: for 1234567 that is at `i` 1 (six left) and `i` 4 (three left). The test on `i` keeps
    // "123" from becoming ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

Markup latest_anchor() { return R"(<div id="latest" class="log-latest" aria-hidden="true"></div>)"_html; }

Markup render_observe_page(const Observed& observed, const History& history, std::optional<std::uint64_t> before) {
  using namespace observe_page_detail;
  // Built from the identifier the machine reported, not the one asked for, so a page opened by a
  // shortened identifier links and streams under the full one.
  const std::string page_address = base::href(page_path(observed.session_id));
  const std::string stream_address = page_address + "/stream";
  const std::string channel = "observe-" + observed.session_id;

  // 1-2. The rows and their counts.
  std::vector<Markup> rows;
  std::uint64_t meta = 0;
  std::uint64_t non_empty = 0;
  // Records and their indexes are parallel lists; taking the shorter length keeps the loop inside
  // both.
  const std::size_t n_rows = std::min(history.records.size(), history.indexes.size());
  rows.reserve(n_rows);
  for (std::size_t i = 0; i < n_rows; ++i) {
    Markup row = events::render_event_partial_ctx(history.indexes[i], history.records[i], history.context);
    // A record drawn as empty markup raises neither counter. Every row counted in `meta` is also
    // counted in `non_empty`, so the two are equal exactly when the window has no row to read,
    // including when it has no rows at all.
    if (!row.str().empty()) ++non_empty;
    if (bookkeeping(row.str())) ++meta;
    rows.push_back(std::move(row));
  }
  const std::uint64_t visible = rows.size() - meta;
  // 3-4. The window's size and words.
  const std::uint64_t bound = before ? std::min(history.total, *before) : history.total;
  // The window runs from `start` up to the smaller of the total and `before`: with a total of 200,
  // `before` 150 and `start` 100, it holds 50 records. The comparison comes first because the
  // unsigned subtraction would wrap when `start` lies beyond the bound.
  const std::uint64_t n = bound > history.start ? bound - history.start : 0;
  // With 50 records of which 12 are bookkeeping, `visible` is 38 and 12 are reported as hidden.
  const std::uint64_t hidden = n > visible ? n - visible : 0;
  std::string words;
  if (before) {
    words = n == 1 ? "this record" : "these " + thousands(n) + " records";
  } else {
    words = n == 1 ? "the latest record" : "the latest " + thousands(n) + " records";
  }
  // 5. The empty message.
  std::optional<std::string> empty;
  if (meta == non_empty) {
    // The order of these cases matters. An empty transcript is told apart first, then a window
    // with older records before it. What remains starts at record 0, so nothing older can be
    // offered and only the wording differs between the latest view and an older one.
    if (history.total == 0) {
      empty = "Nothing has been recorded in this session yet.";
    } else if (history.start != 0) {
      empty = "No messages in " + words + ", only bookkeeping. Load older to look further back.";
    } else if (!before) {
      empty = "No messages in this session yet, only bookkeeping.";
    } else {
      empty = "No messages in " + words + ", only bookkeeping. This is where the session starts.";
    }
  }

  const std::string display = observed.display_name();
  const auto fact = [](std::string_view text) { return markup::build([&](Builder& b) { b.text(text); }); };
  const Markup readout = layout::readout({
      fact("Read only"),
      fact(observed.managed ? "Started in Tessaline" : "Started outside Tessaline"),
      fact("Last active " + last_active_text(observed.last_active)),
  });
  const Markup body = markup::build([&](Builder& b) {
    b.el("div").cls("observe").body([&] {
      b.html(layout::masthead(display, readout, back_to_sessions()));
      b.el("dl").cls("observe-facts").body([&] {
        b.el("div").body([&] {
          b.el("dt").text("Project");
          b.el("dd").text(observed.project_path);
        });
        b.el("div").body([&] {
          b.el("dt").text("Session");
          b.el("dd").text(observed.session_id);
        });
      });
      b.el("section").cls("page-section").body([&] {
        b.el("h2").cls("section-label").body([&] {
          b.text("Transcript");
          b.el("span")
              .cls("section-label__actions")
              .text(thousands(history.records.size()) + " of " + thousands(history.total) + " records");
        });
        // Plain digits, unlike the counts shown to the reader, because this goes into an address:
        // a total of 1234 gives "?since=1234". It is the replay's total, so the stream is asked to
        // go on from where the drawn transcript ends.
        const std::string since = std::to_string(history.total);
        // Only the latest view gets the stream's address. A window chosen with `before` is a fixed
        // piece of the past, and new records appended beneath it would leave a gap in the log.
        b.el("div")
            .attr("id", "sse-root")
            .attr("data-channel", channel)
            .attr_if(!before, "sse-connect", stream_address + "?since=" + since)
            .attr_if(!before, "data-sse-base", stream_address)
            .attr_if(!before, "data-sse-since", since)
            .body([&] {
              // The empty message already says that only bookkeeping is there, so the count of
              // hidden records is shown only when some other row is visible.
              if (empty) {
                b.el("p").cls("observe-empty").text(*empty);
              } else if (hidden > 0) {
                b.el("p")
                    .cls("observe-note")
                    .text(thousands(hidden) +
                          (hidden == 1 ? " bookkeeping record (queue, attachments, settings) is hidden."
                                       : " bookkeeping records (queue, attachments, settings) are hidden."));
              }
              // `before` is an exclusive limit, so the window's first index serves as it stands: a
              // window of records 100 to 149 links to "?before=100", which ends at record 99. At 0
              // the session's beginning has been reached and no link is drawn.
              if (history.start > 0) {
                b.el("a")
                    .cls("btn")
                    .cls("btn--ghost")
                    .attr("href", page_address + "?before=" + std::to_string(history.start))
                    .text("Load older");
              }
              // Dropping `before` returns to the live view, and the fragment jumps to
              // `latest_anchor`, which is drawn below the log on that view alone.
              if (before) {
                b.el("a").cls("btn").cls("btn--ghost").attr("href", page_address + "#latest").text("Back to latest");
              }
              b.el("ol").attr("id", "event-log").cls("event-log").attr("data-channel", channel).body([&] {
                for (const Markup& row : rows) b.html(row);
              });
              if (!before) b.html(latest_anchor());
              // A hidden receiver: each streamed row is appended to the list with the id
              // `event-log` above, so that id and this target must change together.
              b.el("div")
                  .attr("sse-swap", events::stream_event::STREAM)
                  .attr("hx-target", "#event-log")
                  .attr("hx-swap", "beforeend")
                  .attr("style", "display:none;")
                  .end();
              // With no target of its own this element receives the swap itself, so each notice
              // replaces the one before.
              b.el("div")
                  .cls("event-diag")
                  .attr("sse-swap", events::stream_event::EVENTS_DROPPED)
                  .attr("hx-swap", "innerHTML")
                  .end();
            });
        b.el("script").attr("src", assets::asset_href(base::href("static"), "islands/observe-scroll.js")).end();
      });
    });
  });
  return layout::base_inner(display + " · observe", "home", body, Markup());
}

Answer refused_page(const PortError& error) {
  std::uint16_t status = error.http_status();
  // A failure must not carry a success status, or a client that looks only at the status would
  // take the error page for the session.
  if (status >= 200 && status < 300) status = 502;
  return observe_page_detail::as_html(
      status,
      layout::base_inner(
          "Session not found", "home", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
}

Answer not_found_page(std::string_view id) {
  const std::string sessions = base::href("");
  const Markup content = markup::build([&](Builder& b) {
    b.el("p").cls("muted").body([&] {
      b.text("No active session found matching ID ");
      b.el("code").text(id);
      b.text(". The session may have been inactive for over an hour, or the ID may be incorrect.");
    });
    b.el("div").attr("style", "display:flex;gap:0.75rem;flex-wrap:wrap;margin-top:1rem;").body([&] {
      b.el("a").cls("btn").cls("btn--ghost").attr("href", sessions).text("← Back to sessions");
      b.el("a")
          .cls("btn")
          .cls("btn--ghost")
          .attr("href", sessions)
          .attr("title", "Browse managed sessions")
          .text("Browse active sessions");
      b.el("a")
          .cls("btn")
          .cls("btn--ghost")
          .attr("href", sessions + "#discover")
          .attr("title", "Open the discover panel to find external sessions")
          .text("Discover other sessions");
    });
  });
  return observe_page_detail::as_html(
      200,
      layout::base_inner(
          "Session not found", "home", widgets::card_interruption("Session not found", content), Markup()));
}

// Makes its machine calls strictly one after another, and the first failure ends the request with
// a page. `state` and `request` are held by reference across every suspension, so the caller must
// keep both alive until the answer is there; the other arguments are owned by the coroutine.
asio::awaitable<Answer> index(const PageState& state, const RequestView& request, std::string session_id,
                              std::optional<std::uint64_t> before, std::optional<std::string> query) {
  // 1. The page's own address.
  std::string here = state.frame.base.href(observe_page_detail::page_path(session_id));
  // The query is put back as it was received, so the address of an older window still names that
  // window.
  if (query) here += "?" + *query;
  // 2. The person's preferences, then the context every answer is drawn in.
  contract::ops::slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  if (!prefs) {
    // Without preferences the real context cannot be made, yet the failure page needs one to be
    // drawn in, so default preferences take their place.
    const auto bare = request::Context::make(state.frame, request, here, request::Prefs{});
    co_return bare.sync_scope([&] { return refused_page(prefs.error()); });
  }
  const request::Context ctx = request::Context::make(state.frame, request, here, std::move(*prefs));
  // Drawing happens in an ordinary function called inside the scope, so no suspension can fall
  // while the scope is open. Keep machine calls outside these lambdas.
  const auto refuse = [&](const PortError& error) { return ctx.sync_scope([&] { return refused_page(error); }); };
  const auto not_found = [&] { return ctx.sync_scope([&] { return not_found_page(session_id); }); };
  // 3. The machine's facts: a known zone is required before anything else.
  contract::ops::slice::Read caps_ask{};
  auto caps = co_await state.port->capabilities(std::move(caps_ask));
  if (!caps) co_return refuse(caps.error());
  const date::time_zone* zone = caps->time_zone ? events::Environment::find_zone(*caps->time_zone) : nullptr;
  // A machine that names no zone and one whose zone is not found are refused alike, before any
  // session is looked up. From here on `zone` is not null, and the rest of the handler relies on
  // that for its times.
  if (zone == nullptr) co_return refuse(PortError::unknown_op());
  // 4-6. The session.
  contract::ops::slice::Read discover_ask{};
  auto discovered = co_await state.port->sessions_discover(std::move(discover_ask));
  if (!discovered) co_return refuse(discovered.error());
  // An absent list means incomplete facts, whereas an empty list is a valid answer that ends in
  // the not-found page below.
  if (!discovered->sessions) co_return refuse(missing_facts());
  // Points into `discovered`, which lives as long as this coroutine does.
  const sessions::DiscoveredRow* row = find(*discovered->sessions, session_id);
  if (row == nullptr) co_return not_found();
  auto observed = Observed::from_row(*row);
  if (!observed) co_return refuse(observed.error());
  // 7. The environment, and the replay.
  events::Environment environment;
  if (state.frame.viewer) environment.viewer = state.frame.viewer->member;
  environment.utc_offset_seconds = caps->utc_offset_seconds;
  environment.time_zone = zone;
  const bool tail = caps->takes_observe_tail();
  live::ObserveResume resume;
  // The full identifier from the matched row, since the address may have held only its beginning.
  resume.session_id = observed->session_id;
  // Only a machine that takes a tail is told the window. Otherwise `before` is left out of the
  // request and applied while reading, by `read_window_within`.
  if (tail) {
    resume.tail = static_cast<std::uint32_t>(WINDOW_ROWS);
    resume.before = before;
  }
  auto opened = co_await state.port->live_observe(std::move(resume));
  if (!opened) {
    // The session can vanish between its discovery and this call, so this too gives the not-found
    // page and not a failure.
    if (opened.error().code == ErrorCode::not_found) co_return not_found();
    co_return refuse(opened.error());
  }
  // 8. The window; the stream goes when this scope ends, however it ends.
  Result<History> history = std::unexpected(PortError::offline());
  {
    live::LiveEvents stream = std::move(*opened);
    // Both branches assign `history`; the offline failure it starts with is only there because a
    // `Result` needs some value.
    if (tail) {
      history = co_await tail_history(stream, before, environment);
    } else {
      // This local pointer keeps the clock alive for the whole read, which takes it by plain
      // reference.
      std::shared_ptr<runtime::Clock> clock = state.clock;
      if (!clock) clock = std::make_shared<runtime::SystemClock>();
      history = co_await read_window_within(stream, before, environment, *clock);
    }
  }
  if (!history) {
    if (history.error().code == ErrorCode::not_found) co_return not_found();
    co_return refuse(history.error());
  }
  // 9. The page.
  co_return ctx.sync_scope([&] {
    // The inner scope supplies the viewer and the zone to the rows and times, the outer one the
    // request's context. The document is built completely before either closes.
    return environment.scope([&] { return Answer::html(200, render_observe_page(*observed, *history, before)); });
  });
}

namespace observe_bound_impl {

using page_module::Route;

// The query record the route reads before its handler runs: the page of
// history older than `before`.
struct ObserveQuery {
  // Absent means the latest view. When present it is an exclusive limit, so 100 shows records up
  // to 99.
  std::optional<std::uint64_t> before;

  template <class = void>
  static constexpr auto json_record() {
    using R = ObserveQuery;
    return json::record<R>("ObserveQuery", json::no_array, json::field("before", &R::before, json::omit_if_absent));
  }
};

// GET /observe/{session_id}, its query read as `ObserveQuery`.
asio::awaitable<net::Response> observe_route(const PageState& state, net::Request& request, ObserveQuery query) {
  std::string session_id(request.param("session_id"));
  // Parsed again for the raw query text, which `index` needs for the page's own address; the
  // number itself comes from `query`.
  const RequestTarget uri = RequestTarget::parse(request.target());
  NetRequestView view(request);
  Answer answer = co_await index(state, view, std::move(session_id), query.before, uri.query);
  co_return tessaline_ui::to_response(std::move(answer));
}

// The route, a function of its query.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::query_route<observe_route>(Route{.method = "GET", .path = "/observe/{session_id}", .page = true}),
});

}  // namespace observe_bound_impl

// Derived from the same table that `add_routes` registers, so the routes the module lists and
// those the router serves stay in step. A new entry in `BOUND` also needs `ROUTE_COUNT` raised in
// the header.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(observe_bound_impl::BOUND);

void add_routes(net::Router& out) { page_module::add_routes(out, observe_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::observe
