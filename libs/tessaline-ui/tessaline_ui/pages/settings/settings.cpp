// The Global settings page, its two saves and its router.

#include "tessaline_ui/pages/settings/settings.hpp"

#include <array>
#include <expected>
#include <span>
#include <utility>

#include "json/query_impl.hpp"
#include "markup/builder.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "platform_words/words.hpp"
#include "tarnel_ui/primitives/form.hpp"
#include "tessaline_ui/accounts.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar.hpp"
#include "tessaline_ui/pages/recap/recap.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui/widgets.hpp"
#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_writes.hpp"
#include "tessaline_ui_contract/ops/schedules_reads.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "web_text/space.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::settings {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace machine = contract::ops::machine;
namespace slice = contract::ops::slice;
using contract::ErrorCode;
using contract::ErrorLines;
using contract::PortError;
using markup::Markup;

namespace {

// Takes away the border and padding browsers give a fieldset; both fieldset helpers below use it.
constexpr std::string_view FIELD_STYLE = "border:0;padding:0";

// Absent, empty and all-white-space text count alike as not there.
bool present(const std::optional<std::string>& text) { return text && !web_text::unicode_trimmed(*text).empty(); }

// Tells whom a preference is kept for, from the viewer of the current request. One filled field
// among member, subject and email is enough; a viewer whose three are all blank gets the
// signed-out sentence.
std::string saved_for() {
  const auto viewer = identity::current();
  if (viewer && (present(viewer->member) || present(viewer->subject) || present(viewer->email))) {
    return "Saved for you, on every device that opens this tessaline.";
  }
  return "You are not signed in, so this is saved for everyone who opens this tessaline without signing in.";
}

// The id is needed when a fieldset's `aria-describedby` points at this text; with an empty `id`
// the attribute is left out.
void hint(markup::Builder& b, std::string_view text, std::string_view id = {}) {
  b.el("p").cls("muted").attr_if(!id.empty(), "id", id).text(text);
}

// The label encloses its radio, so a click on the text picks it and no id is needed. Radios given
// the same `name` form one group, of which the browser keeps one picked.
void choice(markup::Builder& b, std::string_view name, std::string_view value, std::string_view text, bool checked) {
  b.el("label").body([&] {
    b.el("input").attr("type", "radio").attr("name", name).attr("value", value).flag_if(checked, "checked").end();
    b.text(text);
  });
}

// `more` follows the submit button in the same row; the cache warning's test button comes in this
// way.
void save_row(markup::Builder& b, std::string_view label, const Markup& more = Markup()) {
  b.el("div").cls("form-actions").body([&] {
    b.el("button").cls("btn").attr("type", "submit").text(label);
    b.html(more);
  });
}

// A plain preference form: `return_to` brings the person back to `anchor`.
struct PrefForm {
  // Relative to the mount: `base::href` puts the base before it.
  std::string_view action;
  // The page's path with the section's id, such as "settings#enter-key"; the part after "#" must
  // equal the id given to `wrapped`.
  std::string_view anchor;
  // Used twice, as the hint's id and as the fieldset's reference to it, so it must be unique in
  // the page.
  std::string_view described_by;
  std::string_view legend;
  std::string_view description;
  // The posted field's name, shared by all the radios of the form.
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> choices;  // value, text
  // Absent when no known value is stored; then no radio is marked.
  std::optional<std::string_view> checked;
  Markup more;  // after the save button
};

// An ordinary post without htmx: the browser leaves the page, and the hidden `return_to` says
// where to come back to. Like `saved_for`, it needs the current request's scope.
Markup pref_form(const PrefForm& form) {
  return markup::build([&](markup::Builder& b) {
    b.el("form").attr("method", "post").attr("action", base::href(form.action)).body([&] {
      b.el("input").attr("type", "hidden").attr("name", "return_to").attr("value", base::href(form.anchor)).end();
      b.el("fieldset")
          .cls("form-field")
          .attr("aria-describedby", form.described_by)
          .attr("style", FIELD_STYLE)
          .body([&] {
            b.el("legend").cls("form-field__label").text(form.legend);
            // Whom the choice is saved for is told before what it does, both in the one paragraph
            // the fieldset is described by.
            hint(b, saved_for() + " " + std::string(form.description), form.described_by);
            b.el("div").cls("enter-key-choices").attr("role", "radiogroup").body([&] {
              for (const auto& [value, text] : form.choices) {
                choice(b, form.name, value, text, form.checked && *form.checked == value);
              }
            });
          });
      save_row(b, "Save", form.more);
    });
  });
}

// Puts the id on a div around the section, so that a `return_to` ending in "#cache-alert" lands on
// the right part of a long page.
Markup wrapped(std::string_view id, std::string_view title, const Markup& body) {
  return markup::build([&](markup::Builder& b) {
    b.el("div").attr("id", id).body([&] { b.html(widgets::section(title, Markup(), body)); });
  });
}

// A tri-toggle fieldset of radios, checked where the value equals `current`.
void toggle_field(markup::Builder& b, std::string_view described_by, std::string_view legend, std::string_view name,
                  std::span<const std::string_view> values, const std::optional<std::string_view>& current,
                  std::string_view description = {}, std::string_view description_id = {}) {
  // Each value is both the posted word and the text shown. A `current` that is none of `values`
  // leaves every radio unmarked.
  b.el("fieldset").cls("form-field").attr("aria-describedby", described_by).attr("style", FIELD_STYLE).body([&] {
    b.el("legend").cls("form-field__label").text(legend);
    // The description is drawn only when it has an id of its own to carry. The recaps section
    // gives none, because its paragraph already stands above the form under the id in
    // `described_by`.
    if (!description_id.empty()) hint(b, description, description_id);
    b.el("div").cls("tri-toggle").attr("role", "radiogroup").body([&] {
      for (std::string_view value : values) choice(b, name, value, value, current && *current == value);
    });
  });
}

// Maps a feature's name to its stored word. The answer is a reference into `features`, so it holds
// only as long as that object does.
const std::optional<std::string>& feature_word(const machine::PublicFeatures& features, std::string_view name) {
  if (name == "widgets") return features.widgets;
  if (name == "audio") return features.audio;
  if (name == "surface_tools") return features.surface_tools;
  if (name == "watch") return features.watch;
  if (name == "session_mgmt") return features.session_mgmt;
  if (name == "secret_sharing") return features.secret_sharing;
  // Every name not matched above ends here, so a new feature needs a line of its own; without one
  // it would show the word stored for `interaction`.
  return features.interaction;
}

// Builds the select from the machine's choices, with the machine's own time put first. With an own
// time of 1800, a choice of 1800 labelled "30 min" and no default set, the first option has an
// empty value, names "30 min" and is selected. `sleep_choices` must be present, as it is read
// unchecked; `index` sees to that.
std::vector<widgets::SelectChoice> sleep_options(const machine::MachineSettings& settings,
                                                 const machine::PublicSettings& defaults) {
  const std::uint64_t own = settings.idle_timeout_flag_secs.value_or(0);
  std::string own_label = sleep_label(own);
  // The machine's label for its own time wins over the computed one, so the same time reads alike
  // in the first option and further down. The first choice with equal seconds decides, even when
  // it has no label.
  for (const auto& c : *settings.sleep_choices) {
    if (c.seconds && *c.seconds == own) {
      if (c.label) own_label = *c.label;
      break;
    }
  }
  std::vector<widgets::SelectChoice> out;
  // The empty value stands for no default set, which is a different state from a default that
  // happens to equal the machine's own time; hence it is selected only when `idle_timeout_secs` is
  // absent.
  out.push_back({"", "Tessaline\u2019s own (" + own_label + ")", !defaults.idle_timeout_secs});
  for (const auto& c : *settings.sleep_choices) {
    // A choice without seconds has no value to post, so it is left out.
    if (!c.seconds) continue;
    out.push_back({std::to_string(*c.seconds),
                   c.label ? *c.label : sleep_label(*c.seconds),
                   defaults.idle_timeout_secs && *defaults.idle_timeout_secs == *c.seconds});
  }
  return out;
}

// An absent list stays absent and does not become an empty one, so the select can tell "no list
// was sent" from "the list has no models".
std::optional<std::vector<widgets::ModelChoice>> model_choices(
    const std::optional<std::vector<machine::ModelChoice>>& models) {
  if (!models) return std::nullopt;
  std::vector<widgets::ModelChoice> out;
  for (const auto& m : *models) out.push_back(widgets::ModelChoice{m.id, m.group});
  return out;
}

// The form posts through htmx, and the answer's toast goes into `#settings-result`. The rest of
// the page, with whatever was typed, stays as it is. Defaults that are not set show as empty
// fields.
Markup defaults_section(const machine::MachineSettings& settings, const machine::PublicSettings& defaults) {
  const Markup body = markup::build([&](markup::Builder& b) {
    hint(b, "Every new session starts with these. Change one session on its own Settings tab.");
    b.el("form")
        .attr("hx-post", base::href("settings/_save"))
        .attr("hx-target", "#settings-result")
        .attr("hx-swap", "innerHTML")
        .body([&] {
          // The model list may be absent: `index` does not ask for it, and `model_choices` passes
          // the absence on.
          b.html(widgets::model_select(model_choices(settings.models), "Default model", "model", defaults.model));
          b.html(
              widgets::form_textarea("Default system prompt", "system_prompt", defaults.system_prompt.value_or(""), 4));
          b.html(widgets::form_textarea(
              "Default append system prompt", "append_system_prompt", defaults.append_system_prompt.value_or(""), 3));
          b.html(widgets::form_field("Default concurrency group",
                                     "concurrency_group",
                                     defaults.concurrency_group.value_or(""),
                                     "e.g. project:morvane"));
          b.html(widgets::form_select("Sessions sleep after this long with nothing happening",
                                      "idle_timeout_secs",
                                      sleep_options(settings, defaults)));
          hint(b,
               "Applies at once to every session that has no sleep time of its own. Pick one per session from the "
               "Sleep menu under its message box.");
          save_row(b, "Save defaults");
          // The save's target has to be in the page before the first post, so it is written empty.
          b.el("div").attr("id", "settings-result").end();
        });
  });
  return widgets::section("Defaults for new sessions", Markup(), body);
}

// Draws one three-way toggle for each entry of `FEATURES`, with the feature's name as legend and
// field name. `features_request` reads the same table, so the fields drawn and the fields read
// stay in step.
Markup features_section(const machine::PublicFeatures& features) {
  static constexpr std::array<std::string_view, 3> WORDS = {"on", "off", "auto"};
  const Markup body = markup::build([&](markup::Builder& b) {
    hint(b, "auto = decided per session by the daemon");
    b.el("form")
        .attr("hx-post", base::href("settings/features/_save"))
        .attr("hx-target", "#features-result")
        .attr("hx-swap", "innerHTML")
        .body([&] {
          for (const Feature& f : FEATURES) {
            // Ties the hint to its fieldset: a feature named "audio" gets
            // "feature-audio-description", which stays unique as long as the names do.
            const std::string id = "feature-" + std::string(f.name) + "-description";
            // Bound as a reference to avoid a copy; the view made from it below points into
            // `features`, which outlives the build.
            const auto& word = feature_word(features, f.name);
            toggle_field(b,
                         id,
                         f.name,
                         f.name,
                         WORDS,
                         word ? std::optional<std::string_view>(*word) : std::nullopt,
                         f.description,
                         id);
          }
          save_row(b, "Save features");
          b.el("div").attr("id", "features-result").end();
        });
  });
  return widgets::section("Features", Markup(), body);
}

// `enabled` picks "on" or "off", so one of the two radios is marked in every case, unlike the
// feature toggles, whose stored word may be absent.
Markup recaps_section(bool enabled) {
  static constexpr std::array<std::string_view, 2> WORDS = {"on", "off"};
  const Markup body = markup::build([&](markup::Builder& b) {
    b.el("p").cls("muted").attr("id", "recap-setting-description").body([&] {
      // One text with the number in it: g++ 12 in a Release build takes the
      // number's append here for an overlapping copy (-Wrestrict).
      b.text(
          "When you come back to a session whose last turn ended at least 5"
          " minutes ago, a short \u201c\u203b recap\u201d line says what it is doing and what is next. It uses the "
          "session's own away summary when there is one; otherwise one small ");
      b.text("claude-haiku-4-5");
      b.text(" call on this tessaline's Claude login, at most once per turn.");
    });
    b.el("form")
        .attr("hx-post", base::href("settings/recap/_save"))
        .attr("hx-target", "#recap-setting-result")
        .attr("hx-swap", "innerHTML")
        .body([&] {
          // No description is passed, only the id of the paragraph above, so the text is read out
          // with the fieldset but not drawn twice.
          toggle_field(b,
                       "recap-setting-description",
                       "Show recaps",
                       "recaps",
                       WORDS,
                       std::optional<std::string_view>(enabled ? "on" : "off"));
          save_row(b, "Save recaps");
          b.el("div").attr("id", "recap-setting-result").end();
        });
  });
  return widgets::section("Recaps", Markup(), body);
}

// This setting belongs to the browser, so there is no form and nothing is posted from here. As
// served, the switch is off and disabled and the state line says JavaScript is needed, which holds
// for a browser that runs no script.
Markup notify_section() {
  const Markup body = markup::build([&](markup::Builder& b) {
    b.el("div").cls("notify-pref").body([&] {
      b.el("div").cls("notify-pref__text").body([&] {
        b.el("label").cls("form-field__label").attr("for", "notify-toggle").text("Tell me when a session needs me");
        hint(b,
             "In this browser only. You get one notification when a session asks for approval, replies, or stops on "
             "an error or a usage limit, and none for the session you have open. Your browser asks for permission "
             "when you switch this on.",
             "notify-description");
        // A status region, so a later change of this text is announced to screen readers.
        b.el("p")
            .cls("muted")
            .cls("notify-pref__state")
            .flag("data-notify-state")
            .attr("role", "status")
            .text("Needs JavaScript in this browser.");
      });
      b.el("span").flag("data-notify-toggle-wrap").body([&] {
        b.html(tarnel_ui::primitives::switch_::render({.name = "notify",
                                                       .id = "notify-toggle",
                                                       .label = "",
                                                       .aria_label = "Tell me when a session needs me",
                                                       .checked = false,
                                                       .disabled = true}));
      });
    });
    // `defer` runs the script after the whole page is parsed, when the elements above are there to
    // be found.
    b.el("script").flag("defer").attr("src", assets::asset_href(base::href("static"), "islands/attention.js")).end();
  });
  return wrapped("notify", "Desktop notifications", body);
}

// Turns either outcome of a machine write into markup for the form's result div: the given
// sentence on success, the port's error as a toast otherwise.
Markup toast_of(const std::expected<machine::MachineMutation, PortError>& done, std::string_view message) {
  if (done) return recap::success_toast(message);
  return schedules::refused_toast(done.error());
}

}  // namespace

