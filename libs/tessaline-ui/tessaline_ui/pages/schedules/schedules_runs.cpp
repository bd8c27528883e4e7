// One schedule's run history, read in pages and grouped by day in the
// machine's own time zone.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::schedules {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace records = contract::ops::schedules;
using contract::PortError;
using markup::Markup;
using namespace markup::literals;

namespace {

// The read itself, without its deadline.
asio::awaitable<std::expected<std::optional<History>, PortError>> history_pages(const contract::UiPort& port,
                                                                                std::string id, std::uint32_t limit) {
  // The schedule is taken from the first page only; later pages add runs and their copy of the
  // schedule is ignored.
  std::optional<Schedule> schedule;
  std::vector<Run> held;
  std::uint64_t offset = 0;
  for (;;) {
    // The inner min keeps this unsigned subtraction from wrapping. With a limit of 50 and 30 runs
    // held, 20 are still wanted.
    const std::uint64_t wanted = limit - std::min<std::uint64_t>(limit, held.size());
    // A limit of 0 still asks for one run, because the reply also carries the schedule that the
    // title needs; the run itself is then dropped below. Otherwise the page is capped: if
    // RUNS_PAGE were 100, a limit of 250 would be read as 100, 100 and 50.
    const std::uint64_t size = wanted == 0 ? 1 : std::min<std::uint64_t>(wanted, RUNS_PAGE);
    // The id is not moved, since the next round needs it again.
    records::ScheduleRunsRequest ask{id, offset, size};
    auto page = co_await port.schedules_runs(std::move(ask));
    if (!page) {
      // An unknown schedule is a successful read with nothing in it, not an error, so runs can
      // draw its empty page instead of a refusal.
      if (page.error().code == contract::ErrorCode::not_found) co_return std::optional<History>();
      co_return std::unexpected(std::move(page.error()));
    }
    if (!schedule) {
      if (!page->schedule) co_return std::unexpected(missing_facts("schedules/runs sent no schedule"));
      auto read = schedule_of(*page->schedule);
      if (!read) co_return std::unexpected(std::move(read.error()));
      schedule = std::move(*read);
    }
    // A reply without the runs field is an error, whereas an empty list is a valid answer that
    // ends the loop.
    if (!page->runs) co_return std::unexpected(missing_facts("schedules/runs sent no runs"));
    for (const auto& row : *page->runs) {
      // The machine may send more rows than were asked for; the surplus is dropped so the limit
      // holds exactly.
      if (held.size() >= limit) break;
      // One row that cannot be read fails the whole history rather than leaving a silent gap in
      // it.
      auto run = run_of(row);
      if (!run) co_return std::unexpected(std::move(run.error()));
      held.push_back(std::move(*run));
    }
    // A next page only when the machine names one further on and more runs
    // are wanted: an offset that does not grow, or a page with no runs,
    // ends the read (a machine must not be asked without end for nothing).
    if (!page->next_offset || held.size() >= limit || *page->next_offset <= offset || page->runs->empty()) break;
    offset = *page->next_offset;
  }
  co_return History{std::move(*schedule), std::move(held)};
}

// "Monday 2 June 2025" in the zone.
std::string day_words(const MachineZone& zone, Instant at) {
  // The offset is looked up for this very instant, so days on either side of a clock change each
  // get their own.
  return events::OffsetDateTime{at, zone.offset_at(at)}.format("%A %-d %B %Y");
}

// The local calendar day of an instant in the zone, for grouping.
std::chrono::sys_days local_day(const MachineZone& zone, Instant at) {
  // Shifting by the offset before flooring gives the local date: 23:30 UTC on 1 June with an
  // offset of 7200 seconds becomes 01:30 on 2 June, so the key is 2 June. The key is already
  // shifted and must not be converted to local time again.
  return std::chrono::floor<std::chrono::days>(at + std::chrono::seconds(zone.offset_at(at)));
}

// The six cells must keep the order of the headings that runs gives its tables.
Markup run_row(Instant now, const MachineZone& zone, const std::set<std::string>& visible, const Run& run,
               const std::optional<std::string>& fallback) {
  return markup::build([&](markup::Builder& b) {
    b.el("tr").body([&] {
      b.el("td").body([&] { b.html(run_time(now, zone, run)); });
      b.el("td").body([&] { b.html(status_pill(run.status)); });
      b.el("td").body([&] { b.html(run_session_link(visible, run, fallback)); });
      b.el("td").text(run_duration(run));
      // A cost of zero is shown as $0.0000 and only an absent one as a dash; 0.5 gives $0.5000.
      b.el("td").text(run.cost_usd ? fmt::format("${:.4f}", *run.cost_usd) : std::string("—"));
      b.el("td").text(run.error.value_or(""));
    });
  });
}

}  // namespace

