// The schedule writes: the create post and the live cron preview of the
// form, and the row actions (toggle, trigger, delete) with their toasts.

#include <algorithm>
#include <utility>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "tessaline_ui_contract/ops/schedules_reads.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::schedules {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::ErrorCode;
using contract::PortError;
using markup::Markup;
using namespace markup::literals;

namespace {

// Marks agent lines that refused_toast leaves out of the toast.
constexpr std::string_view WRITE_REFUSED_PREFIX = "machine_write_refused;";

// Failures also go out with status 200, because htmx by default does not swap in the body of an
// error status and the person would see nothing.
Answer toast_answer(Markup toast) { return Answer::html(200, std::move(toast)); }

// One table row of one cell holding the toast, in the deleted row's place.
Markup toast_row(const Markup& toast) {
  // The toast is wrapped because it takes the place of a table row, where only a row is valid. The
  // colspan matches the seven cells of schedule_row.
  return markup::build(
      [&](markup::Builder& b) { b.el("tr").body([&] { b.el("td").attr("colspan", "7").html(toast); }); });
}

}  // namespace

// Shows the human line in both cases. The agent line goes along as a second argument unless it
// starts with the write-refused prefix.
Markup refused_toast(const PortError& error) {
  if (error.lines.agent.starts_with(WRITE_REFUSED_PREFIX)) return recap::error_toast(error.lines.human);
  return recap::error_toast(error.lines.human, std::string_view(error.lines.agent));
}

// Words a not-found answer to a create according to the strategy that was posted. An absent
// strategy equals neither name and falls through to the general sentence.
std::string target_refused(const std::optional<std::string>& strategy, const std::optional<std::string>& channel,
                           std::string_view display_name) {
  // The trimmed view points into the caller's channel and is copied into the message before
  // returning. A channel of only spaces counts as not given, so the person is asked to name one.
  const std::string_view trimmed = channel ? web_text::unicode_trimmed(*channel) : std::string_view();
  const bool given = channel && !trimmed.empty();
  if (strategy == "resume") {
    if (given) {
      return "That session does not exist on this machine, or you cannot open it: " + std::string(trimmed) +
             ". Field: Channel (for resume strategy).";
    }
    return "Name the session this schedule resumes. Field: Channel (for resume strategy).";
  }
  if (strategy == "dedicated") {
    // A schedule named nightly is told about the session sched-nightly, the same pattern the
    // form's Dedicated choice shows.
    return "The session sched-" + std::string(display_name) +
           " belongs to someone you cannot see, so this schedule cannot use it. Choose a different Name.";
  }
  return "The schedule could not be created. Check the Name, Cron expression, Project dir and Prompt fields and try "
         "again.";
}

// The trimmed name is used only in messages; the machine is sent the name as it was typed.
asio::awaitable<Answer> create(const PageState& state, CreateScheduleForm form) {
  const std::string display(web_text::unicode_trimmed(form.name));
  // The form's members are copied, not moved, because the strategy and channel are read again if
  // the machine answers not found. An absent cron expression is sent as an empty one.
  contract::ops::machine::ScheduleCreateRequest ask{
      form.name, form.cron_expr.value_or(""), form.project_dir, form.prompt, form.session_strategy, form.channel};
  auto made = co_await state.port->schedules_create(std::move(ask));
  if (made) co_return toast_answer(recap::success_toast("Schedule '" + display + "' created"));
  const PortError& error = made.error();
  if (error.code == ErrorCode::refused) {
    const std::string& human = error.lines.human;
    // Both fragments must be present, so a uniqueness failure on some other column is not blamed
    // on the name. This depends on the database's own wording, as in "UNIQUE constraint failed:
    // schedules.name", and has to be tested before the more general cases below.
    if (human.find("UNIQUE constraint failed") != std::string::npos &&
        human.find("schedules.name") != std::string::npos) {
      co_return toast_answer(
          recap::error_toast("A schedule named " + display + " already exists. Choose a different Name."));
    }
    // The human line is replaced with advice the person can act on, while the agent line is kept
    // as the detail.
    if (human.starts_with("Save failed:")) {
      co_return toast_answer(recap::error_toast(
          "Could not save the schedule. Check the Name, Cron expression, Project dir and Prompt fields and try again.",
          std::string_view(error.lines.agent)));
    }
    co_return toast_answer(refused_toast(error));
  }
  // No schedule exists yet at this point, so a not-found answer is taken to be about the session
  // the schedule would use.
  if (error.code == ErrorCode::not_found) {
    co_return toast_answer(recap::error_toast(target_refused(form.session_strategy, form.channel, display)));
  }
  co_return toast_answer(refused_toast(error));
}