// Makes a `refused` error with two texts: the first, for the person, says what to do; the second
// names the gap, its cause and its remedy. `name` appears only in the second.
PortError missing_facts(std::string_view name) {
  return PortError{ErrorCode::refused,
                   ErrorLines{"This machine sent incomplete settings, so Global settings can't be shown. Update the "
                              "Tessaline on that machine, then reload this page.",
                              "missing_facts; cause: settings/read returned no " + std::string(name) +
                                  "; fix: update the machine's Tessaline so settings/read sends every setting"}};
}

// Hands on to the composer bar's wording, so a sleep time reads the same here and there.
std::string sleep_label(std::uint64_t seconds) { return composer_bar::sleep_label(seconds); }

// Draws the whole page from facts already read. It reads `features`, `recap_enabled` and
// `sleep_choices` without checking them, so the caller must have found them present, as `index`
// does. It has to run inside a request's scope, because the links and `saved_for` depend on the
// current request.
Markup page(const machine::MachineSettings& settings, const machine::PublicSettings& defaults,
            const slice::Prefs& prefs) {
  std::optional<std::string_view> enter;
  if (prefs.enter_key) {
    // A stored word that does not parse leaves `enter` absent: the form then marks no choice
    // instead of claiming one that is not stored.
    if (auto parsed = prefs::EnterKey::parse(*prefs.enter_key)) enter = parsed->word();
  }
  std::optional<std::string_view> beep;
  if (prefs.cache_alert) {
    // White space around the stored word is ignored, so " off " marks "Never beep". Any other
    // word, or none, leaves both radios unmarked.
    const std::string_view trimmed = web_text::unicode_trimmed(*prefs.cache_alert);
    if (trimmed == "on" || trimmed == "off") beep = trimmed;
  }
  // Of type "button" because it ends up inside the preference form, where a button without a type
  // would submit it.
  const Markup beep_test = markup::build([&](markup::Builder& b) {
    b.el("button")
        .cls("btn")
        .cls("btn--ghost")
        .attr("type", "button")
        .attr("data-cache-beep-test", "1")
        .text("Play a test beep");
  });
  Markup body;
  // Sections appear in the order they are added. The ids given to `wrapped` must match the anchors
  // in the forms, or a save returns to the top of the page.
  body +=
      wrapped("enter-key",
              "Your message box",
              pref_form({.action = "preferences/enter-key",
                         .anchor = "settings#enter-key",
                         .described_by = "enter-key-description",
                         .legend = "What Enter does",
                         .description = "On a touch screen, Return always makes a new line and the Send button "
                                        "sends.",
                         .name = "enter_key",
                         .choices = {{"enter", "Enter sends, Shift+Enter for a new line"},
                                     {"mod", TESSALINE_WORD_SHORTCUT_KEY_EITHER "Enter sends, Enter for a new line"},
                                     {"alt", "Enter sends, " TESSALINE_WORD_ALT_KEY_EITHER "Enter for a new line"}},
                         .checked = enter,
                         .more = Markup()}));
  body += wrapped(
      "cache-alert",
      "Cache warning",
      pref_form(
          {.action = "preferences/cache-alert",
           .anchor = "settings#cache-alert",
           .described_by = "cache-alert-description",
           .legend = "Beep before a session's cache goes cold",
           .description = "A session you have talked to keeps its memory cache warm for a while, and a message "
                          "sent after that is slower and uses more of the account's limit. The beep is one "
                          "quiet tone; sessions that run on their own never make it. Your browser only plays "
                          "sound after you have clicked somewhere on the page.",
           .name = "cache_alert",
           .choices = {{"on", "Beep softly shortly before a session's memory cache goes cold"}, {"off", "Never beep"}},
           .checked = beep,
           .more = beep_test}));
  body += notify_section();
  body += defaults_section(settings, defaults);
  body += features_section(*settings.features);
  body += recaps_section(*settings.recap_enabled);
  const Markup back = markup::build([&](markup::Builder& b) {
    b.el("a").cls("btn").cls("btn--ghost").attr("href", base::href("")).text("\u2190 Back to sessions");
  });
  // The page's own stylesheet goes into the document's head through the layout's last argument;
  // the refusal page passes empty markup there.
  const Markup head = markup::build([&](markup::Builder& b) {
    b.el("link").attr("rel", "stylesheet").attr("href", assets::asset_href(base::href("static"), "settings.css")).end();
  });
  return layout::base_inner(
      "Global settings", "settings", widgets::card_with_actions("Global settings", back, body), head);
}

