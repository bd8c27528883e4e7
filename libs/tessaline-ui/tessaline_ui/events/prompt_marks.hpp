#pragma once

// Three readers of a prompt's text: the page it was sent from (`seen`),
// several messages joined into one prompt while the agent worked
// (`joined`), and the voice instruction and Talk mark in front of a spoken
// prompt (`spoken`). All are pure, never fail, and answer slices of their
// input where they can; a text that does not match a form carries no mark.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"

namespace json {
class Value;
}

namespace tessaline_ui::events {

// The page a message says it was sent from: a page (`app`, optional
// `title`), or the unknown page.
struct SeenFrom {
  bool unknown = false;
  std::string app;
  std::optional<std::string> title;

  static SeenFrom unknown_page() { return SeenFrom{true, {}, {}}; }
  static SeenFrom page(std::string app, std::optional<std::string> title = {}) {
    return SeenFrom{false, std::move(app), std::move(title)};
  }
  friend bool operator==(const SeenFrom&, const SeenFrom&) = default;
};

namespace page_fence {
// The text after a leading page block ("<<<PAGE " and a 32-hex-digit token
// on a line of its own, closed by a line feed, "PAGE ", the token and
// ">>>"), line breaks right behind it skipped; the whole text when it opens
// with no block or the block is not closed. Read by the message records'
// reader (`tessaline_ui_contract::ops::link`).
std::string_view after_page_fence(std::string_view text);
// The page named by the first closed page block of a text (a page, or the
// unknown page), or none.
std::optional<SeenFrom> seen_from(std::string_view text);
}  // namespace page_fence

namespace seen {
// From the event's `seen_from` member ("unknown", or an object with `app`
// and `title`), else from the prompt text's page fence.
std::optional<SeenFrom> seen_from(const json::Value& event, std::string_view prompt);
std::string seen_words(const SeenFrom& page);
::markup::Markup seen_line(const std::optional<SeenFrom>& page);
}  // namespace seen

namespace joined {
struct Message {
  std::string_view body;
  std::chrono::sys_seconds at;
  friend bool operator==(const Message&, const Message&) = default;
};
// The messages of a joined prompt in arrival order (at least one), or none
// when the text is not joined.
std::optional<std::vector<Message>> split(std::string_view text);
// "%Y-%m-%d %H:%M:%S" as UTC, exactly as that pattern writes it.
std::optional<std::chrono::sys_seconds> utc(std::string_view text);
// `<p class="joined-note" …>Sent at HH:MM while a turn was running</p>` in
// the display zone, or nothing.
::markup::Markup note(const std::optional<std::chrono::sys_seconds>& at);
}  // namespace joined

namespace spoken {
struct TalkMark {
  std::string_view turn;
  std::optional<std::string_view> replaces;
  std::string_view rest;
  friend bool operator==(const TalkMark&, const TalkMark&) = default;
};
inline constexpr std::string_view LIVE =
    "(We're talking live by voice: you hear me, and I hear you. Answer the way you'd speak: one to three short, "
    "plain sentences first, no markdown, lists, code or file paths. If more detail helps, add it after a blank "
    "line for my screen.)";
inline constexpr std::string_view LIVE_REPLACING =
    "(We're talking live by voice: you hear me, and I hear you. Answer the way you'd speak: one to three short, "
    "plain sentences first, no markdown, lists, code or file paths. If more detail helps, add it after a blank "
    "line for my screen. This completes and replaces my last message, which was cut off.)";
inline constexpr std::string_view SPOKEN_TURN =
    "(Spoken turn: I'm talking to you by voice and will hear your reply read aloud. Start with one to three plain "
    "sentences meant to be heard: no markdown, code, lists or file paths. Then a blank line, then any detail for "
    "the screen.)";

// The person's words of a prompt, voice instruction and arrival headers
// removed (several joined messages joined by a blank line).
std::string strip_voice_instruction(std::string_view text);
std::string_view person_words(std::string_view text);
std::optional<TalkMark> talk_mark(std::string_view text);
std::optional<TalkMark> parse_marked(std::string_view text);
bool is_turn_id(std::string_view eight);
}  // namespace spoken

}  // namespace tessaline_ui::events