asio::awaitable<Answer> preview(const PageState& state, const RequestView& request, RequestTarget uri,
                                std::string cron_expr) {
  const request::Context ctx = bare_context(state, request, uri);
  contract::ops::machine::CronPreviewRequest ask{std::move(cron_expr)};
  auto answer = co_await state.port->schedules_preview(std::move(ask));
  if (!answer) co_return toast_answer(refused_toast(answer.error()));
  // Without a description there is no time to show: the machine's own
  // sentence needs no zone.
  MachineZone zone;
  // A failed zone read ends in a toast, as a failed preview does, so the preview area always gets
  // something to show.
  if (answer->description) {
    auto got = co_await machine_zone(*state.port);
    if (!got) co_return toast_answer(refused_toast(got.error()));
    zone = std::move(*got);
  }
  const Instant now = state.clock->wall_now();
  co_return ctx.sync_scope([&] {
    auto block = cron_preview(zone, *answer, now);
    return toast_answer(block ? std::move(*block) : refused_toast(block.error()));
  });
}

// A not-found answer to a write can mean that the schedule is gone or that its session is. The
// list is read again to tell them apart: an id still listed points to the session. The verb is a
// view held across an await, so its text must outlive the call; the callers pass literals.
asio::awaitable<Markup> not_found_toast(const contract::UiPort& port, std::string id, std::string_view verb) {
  contract::ops::slice::Read read{};
  auto list = co_await port.schedules_list(std::move(read));
  if (!list) co_return refused_toast(list.error());
  // A missing list is reported as an error, since treating it as empty would wrongly say the
  // schedule does not exist.
  if (!list->schedules) co_return refused_toast(missing_facts("schedules/list sent no schedules"));
  for (const auto& schedule : *list->schedules) {
    if (schedule.id == id) {
      co_return recap::error_toast("This schedule's session is not available, so the schedule was not " +
                                   std::string(verb) + ". Delete it and create it again with a session you can open.");
    }
  }
  co_return recap::error_toast("Schedule not found");
}

// Has three outcomes: an error when a read fails, an empty optional when the id is not listed, and
// otherwise the finished row. Both toggle and row depend on the middle one being distinct from an
// error.
asio::awaitable<std::expected<std::optional<Markup>, PortError>> row_after(const contract::UiPort& port,
                                                                           runtime::Clock& clock, std::string id,
                                                                           const request::Context& ctx) {
  contract::ops::slice::Read read{};
  auto list = co_await port.schedules_list(std::move(read));
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto shown = listed(std::move(*list));
  if (!shown) co_return std::unexpected(std::move(shown.error()));
  const auto found =
      std::find_if(shown->schedules.begin(), shown->schedules.end(), [&](const Schedule& s) { return s.id == id; });
  if (found == shown->schedules.end()) co_return std::optional<Markup>();
  // Facts are gathered for this schedule alone, so the first entry of the words belongs to it
  // whatever its place in the full list.
  const std::vector<Schedule> one{*found};
  auto facts = co_await list_facts(port, one, shown->runs, false);
  if (!facts) co_return std::unexpected(std::move(facts.error()));
  // The names come from the full list and not from the single schedule; otherwise a chain trigger
  // would show the other schedule's id in place of its name.
  facts->names = schedule_names(shown->schedules);
  std::optional<Run> latest;
  // The same rule as in index: the first matching run is the latest, so the redrawn row agrees
  // with the page.
  for (const Run& run : shown->runs) {
    if (run.schedule_id == id) {
      latest = run;
      break;
    }
  }
  const Instant now = clock.wall_now();
  // Every read is done: the row is drawn in one go inside the scope.
  co_return ctx.sync_scope([&] {
    const std::optional<Words>* words = !facts->words.empty() && facts->words[0] ? &facts->words[0] : nullptr;
    return std::optional<Markup>(schedule_row(now, *facts, one.front(), words, latest));
  });
}

