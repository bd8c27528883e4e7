// The Schedules page: the machine's schedules as table rows above the
// "New schedule" form with its cron preview.

#include <fmt/format.h>

#include <utility>

#include "markup/builder.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/rfc3339.hpp"

namespace tessaline_ui::pages::schedules {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using markup::Markup;
using namespace markup::literals;

namespace {

// The trigger cell.
Markup trigger_words(Instant now, const ListFacts& facts, const Schedule& schedule, const std::optional<Words>* words) {
  // The trigger is a variant, so at most one branch matches; a kind with no branch here would
  // leave the cell empty.
  return markup::build([&](markup::Builder& b) {
    if (const auto* cron = std::get_if<CronTrigger>(&schedule.trigger)) {
      // Three layers must hold before the text is read: the pointer, the optional it points at,
      // and the Words value inside. If one is empty the row asks for the schedule to be recreated,
      // and testing them in this order keeps each dereference valid.
      if (words != nullptr && *words && **words) {
        b.el("p").text("Runs " + ***words);
      } else {
        b.el("p").text("Cron expression is invalid. Recreate this schedule with a valid expression.");
      }
      // The raw expression follows in both cases, so a person can still see which text was
      // rejected.
      b.el("code").text(cron->expr);
    } else if (const auto* once = std::get_if<OnceTrigger>(&schedule.trigger)) {
      b.text("Runs once. " + next_run_text(facts.zone, once->at, now));
    } else if (const auto* event = std::get_if<EventTrigger>(&schedule.trigger)) {
      b.text("Runs on event: " + event->source.value_or("unspecified"));
    } else if (const auto* chain = std::get_if<ChainTrigger>(&schedule.trigger)) {
      // The schedule it runs after, by the name the person gave it when the
      // machine lists it; an id the list lacks stays as the machine sent it.
      std::string after = chain->after.value_or("unspecified");
      if (chain->after) {
        if (const auto named = facts.names.find(*chain->after); named != facts.names.end()) after = named->second;
      }
      b.text("Runs after schedule: " + after);
    }
  });
}

// The preview block passed in is what the form shows on first load; after that the cron input
// replaces it through its own requests. The field names match the members that create reads from
// CreateScheduleForm, so a rename has to be made on both sides.
Markup schedule_form(const Markup& preview_block) {
  const Markup name = widgets::form_field("Name", "name", "", "e.g. nightly-digest");
  const Markup cron = markup::build([&](markup::Builder& b) {
    b.el("div").cls("xkr-field").body([&] {
      b.el("label").cls("xkr-label").attr("for", "cron_expr").text("Cron expression (UTC)");
      // Typing asks for a new preview once the value has changed and 400 ms have passed without
      // more input; a change event asks at once. htmx sends the value under the input's name,
      // which CronPreviewQuery reads as cron_expr. The starting value 0 9 * * 1-5 means 09:00 on
      // Monday to Friday.
      b.el("input")
          .cls("xkr-input")
          .attr("id", "cron_expr")
          .attr("name", "cron_expr")
          .attr("value", "0 9 * * 1-5")
          .attr("aria-describedby", "cron-preview")
          .attr("hx-get", base::href("schedules/_preview"))
          .attr("hx-trigger", "input changed delay:400ms, change")
          .attr("hx-target", "#cron-preview")
          .attr("hx-swap", "innerHTML")
          .end();
      // The innerHTML swap replaces only what is inside this element, so the id that later
      // requests target and the live region that screen readers watch both stay in place.
      b.el("div").attr("id", "cron-preview").attr("aria-live", "polite").body([&] { b.html(preview_block); });
    });
  });
  // The first string of a choice is the value posted. target_refused compares it with "resume" and
  // "dedicated", so changing one here without the other would give the general refusal text
  // instead.
  const std::vector<widgets::SelectChoice> strategies = {
      {"fresh", "Fresh (new session each run)", true},
      {"resume", "Resume (use existing channel)", false},
      {"dedicated", "Dedicated (sched-{name} channel)", false},
  };
  return markup::build([&](markup::Builder& b) {
    // The answer to the post is a toast and goes into #schedule-result, which index draws above
    // the list. The form itself is not swapped, so what the person typed survives a refusal.
    b.el("form")
        .attr("hx-post", base::href("schedules/_create"))
        .attr("hx-target", "#schedule-result")
        .attr("hx-swap", "innerHTML")
        .body([&] {
          b.el("div").cls("form-row").body([&] {
            b.html(name);
            b.html(cron);
          });
          b.html(widgets::form_field("Project dir", "project_dir", "", "/path/to/project"));
          b.html(widgets::form_textarea("Prompt", "prompt", "", 4));
          b.html(widgets::form_select("Session strategy", "session_strategy", strategies));
          b.html(widgets::form_field(
              "Channel (for resume strategy)", "channel", "", "optional, e.g. my-existing-channel"));
          b.html(R"(<div class="form-actions"><button class="btn" type="submit">Create schedule</button></div>)"_html);
        });
  });
}

}  // namespace

// Draws one row for both index and row_after, so a row swapped in later has the same shape as one
// from the full page. Its seven cells must agree with the headings in index and with the colspan
// in toast_row.
Markup schedule_row(Instant now, const ListFacts& facts, const Schedule& schedule, const std::optional<Words>* words,
                    const std::optional<Run>& latest) {
  // The id is made into a path segment once and shared by the row's links: the tail "_toggle"
  // gives schedules/<segment>/_toggle below the base.
  const std::string segment = base::segment(schedule.id);
  const auto link = [&](std::string_view tail) { return base::href(fmt::format("schedules/{}/{}", segment, tail)); };
  return markup::build([&](markup::Builder& b) {
    b.el("tr").body([&] {
      b.el("td").text(schedule.name);
      b.el("td").body([&] { b.html(trigger_words(now, facts, schedule, words)); });
      b.el("td").body([&] { b.html(status_pill(schedule.enabled ? "enabled" : "disabled")); });
      b.el("td").number(schedule.run_count);
      b.el("td").body([&] {
        if (!latest) {
          b.text("No runs yet.");
          return;
        }
        b.el("div").cls("schedule-last-run").body([&] {
          b.html(run_time(now, facts.zone, *latest));
          b.text(" · ");
          b.html(status_pill(latest->status));
          b.text(" · " + run_duration(*latest));
          // The channel from the schedule's strategy goes along as the fallback for the session
          // link, as on the run history page.
          b.el("div").body([&] { b.html(run_session_link(facts.visible, *latest, strategy_channel(schedule))); });
        });
      });
      b.el("td").body([&] {
        if (!schedule.next_run) {
          b.html(R"(<span class="muted">none scheduled</span>)"_html);
          return;
        }
        // The attribute carries the instant in UTC for programs, while the title and the visible
        // words are worked out from the same instant for people.
        b.el("time")
            .attr("datetime", web_text::rfc3339_utc(*schedule.next_run, web_text::Fraction::shortest, "+00:00"))
            .attr("title", next_run_text(facts.zone, schedule.next_run, now))
            .text(next_run_words(now, *schedule.next_run));
      });
      b.el("td").body([&] {
        b.el("a").attr("href", link("runs")).text("History");
        b.text(" · ");
        // A successful toggle answers with this whole row drawn anew, so the target is the row
        // itself and not the cell. The label names the action, hence the opposite of the status
        // pill: an enabled schedule offers Disable.
        b.el("button")
            .cls("xkr-btn xkr-btn--ghost xkr-btn--md")
            .attr("hx-post", link("_toggle"))
            .attr("hx-target", "closest tr")
            .attr("hx-swap", "outerHTML")
            .text(schedule.enabled ? "Disable" : "Enable");
        b.text(" ");
        // Triggering leaves the row as it is: the answer is only a notice, so it goes to
        // #schedule-result after the person confirms.
        b.el("button")
            .cls("xkr-btn xkr-btn--ghost xkr-btn--md")
            .attr("hx-post", link("_trigger"))
            .attr("hx-target", "#schedule-result")
            .attr("hx-swap", "innerHTML")
            .attr("hx-confirm", fmt::format("Run schedule {} now?", schedule.name))
            .text("Trigger");
        b.text(" ");
        // A successful delete answers with an empty body, and swapping that in as outerHTML takes
        // the row out of the table. A failure answers with a row that holds the toast.
        b.el("button")
            .cls("xkr-btn xkr-btn--ghost xkr-btn--md btn--danger-quiet")
            .attr("hx-post", link("_delete"))
            .attr("hx-confirm", fmt::format("Delete schedule {}?", schedule.name))
            .attr("hx-target", "closest tr")
            .attr("hx-swap", "outerHTML")
            .text("Delete");
      });
    });
  });
}

// Reads the list before the full context, so a refused list is answered with the bare context and
// costs no further reads. Refusals after that point use the full context.
asio::awaitable<Answer> index(const PageState& state, const RequestView& request, RequestTarget uri) {
  contract::ops::slice::Read read{};
  auto list = co_await state.port->schedules_list(std::move(read));
  if (!list) co_return refused_in(bare_context(state, request, uri), list.error());
  auto ctx = co_await context(state, request, uri);
  if (!ctx) co_return std::move(ctx.error());
  auto shown = listed(std::move(*list));
  if (!shown) co_return refused_in(*ctx, shown.error());
  // The flag is true here because this page also draws the form; row_after, which draws a single
  // row, passes false.
  auto facts = co_await list_facts(*state.port, shown->schedules, shown->runs, true);
  if (!facts) co_return refused_in(*ctx, facts.error());
  // The names must be set before drawing, since trigger_words looks up the schedule a chain runs
  // after in this map.
  facts->names = schedule_names(shown->schedules);
  // One instant serves the whole page, so relative times in different rows agree with each other.
  const Instant now = state.clock->wall_now();

  // The drawing lambda is a plain function and cannot suspend, so whatever it needs has to be
  // awaited before this point.
  co_return ctx->sync_scope([&]() -> Answer {
    Markup preview_block;
    if (facts->form_preview) {
      auto block = cron_preview(facts->zone, *facts->form_preview, now);
      if (!block) return refused_in(*ctx, block.error());
      preview_block = std::move(*block);
    }
    std::vector<Markup> rows;
    rows.reserve(shown->schedules.size());
    for (std::size_t i = 0; i < shown->schedules.size(); ++i) {
      const Schedule& schedule = shown->schedules[i];
      std::optional<Run> latest;
      // The first matching run in the order of the list counts as the latest; no times are
      // compared. The result therefore depends on newer runs coming first.
      for (const Run& run : shown->runs) {
        if (run.schedule_id == schedule.id) {
          latest = run;
          break;
        }
      }
      // Words run parallel to the schedules by index. The bounds check covers a shorter list, and
      // a missing entry becomes a null pointer, which trigger_words accepts.
      const std::optional<Words>* words = i < facts->words.size() && facts->words[i] ? &facts->words[i] : nullptr;
      rows.push_back(schedule_row(now, *facts, schedule, words, latest));
    }
    const Markup list_markup =
        rows.empty()
            ? widgets::empty_state("No schedules yet. Create one below.")
            : widgets::table({"Name", "Trigger", "Status", "Runs", "Last run", "Next run", "Actions"}, std::move(rows));
    const Markup back = markup::build([&](markup::Builder& b) {
      b.el("a").cls("btn btn--ghost").attr("href", base::href("")).text("← Back to sessions");
    });
    const Markup body = markup::build([&](markup::Builder& b) {
      // The wrapper is opened here and closed two calls later, so these three pieces must stay
      // together and in order.
      b.html(R"(<div id="schedule-result"></div><div id="schedule-list">)"_html);
      b.html(list_markup);
      b.html("</div>"_html);
    });
    const Markup card = widgets::card_with_actions("Schedules", back, body);
    const Markup form = widgets::section("New schedule", Markup(), schedule_form(preview_block));
    const Markup head = markup::build(
        [&](markup::Builder& b) { b.el("script").flag("defer").attr("src", assets::ui_href("schedules.js")).end(); });
    return Answer::html(200, layout::base_inner("Schedules", "schedules", card + form, head));
  });
}

}  // namespace tessaline_ui::pages::schedules
