// The schedule pages' shared ground: the page's view of schedules and runs,
// the facts read beside them, the page context and the words they draw.

#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <utility>

#include "json/date_time.hpp"
#include "markup/builder.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/ascii.hpp"
#include "web_text/rfc3339.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::schedules {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace records = contract::ops::schedules;
using contract::PortError;
using markup::Markup;

namespace {

// Indexed by the weekday's C encoding, in which Sunday is 0, so the order must begin with Sunday.
constexpr std::array<std::string_view, 7> SCHEDULE_DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by the month number less one: June, month 6, is entry 5. Fixed English names keep the
// text independent of the process locale.
constexpr std::array<std::string_view, 12> SCHEDULE_MONTHS = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// None stands for an unreadable text; the callers turn it into a `missing_facts` refusal that
// names the field at fault.
std::optional<Instant> instant_of(std::string_view text) {
  const auto t = json::read_date_time(text);
  if (!t) return std::nullopt;
  return Instant(t->seconds) + t->fraction;
}

std::string without_schedule(std::string_view what) { return fmt::format("a schedule without {}", what); }

// Absent, empty and all-white-space texts count alike as no text. This is a test alone: callers go
// on to use the text untrimmed.
bool has_text(const std::optional<std::string>& text) { return text && !web_text::unicode_trimmed(*text).empty(); }

// Whole seconds from `from` to `to`, truncated toward zero.
std::int64_t seconds_between(Instant from, Instant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

// The first line is the sentence for people and the second the agent line; `cause` goes into the
// agent line alone, so callers may word it in field names.
PortError missing_facts(std::string_view cause) {
  return PortError{contract::ErrorCode::refused,
                   {"This machine sent incomplete schedules, so this page can't be shown. Update the Tessaline on "
                    "that machine, then reload this page.",
                    "missing_facts; cause: " + std::string(cause) +
                        "; fix: update the machine's Tessaline so the schedules operations send every field"}};
}

// A named zone wins over the fixed offset, since its offset can change with daylight saving. The
// fixed offset serves when there is no name or the name is not found in the zone table.
std::int32_t MachineZone::offset_at(Instant at) const {
  if (!name) return offset_seconds;
  const date::time_zone* zone = events::Environment::find_zone(*name);
  if (zone == nullptr) return offset_seconds;
  // The zone lookup takes whole seconds. Floor, unlike a cast, also rounds down for instants
  // before 1970.
  const auto info = zone->get_info(std::chrono::floor<std::chrono::seconds>(at));
  return static_cast<std::int32_t>(info.offset.count());
}

// Two layers of result: the outer one says whether the text was readable, the inner one whether
// there was a text. An absent text is a success holding none, so callers must test the outer layer
// before they read the inner.
std::expected<std::optional<Instant>, PortError> at_opt(const std::optional<std::string>& text) {
  if (!text) return std::optional<Instant>();
  auto at = instant_of(*text);
  if (!at) return std::unexpected(missing_facts("a schedule's next_run_at"));
  return at;
}

// Stops at the first fact that fails and reports that one cause. Trigger type, session strategy,
// enabled and run count are required; the details of a trigger may be absent.
std::expected<Schedule, PortError> schedule_of(const records::ScheduleRead& read) {
  Schedule out;
  out.id = read.id;
  out.name = read.name;
  out.channel = read.channel;
  const std::string_view type = read.trigger_type ? std::string_view(*read.trigger_type) : std::string_view();
  if (!read.trigger_type) return std::unexpected(missing_facts(without_schedule("a known trigger_type")));
  if (type == "cron") {
    // A cron schedule without an expression is kept with an empty one and not refused here;
    // `list_facts` then asks the machine about that empty text.
    out.trigger = CronTrigger{read.cron_expr.value_or("")};
  } else if (type == "once") {
    OnceTrigger once;
    if (read.once_at) {
      // An absent time leaves `at` empty and the schedule is still shown; a time that was sent but
      // can't be read refuses it.
      once.at = instant_of(*read.once_at);
      if (!once.at) return std::unexpected(missing_facts("a schedule's once_at"));
    }
    out.trigger = once;
  } else if (type == "event") {
    out.trigger = EventTrigger{read.event_source};
  } else if (type == "chain") {
    out.trigger = ChainTrigger{read.chain_after};
  } else {
    return std::unexpected(missing_facts(without_schedule("a known trigger_type")));
  }
  // The line feed stands in for an absent strategy. It equals none of the known words, so absent
  // and unknown strategies end in the same refusal below.
  const std::string_view strategy =
      read.session_strategy ? std::string_view(*read.session_strategy) : std::string_view("\n");
  if (strategy == "fresh") {
    out.strategy = Strategy::fresh;
  } else if (strategy == "resume") {
    out.strategy = Strategy::resume;
  } else if (strategy == "dedicated") {
    out.strategy = Strategy::dedicated;
  } else {
    return std::unexpected(missing_facts(without_schedule("a known session_strategy")));
  }
  if (!read.enabled) return std::unexpected(missing_facts(without_schedule("enabled")));
  out.enabled = *read.enabled;
  // A negative count is no count the machine could mean.
  if (!read.run_count || *read.run_count < 0) return std::unexpected(missing_facts(without_schedule("run_count")));
  // The cast relies on the negative check above: -1 would otherwise wrap to the largest unsigned
  // value.
  out.run_count = static_cast<std::uint64_t>(*read.run_count);
  auto next = at_opt(read.next_run_at);
  if (!next) return std::unexpected(std::move(next.error()));
  out.next_run = *next;
  return out;
}

// The schedule id, status and creation time are required; channel, error, cost and duration pass
// through as they came, absent or not. The creation time has to be there because `run_time` falls
// back on it for a run that has not started.
std::expected<Run, PortError> run_of(const records::ScheduleRunRead& read) {
  if (!read.schedule_id) return std::unexpected(missing_facts("a run without schedule_id"));
  if (!read.status) return std::unexpected(missing_facts("a run without status"));
  Run out;
  out.schedule_id = *read.schedule_id;
  out.status = *read.status;
  out.channel = read.channel;
  out.error = read.error;
  out.cost_usd = read.cost_usd;
  out.duration_ms = read.duration_ms;
  if (read.started_at) {
    out.started = instant_of(*read.started_at);
    if (!out.started) return std::unexpected(missing_facts("a run's started_at"));
  }
  if (!read.created_at) return std::unexpected(missing_facts("a run without created_at"));
  const auto created = instant_of(*read.created_at);
  if (!created) return std::unexpected(missing_facts("a run's created_at"));
  out.created = *created;
  return out;
}

// All or nothing: one unreadable schedule or run refuses the whole list. Schedules are converted
// before runs, so a failure among them is the one reported. The order sent is kept.
std::expected<Listed, PortError> listed(records::SchedulesList list) {
  if (!list.schedules) return std::unexpected(missing_facts("schedules/list sent no schedules"));
  Listed out;
  out.schedules.reserve(list.schedules->size());
  for (const auto& read : *list.schedules) {
    auto schedule = schedule_of(read);
    if (!schedule) return std::unexpected(std::move(schedule.error()));
    out.schedules.push_back(std::move(*schedule));
  }
  if (!list.latest_runs) return std::unexpected(missing_facts("schedules/list sent no latest_runs"));
  out.runs.reserve(list.latest_runs->size());
  for (const auto& read : *list.latest_runs) {
    auto run = run_of(read);
    if (!run) return std::unexpected(std::move(run.error()));
    out.runs.push_back(std::move(*run));
  }
  return out;
}

asio::awaitable<std::expected<MachineZone, PortError>> machine_zone(const contract::UiPort& port) {
  contract::ops::slice::Read read{};
  auto caps = co_await port.capabilities(std::move(read));
  if (!caps) co_return std::unexpected(std::move(caps.error()));
  // The callback accepts a zone name by the same lookup that `MachineZone::offset_at` later uses
  // to find the zone.
  const auto clock =
      caps->machine_clock([](std::string_view name) { return events::Environment::find_zone(name) != nullptr; });
  if (!clock) co_return std::unexpected(missing_facts(contract::ops::slice::NO_MACHINE_CLOCK));
  co_return MachineZone{clock->time_zone, clock->utc_offset_seconds};
}

// A set is enough because `run_session_link` asks just whether a channel is in it; repeated
// channels fold into one.
asio::awaitable<std::expected<std::set<std::string>, PortError>> visible_sessions(const contract::UiPort& port) {
  contract::ops::slice::Read read{};
  auto summary = co_await port.sessions_summary(std::move(read));
  if (!summary) co_return std::unexpected(std::move(summary.error()));
  if (!summary->sessions) co_return std::unexpected(missing_facts("sessions.summary sent no sessions"));
  std::set<std::string> out;
  for (const auto& row : *summary->sessions) out.insert(row.channel);
  co_return out;
}

std::map<std::string, std::string> schedule_names(const std::vector<Schedule>& schedules) {
  std::map<std::string, std::string> names;
  // `try_emplace` leaves an existing entry as it is, which is what lets the first of a repeated id
  // win.
  for (const Schedule& schedule : schedules) names.try_emplace(schedule.id, schedule.name);
  return names;
}

// The calls run one after another and the first failure ends the gathering. `schedules` and `runs`
// are held by reference and read again after suspensions, so the caller must keep them alive until
// this finishes. `names` is left empty here.
asio::awaitable<std::expected<ListFacts, PortError>> list_facts(const contract::UiPort& port,
                                                                const std::vector<Schedule>& schedules,
                                                                const std::vector<Run>& runs, bool form_preview) {
  ListFacts facts;
  auto zone = co_await machine_zone(port);
  if (!zone) co_return std::unexpected(std::move(zone.error()));
  facts.zone = std::move(*zone);
  facts.words.reserve(schedules.size());
  for (const Schedule& schedule : schedules) {
    const auto* cron = std::get_if<CronTrigger>(&schedule.trigger);
    if (cron == nullptr) {
      // The empty entry keeps `words` in step with `schedules`, so that the same index serves
      // both.
      facts.words.emplace_back();
      continue;
    }
    contract::ops::machine::CronPreviewRequest ask{normalize_cron(cron->expr)};
    auto answer = co_await port.schedules_preview(std::move(ask));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // A description wins if an error comes with it. The two layers of the entry mean: outer none,
    // not cron; outer set with inner none, an invalid expression; both set, the description.
    if (answer->description) {
      facts.words.emplace_back(Words(*answer->description));
    } else if (answer->error) {
      // `Words()` makes a set entry that holds none. A plain `nullopt` would leave the outer layer
      // empty and make an invalid expression look like a schedule that is not cron.
      facts.words.emplace_back(Words());
    } else {
      co_return std::unexpected(missing_facts("schedules/preview sent neither a description nor an error"));
    }
  }
  if (form_preview) {
    // In the usual five-field form this is 09:00 from Monday to Friday. The answer is kept whole,
    // error included, in the shape `cron_preview` takes.
    contract::ops::machine::CronPreviewRequest ask{"0 9 * * 1-5"};
    auto answer = co_await port.schedules_preview(std::move(ask));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    facts.form_preview = std::move(*answer);
  }
  // Mirrors the choice in `run_session_link`: a link needs the run's own channel or the one its
  // schedule's strategy names. If no listed schedule has such a run, the summary call is spared
  // and `visible` stays empty. Change the two together, or sessions that could be opened would
  // show as unavailable.
  bool needed = false;
  for (const Run& run : runs) {
    for (const Schedule& schedule : schedules) {
      if (run.schedule_id != schedule.id) continue;
      if (strategy_channel(schedule) || has_text(run.channel)) needed = true;
    }
  }
  if (needed) {
    auto visible = co_await visible_sessions(port);
    if (!visible) co_return std::unexpected(std::move(visible.error()));
    facts.visible = std::move(*visible);
  }
  co_return facts;
}

// Default preferences stand in for the viewer's, so `context` can still draw a refusal page when
// reading them is what failed.
request::Context bare_context(const PageState& state, const RequestView& request, const RequestTarget& uri) {
  RequestTarget page = uri;
  if (page.path.empty() && !page.query) page.path = "/schedules";
  return request::Context::make(state.frame, request, answers::here(state.frame.base.str(), page), request::Prefs{});
}

// The error side is a finished page to be sent as it is. `state`, `request` and `uri` are
// references used again after the suspension, so they must outlive this coroutine.
asio::awaitable<std::expected<request::Context, Answer>> context(const PageState& state, const RequestView& request,
                                                                 const RequestTarget& uri) {
  contract::ops::slice::Read read{};
  auto prefs = co_await state.port->prefs_read(std::move(read));
  if (!prefs) co_return std::unexpected(refused_in(bare_context(state, request, uri), prefs.error()));
  RequestTarget page = uri;
  // The same default as in `bare_context`, so both contexts give the page the same address. A
  // target with a query is left alone even if its path is empty.
  if (page.path.empty() && !page.query) page.path = "/schedules";
  co_return request::Context::make(
      state.frame, request, answers::here(state.frame.base.str(), page), std::move(*prefs));
}

Answer refused_in(const request::Context& ctx, const PortError& error) {
  // The page is drawn inside the context's scope, which the layout may read; the scope's body runs
  // straight through with no suspension.
  return ctx.sync_scope([&] {
    std::uint16_t status = accounts::error_status(error);
    if (status >= 200 && status < 300) status = 502;
    return Answer::html(
        status,
        layout::base_inner(
            "Schedules", "schedules", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
  });
}

// "0 9 * * 1-5" has five fields and becomes "0 0 9 * * 1-5 *"; "0 9 * * 1 2030" has six and
// becomes "0 0 9 * * 1 2030". Texts with other counts, the empty one included, come back
// untrimmed.
std::string normalize_cron(std::string_view expr) {
  // Fields part at the same white space the trim takes off the ends, so a
  // no-break space between two fields can't be counted as part of one field
  // and then trimmed away as if it were padding.
  std::size_t fields = 0;
  bool in_field = false;
  // The loop has no step of its own: decoding moves `at` past a character it reads, and the branch
  // below steps over a malformed byte.
  for (std::size_t at = 0; at < expr.size();) {
    const std::optional<char32_t> c = web_text::decode_utf8(expr, at);
    if (!c) ++at;  // a malformed byte is part of a field
    if (c && web_text::is_unicode_space(*c)) {
      in_field = false;
    } else if (!in_field) {
      in_field = true;
      ++fields;
    }
  }
  const std::string_view trimmed = web_text::unicode_trimmed(expr);
  if (fields == 5) return fmt::format("0 {} *", trimmed);
  if (fields == 6) return fmt::format("0 {}", trimmed);
  return std::string(expr);
}

// With a machine two hours east of UTC and no viewer time, a run at 09:00 UTC on Monday 2 June
// reads "Mon 2 Jun, 09:00 UTC (11:00 on the machine)".
std::string next_run_text(const MachineZone& zone, std::optional<Instant> at, Instant now) {
  if (!at) return "No next run is scheduled.";
  // Floor gives the start of the UTC day even before 1970, so the time of day left over is never
  // negative.
  const auto day = std::chrono::floor<std::chrono::days>(*at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(*at - day)};
  const std::string utc = fmt::format("{} {} {}, {:02}:{:02} UTC",
                                      SCHEDULE_DAYS[std::chrono::weekday(day).c_encoding()],
                                      static_cast<unsigned>(ymd.day()),
                                      SCHEDULE_MONTHS[static_cast<unsigned>(ymd.month()) - 1],
                                      hms.hours().count(),
                                      hms.minutes().count());
  // Read after the early return, so the scope is needed just when there is an instant to show. The
  // viewer's own time is preferred to the machine's.
  const request::Context& ctx = request::current_ref();
  if (ctx.local_time) {
    const auto seconds = [](Instant i) {
      return std::chrono::floor<std::chrono::seconds>(i).time_since_epoch().count();
    };
    return fmt::format("{} ({} your time)", utc, ctx.local_time->words(seconds(*at), seconds(now)));
  }
  // The offset is taken at the run's instant and not at `now`, so a run beyond a daylight saving
  // change shows the right local hour.
  const events::OffsetDateTime local{*at, zone.offset_at(*at)};
  return fmt::format("{} ({} on the machine)", utc, local.format("%H:%M"));
}

Markup status_pill(std::string_view status) {
  namespace badge = tarnel_ui::primitives::badge;
  // Lower case is for matching alone: "Failed" gets the danger colour and keeps its label
  // "Failed". An unknown status keeps the secondary colour.
  const std::string word = web_text::ascii_lowered(status);
  badge::Variant variant = badge::Variant::Secondary;
  if (word == "ok" || word == "active" || word == "running" || word == "enabled" || word == "completed") {
    variant = badge::Variant::Success;
  } else if (word == "busy" || word == "starting") {
    variant = badge::Variant::Warning;
  } else if (word == "error" || word == "failed" || word == "timeout") {
    variant = badge::Variant::Danger;
  } else if (word == "closed" || word == "aborted" || word == "skipped" || word == "archived" || word == "historical") {
    variant = badge::Variant::Outline;
  }
  return badge::render({.label = std::string(status), .variant = variant});
}

// Ages round down: 3599 seconds gives "59m ago" and 7199 gives "1h ago". A month counts as 30
// days, so 45 days reads "1mo ago", and there is no larger unit.
Markup run_time(Instant now, const MachineZone& zone, const Run& run) {
  const Instant moment = run.started.value_or(run.created);
  const std::int64_t age = seconds_between(moment, now);
  std::string words;
  // Also takes in negative ages, as when the machine's clock runs ahead of this one.
  if (age <= 59) {
    words = "just now";
  } else if (age < 3600) {
    words = fmt::format("{}m ago", age / 60);
  } else if (age < 86400) {
    words = fmt::format("{}h ago", age / 3600);
  } else if (age < 2592000) {
    words = fmt::format("{}d ago", age / 86400);
  } else {
    words = fmt::format("{}mo ago", age / 2592000);
  }
  // The tooltip shows the moment in the machine's zone, with the offset in force at that moment,
  // while the `datetime` attribute stays in UTC.
  const events::OffsetDateTime local{moment, zone.offset_at(moment)};
  return markup::build([&](markup::Builder& b) {
    b.el("time")
        .attr("datetime", web_text::rfc3339_utc(moment, web_text::Fraction::shortest, "+00:00"))
        .attr("title", local.format("%Y-%m-%d %H:%M:%S %:z"))
        .text(words);
  });
}

// A negative duration counts as absent, while zero gives "0ms". From a minute on, the rest is cut
// to whole seconds: 61500 gives "1m 1s". Minutes do not roll over into hours, so 3600000 gives
// "60m 0s".
std::string run_duration(const Run& run) {
  if (!run.duration_ms || *run.duration_ms < 0) return "duration unavailable";
  const std::int64_t ms = *run.duration_ms;
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms < 60000) return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{}m {}s", ms / 60000, (ms / 1000) % 60);
}

std::optional<std::string> strategy_channel(const Schedule& schedule) {
  switch (schedule.strategy) {
    case Strategy::fresh: return std::nullopt;
    case Strategy::resume: return has_text(schedule.channel) ? schedule.channel : std::nullopt;
    // The channel is built from the schedule's name, not its id: "nightly" gives "sched-nightly".
    // It must match the channel the machine uses, or the run's link reads as unavailable.
    case Strategy::dedicated: return "sched-" + schedule.name;
  }
  return std::nullopt;
}

Markup run_session_link(const std::set<std::string>& visible, const Run& run,
                        const std::optional<std::string>& fallback) {
  // The run's own channel comes first; a blank one counts as absent and gives way to `fallback`.
  const std::optional<std::string> channel = has_text(run.channel) ? run.channel : fallback;
  if (!channel) return markup::escape("no session recorded");
  // The channel's name is left out of this text, so a viewer who can't open the session doesn't
  // learn it here.
  if (!visible.contains(*channel)) return markup::escape("Session unavailable");
  return markup::build(
      [&](markup::Builder& b) { b.el("a").attr("href", base::session_path(*channel) + "/chat").text(*channel); });
}

// An error without a description is a success that holds a toast, since it concerns the expression
// typed. The failure side is for answers that lack facts or can't be read.
std::expected<Markup, PortError> cron_preview(const MachineZone& zone, const records::CronPreviewRead& preview,
                                              Instant now) {
  if (!preview.description) {
    if (!preview.error) {
      return std::unexpected(missing_facts("schedules/preview sent neither a description nor an error"));
    }
    return recap::error_toast(*preview.error);
  }
  // Stays none when the preview names no next run; the second line then says that no next run is
  // scheduled.
  std::optional<Instant> next;
  if (preview.next_run_at) {
    next = instant_of(*preview.next_run_at);
    if (!next) return std::unexpected(missing_facts("a preview's next_run_at"));
  }
  const std::string when = next_run_text(zone, next, now);
  return markup::build([&](markup::Builder& b) {
    b.el("p").text("Runs " + *preview.description);
    b.el("p").text("Next run: " + when);
  });
}

// From 60 seconds late to 59 ahead reads "now", and 61 late reads "overdue". Larger units round
// down: 119 seconds gives "in 1m", 7199 gives "in 1h".
std::string next_run_words(Instant now, Instant at) {
  const std::int64_t ahead = seconds_between(now, at);
  if (ahead < -60) return "overdue";
  if (ahead < 60) return "now";
  if (ahead < 3600) return fmt::format("in {}m", ahead / 60);
  if (ahead < 86400) return fmt::format("in {}h", ahead / 3600);
  return fmt::format("in {}d", ahead / 86400);
}

}  // namespace tessaline_ui::pages::schedules