asio::awaitable<std::expected<std::optional<History>, PortError>> history(const contract::UiPort& port,
                                                                          runtime::Clock& clock, std::string id,
                                                                          std::uint32_t limit) {
  // A limit past the most one page may hold counts as that most, and the
  // whole read has one deadline: one address cannot make the machine send
  // its whole history, nor hold the request for ever.
  limit = std::min(limit, MAX_RUNS_LIMIT);
  // The deadline is fixed once, before the first page, so it covers all pages together and does
  // not start afresh with each.
  const auto deadline = clock.now() + HISTORY_DEADLINE;
  // Whichever finishes first decides: an empty result means the sleep won, and the read is
  // reported as slow. A result that is present still holds the read's own success or error, which
  // is passed on unchanged.
  auto raced = co_await tessaline_ui_contract::together::unless(history_pages(port, std::move(id), limit),
                                                                clock.sleep_until(deadline));
  if (!raced) co_return std::unexpected(PortError::slow());
  co_return std::move(*raced);
}

// The history is read before the full context, so a refusal there needs only the bare one. A
// missing limit takes the default, and history applies the cap.
asio::awaitable<Answer> runs(const PageState& state, const RequestView& request, RequestTarget uri, std::string id,
                             std::optional<std::uint32_t> limit) {
  auto read = co_await history(*state.port, *state.clock, std::move(id), limit.value_or(DEFAULT_RUNS_LIMIT));
  if (!read) co_return refused_in(bare_context(state, request, uri), read.error());
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  const std::optional<History>& held = *read;
  const std::optional<std::string> fallback = held ? strategy_channel(held->schedule) : std::nullopt;
  // These stay at their defaults when there is no run to show, which saves both reads on an empty
  // page.
  MachineZone zone;
  std::set<std::string> visible;
  if (held && !held->runs.empty()) {
    auto got = co_await machine_zone(*state.port);
    if (!got) co_return refused_in(*ctx, got.error());
    zone = std::move(*got);
    // The visible sessions matter only for session links. They are read when the schedule has a
    // fallback channel or at least one run names a channel; one made only of spaces counts as
    // none.
    const bool needed = fallback || std::any_of(held->runs.begin(), held->runs.end(), [](const Run& run) {
                          return run.channel && !web_text::unicode_trimmed(*run.channel).empty();
                        });
    if (needed) {
      auto seen = co_await visible_sessions(*state.port);
      if (!seen) co_return refused_in(*ctx, seen.error());
      visible = std::move(*seen);
    }
  }
  const Instant now = state.clock->wall_now();

  co_return ctx->sync_scope([&] {
    // For a schedule the machine does not know, the page still answers 200, titled "Run history:
    // unknown".
    const std::string title = fmt::format("Run history: {}", held ? held->schedule.name : std::string("unknown"));
    const Markup back = markup::build([&](markup::Builder& b) {
      b.el("a").cls("btn btn--ghost").attr("href", base::href("schedules")).text("← Back to schedules");
    });
    Markup body;
    if (held && !held->runs.empty()) {
      // Days newest first; the runs of a day in the order they were read.
      std::map<std::chrono::sys_days, std::vector<const Run*>, std::greater<>> days;
      // A run that has not started is filed under the day it was created. The map holds pointers
      // into the held runs, which stay valid because that vector is not changed while the page is
      // drawn.
      for (const Run& run : held->runs) days[local_day(zone, run.started.value_or(run.created))].push_back(&run);
      body = markup::build([&](markup::Builder& b) {
        b.el("p").text("Runs are grouped by day in the daemon’s local time zone.");
        for (const auto& [day, day_runs] : days) {
          std::vector<Markup> rows;
          rows.reserve(day_runs.size());
          for (const Run* run : day_runs) rows.push_back(run_row(now, zone, visible, *run, fallback));
          b.el("section").cls("schedule-run-day").body([&] {
            // The first run stands for its group, as all its runs share one local day. Its
            // original instant is used because day_words applies the offset itself; passing the
            // map key would apply it twice.
            b.el("h3").text(day_words(zone, day_runs.front()->started.value_or(day_runs.front()->created)));
            b.html(widgets::table({"Started", "Outcome", "Session", "Duration", "Cost", "Error"}, std::move(rows)));
          });
        }
      });
    } else {
      // An unknown schedule and one without runs end up here alike; only the title tells them
      // apart.
      body = tarnel_ui::primitives::empty_state::render({.title = "No runs yet."});
    }
    return Answer::html(
        200,
        layout::base_inner("Schedule history", "schedules", widgets::card_with_actions(title, back, body), Markup()));
  });
}

}  // namespace tessaline_ui::pages::schedules
