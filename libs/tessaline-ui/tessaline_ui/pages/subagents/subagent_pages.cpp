// The subagents router: the activity section's content, a subagent's
// read-only transcript page, its events' whole texts and pictures, and the
// trailing-slash redirect.

#include <array>
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include "json/query_impl.hpp"
#include "runtime/clock.hpp"
#include "json/record.hpp"
#include "markup/builder.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/log_window.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/pages/event_answers/event_answers.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"

#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/pages/subagents/subagent_section.hpp"
#include "tessaline_ui/pages/subagents/subagents.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::subagents {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
using contract::PortError;
using contract::Result;
using markup::Builder;
using markup::Markup;

namespace {

// The most reads `whole` makes for one page, beyond the window it is handed. A transcript whose
// first event is not reached by then gives no whole log, and `log_of` shows its note instead.
constexpr std::size_t WHOLE_READS = 50;

// The refusal `read_window` gives for an id that `valid_agent` turns down. Its code is
// `not_found`, so `page` answers it with the same 404 page as an id the machine does not know.
PortError agent_not_found() {
  return PortError{contract::ErrorCode::not_found,
                   {"That item is not available. Return to the list and try again.",
                    "not_found; cause: item absent or not visible; fix: reload the viewer's list"}};
}

Answer empty(std::uint16_t status) {
  Answer out;
  out.status = status;
  return out;
}

// `PageState::clock` may be empty; the system clock then stands in.
std::chrono::system_clock::time_point now_of(const PageState& state) {
  return state.clock ? state.clock() : std::chrono::system_clock::now();
}

// Fills in the two members that the reads of this page share. Callers then set `before`,
// `event_id`, `part`, `block` or `item` for the one read they make.
sessions::SessionReadQuery read_query(std::string channel, std::string agent) {
  sessions::SessionReadQuery out;
  out.channel = std::move(channel);
  out.agent = std::move(agent);
  return out;
}

// Wraps the read as a coroutine of its own so that `page` can hand it to `together::each` beside
// `read_window`. The port is held by reference and must outlive the awaited result.
asio::awaitable<Result<slice::Capabilities>> read_capabilities(const contract::UiPort& port) {
  slice::Read read;
  auto got = co_await port.capabilities(std::move(read));
  co_return got;
}

// Reads one window of the transcript and checks it. The error is the refusal of a malformed id,
// the port's own error, or what `Window::from_read` makes of an incomplete answer. The port is
// held by reference across the wait.
asio::awaitable<Result<Window>> read_window(const contract::UiPort& port, std::string channel, std::string agent,
                                            std::optional<std::uint64_t> before) {
  // Checked before the port is asked, so an id such as "a.b" costs no read.
  if (!valid_agent(agent)) co_return std::unexpected(agent_not_found());
  auto ask = read_query(std::move(channel), std::move(agent));
  ask.before = before;
  auto got = co_await port.subagent_transcript(std::move(ask));
  if (!got) co_return std::unexpected(std::move(got.error()));
  co_return Window::from_read(std::move(*got));
}

// One read raced against the deadline; none when the deadline came first.
asio::awaitable<std::optional<Result<sessions::SubagentTranscriptRead>>> read_by(
    const contract::UiPort& port, sessions::SessionReadQuery ask, std::shared_ptr<runtime::Clock> clock,
    std::optional<runtime::Clock::Instant> deadline) {
  auto read = port.subagent_transcript(std::move(ask));
  // Racing takes both a clock and a deadline. Without either one the read is awaited for as long
  // as it takes and the optional is filled, so an empty optional means that the deadline passed.
  if (!clock || !deadline) {
    auto got = co_await std::move(read);
    co_return std::optional(std::move(got));
  }
  // The deadline is an instant of this same clock: `page` makes it from `budget_clock->now()` and
  // passes that clock along with it.
  auto sleep = clock->sleep_until(*deadline);
  auto race = tessaline_ui_contract::together::unless(std::move(read), std::move(sleep));
  auto raced = co_await std::move(race);
  co_return raced;
}

// The subagent's own address: the base, then channel and id as one encoded
// path segment each.
std::string own_link(std::string_view channel, std::string_view agent) {
  // The closing slash makes this the address of the page route and not of the redirect, and lets
  // `toolbar` append "?before=" directly.
  return base::href("sessions/" + base::segment(channel) + "/subagents/" + base::segment(agent) + "/");
}

// The counts and the links for moving through the log. With 950 events and the window 750 to 950
// it reads "200 of 950 events" and offers "Load older (200)" at "?before=750". "Back to latest"
// appears once the window ends before the total.
Markup toolbar(const Window& window, const std::string& link) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("event-toolbar").body([&] {
      b.el("p")
          .cls("event-toolbar__counts")
          .text(window.total == 0
                    ? std::string("No events yet")
                    : std::to_string(window.end - window.start) + " of " + std::to_string(window.total) + " events");
      b.el("div").attr("style", "flex:1;").end();
      if (window.end < window.total) b.el("a").cls("btn btn--ghost").attr("href", link).text("Back to latest");
      // `start` is the position of the oldest event shown and so also the number of events before
      // it. It becomes the `before` of the next page, where it is the exclusive end. The label is
      // capped at 200: a start of 120 reads "Load older (120)".
      if (window.start > 0) {
        b.el("a")
            .cls("btn btn--ghost")
            .attr("href", link + "?before=" + std::to_string(window.start))
            .text("Load older (" + std::to_string(std::min<std::uint64_t>(window.start, 200)) + ")");
      }
    });
  });
}

