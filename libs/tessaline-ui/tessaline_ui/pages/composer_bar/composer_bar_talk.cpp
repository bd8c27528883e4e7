// Talk's markup: the panel inside the message box, its controls and three
// buttons, and the lane in the conversation column. islands/talk.js finds
// every piece by the ids written here.

#include <string>
#include <vector>

#include "markup/builder.hpp"
#include "platform_words/words.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar.hpp"

namespace tessaline_ui::pages::composer_bar {

using markup::Builder;
using markup::Literal;
using markup::Markup;

namespace composer_talk_impl {

// These icon shapes are bare SVG pieces with no svg element of their own, so the builders below
// pass each one through ico() before it goes into the page. They are centred on x = 10: this
// capsule starts at 7.5 and is 5 wide.
constexpr Literal MICROPHONE(R"(<rect x="7.5" y="3" width="5" height="9" rx="2.5"/>)"
                             R"(<path d="M4.8 9.8a5.2 5.2 0 0 0 10.4 0M10 15v2.2"/>)");
// The same microphone plus a slash from 3.6,3.6 to 16.4,16.4 (3.6 + 12.8). The shape is copied,
// not shared, so a change to one microphone has to be made in both.
constexpr Literal MICROPHONE_OFF(R"(<rect x="7.5" y="3" width="5" height="9" rx="2.5"/>)"
                                 R"(<path d="M4.8 9.8a5.2 5.2 0 0 0 10.4 0M10 15v2.2M3.6 3.6l12.8 12.8"/>)");
// The dot sets its own fill and turns its stroke off, because at radius .7 an outline would not
// read as a solid point.
constexpr Literal WARNING(R"(<path d="M10 3.4l7 12.3H3z"/><path d="M10 8.2v3.4"/>)"
                          R"(<circle cx="10" cy="13.7" r=".7" fill="currentColor" stroke="none"/>)");
// The path is split between two strings in the middle of a coordinate pair. The space that ends
// the first string keeps the arc's end point as 13 and 5.6; without it the two would join into
// 135.6 and the path would break.
constexpr Literal HOURGLASS(R"(<path d="M6 3.2h8M6 16.8h8M7 3.2v2.4a3 3 0 0 0 1.3 2.5L10 9.3l1.7-1.2A3 3 0 0 0 13 )"
                            R"(5.6V3.2M7 16.8v-2.4a3 3 0 0 1 1.3-2.5l1.7-1.2 1.7 1.2a3 3 0 0 1 1.3 2.5v2.4"/>)");
constexpr Literal SPEAKER(R"(<path d="M4 8v4h2.8l4 3.4V4.6l-4 3.4z"/>)"
                          R"(<path d="M13.6 7.4a3.6 3.6 0 0 1 0 5.2M15.6 5.6a6.2 6.2 0 0 1 0 8.8"/>)");
constexpr Literal PLAY(R"(<path d="M7 4.8l8.2 5.2L7 15.2z"/>)");
constexpr Literal STOP(R"(<rect x="5.5" y="5.5" width="9" height="9" rx="1.8" fill="currentColor" stroke="none"/>)");
// Each h.01 is a stroke of almost no length, which shows as a round key only where the line caps
// are round. The four top keys sit at 6, 8.7, 11.4 and 14; the long h6.8 is the space bar.
constexpr Literal KEYBOARD(R"(<rect x="2.8" y="5.2" width="14.4" height="9.6" rx="2"/>)"
                           R"(<path d="M6 8.6h.01M8.7 8.6h.01M11.4 8.6h.01M14 8.6h.01M6.6 11.6h6.8"/>)");

// The wave's bars: one per captured frame, the newest on the right.
constexpr int WAVE_BARS = 160;

// Sets type="button" because a button without a type submits the form it stands in. It covers only
// an id, classes and plain text; a button that needs an icon, a title or the hidden flag is
// written out in full.
void talk_button(Builder& b, std::string_view id, std::string_view classes, std::string_view text) {
  b.el("button").attr("type", "button").attr("id", id).cls(classes).text(text);
}

}  // namespace composer_talk_impl

using namespace composer_talk_impl;

// The shape constants have internal linkage, so code outside this file needs a function like this
// one to draw the same icon.
Markup microphone_ico() { return ico(MICROPHONE); }
Markup speaker_ico() { return ico(SPEAKER); }