asio::awaitable<Answer> toggle(const PageState& state, const RequestView& request, RequestTarget uri, std::string id) {
  const request::Context ctx = bare_context(state, request, uri);
  // The id is copied into the target because it is needed again, either to explain a failure or to
  // redraw the row.
  contract::ops::machine::MachineTarget target{id};
  auto switched = co_await state.port->schedules_toggle(std::move(target));
  if (!switched) {
    if (switched.error().code == ErrorCode::not_found) {
      Markup toast = co_await not_found_toast(*state.port, std::move(id), "enabled");
      co_return toast_answer(std::move(toast));
    }
    co_return toast_answer(refused_toast(switched.error()));
  }
  // The row is drawn from a fresh read rather than by flipping the old state, so it shows what the
  // machine now holds.
  auto row = co_await row_after(*state.port, *state.clock, std::move(id), ctx);
  if (!row) co_return toast_answer(refused_toast(row.error()));
  // Reached when the schedule disappears between the switch and the second read.
  if (!*row) co_return toast_answer(recap::error_toast("Schedule not found"));
  co_return toast_answer(std::move(**row));
}

asio::awaitable<Answer> trigger(const PageState& state, std::string id) {
  // The id is copied here as well, for the lookup after a not-found answer.
  contract::ops::machine::MachineTarget target{id};
  auto ran = co_await state.port->schedules_trigger(std::move(target));
  // The run comes some seconds later (the row follows it): the notice stays
  // until the person closes it rather than fade before then.
  if (ran) co_return toast_answer(recap::success_toast("Schedule triggered — will run on next sweep (~15s)", 0));
  if (ran.error().code == ErrorCode::not_found) {
    Markup toast = co_await not_found_toast(*state.port, std::move(id), "triggered");
    co_return toast_answer(std::move(toast));
  }
  co_return toast_answer(refused_toast(ran.error()));
}

asio::awaitable<Answer> row(const PageState& state, const RequestView& request, RequestTarget uri, std::string id) {
  const request::Context ctx = bare_context(state, request, uri);
  auto drawn = co_await row_after(*state.port, *state.clock, std::move(id), ctx);
  if (!drawn) co_return toast_answer(refused_toast(drawn.error()));
  // A missing schedule gives 404 with an empty body, where toggle gives 200 and a toast, so the
  // caller of this route can tell from the status that the row is gone.
  if (!*drawn) co_return Answer::html(404, Markup());
  co_return Answer::html(200, std::move(**drawn));
}

// The id is moved this time, since no later step needs it: a not-found answer is reported at once,
// without reading the list again.
asio::awaitable<Answer> delete_schedule(const PageState& state, std::string id) {
  contract::ops::machine::MachineTarget target{std::move(id)};
  auto gone = co_await state.port->schedules_delete(std::move(target));
  // The empty body is the result itself: swapped in for the row, it removes it.
  if (gone) co_return Answer::html(200, Markup());
  if (gone.error().code == ErrorCode::not_found) {
    co_return toast_answer(toast_row(recap::error_toast("Not found")));
  }
  co_return toast_answer(toast_row(refused_toast(gone.error())));
}

}  // namespace tessaline_ui::pages::schedules