// Draws the window's events in one of three ways, by what `page` could gather: with the machine's
// log context, as a range cut from the whole log, or from the window's own events under a note.
Markup log_of(std::string_view channel, const Window& window) {
  const events::WindowReceipts receipts;
  return markup::build([&](Builder& b) {
    b.el("div").cls("event-log-wrap event-log--hide-meta").body([&] {
      if (window.log_context) {
        b.html(events::render_log_window(
            channel, window.events, window.start, Markup(), Markup(), receipts, *window.log_context));
      } else if (window.all_events) {
        // `all_events` begins at event 0 of the transcript, so `start` and `end` index straight
        // into it. The window's own events are passed with `start` in the other two branches,
        // because there the list begins at that position.
        b.html(events::render_event_window_with_receipts(
            channel, *window.all_events, window.start, window.end, Markup(), Markup(), receipts));
      } else {
        // Reached when `whole` gave nothing: its reads or its time ran out, a read failed, or the
        // log changed between two reads.
        b.el("p")
            .cls("sa-pane__note")
            .text(
                "This subagent is too long to read whole here, so counts and tool names at the edge of these events "
                "may "
                "be missing.");
        b.html(
            events::render_event_log_with_receipts(channel, window.events, window.start, Markup(), Markup(), receipts));
      }
    });
  });
}

// The 404 page keeps the session's rail around the message. `page_head` gets neither a subagent
// nor a moment, so it draws the parent link and the title without a status or times. The error
// travels beside the answer in `PageAnswer`.
PageAnswer not_found_page(const session_head::Shell& shell, std::string_view channel, PortError failure) {
  Answer answer = shell.context.sync_scope([&] {
    const Markup body = markup::build([&](Builder& b) {
      b.html(page_head(channel, "Subagent not found", std::nullopt, std::nullopt));
      b.html(pane(markup::build([](Builder& p) {
        p.el("p")
            .cls("sa-pane__note")
            .text(
                "This session has no subagent with that id. It may belong to another session, or Claude Code may have "
                "cleaned up its transcript.");
      })));
    });
    return Answer::html(404,
                        rail::shell(shell.rail_facts, channel, std::string(channel) + " · subagent", Markup(), body));
  });
  return PageAnswer{answers::domain(std::move(answer)), std::move(failure)};
}

// Hands on both halves of the refused page, the answer and the failure behind it, so that the
// route can pass them together to `session_head::to_response`.
PageAnswer refused(const session_head::Shell& shell, PortError failure) {
  auto finished = session_head::refused_page(shell.context, std::move(failure));
  return PageAnswer{std::move(finished.answer), std::move(finished.failure)};
}