// Renders the panel at rest: hidden, with data-state "off" and the status text "Off" agreeing. The
// ids are fixed, so a page can hold only one panel. The tabindex of -1 lets a script move focus to
// the panel without adding it to the Tab order.
Markup talk_surface(std::string_view channel) {
  return markup::build([&](Builder& b) {
    b.el("section")
        .attr("id", "talk-panel")
        .cls("xkr-composer__surface talk-surface")
        .flag("hidden")
        .attr("data-channel", channel)
        .attr("data-state", "off")
        .attr("aria-label", "Talk")
        .attr("tabindex", "-1")
        .body([&] {
          b.el("div").cls("talk-surface__row").body([&] {
            b.el("span").cls("talk-surface__dot").attr("aria-hidden", "true").end();
            b.el("span").attr("id", "talk-state").cls("talk-surface__state").attr("role", "status").text("Off");
            b.el("span").cls("talk-wave").attr("id", "talk-wave").attr("aria-hidden", "true").body([&] {
              // Writes 160 empty elements up front, so the number of bars is settled here at
              // render time. The parent is aria-hidden, which keeps them away from screen readers.
              for (int i = 0; i < WAVE_BARS; ++i) b.el("i").end();
            });
            b.el("span").attr("id", "talk-meter-fill").flag("hidden").end();
            b.el("span").attr("id", "talk-latency").cls("talk-surface__latency").end();
          });
          b.el("div").cls("talk-paused-line").body([&] {
            b.html(ico(MICROPHONE_OFF));
            b.el("div").cls("talk-paused-body").body([&] {
              // The status role sits on this wrapper and the hidden flag on the paragraph inside
              // it, so the live region is already in place when the paragraph is revealed. The
              // button stays outside so that its label is not announced as part of the message.
              b.el("div").cls("talk-paused-say").attr("role", "status").body([&] {
                b.el("p").attr("id", "talk-paused").cls("talk-paused").flag("hidden").body([&] {
                  b.el("span").attr("id", "talk-paused-text").end();
                });
              });
              b.el("button")
                  .attr("type", "button")
                  .attr("id", "talk-takeback")
                  .cls("talk-btn talk-btn--solid")
                  .flag("hidden")
                  .text("Take it back");
            });
          });
          // Starts hidden and offers three ways out for words still held: send, discard or go on
          // talking. Its discard button has a different id from the lane's talk-discard, since ids
          // must be unique in the page.
          b.el("div")
              .attr("id", "talk-closeask")
              .cls("talk-ask")
              .attr("role", "alertdialog")
              .attr("aria-label", "Held words")
              .flag("hidden")
              .body([&] {
                b.el("p").attr("id", "talk-ask-text").text("You have words waiting.");
                talk_button(b, "talk-ask-send", "btn", "Send them");
                talk_button(b, "talk-ask-discard", "btn quiet", "Discard");
                talk_button(b, "talk-ask-keep", "btn quiet", "Keep talking");
              });
          // The alert role makes screen readers announce the error at once. The plain sentence and
          // the technical detail have separate elements; the detail sits in a native details
          // element, closed until opened, and pre keeps its line breaks.
          b.el("div").attr("id", "talk-error").cls("talk-err").attr("role", "alert").flag("hidden").body([&] {
            b.html(ico(WARNING));
            b.el("p").attr("id", "talk-error-human").end();
            talk_button(b, "talk-retry", "btn quiet", "Try again");
            b.el("details").body([&] {
              b.el("summary").text("Details");
              b.el("pre").attr("id", "talk-error-detail").end();
            });
          });
        });
  });
}

Markup talk_controls() {
  return markup::build([&](Builder& b) {
    b.el("span").cls("talk-ctl").body([&] {
      // aria-pressed makes this a toggle, rendered as off. The 10 seconds in the title is only
      // wording: nothing here sets the wait, so the text must be kept in step with the code that
      // does.
      b.el("button")
          .attr("type", "button")
          .attr("id", "talk-think")
          .cls("talk-btn")
          .attr("aria-pressed", "false")
          .attr("title",
                "Room to think: I hold what you say and send it after 10 seconds of quiet, or when you say "
                "\u201cover\u201d")
          .body([&] {
            b.html(ico(HOURGLASS));
            b.el("span").cls("talk-btn__word talk-btn__word--fold").text("Room to think");
          });
      // The row starts hidden because it has no voices yet: both the select and the cset__opts
      // list are rendered empty.
      b.el("div")
          .attr("id", "talk-voice-row")
          .cls("cset")
          .attr("data-cset", "voice")
          .attr("data-dynamic", "")
          .flag("hidden")
          .body([&] {
            b.el("select").attr("id", "talk-voice").attr("aria-label", "Claude\u2019s voice").end();
            // aria-controls must match the id of the menu below, and aria-expanded "false" agrees
            // with that menu's hidden flag; the two have to change together.
            b.el("button")
                .attr("type", "button")
                .cls("cset__btn")
                .attr("aria-haspopup", "menu")
                .attr("aria-expanded", "false")
                .attr("aria-controls", "cset-voice-menu")
                .attr("data-what", "Voice")
                .attr("aria-label", "Voice")
                .body([&] {
                  b.el("span").cls("cset__face").body([&] {
                    b.html(ico(SPEAKER));
                    b.el("span").cls("cset__label").text("Voice");
                  });
                  b.html(ico_sm());
                });
            b.el("div")
                .cls("cset__menu")
                .attr("id", "cset-voice-menu")
                .attr("role", "menu")
                .attr("aria-label", "Claude\u2019s voice")
                .flag("hidden")
                .body([&] {
                  b.el("p").cls("menu-h").text("Claude\u2019s voice");
                  b.el("div").cls("cset__opts").end();
                  b.el("div").cls("menu-sep").attr("role", "separator").end();
                  // Kept after the separator and outside cset__opts, so refilling the list of
                  // voices leaves it alone. With tabindex -1 the Tab key skips it, and focus has
                  // to be moved to it by script.
                  b.el("button")
                      .attr("type", "button")
                      .attr("id", "talk-voice-sample")
                      .cls("cset-item")
                      .attr("role", "menuitem")
                      .attr("tabindex", "-1")
                      .body([&] {
                        b.el("span").cls("cset-item__check").attr("aria-hidden", "true").end();
                        b.html(ico(PLAY));
                        b.text("Play a sample");
                      });
                  b.el("p").attr("id", "talk-voice-hint").cls("cset__note").end();
                });
          });
    });
  });
}

