/*
 * Turns a prompt that opens with notes on a reply into groups of quotes and notes, and draws them
 * as a panel ahead of the remaining message. The prompt is first split into lines, which are then
 * read in one forward pass. Any departure from the expected layout rejects the whole parse, and
 * the prompt is then drawn as ordinary markdown, so nothing is shown half read. The line helpers
 * return views into the caller's text; strings are copied only into the result.
 */
#include "tessaline_ui/pages/reply_notes/reply_notes.hpp"

#include "markup/builder.hpp"
#include "tessaline_ui/events/render.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::pages::reply_notes {

namespace {

constexpr std::string_view HEADING_START = "Notes on your ";

bool heading_line(std::string_view line) {
  const std::string_view l = web_text::unicode_trimmed_end(line);
  // The start is 14 characters and the colon one more, so 16 demands at least one character
  // between them: "Notes on your :" is no heading.
  return l.size() >= 16 && l.starts_with(HEADING_START) && l.ends_with(':');
}

bool separator_line(std::string_view line) { return web_text::unicode_trimmed_end(line) == "---"; }

// The lines of a text, each without one carriage return at its end.
std::vector<std::string_view> note_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    // Without a further line feed the rest of the text is the last line. Empty text therefore
    // still yields one empty line, which lets parse call front().
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// A note line as written: one of its leading backslashes taken off when
// what follows them would otherwise read as a quote, the separator or a
// heading; trailing white space removed.
std::string_view unescaped_note_line(std::string_view line) {
  std::size_t slashes = 0;
  while (slashes < line.size() && line[slashes] == '\\') ++slashes;
  if (slashes > 0) {
    const std::string_view after = line.substr(slashes);
    // Only one backslash goes, so an escaped escape survives: \> x becomes > x, and \\--- becomes
    // \---. A line like \path keeps its backslash.
    if (after.starts_with('>') || separator_line(after) || heading_line(after)) line.remove_prefix(1);
  }
  return web_text::unicode_trimmed_end(line);
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace

std::optional<Sent> parse(std::string_view text) {
  const std::vector<std::string_view> lines = note_lines(web_text::unicode_trimmed(text));
  if (!heading_line(lines.front())) return std::nullopt;
  Sent sent;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (web_text::unicode_blank(line)) {
      ++i;
      continue;
    }
    if (separator_line(line)) {
      // The first separator ends the notes; later "---" lines belong to the message.
      const std::vector<std::string_view> rest(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
      sent.message = std::string(web_text::unicode_trimmed(join_lines(rest)));
      break;
    }
    if (heading_line(line)) {
      std::string_view head = web_text::unicode_trimmed_end(line);
      // The heading test guarantees that the last character after trimming is the colon.
      head.remove_suffix(1);
      sent.groups.push_back(Group{std::string(head), {}});
      ++i;
      continue;
    }
    if (sent.groups.empty()) return std::nullopt;
    std::vector<std::string_view> quotes;
    // Takes off the mark and at most one space, so further indentation of the quote is kept. No
    // quote lines at all is allowed.
    for (; i < lines.size() && lines[i].starts_with('>'); ++i) {
      std::string_view quote = lines[i].substr(1);
      if (quote.starts_with(' ')) quote.remove_prefix(1);
      quotes.push_back(web_text::unicode_trimmed_end(quote));
    }
    // A quote with no note after it rejects the text.
    if (i == lines.size()) return std::nullopt;
    std::vector<std::string_view> notes;
    // A note runs to the next blank line. A bare quote or separator line inside it rejects the
    // text; a written one must carry a backslash.
    for (; i < lines.size() && !web_text::unicode_blank(lines[i]); ++i) {
      if (lines[i].starts_with('>') || separator_line(lines[i])) return std::nullopt;
      notes.push_back(unescaped_note_line(lines[i]));
    }
    if (notes.empty()) return std::nullopt;  // a blank line before any note line
    // A quote made only of blank lines becomes empty, which block draws as "On the whole reply".
    std::erase_if(quotes, [](std::string_view q) { return web_text::unicode_blank(q); });
    sent.groups.back().notes.push_back(Note{join_lines(quotes), join_lines(notes)});
  }
  if (sent.groups.empty()) return std::nullopt;
  // A heading with no note under it also rejects the text.
  for (const Group& group : sent.groups) {
    if (group.notes.empty()) return std::nullopt;
  }
  return sent;
}

::markup::Markup block(const std::vector<Group>& groups) {
  return ::markup::build([&](::markup::Builder& b) {
    b.el("aside").cls("sent-notes").attr("aria-label", "Your notes on the reply").body([&] {
      for (const Group& group : groups) {
        std::string head = group.head;
        // Shown to the person who wrote the notes, so "Notes on your reply" becomes "Notes on the
        // reply"; a head without that wording stays unchanged.
        if (const std::size_t at = head.find(HEADING_START); at != std::string::npos) {
          head.replace(at, HEADING_START.size(), "Notes on the ");
        }
        b.el("section").cls("sent-notes__group").body([&] {
          b.el("p").cls("sent-notes__head").text(head);
          b.el("ul").cls("sent-notes__list").body([&] {
            for (const Note& note : group.notes) {
              b.el("li").cls("sent-notes__item").body([&] {
                if (!note.quote.empty()) {
                  b.el("p").cls("sent-notes__quote").text("\u201C" + note.quote + "\u201D");
                } else {
                  b.el("p").cls("sent-notes__quote").cls("sent-notes__quote--whole").text("On the whole reply");
                }
                b.el("p").cls("sent-notes__note").text(note.note);
              });
            }
          });
        });
      }
    });
  });
}

::markup::Markup prompt_html(std::string_view text) {
  const std::optional<Sent> sent = parse(text);
  if (!sent) return events::render::prompt_markdown_html(text);
  ::markup::Markup out = block(sent->groups);
  // The message is empty when there was no separator or nothing followed it; then the panel stands
  // alone.
  if (!sent->message.empty()) out += events::render::prompt_markdown_html(sent->message);
  return out;
}

}  // namespace tessaline_ui::pages::reply_notes