// Answers a failed read with a full page and not a bare error. The context gets empty preferences,
// since the read that failed may be the one that would have brought them.
Answer refused_page(const PortError& error, const request::Frame& frame, const RequestView& request) {
  const request::Context ctx = request::Context::make(frame, request, frame.base.href("settings"), request::Prefs{});
  // The layout and its links look up the current request, so the page is built inside the
  // context's scope.
  return ctx.sync_scope([&] {
    std::uint16_t status = error.http_status();
    // A refusal must not look like a success: an error whose status lies from 200 to 299 is
    // answered as 502, while a 404 stays a 404.
    if (status >= 200 && status < 300) status = 502;
    return Answer::html(
        status,
        layout::base_inner(
            "Global settings", "settings", accounts::error_markup(error.lines.human, error.lines.agent), Markup()));
  });
}

// Reads the settings, then the preferences, and stops at the first failure, so a failed settings
// read costs no second call. Only when every fact that `page` relies on is present is the page
// drawn.
asio::awaitable<Answer> index(const PageState& state, const RequestView& request) {
  slice::Read settings_ask{};
  auto settings = co_await state.port->settings_read(std::move(settings_ask));
  if (!settings) co_return refused_page(settings.error(), state.frame, request);
  slice::Read prefs_ask{};
  auto prefs = co_await state.port->prefs_read(std::move(prefs_ask));
  if (!prefs) co_return refused_page(prefs.error(), state.frame, request);
  // Names the first gap in this order and no later one. These checks are what allow the unchecked
  // reads in `page` and the `*settings->defaults` below, so a fact newly read there needs its
  // check here.
  const char* missing = nullptr;
  if (!settings->features) {
    missing = "features";
  } else if (!settings->recap_enabled) {
    missing = "recap switch";
  } else if (!settings->sleep_choices) {
    missing = "sleep choices";
  } else if (!settings->idle_timeout_flag_secs) {
    missing = "tessaline's own sleep time";
  } else if (!settings->defaults) {
    missing = "defaults";
  }
  if (missing) co_return refused_page(missing_facts(missing), state.frame, request);
  // A copy is taken first because the context takes the preferences by move, and the page still
  // has to read them afterwards.
  const slice::Prefs kept = *prefs;
  const request::Context ctx =
      request::Context::make(state.frame, request, state.frame.base.href("settings"), std::move(*prefs));
  // The drawing inside the scope is synchronous: both reads are finished before it begins, and
  // nothing is awaited while the context is current.
  co_return ctx.sync_scope([&] { return Answer::html(200, page(*settings, *settings->defaults, kept)); });
}