// Returns three separate pieces in the order open, stop, close. None carries the hidden flag, so
// which of them shows at a given moment is not decided by this markup.
std::vector<Markup> talk_trailing() {
  std::vector<Markup> out;
  out.push_back(markup::build([](Builder& b) {
    // aria-controls names the panel that talk_surface writes. The shortcut macro sits between
    // string literals, so it must expand to a literal itself for the title to join at compile
    // time.
    b.el("button")
        .attr("type", "button")
        .attr("id", "talk-open")
        .cls("talk-btn talk-toggle")
        .attr("aria-controls", "talk-panel")
        .attr("data-state", "off")
        .attr("title",
              "Talk: speak to Claude and hear the reply (" TESSALINE_WORD_SHORTCUT_PAIR("\u2318\u21e7Space",
                                                                                        "Ctrl+Shift+Space") ")")
        .body([&] {
          b.html(ico(MICROPHONE));
          b.el("span").cls("talk-btn__word talk-btn__word--fold").text("Talk");
        });
  }));
  out.push_back(markup::build([](Builder& b) {
    b.el("button")
        .attr("type", "button")
        .attr("id", "talk-stop")
        .cls("talk-btn talk-btn--solid")
        .attr("title", "Stop Claude speaking (Esc)")
        .body([&] {
          b.html(ico(STOP));
          b.el("span").cls("talk-btn__word").text("Stop");
          b.el("span").cls("talk-kbd talk-btn__word--fold").text("Esc");
        });
  }));
  // Names the same shortcut as the talk-open button, since one key pair goes both ways; change the
  // two titles together.
  out.push_back(markup::build([](Builder& b) {
    b.el("button")
        .attr("type", "button")
        .attr("id", "talk-close")
        .cls("talk-btn")
        .attr("title", "Back to typing (" TESSALINE_WORD_SHORTCUT_PAIR("\u2318\u21e7Space", "Ctrl+Shift+Space") ")")
        .body([&] {
          b.html(ico(KEYBOARD));
          b.el("span").cls("talk-btn__word").text("Type");
        });
  }));
  return out;
}

// Holds the reply being spoken, a note and the person's own words. The bars and the microphone
// tell the speakers apart only by sight, so visually hidden text says who is speaking. That text
// stands outside the aria-live paragraphs and is not part of what they announce on each update.
Markup talk_lane() {
  return markup::build([](Builder& b) {
    b.el("div").attr("id", "talk-lane").cls("talk-lane").body([&] {
      b.el("div").cls("talk-said").body([&] {
        b.el("span").cls("talk-bars").attr("aria-hidden", "true").html(Literal("<i></i><i></i><i></i>"));
        b.el("span").cls("xkr-visually-hidden").text("Claude is saying:");
        b.el("p").attr("id", "talk-said").attr("aria-live", "polite").end();
      });
      b.el("p").attr("id", "talk-note").cls("talk-note").flag("hidden").end();
      b.el("div").cls("talk-ghost").body([&] {
        b.html(ico(MICROPHONE));
        b.el("span").cls("xkr-visually-hidden").text("You are saying:");
        // The opening hint sits in the live paragraph itself, so the first words written there
        // replace it.
        b.el("p")
            .attr("id", "talk-live")
            .cls("talk-ghost__live")
            .attr("aria-live", "polite")
            .text("Say something. I answer when you pause.");
        // The whole block is hidden while nothing is held, which takes its discard button away
        // along with the text.
        b.el("div").attr("id", "talk-held").cls("talk-ghost__held").flag("hidden").body([&] {
          b.el("p").attr("id", "talk-held-text").attr("aria-live", "polite").end();
          talk_button(b, "talk-discard", "btn quiet", "Discard");
        });
      });
    });
  });
}

}  // namespace tessaline_ui::pages::composer_bar