// A machine answer written as JSON and read back as the page's own record;
// none when it does not read.
template <class Wire>
std::optional<Wire> as_wire(std::vector<std::pair<std::string, json::Value>> members) {
  auto value = json::Value::object(std::move(members));
  Wire out;
  // Chosen at compile time by the record asked for. In this branch an absent or null event leaves
  // `out.event` unset, and the result is never none.
  if constexpr (std::is_same_v<Wire, event_answers::EventWire>) {
    const json::Value* event = value.find("event");
    if (event != nullptr && !event->is_null()) out.event = *event;
  } else {
    const json::Value* mime = value.find("mime_type");
    const json::Value* data = value.find("data_base64");
    // Absent and null both leave the member unset. A value that is neither null nor a string
    // refuses the whole record.
    if (mime != nullptr && !mime->is_null()) {
      if (!mime->as_string()) return std::nullopt;
      out.mime_type = *mime->as_string();
    }
    if (data != nullptr && !data->is_null()) {
      if (!data->as_string()) return std::nullopt;
      out.data_base64 = *data->as_string();
    }
  }
  return out;
}

// Writes absent text as JSON null, which `as_wire` reads back as an unset member.
json::Value or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

// Accepts 1 to 200 ASCII letters, digits, "-" and "_": "agent-7_b" passes, while "", "a/b" and an
// id of 201 characters do not. `redirect` writes an accepted id into an address without encoding
// it, so a wider set of characters would need encoding there. The ranges are spelled out so that
// the locale has no say.
bool valid_agent(std::string_view agent) {
  if (agent.empty() || agent.size() > 200) return false;
  return std::all_of(agent.begin(), agent.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Turns the machine's answer into a window whose numbers agree with its events. `whole`, `toolbar`
// and `log_of` index and subtract with these numbers without checking them again, so the checks
// here must come before the window is handed out.
Result<Window> Window::from_read(sessions::SubagentTranscriptRead read) {
  // A missing list is refused, while an empty list is a valid window.
  if (!read.events) return std::unexpected(missing_facts());
  Window out;
  out.events.reserve(read.events->size());
  // An event that `person_view` gives nothing for is kept as a null value, not dropped. Dropping
  // it would shift the positions of later events and fail the count check below.
  for (const json::Value& event : *read.events)
    out.events.push_back(events::person_view(event).value_or(json::Value()));
  // Presence is tested before the values are read, and `end < start` before the subtraction, which
  // is unsigned and would wrap. A total of 950 with start 750 and end 950 needs exactly 200
  // events; an empty transcript passes as 0, 0 and 0.
  if (!read.total || !read.start || !read.end || *read.end < *read.start || *read.end > *read.total ||
      *read.end - *read.start != out.events.size()) {
    return std::unexpected(missing_facts());
  }
  // The offset must be less than a full day either way: 86399 seconds is 23:59:59.
  if (!read.utc_offset_seconds || *read.utc_offset_seconds < -86399 || *read.utc_offset_seconds > 86399) {
    return std::unexpected(missing_facts());
  }
  // The row may be absent, and `page` then uses the id as the title. A row that is present but
  // incomplete refuses the whole window with the error from `subagent`.
  if (read.subagent) {
    auto one = subagents::subagent(std::move(*read.subagent));
    if (!one) return std::unexpected(std::move(one.error()));
    out.subagent = std::move(*one);
  }
  // An absent context is allowed and makes `page` walk the whole log in its place. One that is
  // present but cannot be read is a refusal, not a reason to walk.
  if (read.log_context) {
    auto context = events::LogContext::from_wire(events::person_context(std::move(*read.log_context)));
    if (!context) return std::unexpected(missing_facts());
    out.log_context = std::move(*context);
  }
  out.total = *read.total;
  out.start = *read.start;
  out.end = *read.end;
  out.utc_offset_seconds = *read.utc_offset_seconds;
  return out;
}

// Gathers the whole transcript, oldest event first, by reading windows backwards from the newest.
// It gives none instead of a partial log whenever a read fails or the windows do not join. `first`
// is a window already read; it supplies the total that later windows must repeat.
asio::awaitable<std::optional<std::vector<json::Value>>> whole(const contract::UiPort& port, std::string channel,
                                                               std::string agent, const Window& first,
                                                               std::shared_ptr<runtime::Clock> clock,
                                                               std::optional<runtime::Clock::Instant> deadline) {
  // The window at hand already covers everything, so no read is made. An empty transcript ends
  // here too, with 0 equal to 0.
  if (first.start == 0 && first.end == first.total) co_return first.events;
  // Pages newest first; joined oldest first at the end.
  std::vector<std::vector<json::Value>> pages;
  // The exclusive end of the next window to read. It moves from the total down towards 0.
  std::uint64_t cursor = first.total;
  // A window that ends at the total is the newest page and is used again. With 950 events and a
  // first window from 750, the walk asks before 750 and goes on down. A first window from the
  // middle, 300 to 500 say, is not used, and the walk starts at 950.
  if (first.end == first.total) {
    pages.push_back(first.events);
    cursor = first.start;
  }
  for (std::size_t n = 0; n < WHOLE_READS; ++n) {
    auto ask = read_query(channel, agent);
    ask.before = cursor;
    auto got = co_await read_by(port, std::move(ask), clock, deadline);
    // Two ways to fail: the outer optional is empty when the deadline came first, and the inner
    // result holds the port's error.
    if (!got || !*got) co_return std::nullopt;
    auto window = Window::from_read(std::move(**got));
    // Windows join without a gap or an overlap only if each ends where the one after it starts. A
    // total that differs means the log changed during the walk, so positions from earlier reads no
    // longer describe the same log.
    if (!window || window->total != first.total || window->end != cursor) co_return std::nullopt;
    const std::uint64_t start = window->start;
    pages.push_back(std::move(window->events));
    // The start of the transcript is reached. The pages were collected newest first, so they are
    // joined in reverse, and their events are moved because `pages` is not used again.
    if (start == 0) {
      std::vector<json::Value> all;
      for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        all.insert(all.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
      }
      co_return all;
    }
    // A window that does not move back would read the same place again.
    if (start >= cursor) co_return std::nullopt;
    // This window's start is the exclusive end of the one before it.
    cursor = start;
  }
  // The allowed reads are used up and the first event was not reached.
  co_return std::nullopt;
}

// The heading of both the transcript page and the 404 page. The description and the line of facts
// need both the subagent and the moment to measure its times against; without either one they are
// left out.
Markup page_head(std::string_view channel, std::string_view title, const std::optional<Subagent>& subagent,
                 const std::optional<Facts>& now) {
  return markup::build([&](Builder& b) {
    b.el("header").cls("sa-head").body([&] {
      b.el("p").cls("sa-head__parent").body([&] {
        // An unknown subagent counts as no teammate, so the 404 page reads "Subagent of".
        b.text(subagent && subagent->teammate ? "Teammate of " : "Subagent of ");
        b.el("a").attr("href", base::href("sessions/" + base::segment(channel) + "/chat#latest")).text(channel);
      });
      b.el("div").cls("sa-head__row").body([&] {
        b.el("h1").cls("sa-head__title").text(title);
        if (subagent) b.html(state(subagent->status));
      });
      if (subagent && now) {
        if (subagent->description) b.el("p").cls("sa-head__lede").text(*subagent->description);
        b.el("p").cls("sa-head__meta").body([&] {
          std::string meta;
          // The type is left out where it would repeat the name. A subagent of type "reviewer"
          // with another name and no model reads "reviewer · started 2h ago · last active 5m ago ·
          // read-only".
          if (subagent->agent_type != subagent->name) meta += subagent->agent_type + " · ";
          if (subagent->model) meta += *subagent->model + " · ";
          meta += "started " + ago(subagent->started, *now);
          meta += " · last active " + ago(subagent->last_activity, *now);
          meta += " · ";
          b.text(meta);
          b.el("span").cls("sa-head__ro").text("read-only");
        });
      }
    });
  });
}

// The scrolling body that the transcript page and the 404 page share.
Markup pane(const Markup& content) {
  return markup::build([&](Builder& b) {
    b.el("div").cls("detail__body detail__body--session").body([&] {
      b.el("div").cls("session-pane sa-pane").body([&] { b.el("div").cls("session-pane__scroll").html(content); });
    });
  });
}

// Answers the activity section's content for the place named in `at`, without the container that
// asks for it. A session the machine does not find may have been renamed, so that case is looked
// up before a bare 404 is given.
asio::awaitable<Answer> activity(const PageState& state, const RequestView& request, std::string channel,
                                 std::string_view at, RequestTarget uri) {
  auto context = request::Context::make(state.frame, request, state.frame.base.str() + "/", slice::Prefs{});
  const Place place = place_of(at);
  // The name is copied here because both the rename lookup and the rendering need it after the
  // read.
  sessions::SessionTarget target{channel};
  auto answer = co_await state.port->sessions_activity(std::move(target));
  if (!answer) {
    if (answer.error().code == contract::ErrorCode::not_found) {
      auto moved = co_await answers::not_found_or_renamed(*state.port, context, channel, std::move(uri));
      co_return moved ? std::move(*moved) : empty(404);
    }
    co_return answers::refusal(std::move(answer.error()));
  }
  // The clock is read after the answer has arrived, so the ages in the rows are measured at that
  // moment.
  auto facts = Facts::from_read(std::move(*answer), now_of(state));
  if (!facts) co_return answers::refusal(std::move(facts.error()));
  co_return context.sync_scope([&] {
    Answer out = Answer::html(200, section_body(channel, *facts, place));
    // The content describes one moment, and a stored copy would go on showing states and ages that
    // have passed.
    out.set_header("Cache-Control", "no-store");
    return out;
  });
}

// Sends the address without a closing slash to the page itself. The location is relative to the
// last path segment: ".../subagents/a7?before=750" gives "a7/?before=750", which resolves to
// ".../subagents/a7/?before=750" under whatever base path the host uses.
Answer redirect(std::string_view agent, const RequestTarget& uri) {
  if (!valid_agent(agent)) return empty(404);
  Answer out = empty(303);
  std::string location = std::string(agent) + "/";
  if (uri.query) location += "?" + *uri.query;
  out.set_header("Location", std::move(location));
  return out;
}

// Draws a subagent's transcript page. The session's shell is settled first and may already finish
// the request; then the capabilities and the window are read together, the whole log is walked if
// the window has no context, and the page is rendered with no further waiting. Failures come back
// beside their answer in `PageAnswer`.
asio::awaitable<PageAnswer> page(const PageState& state, const RequestView& request, std::string channel,
                                 std::string agent, std::optional<std::uint64_t> before, RequestTarget uri) {
  std::string here =
      state.frame.base.str() + "/sessions/" + base::segment(channel) + "/subagents/" + base::segment(agent) + "/";
  if (uri.query) here += "?" + *uri.query;
  auto step = co_await session_head::shell(*state.port, state.frame, request, std::move(here), channel, uri);
  // The shell step already produced an answer, so neither the capabilities nor the transcript is
  // read.
  if (auto* finished = std::get_if<session_head::Finished>(&step)) {
    co_return PageAnswer{std::move(finished->answer), std::move(finished->failure)};
  }
  // A reference into `step`, which therefore has to stay in place until the page is rendered.
  auto& shell = std::get<session_head::Shell>(step);

  // Neither read needs the other's result, so they are awaited together. The results keep the
  // order of the arguments.
  auto both = co_await tessaline_ui_contract::together::each(read_capabilities(*state.port),
                                                             read_window(*state.port, channel, agent, before));
  auto& capabilities = std::get<0>(both);
  auto& window = std::get<1>(both);
  // Looked at before the window, so when both reads failed it is the capabilities' error that is
  // answered.
  if (!capabilities) co_return refused(shell, std::move(capabilities.error()));
  if (!window) {
    // Covers an id that `valid_agent` turned down as well as one the machine does not know. Other
    // errors keep the general refusal page.
    if (window.error().code == contract::ErrorCode::not_found) {
      co_return not_found_page(shell, channel, std::move(window.error()));
    }
    co_return refused(shell, std::move(window.error()));
  }
  // The walk can take many reads, so it is made only where the machine sent no context for the
  // events at the window's edge.
  if (!window->log_context) {
    std::optional<runtime::Clock::Instant> deadline;
    if (state.budget_clock && state.frame.read_budget) {
      // One deadline for the whole walk, not one per read. Without a clock or a budget it stays
      // empty, and the number of reads is then the walk's own limit.
      deadline =
          state.budget_clock->now() + std::chrono::duration_cast<runtime::Clock::Duration>(*state.frame.read_budget);
    }
    // A walk that gives nothing does not fail the page; `log_of` then draws the window's events
    // with a note.
    window->all_events = co_await whole(*state.port, channel, agent, *window, state.budget_clock, deadline);
  }

  events::Environment environment;
  if (state.frame.viewer) environment.viewer = state.frame.viewer->member;
  // The offset from the capabilities comes first, and the window's checked offset fills in when
  // they name none.
  environment.utc_offset_seconds = capabilities->utc_offset_seconds.value_or(window->utc_offset_seconds);
  if (capabilities->time_zone) environment.time_zone = events::Environment::find_zone(*capabilities->time_zone);

  const auto now = now_of(state);
  // `page_head` uses these facts for their moment alone, to work out ages. The empty `Reported`
  // just fills the other member.
  Facts clock{events::OffsetDateTime{now, window->utc_offset_seconds}, Reported{}};
  const std::string title = window->subagent ? window->subagent->name : agent;
  // Both scopes cover the whole rendering, and nothing inside them awaits. An await here would not
  // fit: the two functions run to their end and return the finished answer.
  Answer answer = shell.context.sync_scope([&] {
    return environment.scope([&] {
      const std::string link = own_link(channel, agent);
      const Markup body = markup::build([&](Builder& b) {
        b.html(page_head(channel, title, window->subagent, clock));
        b.html(pane(markup::build([&](Builder& p) {
          p.html(toolbar(*window, link));
          p.html(log_of(channel, *window));
          // The anchor for the newest event belongs on the page that ends with it; an older window
          // gets none.
          if (window->end == window->total) p.html(session_views::latest_anchor());
        })));
      });
      return Answer::html(200, rail::shell(shell.rail_facts, channel, title + " · subagent", Markup(), body));
    });
  });
  co_return PageAnswer{std::move(answer), std::nullopt};
}

// Answers the whole text of one event. A query that cannot be read gives 400 with the reason as
// plain text; later failures go through `full_text_response`, which gets either the event or an
// error. `query_text` is a view, so its text must outlive the call.
asio::awaitable<Answer> full(const PageState& state, std::string channel, std::string agent, std::string event_id,
                             std::string_view query_text) {
  auto query = event_answers::read_full_query(query_text);
  if (!query) co_return Answer{400, {{"Content-Type", "text/plain; charset=utf-8"}}, query.error() + "\n"};
  if (!valid_agent(agent)) {
    // A malformed id is answered as not found without asking the port.
    co_return event_answers::full_text_response(std::unexpected(PortError::not_found()), event_id, *query);
  }
  auto ask = read_query(std::move(channel), std::move(agent));
  // Copied, not moved, because the response below needs the id again.
  ask.event_id = event_id;
  ask.part = query->part;
  ask.block = query->block;
  // Exactly 1 asks for the preview; an absent value or another number does not.
  ask.preview = query->preview == 1;
  auto got = co_await state.port->subagent_event_full(std::move(ask));
  // Starts as the refusal, so that each path below has to replace it with the port's error or a
  // record that was read.
  Result<event_answers::EventWire> read = std::unexpected(missing_facts());
  if (!got) {
    read = std::unexpected(std::move(got.error()));
  } else {
    json::Value event = got->event.value_or(json::Value());
    auto wire =
        as_wire<event_answers::EventWire>({{"channel", got->channel},
                                           {"agent", got->agent},
                                           {"event_id", got->event_id},
                                           {"event", std::move(event)},
                                           {"part", or_null(got->part)},
                                           {"block", got->block ? json::Value(*got->block) : json::Value()},
                                           {"preview", got->preview ? json::Value(*got->preview) : json::Value()}});
    if (wire) read = std::move(*wire);
  }
  co_return event_answers::full_text_response(read, event_id, *query);
}

// Answers one picture of an event. It runs like `full`, except that a malformed id gets an empty
// 404 and the response does not need the event's id, which is why the id is moved into the query.
asio::awaitable<Answer> image(const PageState& state, std::string channel, std::string agent, std::string event_id,
                              std::string_view query_text) {
  auto query = event_answers::read_image_query(query_text);
  if (!query) co_return Answer{400, {{"Content-Type", "text/plain; charset=utf-8"}}, query.error() + "\n"};
  if (!valid_agent(agent)) co_return empty(404);
  auto ask = read_query(std::move(channel), std::move(agent));
  ask.event_id = std::move(event_id);
  ask.block = query->block;
  ask.item = query->item;
  auto got = co_await state.port->subagent_image(std::move(ask));
  // The refusal stands unless the port's error or a readable record takes its place.
  Result<event_answers::ImageWire> read = std::unexpected(missing_facts());
  if (!got) {
    read = std::unexpected(std::move(got.error()));
  } else {
    auto wire = as_wire<event_answers::ImageWire>({{"channel", got->channel},
                                                   {"agent", got->agent},
                                                   {"event_id", got->event_id},
                                                   {"mime_type", or_null(got->mime_type)},
                                                   {"data_base64", or_null(got->data_base64)}});
    if (wire) read = std::move(*wire);
  }
  co_return event_answers::image_response(read);
}

namespace subagents_bound_impl {

using page_module::Route;

// The query records the routes read before their handlers run: the
// activity section's moment, and the page of a subagent's log older than
// `before`.
struct ActivityQuery {
  // Absent and unknown words both end up as the gutter, through `place_of`.
  std::optional<std::string> at;

  template <class = void>
  static constexpr auto json_record() {
    using R = ActivityQuery;
    return json::record<R>("ActivityQuery", json::no_array, json::field("at", &R::at, json::omit_if_absent));
  }
};

struct SubagentPageQuery {
  // The exclusive end of the window wanted: 750 asks for events up to position 749. When it is
  // absent, the query goes to the port without an end.
  std::optional<std::uint64_t> before;

  template <class = void>
  static constexpr auto json_record() {
    using R = SubagentPageQuery;
    return json::record<R>(
        "SubagentPageQuery", json::no_array, json::field("before", &R::before, json::omit_if_absent));
  }
};

// GET /sessions/{channel}/activity, its query read as `ActivityQuery`.
asio::awaitable<net::Response> activity_route(const PageState& state, net::Request& request, ActivityQuery query) {
  RequestTarget uri = chat_state::relative_target(state.frame, request);
  NetRequestView view(request);
  Answer answer =
      co_await activity(state, view, std::string(request.param("channel")), query.at.value_or(""), std::move(uri));
  co_return tessaline_ui::to_response(std::move(answer));
}

// GET /sessions/{channel}/subagents/{agent}/, its query read as
// `SubagentPageQuery`.
asio::awaitable<net::Response> page_route(const PageState& state, net::Request& request, SubagentPageQuery query) {
  RequestTarget uri = chat_state::relative_target(state.frame, request);
  NetRequestView view(request);
  auto answer = co_await page(state,
                              view,
                              std::string(request.param("channel")),
                              std::string(request.param("agent")),
                              query.before,
                              std::move(uri));
  // Packed as `Finished` so that the failure reaches the response together with the page and is
  // not dropped here.
  co_return session_head::to_response(session_head::Finished{std::move(answer.answer), std::move(answer.failure)});
}
// `preview` is read by the handler itself: a number up to 255 or the
// words "true" and "false", which the subagent pages' links write.
constexpr auto FULL_EVENT_QUERY = form_record::FIELDS<event_answers::FullEventFields>;
// Names the fields on the route; `image` still reads the raw query text itself.
constexpr auto IMAGE_QUERY = form_record::FIELDS<event_answers::ImageQuery>;

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    form_record::query_route<activity_route>(
        Route{.method = "GET", .path = "/sessions/{channel}/activity", .in_app = true}),
    {Route{.method = "GET", .path = "/sessions/{channel}/subagents/{agent}"},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       // The coroutine reaches `state` through this closure, so the handler object must outlive
       // the call it started. The request is taken by value and lives in the coroutine's frame.
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         co_return tessaline_ui::to_response(redirect(request.param("agent"), RequestTarget::parse(request.target())));
       };
     }},
    form_record::query_route<page_route>(
        Route{.method = "GET", .path = "/sessions/{channel}/subagents/{agent}/", .page = true}),
    {Route{.method = "GET",
           .path = "/sessions/{channel}/subagents/{agent}/events/{event_id}/full",
           .query = FULL_EVENT_QUERY},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         // Kept as a local string because `full` holds only a view of it while it waits for the
         // port.
         auto query = RequestTarget::parse(request.target()).query.value_or("");
         Answer answer = co_await full(*state,
                                       std::string(request.param("channel")),
                                       std::string(request.param("agent")),
                                       std::string(request.param("event_id")),
                                       query);
         co_return tessaline_ui::to_response(std::move(answer));
       };
     }},
    {Route{.method = "GET",
           .path = "/sessions/{channel}/subagents/{agent}/events/{event_id}/image",
           .query = IMAGE_QUERY},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         // A local string for the same reason: `image` takes a view and reads the port after it.
         auto query = RequestTarget::parse(request.target()).query.value_or("");
         Answer answer = co_await image(*state,
                                        std::string(request.param("channel")),
                                        std::string(request.param("agent")),
                                        std::string(request.param("event_id")),
                                        query);
         co_return tessaline_ui::to_response(std::move(answer));
       };
     }},
});

}  // namespace subagents_bound_impl