// Picks the features' fields out of the raw form body by name. When a name repeats, the last value
// is taken: "audio=on&audio=off" reads as "off".
machine::FeaturesSaveRequest features_request(std::string_view form) {
  // Built at compile time from `FEATURES`, so a feature added to that table is read from the form
  // without a change here.
  static constexpr auto NAMES = [] {
    std::array<std::string_view, FEATURES.size()> out{};
    for (std::size_t i = 0; i < FEATURES.size(); ++i) out[i] = FEATURES[i].name;
    return out;
  }();
  return machine::FeaturesSaveRequest{form_record::read_named(form, NAMES, form_record::Take::last)};
}

// Answers 200 for a refused write too: by default htmx swaps no error status into the page, and
// the refusal toast would not be seen.
asio::awaitable<Answer> save(const PageState& state, SaveForm form) {
  // The fields are matched by position, so their order must be that of the request's members;
  // swapping two of the same type would still compile and store one under the other's name. An
  // empty sleep time is the first option of `sleep_options`.
  machine::DefaultsSaveRequest ask{std::move(form.model),
                                   std::move(form.system_prompt),
                                   std::move(form.append_system_prompt),
                                   std::move(form.concurrency_group),
                                   std::move(form.idle_timeout_secs)};
  auto done = co_await state.port->settings_save(std::move(ask));
  co_return Answer::html(200, toast_of(done, "Global defaults saved"));
}

