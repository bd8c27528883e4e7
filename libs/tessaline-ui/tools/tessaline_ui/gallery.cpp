/*
 * Draws a fixed sample page of interface components, and a single form field that can replace its
 * own copy on that page. `page` fills one builder section by section, hands the same builder to
 * `session_pieces` for the parts that belong to a session, and wraps the finished body in the
 * document shell. `email_field` serves both the page and `field_swap_fragment`, so the swapped-in
 * field has the same structure as the one it replaces. All sample values, including the moments
 * that ages are measured from, are constants written here, and nothing is kept between calls.
 */
#include "tessaline_ui/gallery.hpp"

#include <string>
#include <utility>

#include "markup/builder.hpp"
#include "tarnel_ui/primitives/composer.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tarnel_ui/primitives/form.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/live_fragments.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/states/kept_panels.hpp"
#include "tessaline_ui/pages/subagents/subagent_section.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/widgets.hpp"

namespace tessaline_ui::gallery {

using markup::Builder;
using markup::Markup;
using namespace markup::literals;
namespace ui = tarnel_ui::primitives;

namespace {

// The wrapper's id is the one the swap form names in `hx-target`. Because the swap is `outerHTML`,
// the wrapper itself is replaced, so the answer has to bring the same id back; without it a second
// submit would find no target.
Markup email_field(bool invalid) {
  // The id appears twice, on the field and on its input; change both together. The input's value
  // is empty in both variants, so text typed before a swap does not come back with the answer.
  ui::field::Props props{
      .label = "E-mail",
      .id = "gallery-email",
      .control = ui::input::render({.name = "email",
                                    .placeholder = "you@example.com",
                                    .value = "",
                                    .id = "gallery-email",
                                    .input_type = ui::input::InputType::Email}),
      .description = "Where the summary goes.",
  };
  // Without this assignment the error stays at its default, and that is the sole difference
  // between the two variants.
  if (invalid) props.error = "Enter an address with an @.";
  // The lambda captures `props` by reference and moves it out, so it must run once, and before
  // this function returns.
  return markup::build(
      [&](Builder& b) { b.el("div").attr("id", "gallery-email-field").html(ui::field::render(std::move(props))); });
}

void heading(Builder& b, std::string_view title) { b.el("h2").cls("section-label").text(title); }

// The small pieces drawn around a session: live fragments, account chips and
// badges, the kept-sessions panel, the sharing section and the subagent
// section's container (in the info place, which neither follows live events
// nor polls here).
void session_pieces(Builder& b) {
  namespace ev = tessaline_ui::events;
  namespace slice = tessaline_ui_contract::ops::slice;
  heading(b, "Session pieces");
  b.el("div").cls("gallery-row").attr("id", "gallery-live").body([&] {
    // The closing "?" is not a status word like the others, so the row also shows the pill for a
    // text outside the named states.
    for (const char* status : {"starting", "running", "busy", "sleeping", "closed", "observing", "historical", "?"}) {
      b.html(ev::render_status_pill(status));
    }
  });
  b.el("div").cls("gallery-row").body([&] {
    for (const char* status : {"running", "busy", "closed"}) {
      b.el("span").cls("head-status-dot").html(ev::render_head_status_dot(status));
    }
    // The two amounts lie far apart, one below a hundredth and one above ten, which shows how the
    // pill writes both small and large numbers.
    b.html(ev::render_cost_pill({0.0042, 1}));
    b.html(ev::render_cost_pill({12.3, 40}));
    b.html(ev::render_long_session_note("cost"));
  });
  b.el("div").cls("gallery-row").body([&] {
    // Measured against 200000, the first four readings come to 0.05, 85, 95 and 125 percent, so
    // the last of them lies beyond its limit.
    b.el("span").cls("ctx-meter").html(ev::render_ctx_meter(ev::ContextReading{100, 200000, "model", true}));
    b.el("span").cls("ctx-meter").html(ev::render_ctx_meter(ev::ContextReading{170000, 200000, "model", true}));
    b.el("span").cls("ctx-meter").html(ev::render_ctx_meter(ev::ContextReading{190000, 200000, "model", true}));
    b.el("span").cls("ctx-meter").html(ev::render_ctx_meter(ev::ContextReading{250000, 200000, "model", true}));
    // This reading has a count but no limit, so no percentage can be formed from it.
    b.el("span")
        .cls("ctx-meter")
        .html(ev::render_ctx_meter(ev::ContextReading{1234567, std::nullopt, std::nullopt, false}));
  });
  slice::AccountsRead read;
  // The same instant is written again in the lambda below, where ages are subtracted from it.
  // Change both together, or the accounts' ages shift.
  read.now = 1'800'000'000;
  // Turns an age in seconds into a `last_seen` instant: an age of 4000 gives 1799996000, a little
  // over an hour before `read.now`. The two usage numbers are fractions, with 1.0 as a full
  // window, and the second member of each window stays empty.
  auto account = [](std::string name, std::int64_t age, double five, double week) {
    slice::Account a;
    a.name = std::move(name);
    a.registered = true;
    a.refreshing = false;
    a.last_seen = 1'800'000'000 - age;
    a.five_hour = slice::UsageWindow{five, std::nullopt};
    a.seven_day = slice::UsageWindow{week, std::nullopt};
    return a;
  };
  read.accounts = std::vector<slice::Account>{account("work", 120, 0.42, 0.95), account("old", 4000, 1.0, 0.3)};
  // `read` is moved from here and must not be used afterwards. The result can be empty, in which
  // case the whole accounts row is left out without a message; a page lacking `#gallery-accounts`
  // points to this step.
  const auto facts = account_facts::Accounts::from_read(std::move(read));
  if (facts) {
    b.el("div").cls("gallery-row").attr("id", "gallery-accounts").body([&] {
      b.html(accounts::head_chip("gallery", std::string("work"), *facts));
      b.html(accounts::rail_badge_marked(std::string("work"), *facts, {std::nullopt, accounts::BadgeMode::Plain}));
      b.html(accounts::rail_badge_marked(std::string("old"), *facts, {std::nullopt, accounts::BadgeMode::Plain}));
      // No account in the read is called "gone", so this badge is drawn for a name the facts do
      // not hold. The next one has no name at all.
      b.html(accounts::rail_badge_marked(std::string("gone"), *facts, {std::nullopt, accounts::BadgeMode::Plain}));
      b.html(accounts::rail_badge_marked(std::nullopt, *facts, {}));
      b.html(accounts::provider_badge("kimi:work", std::nullopt));
    });
  }
  const auto seen = "2026-03-01T09:15:00Z";
  // The literal must remain a well-formed time, because the result is dereferenced directly. It
  // lies 45 minutes after `seen`.
  const auto now = events::parse_rfc3339("2026-03-01T10:00:00Z")->instant;
  tessaline_ui_contract::session_object::KeptSession waiting;
  waiting.channel = "fix-the-build";
  waiting.status = "busy";
  waiting.pending_approvals = 2;
  waiting.seen_at = seen;
  waiting.class_ = "morvane";
  waiting.cost = {0.42, 3};
  waiting.context = {120000, 200000};
  // The second turn has no time of its own, and its text carries Markdown marks for code and bold.
  waiting.transcript = std::vector<tessaline_ui_contract::session_object::KeptTurn>{
      {"user", "Why does the build fail?", "2026-03-01T09:10:00Z"},
      {"assistant", "The linker cannot find `libfoo`. Add it to the **link line**.", std::nullopt}};
  // Copied after `waiting` is completely filled, so both sessions share class, cost, context, seen
  // time and transcript; a field set on `waiting` below this line would not reach `idle`.
  tessaline_ui_contract::session_object::KeptSession idle = waiting;
  idle.channel = "write docs";
  idle.status = "running";
  // Cleared to no value, which is different from a count of zero.
  idle.pending_approvals.reset();
  // The braces copy the sessions, so `waiting` is still intact for the second panel.
  b.html(states::kept::kept_panel(Markup(), {waiting, idle}, std::nullopt, std::string("studio"), now, true));
  b.html(states::kept::kept_panel(Markup(), {waiting}, 3600, std::string("studio"), now, false));
  // The candidate "m3" has an empty name, leaving the e-mail address as the one readable label for
  // that person. A success text is set and the failure is absent, so the section is drawn as after
  // a completed share.
  b.html(states::sharing::sharing({.action = base::href("gallery/_sharing"),
                                   .shared = {{"m1", "Ada Lovelace", "ada@example.com"}},
                                   .candidates = {{"m2", "Grace", "grace@example.com"}, {"m3", "", "lin@example.com"}},
                                   .done = "Shared with Ada Lovelace.",
                                   .failure = std::nullopt,
                                   .org_wide = false}));
  b.html(pages::subagents::render_section_when("gallery",
                                               "<p class=\"sa__empty\">No subagents or background tasks.</p>"_html,
                                               pages::subagents::Place::Info,
                                               std::nullopt));
}

}  // namespace

Markup field_swap_fragment(bool invalid) { return email_field(invalid); }

// Links from `base::href` are made while the body is being built, before the shell is drawn, so
// the rendering scope has to cover the whole call.
Markup page() {
  Markup body = markup::build([&](Builder& b) {
    heading(b, "Display");
    b.el("div").cls("gallery-row").body([&] {
      // The statuses are listed by hand: a newly added one shows up here only after it is added to
      // this list.
      for (auto status : {ui::status_dot::Status::Success,
                          ui::status_dot::Status::Accent,
                          ui::status_dot::Status::Warning,
                          ui::status_dot::Status::Neutral,
                          ui::status_dot::Status::Destructive}) {
        b.html(ui::status_dot::render({.status = status, .label = "status"}));
      }
      b.html(
          ui::badge::render({.label = "Running", .variant = ui::badge::Variant::Success, .dot = "var(--xkr-success)"}));
      b.html(ui::badge::render({.label = "Queued", .variant = ui::badge::Variant::Info, .count = "3"}));
      b.html(ui::badge::render(
          {.label = "Open", .variant = ui::badge::Variant::Outline, .href = "#top", .kbd = "O", .chip = true}));
      b.html(
          ui::badge::render({.label = "Failed", .variant = ui::badge::Variant::Danger, .small = true, .mono = true}));
      b.html(ui::streaming_cursor::render({.variant = ui::streaming_cursor::Variant::Dots, .label = "Writing"}));
    });
    // Action and footer take finished markup, so other components fit in directly; the footer
    // button comes from the alert dialog's helper although no dialog surrounds it.
    b.html(ui::card::render({.body = "<p>A card with a header, an action and a footer.</p>"_html,
                             .title = "Card",
                             .description = "The description line.",
                             .action = ui::badge::render({.label = "New", .variant = ui::badge::Variant::Accent}),
                             .footer = ui::alert_dialog::action("Footer button", ui::button::Variant::Ghost)}));
    b.html(ui::empty_state::render({.title = "No sessions yet",
                                    .kind = ui::empty_state::Kind::Empty,
                                    .description = "Start one from the composer."}));
    b.html(ui::empty_state::render({.title = "Nothing matches the filter.", .kind = ui::empty_state::Kind::Inline}));
    b.html(ui::gutter_section::render({.title = "Gutter", .body = "<p>Section body.</p>"_html}));
    b.html(ui::message::render(
        {.author = "agent", .body = "<p>A reply in the default layout.</p>"_html, .timestamp = "2m ago"}));
    b.html(ui::message::render({.author = "you",
                                .body = "<p>A prompt in the chat layout.</p>"_html,
                                .layout = ui::message::Layout::Chat,
                                .role = ui::message::Role::User}));

    heading(b, "Dialogs");
    b.el("div").cls("gallery-row").body([&] {
      // `data-target` holds the bare id of the dialog, with no leading "#", unlike the selector in
      // the form's `hx-target`. It must equal the `.id` given to the dialog below.
      b.el("button")
          .attr("type", "button")
          .cls("xkr-btn")
          .cls("xkr-btn--danger")
          .cls("xkr-btn--md")
          .attr("id", "gallery-dialog-open")
          .attr("data-xkr", "alert-dialog-trigger")
          .attr("data-target", "gallery-dialog")
          .text("Delete…");
      b.el("button")
          .attr("type", "button")
          .cls("xkr-btn")
          .cls("xkr-btn--outline")
          .cls("xkr-btn--md")
          .attr("id", "gallery-general-open")
          .attr("data-xkr", "dialog-trigger")
          .attr("data-target", "gallery-general")
          .text("Open dialog");
    });
    b.html(ui::alert_dialog::render({
        .id = "gallery-dialog",
        .title = "Delete this session?",
        .body = "<p>The transcript stays on the machine.</p>"_html,
        .description = "This cannot be undone.",
        .footer = markup::build([&](Builder& f) {
          // These buttons are written to the inner builder `f`. Arguments are evaluated before
          // `b.html` runs, so writing them to `b` would place them in the page ahead of the
          // dialog. Of the two, Cancel carries `autofocus`, which puts the keyboard on the
          // harmless choice first.
          f.el("button")
              .attr("type", "button")
              .cls("xkr-btn")
              .cls("xkr-btn--ghost")
              .cls("xkr-btn--md")
              .attr("id", "gallery-dialog-cancel")
              .flag("data-xkr-close")
              .flag("autofocus")
              .text("Cancel");
          // Carries the same close flag as Cancel and no request attribute, so pressing it sends
          // nothing from here.
          f.el("button")
              .attr("type", "button")
              .cls("xkr-btn")
              .cls("xkr-btn--danger")
              .cls("xkr-btn--md")
              .attr("id", "gallery-dialog-ok")
              .flag("data-xkr-close")
              .text("Delete");
        }),
    }));
    // Written by hand as a `dialog` element that borrows the alert dialog's classes for its look,
    // while `data-xkr` names a different behaviour.
    b.el("dialog").cls("xkr-alert-dialog").attr("id", "gallery-general").attr("data-xkr", "dialog").body([&] {
      b.el("h2").cls("xkr-alert-dialog__title").text("A general dialog");
      b.el("p").text("A click on the backdrop closes it.");
      b.el("div").cls("xkr-alert-dialog__footer").html(ui::alert_dialog::action("Close", ui::button::Variant::Default));
    });

    heading(b, "Form controls");
    // The target lies inside the form, so a swap replaces the field alone; the form and its submit
    // button stay and can be used again.
    b.el("form")
        .attr("id", "gallery-swap-form")
        .attr("hx-post", base::href(FIELD_SWAP_PATH))
        .attr("hx-target", "#gallery-email-field")
        .attr("hx-swap", "outerHTML")
        .cls("xkr-stack")
        .body([&] {
          b.html(email_field(false));
          b.el("button").attr("type", "submit").cls("xkr-btn").cls("xkr-btn--primary").cls("xkr-btn--md").text("Check");
        });
    // The sample text is passed unescaped and holds the five characters HTML escaping deals with:
    // apostrophe, angle brackets, ampersand and double quote.
    b.html(widgets::form_textarea("Notes", "gallery-notes", "It's <fine> & \"quoted\".", 3));
    b.html(widgets::form_checkbox("Keep the transcript", "gallery-keep", true));
    // HTML has no attribute for the indeterminate state; in a browser it exists only as a property
    // that a script sets.
    b.html(ui::checkbox::render({.name = "gallery-mixed",
                                 .label = "Some",
                                 .id = "gallery-mixed",
                                 .description = "An indeterminate box.",
                                 .indeterminate = true}));
    b.html(ui::switch_::render({.name = "notify", .id = "gallery-switch", .label = "Notify me"}));
    b.html(ui::switch_::render({.name = "locked", .id = "gallery-switch-off", .label = "Locked", .disabled = true}));
    // Here the selected option is marked by a flag on the option itself. The model select below
    // instead receives the chosen value separately, and it has to match the id of one of its
    // choices, as "opus" does.
    b.html(widgets::form_select("Agent", "gallery-agent", {{"claude", "Claude", true}, {"codex", "Codex", false}}));
    b.html(
        widgets::model_select(std::vector<widgets::ModelChoice>{{"opus", "Claude Code (native)"}, {"gpt-x", "OpenAI"}},
                              "Model",
                              "gallery-model",
                              std::string("opus")));

    heading(b, "Composer");
    // Both composers use "#" as their action, which refers to the current page, so neither needs a
    // route of its own.
    b.html(ui::composer::render(
        {.action = "#", .placeholder = "Message the agent", .kbd = "\u21B5", .aria_label = "Message", .voice = true}));
    b.html(ui::composer::render(
        {.action = "#", .interrupt_label = "Stop", .secondary_action = "#", .state = ui::composer::State::Executing}));

    heading(b, "Table");
    // Each row is a complete `tr` of ready markup, so its cells have to be kept in step with the
    // header names by hand, two of each here.
    b.html(widgets::table({"Name", "When"}, {"<tr><td>nightly</td><td>02:00</td></tr>"_html}));

    heading(b, "Toasts");
    // Three toasts: the default time (no data-duration), one that stays, a
    // short one. The first is drawn by hand because the component always
    // writes its duration.
    b.el("div")
        .cls("xkr-toast")
        .cls("xkr-toast--info")
        .attr("id", "gallery-toast-default")
        .attr("role", "status")
        .attr("aria-live", "polite")
        .attr("data-xkr", "toast")
        .body([&] {
          b.el("div").cls("xkr-toast__title").text("Default time");
          b.el("button").attr("type", "button").cls("xkr-toast__close").attr("aria-label", "Dismiss").text("\u00D7");
        });
    // A duration of 0 means the toast has no time limit, not that it closes at once.
    b.html(ui::toast::render({.title = "Stays",
                              .id = "gallery-toast-sticky",
                              .description = "Until closed.",
                              .duration_ms = 0,
                              .variant = ui::toast::Variant::Warning}));
    b.html(ui::toast::render(
        {.title = "Short", .id = "gallery-toast-short", .duration_ms = 2000, .variant = ui::toast::Variant::Success}));
    session_pieces(b);
  });
  return layout::base_inner("Components", "settings", body, Markup());
}

}  // namespace tessaline_ui::gallery
