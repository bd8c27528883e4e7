// The Settings and Tags tabs of a session's page and the Settings form's
// save.

#include "tessaline_ui/pages/session_tabs/session_tabs.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "markup/builder.hpp"
#include "tessaline_ui/answers.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/pages/accounts/account_chips.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_answers.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::session_tabs {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::PortError;
using markup::Builder;
using markup::Markup;

namespace session_tabs_impl {

// The second member of Finished holds the PortError behind an answer. It stays empty here because
// a drawn page has no failure to report.
session_head::Finished page_answer(Markup page) {
  return session_head::Finished{Answer::html(200, std::move(page)), std::nullopt};
}

// Failed saves mostly come through here with status 200 too: htmx by default swaps in only
// successful responses, so a toast sent with an error status would not be placed in the page.
session_head::Finished fragment(std::uint16_t status, Markup body) {
  return session_head::Finished{Answer::html(status, std::move(body)), std::nullopt};
}

std::string decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace session_tabs_impl

// ---- the Settings tab ------------------------------------------------------

accounts::PickerNote PickerQuery::note() const {
  // The three parts are set independently, so a note can carry a pending pick, a failure and a
  // completed move in any combination. With no query values it comes out blank.
  accounts::PickerNote out;
  out.pending = pick;
  if (error) out.failure = accounts::PickerFailure{*error, std::nullopt};
  out.switched_to = moved;
  return out;
}

// Only the details line names the gap; the sentence for the reader is the same for each one. For
// example, "sleep choices" yields "cause: sessions/settings.read returned no sleep choices". The
// settings save reuses this for an incomplete save answer.
PortError missing_facts(std::string_view words) {
  return PortError{ErrorCode::refused,
                   {"This machine sent incomplete session settings, so the Settings tab can't be shown. Update the "
                    "Tessaline on that machine, then reload this page.",
                    "missing_facts; cause: sessions/settings.read returned no " + std::string(words) +
                        "; fix: update the machine's Tessaline so sessions/settings.read sends every setting"}};
}

// For the case where the shell step has found the session but the settings read answers not_found.
// Passing that not_found on would tell the reader that the session is gone, so settings_tab swaps
// in this refusal.
PortError no_stored_settings() {
  return PortError{
      ErrorCode::refused,
      {"This session has no saved settings on its machine yet, so its Settings tab can't be shown here. Update the "
       "Tessaline on that machine, then reload this page.",
       "settings_not_stored; cause: sessions/head found the session but sessions/settings.read answered not_found "
       "(the machine has no stored settings row for it and its read does not fall back to the defaults); fix: update "
       "the machine's Tessaline so sessions/settings.read answers a visible session's defaults"}};
}

// All or nothing: the checks run in a fixed order and the first absent value ends the read with a
// refusal naming it, so a Facts returned from here has each value checked below. Absent and empty
// differ: an empty list of efforts, modes or sleep choices passes.
contract::Result<Facts> Facts::from_read(machine::SessionSettingsRead read) {
  if (!read.settings) return std::unexpected(missing_facts("settings"));
  // Needs the test above first, since it reads through the settings optional. These two fields are
  // required because the form shows them as plain current values, with no "use the default"
  // choice.
  if (!read.settings->permission_timeout || !read.settings->interactive_permissions) {
    return std::unexpected(missing_facts("permission prompt settings"));
  }
  if (!read.sleep_choices) return std::unexpected(missing_facts("sleep choices"));
  std::vector<SleepOption> sleep;
  // One incomplete choice refuses the whole answer instead of being skipped, so the select never
  // silently offers fewer times than the machine sent.
  for (const auto& choice : *read.sleep_choices) {
    if (!choice.seconds) return std::unexpected(missing_facts("sleep choice seconds"));
    if (!choice.label) return std::unexpected(missing_facts("sleep choice label"));
    sleep.push_back(SleepOption{*choice.seconds, *choice.label});
  }
  if (!read.idle_timeout_default_secs) return std::unexpected(missing_facts("default sleep time"));
  if (!read.efforts) return std::unexpected(missing_facts("effort choices"));
  if (!read.permission_modes) return std::unexpected(missing_facts("permission modes"));
  Facts facts;
  facts.settings = *read.settings;
  facts.sleep_choices = std::move(sleep);
  facts.efforts = *read.efforts;
  facts.permission_modes = *read.permission_modes;
  facts.idle_timeout_default_secs = *read.idle_timeout_default_secs;
  // Must stay last: the assignments above copy out of `read`, which is moved from here. The whole
  // answer is kept because settings_form still takes the model list from it; that list is not
  // checked above, so it may be absent.
  facts.read = std::move(read);
  return facts;
}

// Finds the record the account picker works on. The rail's own row wins when it has this channel
// and its source is not "machine"; otherwise a smaller record is built from the session's head.
slice::SessionSummary picker_record(const rail::Facts& rail_facts, const session_head::Head& head) {
  for (const rail::Session& session : rail_facts.sessions) {
    if (session.row.channel == head.channel && session.row.source != std::optional<std::string>("machine")) {
      return session.row;
    }
  }
  // Reached when the rail has no usable row for the channel. Only the fields set here are filled
  // from the head; the rest of the summary keeps its default values.
  slice::SessionSummary row;
  row.id = head.session.id;
  row.channel = head.session.channel;
  row.account = head.session.account;
  row.last_reply_at = head.session.last_reply_at;
  row.last_context_tokens = head.session.last_context_tokens;
  return row;
}

// Stands in for the picker when the rail facts hold no accounts. An absent name and an empty one
// are treated alike: "work" reads "This session uses work.", while both of the others read "This
// session uses the" followed by the login name.
Markup account_without_usage(const std::optional<std::string>& account) {
  return markup::build([&](Builder& b) {
    b.el("section").attr("id", "account").cls("acct-picker page-section").body([&] {
      b.el("h2").cls("section-label").text("Account");
      b.el("p").cls("acct-picker__lede").body([&] {
        b.text("This session uses ");
        if (account && !account->empty()) {
          b.el("strong").text(*account);
        } else {
          b.text("the ");
          b.text(accounts::login_name());
        }
        b.text(". Only an admin of this org can see account usage or move the session to another account.");
      });
    });
  });
}

// Builds a select for a setting that can override the global one. With choices low and high and a
// stored "max", the options are global, max (selected), low, high; with nothing stored they are
// global (selected), low, high.
Markup override_choice(std::string_view label, std::string_view name, const std::vector<std::string>& choices,
                       const std::optional<std::string>& current) {
  std::vector<widgets::SelectChoice> options;
  options.push_back({"global", "Use global default", !current.has_value()});
  // Keeps a stored value the machine no longer lists. Without this option nothing would be marked
  // selected, the browser would show the first entry, and saving an unrelated field would post
  // "global" over the stored value.
  if (current && std::find(choices.begin(), choices.end(), *current) == choices.end()) {
    options.push_back({*current, *current, true});
  }
  // Comparing an empty optional with a string is false, so with no stored value none of these is
  // selected and "global" stays the only selected option.
  for (const auto& choice : choices) options.push_back({choice, choice, current == choice});
  return widgets::form_select(label, name, options);
}

// A form of its own, apart from the settings form, so that a pick posts only the sleep time and
// leaves unsaved edits in the other form alone. The answer is appended to the page's toast area.
Markup sleep_section(std::string_view channel, const Facts& facts) {
  const std::string action = base::session_path(channel) + "/sleep_after";
  const auto& own = facts.settings.idle_timeout_secs;
  std::vector<widgets::SelectChoice> options;
  options.push_back(
      {"default", "Default (" + composer_bar::sleep_label(facts.idle_timeout_default_secs) + ")", !own.has_value()});
  // An own time equal to the default still selects its numbered choice: with a default of 1800 and
  // a stored 1800, the 1800 entry is marked and "Default" is not. "Default" is marked only when
  // the session has no time of its own.
  for (const SleepOption& choice : facts.sleep_choices) {
    options.push_back({session_tabs_impl::decimal(choice.seconds), choice.label, own == choice.seconds});
  }
  const Markup body = markup::build([&](Builder& b) {
    b.el("form")
        .attr("method", "post")
        .attr("action", action)
        .attr("hx-post", action)
        .attr("hx-target", "#xkr-toast-viewport")
        .attr("hx-swap", "beforeend")
        .attr("hx-trigger", "change")
        .body([&] {
          b.html(widgets::form_select("Sleep after this long with nothing happening", "sleep_after", options));
          b.el("p").cls("muted").text(
              "Saved as you pick; the session keeps running. Background agents that are still writing keep it "
              "awake, but one silent for longer than this can be stopped. The default is set on the Settings page.");
          // Without script the change trigger never fires, so the plain method and action need a
          // button to submit them.
          b.el("noscript").body([&] {
            b.el("div").cls("form-actions").body([&] {
              b.el("button").attr("type", "submit").cls("btn").text("Save sleep time");
            });
          });
        });
  });
  return widgets::section("Sleep", Markup(), body);
}

// One form posts all of these settings together, and its answer replaces the content of the result
// box at the end of the form. The field names must match what SaveSettingsForm is read from.
Markup settings_form(std::string_view channel, const Facts& facts) {
  const std::string action = base::session_path(channel) + "/settings/_save";
  const machine::PublicSettings& s = facts.settings;
  // Stays empty when the machine sent no model list, which is kept distinct from a list with no
  // entries; model_select receives that difference.
  std::optional<std::vector<widgets::ModelChoice>> models;
  if (facts.read.models) {
    models.emplace();
    for (const auto& model : *facts.read.models) models->push_back({model.id, model.group});
  }
  const Markup body = markup::build([&](Builder& b) {
    b.el("form")
        .cls("session-detail__settings")
        .attr("method", "post")
        .attr("action", action)
        .attr("hx-post", action)
        .attr("hx-target", "#settings-result")
        .attr("hx-swap", "innerHTML")
        .body([&] {
          // Whether a model is stored decides the selected source, so exactly one of the two
          // options is marked. It is posted beside the model field, as two separate values.
          b.html(widgets::form_select("Model source",
                                      "model_source",
                                      {{"session", "Use a session model", s.model.has_value()},
                                       {"global", "Use global default", !s.model.has_value()}}));
          b.html(widgets::model_select(models, "Model", "model", s.model));
          // With no choices from the machine the select is left out, so the post then has no
          // effort field at all. The permission mode below follows the same rule.
          if (!facts.efforts.empty()) b.html(override_choice("Effort", "effort", facts.efforts, s.effort));
          if (!facts.permission_modes.empty()) {
            b.html(override_choice("Permission mode", "permission_mode", facts.permission_modes, s.permission_mode));
          }
          // An absent prompt and an empty one look the same here: both give an empty box, and both
          // post an empty string. The same holds for the two fields below.
          b.html(widgets::form_textarea("System prompt", "system_prompt", s.system_prompt.value_or(""), 4));
          b.html(widgets::form_textarea(
              "Append to system prompt", "append_system_prompt", s.append_system_prompt.value_or(""), 3));
          b.html(widgets::form_field(
              "Concurrency group", "concurrency_group", s.concurrency_group.value_or(""), "e.g. project:morvane"));
          b.el("label").cls("form-check").body([&] {
            // Browsers leave an unchecked box out of the post, so switching this off reaches the
            // save as a missing field, not as "false".
            b.el("input")
                .attr("type", "checkbox")
                .attr("name", "interactive_permissions")
                .attr("value", "true")
                .flag_if(s.interactive_permissions == true, "checked")
                .end();
            b.text(" Ask in the browser before using tools that need permission");
          });
          // The 0 is only a fallback for the optional: Facts::from_read refuses an answer without
          // a timeout, so facts built there show the stored number.
          b.html(widgets::form_field("Permission timeout (seconds)",
                                     "permission_timeout",
                                     session_tabs_impl::decimal(s.permission_timeout.value_or(0)),
                                     "1800"));
          b.el("div").cls("form-actions").body([&] {
            b.el("button").attr("type", "submit").cls("btn").text("Save settings");
          });
          b.el("div").attr("id", "settings-result").end();
        });
  });
  return widgets::section("Settings", Markup(), body);
}

// Runs in steps, each of which can end the request: the shell (head and rail), the settings read,
// the eligibility read when accounts are known, then drawing. Nothing is drawn until all reads
// have succeeded, so a late failure gives a refused page and not half a tab.
asio::awaitable<session_head::Finished> settings_tab(const PageState& state, const RequestView& request,
                                                     RequestTarget uri, std::string channel, PickerQuery query) {
  std::string here = answers::here(state.frame.base.str(), uri);
  auto step = co_await session_head::shell(*state.port, state.frame, request, std::move(here), channel, uri);
  // The shell step yields either a finished answer, which is passed on unchanged, or the Shell to
  // draw with. The std::get below relies on this early return; it would throw on a Finished.
  if (auto* finished = std::get_if<session_head::Finished>(&step)) co_return std::move(*finished);
  auto& shell = std::get<session_head::Shell>(step);

  // The reads after the first step, one after another.
  contract::ops::sessions::SessionTarget target{channel};
  auto read = co_await state.port->session_settings_read(std::move(target));
  if (!read) {
    // The shell step has already found the session, so not_found here is about its settings and
    // gets its own explanation. Other errors keep their own words.
    PortError error = read.error().code == ErrorCode::not_found ? no_stored_settings() : std::move(read.error());
    co_return session_head::refused_page(shell.context, std::move(error));
  }
  auto facts = Facts::from_read(std::move(*read));
  if (!facts) co_return session_head::refused_page(shell.context, std::move(facts.error()));
  const accounts::PickerNote note = query.note();

  // Filled only when the rail facts hold accounts, and a failed read returns at once. A value here
  // therefore proves that the accounts exist, which the drawing step relies on when it
  // dereferences them.
  std::optional<slice::AccountEligibility> eligibility;
  if (shell.rail_facts.accounts) {
    slice::AccountEligibilityRequest ask{channel};
    auto got = co_await state.port->sessions_account_eligibility(std::move(ask));
    if (!got) co_return session_head::refused_page(shell.context, std::move(got.error()));
    eligibility = std::move(*got);
  }

  // Drawing happens inside the context's scope in a plain lambda, which cannot co_await, so all
  // port reads have to come before it. Capturing by reference works because the call finishes
  // before this coroutine returns.
  co_return shell.context.sync_scope([&] {
    const Markup body = markup::build([&](Builder& b) {
      if (eligibility) {
        b.html(accounts::picker(
            *shell.rail_facts.accounts, picker_record(shell.rail_facts, shell.head), *eligibility, note));
      } else {
        b.html(account_without_usage(shell.head.account));
      }
      b.html(sleep_section(channel, *facts));
      b.html(settings_form(channel, *facts));
    });
    return session_tabs_impl::page_answer(
        session_head::render_shell(shell.rail_facts, shell.head, shell.rail_facts.accounts, "settings", body));
  });
}

// ---- the Settings save -----------------------------------------------------

std::string remount_details(std::string_view message) {
  // Splits off the known opening sentence so that it is not repeated in the details.
  // REMOUNT_FAILED followed by "  disk busy" gives "disk busy", the sentence alone gives an empty
  // string, and a message that starts differently is returned whole.
  if (!message.starts_with(REMOUNT_FAILED)) return std::string(message);
  std::string_view rest = message.substr(REMOUNT_FAILED.size());
  // Drop the Unicode white space that follows the sentence.
  std::size_t at = 0;
  while (at < rest.size()) {
    // Decoding works on a copy of the position, and `at` advances only once the character proves
    // to be white space. The first other character is thus kept whole, and a byte that does not
    // decode ends the trimming and stays in the text.
    std::size_t next = at;
    const auto c = web_text::decode_utf8(rest, next);
    if (!c || !web_text::is_unicode_space(*c)) break;
    at = next;
  }
  rest.remove_prefix(at);
  return std::string(rest);
}

// Both levels must agree: the port's error code has to be `refused`, and the code read from its
// lines has to be one of these two. Other refusals, such as a model conflict, fall through to the
// toasts in save_settings.
bool is_access_refusal(const PortError& error) {
  if (error.code != ErrorCode::refused) return false;
  const std::string_view code = answers::code_of(error);
  return code == "admin_required" || code == "refused";
}

// Sends the form to the machine and turns the outcome into a fragment. The failure branches are
// ordered: not_found first, as it may mean a rename, then access refusals, then the codes with
// their own wording, and last a plain toast for the rest.
asio::awaitable<session_head::Finished> save_settings(const PageState& state, const RequestView& request,
                                                      RequestTarget uri, std::string channel, SaveSettingsForm form) {
  std::string here = answers::here(state.frame.base.str(), uri);
  const request::Context context = request::Context::make(state.frame, request, here, {});
  // Values are matched to the request's fields by position, so their order must follow its
  // declaration; two swapped texts could compile unnoticed. The channel is copied, not moved,
  // because the not_found branch still needs it.
  machine::SessionSettingsSaveRequest ask{channel,
                                          std::move(form.model),
                                          std::move(form.model_source),
                                          std::move(form.effort),
                                          std::move(form.permission_mode),
                                          std::move(form.system_prompt),
                                          std::move(form.append_system_prompt),
                                          std::move(form.concurrency_group),
                                          form.interactive_permissions,
                                          std::move(form.permission_timeout)};
  auto saved = co_await state.port->sessions_settings_save(std::move(ask));
  if (saved) {
    // A success that lacks either part is answered as a refusal, since there is no text to show
    // and no way to tell a full save from one whose remount failed.
    if (!saved->outcome || !saved->message) {
      PortError missing = missing_facts("save outcome or message");
      co_return session_head::Finished{answers::refusal(missing), missing};
    }
    // This outcome arrives as a success but is shown as an error toast: the fixed sentence is the
    // headline and the rest of the machine's message goes into the details.
    const bool remount_failed = *saved->outcome == "saved_remount_failed";
    co_return context.sync_scope([&] {
      if (remount_failed) {
        return session_tabs_impl::fragment(
            200, composer_bar::error_toast_with_details(REMOUNT_FAILED, remount_details(*saved->message)));
      }
      return session_tabs_impl::fragment(200, composer_bar::success_toast(*saved->message));
    });
  }
  const PortError error = saved.error();
  if (error.code == ErrorCode::not_found) {
    // Renamed meanwhile: on to the Settings tab under the new name.
    const RequestTarget landing = context.sync_scope(
        [&] { return session_head::post_landing(channel, uri, base::session_path(channel) + "/settings"); });
    auto step = co_await session_head::shell(*state.port, state.frame, request, here, channel, landing);
    // Only a 303 counts as a rename and is followed. The null test has to come first, as the step
    // may hold a Shell, for which get_if gives a null pointer.
    if (auto* finished = std::get_if<session_head::Finished>(&step); finished && finished->answer.status == 303) {
      co_return session_head::landed(std::move(*finished), request);
    }
    co_return context.sync_scope([&] {
      return session_tabs_impl::fragment(
          200, composer_bar::error_toast("This session no longer exists, so the settings were not saved."));
    });
  }
  // Leaves through the shared refusal answer, not a toast, and carries the error along in the
  // result. It must come before the toasts below, whose last case would otherwise take it.
  if (is_access_refusal(error)) co_return session_head::Finished{answers::refusal(error), error};
  const std::string_view code = answers::code_of(error);
  const std::string& human = error.lines.human;
  co_return context.sync_scope([&] {
    // The generic sentence is already complete, so it is shown as it stands. Any other reason gets
    // the prefix: "disk full" becomes "The settings were not saved: disk full".
    if (code == "settings_not_saved") {
      constexpr std::string_view GENERIC =
          "The settings were not saved. Try again, and check the tessaline log if it keeps failing.";
      return session_tabs_impl::fragment(
          200, composer_bar::error_toast(human == GENERIC ? human : "The settings were not saved: " + human));
    }
    // The machine's sentence is the headline and the bare code goes into the details, where it can
    // be quoted when asking for help.
    if (code == "model_harness_conflict") {
      return session_tabs_impl::fragment(200, composer_bar::error_toast_with_details(human, "model_harness_conflict"));
    }
    // The string is handed over as finished markup, which suits a fixed literal with nothing from
    // the request in it. To show the value that was typed, build this with Builder instead.
    if (code == "permission_invalid_timeout") {
      return session_tabs_impl::fragment(
          200,
          Markup::assume_safe("<p role=\"alert\">The permission timeout was not saved \u2014 enter a whole number "
                              "of seconds.</p><details><summary>Details</summary><code>permission_invalid_timeout"
                              "</code></details>"));
    }
    return session_tabs_impl::fragment(200, composer_bar::error_toast(human));
  });
}

// ---- the Tags tab ----------------------------------------------------------

Markup tags_card(std::string_view channel, const std::vector<std::string>& tags) {
  // Counts only tags a reader can edit. A session with two machinery tags and no others therefore
  // shows both "No tags yet." and the note about machine tags.
  std::size_t editable = 0;
  bool machinery = false;
  for (const auto& tag : tags) {
    if (session_head::is_flow_machinery_tag(tag)) {
      machinery = true;
    } else {
      ++editable;
    }
  }
  const std::string back = base::session_path(channel) + "/tags";
  const Markup body = markup::build([&](Builder& b) {
    if (editable == 0) b.el("p").cls("muted").text("No tags yet.");
    // The largest size_t as the cap means no tag is held back on this tab. The full list is
    // passed, machinery tags included, not just the editable ones counted above.
    b.el("div")
        .cls("chip-row")
        .html(session_head::editable_tag_chips_capped(channel, back, tags, std::numeric_limits<std::size_t>::max()));
    if (machinery) {
      b.el("p").cls("muted").text(
          "Machine tags (flow provenance) are managed by the flow engine and are not editable here.");
    }
  });
  return widgets::section("Tags", Markup(), body);
}

asio::awaitable<session_head::Finished> tags_tab(const PageState& state, const RequestView& request, RequestTarget uri,
                                                 std::string channel) {
  std::string here = answers::here(state.frame.base.str(), uri);
  // The tab's own answer for a session the machine does not know: a plain
  // "Not found" page with a toast, not the rail's page.
  session_head::MissingMaker missing = [](const rail::Facts&, std::string_view, const PortError& error) {
    Markup page = layout::base_inner("Not found", "home", composer_bar::error_toast("Session not found"), Markup());
    return session_head::Finished{Answer::html(404, std::move(page)), error};
  };
  // Uses the variant of the shell step that takes a maker for the missing-session answer, so this
  // tab's 404 page replaces the usual one. The maker's result comes back as a Finished and leaves
  // through the check below.
  auto step = co_await session_head::shell_with(
      *state.port, state.frame, request, std::move(here), channel, uri, std::move(missing));
  if (auto* finished = std::get_if<session_head::Finished>(&step)) co_return std::move(*finished);
  auto& shell = std::get<session_head::Shell>(step);
  // Channel and tags both come from the head the shell step has read, so this tab needs no port
  // read of its own.
  co_return shell.context.sync_scope([&] {
    const Markup body = tags_card(shell.head.channel, shell.head.tags);
    return session_tabs_impl::page_answer(
        session_head::render_shell(shell.rail_facts, shell.head, shell.rail_facts.accounts, "tags", body));
  });
}

}  // namespace tessaline_ui::pages::session_tabs