// Derived from `BOUND`, so the listed routes and the bound handlers come from one table. Adding an
// entry there means raising `ROUTE_COUNT` with it.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(subagents_bound_impl::BOUND);

namespace {

// The routes' state of one request: the host's clock, else the system's for
// the page's times and none for the walk's budget.
std::shared_ptr<const PageState> state_of_parts(const page_module::Parts& parts) {
  WallClock now = [] { return std::chrono::system_clock::now(); };
  // The closure holds its own copy of the clock pointer, so it goes on working after `parts` is
  // gone.
  if (parts.clock) now = [clock = parts.clock] { return clock->wall_now(); };
  return std::make_shared<const PageState>(PageState{parts.frame, parts.port, std::move(now), parts.clock});
}

}  // namespace

// Here the state is built from each request's parts by `state_of_parts`; `router_at` instead
// shares one state among its requests.
void add_routes(net::Router& out) { page_module::add_routes(out, subagents_bound_impl::BOUND, state_of_parts); }

// A router over a fixed port, frame and pair of clocks. `clock` gives the page's times and
// `budget_clock` limits the walk of a long transcript; leaving the latter null means the walk has
// no deadline.
net::Router router_at(std::shared_ptr<const contract::UiPort> port, request::Frame frame, WallClock clock,
                      std::shared_ptr<runtime::Clock> budget_clock) {
  // An empty function is replaced here, so the state holds one that can be called.
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  net::Router out;
  page_module::add_routes(out,
                          subagents_bound_impl::BOUND,
                          std::make_shared<const PageState>(
                              PageState{std::move(frame), std::move(port), std::move(clock), std::move(budget_clock)}));
  return out;
}

}  // namespace tessaline_ui::pages::subagents
