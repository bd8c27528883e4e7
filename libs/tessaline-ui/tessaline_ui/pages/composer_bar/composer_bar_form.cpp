// The message box: the read-only line, the form on the markup library's
// composer with its strip and Enter-key control, and the box's script.

#include <array>
#include <cstddef>
#include <utility>

#include "markup/builder.hpp"
#include "platform_words/words.hpp"
#include "tarnel_ui/primitives/composer.hpp"
#include "tarnel_ui/primitives/display.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/identity.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar.hpp"
#include "tessaline_ui/pages/session_head/session_head.hpp"
#include "tessaline_ui/pages/session_views/session_views.hpp"
#include "tessaline_ui/request.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::composer_bar {

using markup::Builder;
using markup::Markup;
namespace composer = tarnel_ui::primitives::composer;

namespace composer_form_impl {

// How each status that takes prompts draws the box.
struct Look {
  composer::State state;
  std::string_view placeholder_before;  // around the channel
  std::string_view placeholder_after;
  std::string_view label_before;
  std::optional<std::string_view> pulse;  // nine characters, ending in "…"
  // Adds the Interrupt label and its address to the box. Of the two looks in the executing state,
  // Busy sets it and Starting does not.
  bool interrupt;
  // Passed on to the run settings, which the box draws only when the machine's facts are there.
  bool locked;
};

// The statuses that give none here must be the same three that read_only_line draws. If one were
// none here and unknown there, the session would get an empty box. The switch has no default, so a
// compiler can warn when a new status is not handled; the return after it covers a value outside
// the enum.
std::optional<Look> look_of(rail::Status status) {
  switch (status) {
    case rail::Status::Starting:
      return Look{composer::State::Executing,
                  "Draft for ",
                  " \u2014 the session is starting",
                  "Message to ",
                  "starting\u2026",
                  false,
                  true};
    case rail::Status::Running:
      return Look{composer::State::Ready, "Message ", "\u2026", "Message to ", std::nullopt, false, false};
    case rail::Status::Busy:
      return Look{composer::State::Executing,
                  "Draft for ",
                  " \u2014 a turn is executing",
                  "Message to ",
                  "thinking\u2026",
                  true,
                  true};
    case rail::Status::Sleeping:
      // The one look with the asleep state. session_composer keys several things on it: the button
      // says "Wake", the Enter-key hint is short and sits among the controls, and there is no
      // status line.
      return Look{composer::State::Asleep, "Type to wake ", "", "Message to wake ", std::nullopt, false, false};
    case rail::Status::Closed:
    case rail::Status::Observing:
    case rail::Status::Historical: return std::nullopt;
  }
  return std::nullopt;
}

// One Enter-key choice with its words, in menu order.
struct EnterWords {
  std::string_view value;
  std::string_view hint;
  std::string_view short_label;
  std::string_view kbd;
  std::string_view item;
};

// hint_control picks its row by the number of the prefs::EnterKey value, so the order here has to
// follow that enum as well as the menu. The TESSALINE_WORD names are joined to the texts beside
// them at compile time, so they must stay string literals.
constexpr std::array<EnterWords, 3> ENTER_WORDS = {{
    {"enter",
     "Enter to send \u00b7 Shift+Enter for a new line",
     "Enter sends",
     "\u21b5",
     "Enter sends, Shift+Enter for a new line"},
    {"mod",
     TESSALINE_WORD_SHORTCUT_KEY_EITHER "Enter to send \u00b7 Enter for a new line",
     TESSALINE_WORD_SHORTCUT_KEY_EITHER "Enter sends",
     TESSALINE_WORD_SHORTCUT_KEY "\u21b5",
     TESSALINE_WORD_SHORTCUT_KEY_EITHER "Enter sends, Enter for a new line"},
    {"alt",
     "Enter to send \u00b7 " TESSALINE_WORD_ALT_KEY_EITHER "Enter for a new line",
     "Enter sends",
     "\u21b5",
     "Enter sends, " TESSALINE_WORD_ALT_KEY_EITHER "Enter for a new line"},
}};

// Text made only of white space counts as not filled.
bool filled(const std::optional<std::string>& text) { return text && !web_text::unicode_trimmed(*text).empty(); }

// The two fixed edits of the component's markup, each at its first match:
// the asleep box's text area gets the bordered look, and the text area gets
// the id the skip link and the scripts find it by.
std::string edited(std::string html) {
  // The first pattern ends in the closing quote of the class attribute, and the insert goes one
  // character before its end: --sleep" becomes --sleep xkr-composer__input--bordered". The second
  // insert goes in front of class=, so the id becomes an attribute of its own. It needs the text
  // area's class list to start with xkr-composer__input. If a pattern is not found, that edit is
  // skipped without any error.
  constexpr std::string_view SLEEP = R"(xkr-composer__input--sleep")";
  if (const auto at = html.find(SLEEP); at != std::string::npos) {
    html.insert(at + SLEEP.size() - 1, " xkr-composer__input--bordered");
  }
  constexpr std::string_view INPUT = R"(class="xkr-composer__input)";
  if (const auto at = html.find(INPUT); at != std::string::npos) html.insert(at, R"(id="composer-input" )");
  return html;
}

}  // namespace composer_form_impl

