#pragma once

// A person's prompt that carries notes on earlier replies. The chat page
// lets a person select words of a reply and attach a note; its script sends
// the notes ahead of the typed message in a plain text form, which is read
// back here and drawn as a block of its own above the message:
//
//   Notes on your last reply:            (a heading: "Notes on your …:")
//
//   > the quoted words                   (zero or more quote lines)
//   the note                             (one or more note lines)
//
//   ---                                  (optional; then the typed message)
//
//   the message
//
// A note line that would read as a quote line, the separator or a heading
// carries one extra leading backslash, which the reader takes off.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"

namespace tessaline_ui::pages::reply_notes {

// One note.
struct Note {
  // The quoted words, lines joined with line feeds; empty for a note on the
  // whole reply.
  std::string quote;
  // The note's own lines joined with line feeds.
  std::string note;
  friend bool operator==(const Note&, const Note&) = default;
};

// The notes under one heading.
struct Group {
  // The heading line without trailing white space and its final ":".
  std::string head;
  // At least one note, in order.
  std::vector<Note> notes;
  friend bool operator==(const Group&, const Group&) = default;
};

// A prompt with notes.
struct Sent {
  // At least one group.
  std::vector<Group> groups;
  // The typed message after the separator line, trimmed; empty when none.
  std::string message;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// The notes of a prompt, or none when it is not a prompt with notes.
std::optional<Sent> parse(std::string_view text);
// `<aside class="sent-notes" …>` with one section per group.
::markup::Markup block(const std::vector<Group>& groups);
// The notes block and the message as prompt Markdown, or the whole text as
// prompt Markdown when it carries no notes.
::markup::Markup prompt_html(std::string_view text);

}  // namespace tessaline_ui::pages::reply_notes
