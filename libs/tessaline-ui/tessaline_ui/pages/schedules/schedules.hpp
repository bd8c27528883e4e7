#pragma once

// The schedule pages of one machine: the Schedules page with its table and
// "New schedule" form, one schedule's run history, the create post with its
// live cron preview, and the row actions (toggle, trigger, delete).
//
// The pages compute no schedule: next-run instants and cron descriptions
// come from the machine, and these functions only shape and format them.
// Every machine call of a request is awaited before the next one starts.
//
// Routes, below a machine's pages (ids are one decoded path segment):
//   GET  /schedules              the page              (`index`)
//   GET  /schedules/_preview     the cron preview block (`preview`)
//   POST /schedules/_create      one toast             (`create`)
//   POST /schedules/{id}/_toggle the row drawn anew    (`toggle`)
//   POST /schedules/{id}/_trigger one toast            (`trigger`)
//   GET  /schedules/{id}/_row    the row as now listed  (`row`)
//   POST /schedules/{id}/_delete nothing, or a toast row (`delete_schedule`)
//   GET  /schedules/{id}/runs    the run history       (`runs`)

#include <array>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/schedules.hpp"

namespace runtime {
class Clock;
}
namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::schedules {

// An instant in UTC.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The router state of every schedule handler.
struct PageState {
  request::Frame frame;                                       // the mount's page configuration
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;  // the machine's contract port
  std::shared_ptr<runtime::Clock> clock;                      // read once per request; deadlines run on it
};

// ---- facts ----------------------------------------------------------------

// The refusal of every field the pages need and the machine did not send
// (or sent unreadable): code `refused`, the cause in the agent line.
tessaline_ui_contract::PortError missing_facts(std::string_view cause);

// What starts a schedule.
struct CronTrigger {
  std::string expr;  // as sent; empty when absent
};
struct OnceTrigger {
  std::optional<Instant> at;
};
struct EventTrigger {
  std::optional<std::string> source;
};
struct ChainTrigger {
  std::optional<std::string> after;  // the schedule it runs after
};
using Trigger = std::variant<CronTrigger, OnceTrigger, EventTrigger, ChainTrigger>;

// Which session a run goes to.
enum class Strategy { fresh, resume, dedicated };

// The page's view of one schedule.
struct Schedule {
  std::string id;    // compared byte for byte with addresses and runs
  std::string name;  // as sent
  std::optional<std::string> channel;
  Trigger trigger;
  std::uint64_t run_count = 0;
  std::optional<Instant> next_run;
  bool enabled = false;
  Strategy strategy = Strategy::fresh;
};

// The page's view of one run.
struct Run {
  std::optional<std::int64_t> duration_ms;
  std::optional<double> cost_usd;
  std::string schedule_id;
  std::string status;  // as sent
  std::optional<std::string> channel;
  std::optional<std::string> error;
  Instant created;
  std::optional<Instant> started;
};

// The machine's time zone: a zone of the IANA table by name, or a fixed
// offset east of UTC in seconds (-86399 to 86399).
struct MachineZone {
  std::optional<std::string> name;
  std::int32_t offset_seconds = 0;

  // The zone's offset at `at`.
  std::int32_t offset_at(Instant at) const;
};

// The machine's description of one cron expression; none when it called the
// expression invalid.
using Words = std::optional<std::string>;

// The facts gathered beside a list of schedules.
struct ListFacts {
  MachineZone zone;
  std::vector<std::optional<Words>> words;  // one per schedule: none when not cron
  std::optional<tessaline_ui_contract::ops::schedules::CronPreviewRead> form_preview;
  std::set<std::string> visible;  // channels of the sessions this viewer can open
  // The names of the machine's schedules by id: a chained schedule names the
  // one it runs after by its id, and the row shows that schedule's name.
  std::map<std::string, std::string> names;
};

// The schedules and latest runs of a list answer.
struct Listed {
  std::vector<Schedule> schedules;
  std::vector<Run> runs;
};

std::expected<Schedule, tessaline_ui_contract::PortError> schedule_of(
    const tessaline_ui_contract::ops::schedules::ScheduleRead& read);
std::expected<Run, tessaline_ui_contract::PortError> run_of(
    const tessaline_ui_contract::ops::schedules::ScheduleRunRead& read);
// None for none; an unreadable text fails with "a schedule's next_run_at".
std::expected<std::optional<Instant>, tessaline_ui_contract::PortError> at_opt(const std::optional<std::string>& text);
// The first failure of the schedules or runs, else both in order.
std::expected<Listed, tessaline_ui_contract::PortError> listed(
    tessaline_ui_contract::ops::schedules::SchedulesList list);

// Each schedule's name by its id (the first of a repeated id).
std::map<std::string, std::string> schedule_names(const std::vector<Schedule>& schedules);

// One "capabilities" call.
boost::asio::awaitable<std::expected<MachineZone, tessaline_ui_contract::PortError>> machine_zone(
    const tessaline_ui_contract::UiPort& port);
// One "sessions.summary" call: every row's channel.
boost::asio::awaitable<std::expected<std::set<std::string>, tessaline_ui_contract::PortError>> visible_sessions(
    const tessaline_ui_contract::UiPort& port);
// The zone, one preview per cron schedule, the form's preview when asked,
// and the visible sessions only when a latest run has a channel to link.
boost::asio::awaitable<std::expected<ListFacts, tessaline_ui_contract::PortError>> list_facts(
    const tessaline_ui_contract::UiPort& port, const std::vector<Schedule>& schedules, const std::vector<Run>& runs,
    bool form_preview);

// The request context of a schedule page (reads the preferences), or the
// refusal page when they cannot be read.
boost::asio::awaitable<std::expected<request::Context, Answer>> context(const PageState& state,
                                                                        const RequestView& request,
                                                                        const RequestTarget& uri);
// A context without preferences, for a failure met before they are read.
request::Context bare_context(const PageState& state, const RequestView& request, const RequestTarget& uri);
// The refusal page: the shared error note in the Schedules shell, with the
// failure's status (a 2xx one answered as 502).
Answer refused_in(const request::Context& ctx, const tessaline_ui_contract::PortError& error);

// ---- words ----------------------------------------------------------------

// Five fields get a seconds field before and a years field after; six a
// seconds field before; any other count is left as it is.
std::string normalize_cron(std::string_view expr);
// "Mon 2 Jun, 09:00 UTC (…)" with the viewer's or the machine's time, or
// "No next run is scheduled.". Needs a rendering scope.
std::string next_run_text(const MachineZone& zone, std::optional<Instant> at, Instant now);
// A badge labelled with the status as sent, its colour by the status's word.
markup::Markup status_pill(std::string_view status);
// A `time` element with the run's age ("just now", "5m ago", ...).
markup::Markup run_time(Instant now, const MachineZone& zone, const Run& run);
// "999ms", "12.5s", "1m 0s", or "duration unavailable".
std::string run_duration(const Run& run);
// The session a schedule's runs go to, when it names one.
std::optional<std::string> strategy_channel(const Schedule& schedule);
// The link to a run's session when this viewer can open it. Needs a
// rendering scope.
markup::Markup run_session_link(const std::set<std::string>& visible, const Run& run,
                                const std::optional<std::string>& fallback);
// The block under the form's cron field. Needs a rendering scope.
std::expected<markup::Markup, tessaline_ui_contract::PortError> cron_preview(
    const MachineZone& zone, const tessaline_ui_contract::ops::schedules::CronPreviewRead& preview, Instant now);
// The relative words of a next run: "overdue", "now", "in 5m", "in 2h", "in 3d".
std::string next_run_words(Instant now, Instant at);

// ---- the Schedules page -----------------------------------------------------

// One table row. `words` is absent for a schedule that is not cron. Needs a
// rendering scope.
markup::Markup schedule_row(Instant now, const ListFacts& facts, const Schedule& schedule,
                            const std::optional<Words>* words, const std::optional<Run>& latest);

boost::asio::awaitable<Answer> index(const PageState& state, const RequestView& request, RequestTarget uri);

// ---- the run history --------------------------------------------------------

// The most runs one history page reads, and the longest it reads for.
inline constexpr std::uint32_t DEFAULT_RUNS_LIMIT = 50;
inline constexpr std::uint32_t RUNS_PAGE = 50;
inline constexpr std::uint32_t MAX_RUNS_LIMIT = 1000;
inline constexpr std::chrono::seconds HISTORY_DEADLINE{60};

// One schedule's runs as the machine keeps them; none when it does not know
// the schedule.
struct History {
  Schedule schedule;
  std::vector<Run> runs;
};

// The paged read: pages of at most 50 runs, at most `limit` runs (a larger
// limit counts as 1000), all within 60 seconds on `clock` (else `slow`).
boost::asio::awaitable<std::expected<std::optional<History>, tessaline_ui_contract::PortError>> history(
    const tessaline_ui_contract::UiPort& port, runtime::Clock& clock, std::string id, std::uint32_t limit);

boost::asio::awaitable<Answer> runs(const PageState& state, const RequestView& request, RequestTarget uri,
                                    std::string id, std::optional<std::uint32_t> limit);

// ---- the form -----------------------------------------------------------------

// The create post's body.
struct CreateScheduleForm {
  std::string name;
  std::optional<std::string> cron_expr;
  std::string project_dir;
  std::string prompt;
  std::optional<std::string> session_strategy;
  std::optional<std::string> channel;

  template <class = void>
  static constexpr auto json_record() {
    using R = CreateScheduleForm;
    return json::record<R>("CreateScheduleForm",
                           json::no_array,
                           json::field("name", &R::name, json::defaulted),
                           json::field("cron_expr", &R::cron_expr, json::omit_if_absent),
                           json::field("project_dir", &R::project_dir, json::defaulted),
                           json::field("prompt", &R::prompt, json::defaulted),
                           json::field("session_strategy", &R::session_strategy, json::omit_if_absent),
                           json::field("channel", &R::channel, json::omit_if_absent));
  }
};

// The sentence for a create the machine answered `not_found`.
std::string target_refused(const std::optional<std::string>& strategy, const std::optional<std::string>& channel,
                           std::string_view display_name);

boost::asio::awaitable<Answer> create(const PageState& state, CreateScheduleForm form);
boost::asio::awaitable<Answer> preview(const PageState& state, const RequestView& request, RequestTarget uri,
                                       std::string cron_expr);

// ---- the row actions ------------------------------------------------------------

// The failure toast of a machine error: its human sentence, and its agent
// line under "Details" unless that line begins "machine_write_refused;".
markup::Markup refused_toast(const tessaline_ui_contract::PortError& error);
// Why a write answered `not_found`: the schedule is gone, or its session is.
boost::asio::awaitable<markup::Markup> not_found_toast(const tessaline_ui_contract::UiPort& port, std::string id,
                                                       std::string_view verb);
// The schedule's row as the machine now lists it; nothing when it is not
// listed. Every read is awaited first; the row is then drawn in `ctx`'s
// scope, never across a suspension.
boost::asio::awaitable<std::expected<std::optional<markup::Markup>, tessaline_ui_contract::PortError>> row_after(
    const tessaline_ui_contract::UiPort& port, runtime::Clock& clock, std::string id, const request::Context& ctx);

boost::asio::awaitable<Answer> toggle(const PageState& state, const RequestView& request, RequestTarget uri,
                                      std::string id);
boost::asio::awaitable<Answer> trigger(const PageState& state, std::string id);
// The schedule's row as the machine lists it now (the page redraws a row
// with it once the run a Trigger asked for is listed); 404 with no body when
// the schedule is gone, a failure toast when the machine fails.
boost::asio::awaitable<Answer> row(const PageState& state, const RequestView& request, RequestTarget uri,
                                   std::string id);
boost::asio::awaitable<Answer> delete_schedule(const PageState& state, std::string id);

// ---- the router -------------------------------------------------------------------

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 8;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::schedules