using namespace composer_form_impl;

Markup read_only_line(rail::Status status) {
  if (status != rail::Status::Closed && status != rail::Status::Observing && status != rail::Status::Historical) {
    return {};
  }
  std::string tag(rail::word_of(status));
  // Plain ASCII arithmetic: 'o' is 111, and 111 - 97 + 65 is 79, 'O'. It holds only for the
  // letters a to z, so a status word with a space, hyphen or capital would come out as other
  // characters.
  for (char& c : tag) c = static_cast<char>(c - 'a' + 'A');
  return markup::build([&](Builder& b) {
    b.el("div").cls("composer-readonly").body([&] {
      b.el("span").cls("composer-readonly__tag").text(tag);
      b.el("span").text("read-only \u2014 this session does not accept prompts");
    });
  });
}

Markup hint_control(prefs::EnterKey enter_key, bool short_form) {
  const EnterWords& current = ENTER_WORDS[static_cast<std::size_t>(enter_key.value)];
  const std::string_view label = short_form ? current.short_label : current.hint;
  const auto viewer = identity::current();
  // A viewer without a filled subject or email counts as not signed in. The result only picks the
  // sentence under the menu.
  const bool signed_in = viewer && (filled(viewer->subject) || filled(viewer->email));
  return markup::build([&](Builder& b) {
    b.el("span")
        .cls("cset")
        .cls("enter-keys")
        .attr("data-cset", "enter")
        .attr_if(short_form, "data-short", "1")
        .body([&] {
          // The link to the settings page and the menu button after it carry the same label, so
          // the setting can also be reached without the menu.
          b.el("a")
              .cls("cset__static")
              .cls("enter-keys__static")
              .attr("href", base::href("settings#enter-key"))
              .text(label);
          // The spoken label uses the full hint even in the short form, because the "enter" and
          // "alt" choices share the short label "Enter sends" and could not be told apart by it.
          b.el("button")
              .attr("type", "button")
              .cls("cset__btn")
              .cls("enter-keys__btn")
              .attr("aria-haspopup", "menu")
              .attr("aria-expanded", "false")
              .attr("aria-controls", "cset-enter-menu")
              .attr("data-what", "Enter key")
              .attr("aria-label", "Enter key: " + std::string(current.hint) + ". Change")
              .body([&] { b.el("span").cls("cset__face").body([&] { b.el("span").cls("cset__label").text(label); }); });
          b.el("div")
              .cls("cset__menu")
              .attr("id", "cset-enter-menu")
              .attr("role", "menu")
              .attr("aria-label", "What Enter does")
              .flag("hidden")
              .body([&] {
                b.el("p").cls("menu-h").text("What Enter does");
                const Markup check = ico(markup::Literal(R"(<path d="M5 10.4l3.2 3.1L15 6.6"/>)"));
                for (const EnterWords& words : ENTER_WORDS) {
                  // Each row carries its own long hint, short label and key sign, so everything
                  // the control and the send button show for a choice can be read from its row.
                  b.el("button")
                      .attr("type", "button")
                      .cls("cset-item")
                      .attr("role", "menuitemradio")
                      .attr("tabindex", "-1")
                      .attr("aria-checked", words.value == current.value ? "true" : "false")
                      .attr("data-value", words.value)
                      .attr("data-hint", words.hint)
                      .attr("data-short", words.short_label)
                      .attr("data-kbd", words.kbd)
                      .body([&] {
                        b.el("span").cls("cset-item__check").attr("aria-hidden", "true").html(check);
                        b.el("span").cls("cset-item__text").body([&] { b.el("span").text(words.item); });
                      });
                }
                b.el("p")
                    .cls("cset__note")
                    .text(signed_in
                              ? "Saved for you, on every device that opens this tessaline."
                              : "You are not signed in, so this is saved for everyone who opens this tessaline without "
                                "signing in.");
              });
        });
  });
}