// Like `save`, tells success and refusal apart in the toast and not in the status.
asio::awaitable<Answer> save_features(const PageState& state, machine::FeaturesSaveRequest request) {
  auto done = co_await state.port->features_save(std::move(request));
  co_return Answer::html(200, toast_of(done, "Feature settings saved."));
}

namespace settings_bound_impl {

using page_module::Route;
using B = page_module::BodyInput;

// POST /settings/_save, its form read as `SaveForm`.
asio::awaitable<net::Response> save_route(const PageState& state, net::Request&, SaveForm form) {
  // The request itself goes unused: the form has been read into `SaveForm` before this runs.
  Answer answer = co_await save(state, std::move(form));
  co_return to_response(std::move(answer));
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<PageState>>({
    {Route{.method = "GET", .path = "/settings", .page = true},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       // The captured `state` lives in the handler object, not in the coroutine's frame, so that
       // object must outlive the awaitable it returns. The request is taken by value and does live
       // in the frame, where `view` can refer to it across the await.
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         NetRequestView view(request);
         Answer answer = co_await index(*state, view);
         co_return to_response(std::move(answer));
       };
     }},
    form_record::form_route<save_route>(Route{.method = "POST", .path = "/settings/_save"}),
    {Route{.method = "POST", .path = "/settings/features/_save", .input = B::form},
     [](std::shared_ptr<const PageState> state) -> net::Handler {
       return [state](net::Request request) -> asio::awaitable<net::Response> {
         // Its fields are the features' names, which may repeat, so the
         // route declares none: the body is read here.
         if (auto refused = form_record::not_a_form(request)) co_return std::move(*refused);
         // The body is read only after the check that it is a form; a read that fails is answered
         // here, before anything reaches the machine.
         auto body = co_await request.body().read_all();
         if (!body) co_return net::body_error_answer(body.error());
         // `features_request` gets a view of the text, so `body` stays a named local of the
         // coroutine.
         Answer answer = co_await save_features(*state, features_request(*body));
         co_return to_response(std::move(answer));
       };
     }},
});

}  // namespace settings_bound_impl

// Taken from `BOUND`, so a route and its handler are written in one place. The array's size is
// fixed by `ROUTE_COUNT`, which has to change along with the number of entries.
constexpr std::array<page_module::Route, ROUTE_COUNT> ROUTES = page_module::routes_of(settings_bound_impl::BOUND);

void add_routes(net::Router& out) { page_module::add_routes(out, settings_bound_impl::BOUND); }

}  // namespace tessaline_ui::pages::settings