// Builds the whole box in a fixed order: choose the look, fill the component's props, render it,
// make the two edits, then append the scripts. A status without a look ends early with the
// read-only line. Without facts the box is still drawn and can still send; it just has no settings
// strip.
Markup session_composer(std::string_view channel, rail::Status status, const std::optional<ComposerFacts>& facts,
                        prefs::EnterKey enter_key) {
  // The current request is read only when there is one; outside a request scope the box is drawn
  // as not in focus.
  const bool focus = request::in_scope() && request::current_ref().focus;
  const std::optional<Look> look = look_of(status);
  if (!look) {
    if (!focus) return read_only_line(status);
    // The exit from focus normally sits among the composer's tools. A read-only session has no
    // composer, so the exit is put beside the line here.
    return markup::build([&](Builder& b) {
      b.el("div").cls("focus-readonly").body([&] {
        b.html(read_only_line(status));
        b.html(session_head::focus_exit(channel));
      });
    });
  }
  const bool asleep = look->state == composer::State::Asleep;

  // The addresses keep the session's name as one encoded path segment, so
  // a name holding "?", "#", "%", "/" or a space cannot cut the address.
  const std::string session = base::session_path(channel);
  composer::Props props;
  props.action = request::keep_embed(session + "/_prompt");
  props.placeholder =
      std::string(look->placeholder_before) + std::string(channel) + std::string(look->placeholder_after);
  props.aria_label = std::string(look->label_before) + std::string(channel);
  props.state = look->state;
  props.send_label = asleep ? "Wake" : "Send";
  // Has to agree with the kbd column of ENTER_WORDS: the Mod choice shows the shortcut key before
  // the arrow, the other two show the arrow alone.
  props.kbd = enter_key.value == prefs::EnterKey::Mod ? TESSALINE_WORD_SHORTCUT_KEY "\u21b5" : "\u21b5";
  if (look->interrupt) {
    props.interrupt_label = "Interrupt";
    props.secondary_action = request::keep_embed(session + "/_interrupt");
  }
  // Controls appear in the order they are pushed: focus status, settings strip, talk controls,
  // then the short Enter-key hint of an asleep box.
  if (focus) props.controls.push_back(session_views::focus_status(status));
  props.prefix = talk_surface(channel);
  if (facts) props.controls.push_back(settings_strip(run_settings(channel, *facts, look->locked)));
  props.controls.push_back(talk_controls());
  if (asleep) props.controls.push_back(hint_control(enter_key, true));
  if (focus) props.tools.push_back(session_head::focus_exit(channel));
  for (Markup& button : talk_trailing()) props.tools.push_back(std::move(button));
  // An awake box has room for the long hint in its status line, after the pulse where the look has
  // one. Exactly one hint control is drawn either way, which keeps the id "cset-enter-menu"
  // single.
  if (!asleep) {
    props.status = markup::build([&](Builder& b) {
      if (look->pulse) {
        namespace cursor = tarnel_ui::primitives::streaming_cursor;
        b.html(cursor::render({cursor::Variant::Dots, std::string(*look->pulse)}));
      }
      b.html(hint_control(enter_key, false));
    });
  }
  // The box is edited and ended in place: one buffer, no copy of the whole.
  std::string html = edited(composer::render(std::move(props)).into_string());
  html += markup::build([&](Builder& b) {
            b.el("script").attr("src", assets::ui_href("islands/cset.js")).flag("defer").end();
            // The microphone lease's server layer; no route answers under
            // it here, so the lease script finds none and stays local.
            b.el("meta").attr("name", "morvane-mic-server").attr("content", "/api/mic").end();
            // Not deferred, unlike its neighbours: it runs as soon as the parser reaches it, so
            // the meta tag must already stand before it, and it has run by the time the deferred
            // talk.js starts.
            b.el("script").attr("src", assets::ui_href("islands/mic-lease.js")).end();
            b.el("script").attr("src", assets::ui_href("islands/talk.js")).flag("defer").end();
          }).view();
  // Takes the string as markup without escaping it. Up to here it holds rendered markup and two
  // fixed inserts; any plain text added to it would have to be escaped first.
  return Markup::assume_safe(std::move(html));
}

}  // namespace tessaline_ui::pages::composer_bar
