/*
 * Reads the marks that the system puts around a person's words in a prompt: the page it was sent
 * from, the arrival headers of joined messages and the spoken-turn instruction. page_fence hands
 * over to the shared link reader, seen prefers the event's own field to it, joined cuts a prompt
 * into messages with their times, and spoken removes or parses the voice instruction in each.
 * Parsers match exact wording and return none on a mismatch, so callers keep the text as ordinary
 * words. Message bodies and talk marks are views into the given text, which must outlive them.
 */
#include "tessaline_ui/events/prompt_marks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <variant>

#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/utf8.hpp"
#include "web_text/hex.hpp"
#include "json/value.hpp"
#include "tessaline_ui_contract/ops/link_fences.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/integer.hpp"

namespace tessaline_ui::events {

namespace {

constexpr std::string_view DOT = " \u00B7 ";  // space, middle dot, space: 4 bytes
static_assert(DOT.size() == 4);

// The arrival time after the last " · " of `part`, which must exist and not
// stand at its start.
std::optional<std::chrono::sys_seconds> time_after_dot(std::string_view part) {
  // The last dot is taken because the sender's name before it may contain one too. A dot at
  // position 0 means there is no name, and the line is refused.
  const std::size_t at = part.rfind(DOT);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return joined::utc(part.substr(at + DOT.size()));
}

}  // namespace

// ---------------------------------------------------------------------------

namespace page_fence {

// The page blocks are read by the message records' own reader, so a prompt
// here is cut and named exactly as the rest of the system reads it.
std::string_view after_page_fence(std::string_view text) {
  return tessaline_ui_contract::ops::link::after_page_fence(text);
}

std::optional<SeenFrom> seen_from(std::string_view text) {
  auto found = tessaline_ui_contract::ops::link::seen_from(text);
  if (!found) return std::nullopt;
  // Moving out of the found page is fine because it is a local value that ends here.
  if (auto* known = std::get_if<tessaline_ui_contract::ops::link::SeenFrom::Known>(&found->page)) {
    return SeenFrom::page(std::move(known->app), std::move(known->title));
  }
  return SeenFrom::unknown_page();
}

}  // namespace page_fence

// ---------------------------------------------------------------------------

namespace seen {

std::optional<SeenFrom> seen_from(const json::Value& event, std::string_view prompt) {
  // The event's own member decides first. A value that is neither "unknown" nor an object is
  // ignored and the prompt's fence is read instead.
  if (const auto* member = event.as_object() != nullptr ? event.find("seen_from") : nullptr) {
    if (const std::string* text = member->as_string(); text != nullptr && *text == "unknown") {
      return SeenFrom::unknown_page();
    }
    if (member->as_object() != nullptr) {
      const auto* app = member->find("app");
      const std::string_view app_text = app != nullptr && app->as_string() != nullptr
                                            ? web_text::unicode_trimmed(*app->as_string())
                                            : std::string_view{};
      // An object without an app name still says that a page was looked for, so the answer is an
      // unknown page and the prompt is not consulted.
      if (app_text.empty()) return SeenFrom::unknown_page();
      std::optional<std::string> title;
      if (const auto* t = member->find("title"); t != nullptr && t->as_string() != nullptr) {
        if (const std::string_view trimmed = web_text::unicode_trimmed(*t->as_string()); !trimmed.empty())
          title = std::string(trimmed);
      }
      return SeenFrom::page(std::string(app_text), std::move(title));
    }
  }
  return page_fence::seen_from(prompt);
}

// App "Notes" with title "Plan" gives "seen from Notes: Plan"; without a title, "seen from Notes".
std::string seen_words(const SeenFrom& page) {
  if (page.unknown) return "page unknown";
  if (page.title) return fmt::format("seen from {}: {}", page.app, *page.title);
  return fmt::format("seen from {}", page.app);
}

::markup::Markup seen_line(const std::optional<SeenFrom>& page) {
  // No page information draws nothing, which differs from a page known to be unknown.
  if (!page) return {};
  if (page->unknown) {
    return ::markup::Literal(
        "<p class=\"seen-from seen-from--unknown\" title=\"Tessaline could not tell which page you were on, so this "
        "message was sent without one\">page unknown</p>");
  }
  // The string is assembled by hand, so the app and title, which can hold markup characters, each
  // pass through append_escaped before the result is declared to be markup.
  std::string out = R"(<p class="seen-from" title=")";
  ::markup::append_escaped(out, seen_words(*page));
  out.append(R"(">seen from <span class="seen-from__app">)");
  ::markup::append_escaped(out, page->app);
  out.append("</span>");
  if (page->title) {
    out.append(R"(: <span class="seen-from__title">)");
    ::markup::append_escaped(out, *page->title);
    out.append("</span>");
  }
  out.append("</p>");
  return ::markup::Markup::assume_safe(std::move(out));
}

}  // namespace seen

// ---------------------------------------------------------------------------

namespace joined {

std::optional<std::chrono::sys_seconds> utc(std::string_view s) {
  auto num = [&](std::size_t at, std::size_t n) { return web_text::unsigned_decimal<int>(s.substr(at, n)); };
  // The size test comes first because the indexing after it, and the substr calls in num, rely on
  // 19 bytes.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  // Accepts years from 1000 on, and seconds up to 59, so a leap second is refused.
  if (!y || !mo || !d || !h || !mi || !se || *y < 1000 || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // Catches dates whose parts look fine but don't exist, such as 2023-02-30.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*se);
}

::markup::Markup note(const std::optional<std::chrono::sys_seconds>& at) {
  if (!at) return {};
  // A time the display conversion cannot hold (in nanoseconds) gets no note.
  const std::chrono::year year = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*at)}.year();
  if (year < std::chrono::year(FIRST_YEAR) || year > std::chrono::year(LAST_YEAR)) return {};
  // Stored times are UTC; the reader sees local time, hours and minutes in the line and the full
  // date in its tooltip.
  const OffsetDateTime local = local_datetime(std::chrono::sys_time<std::chrono::nanoseconds>(*at));
  return ::markup::Markup::assume_safe(
      fmt::format("<p class=\"joined-note\" title=\"{}\">Sent at {} while a turn was running</p>",
                  local.format("%Y-%m-%d %H:%M:%S"),
                  local.format("%H:%M")));
}

namespace {

constexpr std::string_view ARRIVED = "[This message arrived while you were working \u00B7 from ";
static_assert(ARRIVED.size() == 53);

std::optional<std::chrono::sys_seconds> header_line(std::string_view line, bool ends_in_newline) {
  // 58 is the 53 bytes of ARRIVED plus the 5 of " UTC]", so the length computed below cannot go
  // under zero. The line feed is required, so a matching last line without one counts as body
  // text.
  if (!ends_in_newline || line.size() < 58 || !line.starts_with(ARRIVED) || !line.ends_with(" UTC]")) {
    return std::nullopt;
  }
  return time_after_dot(line.substr(ARRIVED.size(), line.size() - ARRIVED.size() - 5));
}

// Walks the text line by line; each header closes the message before it and opens the next. The
// first line must be a header, otherwise there is no split.
std::optional<std::vector<Message>> arrival_lines(std::string_view t) {
  std::vector<Message> messages;
  std::size_t body_start = 0;
  std::chrono::sys_seconds at{};
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t eol = t.find('\n', pos);
    const bool has_newline = eol != std::string_view::npos;
    const std::size_t line_end = has_newline ? eol : t.size();
    if (const auto time = header_line(t.substr(pos, line_end - pos), has_newline)) {
      if (pos > 0) {
        // pos - 1 drops the line feed before the header. When two headers follow each other, say
        // the first ending with its line feed at byte 90, body_start and pos are both 91; max then
        // picks 91 and the body is empty instead of having a wrapped length.
        const std::size_t body_end = std::max(body_start, pos - 1);
        messages.push_back({t.substr(body_start, body_end - body_start), at});
      }
      at = *time;
      body_start = line_end + 1;
    } else if (pos == 0) {
      return std::nullopt;
    }
    if (!has_newline) break;
    pos = eol + 1;
  }
  body_start = std::min(body_start, t.size());
  // The last message runs to the end of the text and keeps a trailing line feed, unlike the last
  // one of the numbered form.
  messages.push_back({t.substr(body_start), at});
  return messages;
}

constexpr std::string_view NUMBERED =
    " messages arrived while you were working. They are joined here in the order they arrived; read and answer "
    "each one. Each starts with a line ending in [";
constexpr std::string_view NUMBERED_END = "]; a line without that marker is part of a message, not a new one.\n";
static_assert(NUMBERED.size() == 151 && NUMBERED_END.size() == 67);

// Reads the form with a count and an eight-digit marker. The announced count must be met in full:
// one missing or malformed header rejects the whole split.
std::optional<std::vector<Message>> numbered(std::string_view t) {
  const std::size_t digits = web_text::leading_decimal_digits(t);
  std::uint64_t n = 0;
  // Refuses a leading zero, a count too large for 64 bits and a count below 2. The digits test
  // stands first so that t[0] is not read from an empty text.
  if (digits == 0 || t[0] == '0' || std::from_chars(t.data(), t.data() + digits, n).ec != std::errc{} || n < 2) {
    return std::nullopt;
  }
  std::string_view r = t.substr(digits);
  if (!r.starts_with(NUMBERED) || r.size() < NUMBERED.size() + 8 + NUMBERED_END.size()) return std::nullopt;
  const std::string_view marker = r.substr(NUMBERED.size(), 8);
  if (!spoken::is_turn_id(marker) || r.substr(NUMBERED.size() + 8, NUMBERED_END.size()) != NUMBERED_END) {
    return std::nullopt;
  }
  r.remove_prefix(NUMBERED.size() + 8 + NUMBERED_END.size());
  // Headers must end with the marker announced in the opening line, so a body line that only looks
  // like a header does not start a message.
  const std::string line_tail = fmt::format(" [{}] ---", marker);

  std::vector<Message> messages;
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string opening = fmt::format("\n--- Message {} of {} \u00B7 from ", k, n);
    // At the top of each round the rest starts with one line feed and then the header of message
    // k.
    if (!r.starts_with(opening)) return std::nullopt;
    const std::size_t eol = r.find('\n', opening.size());
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = r.substr(opening.size(), eol - opening.size());
    if (!line.ends_with(line_tail)) return std::nullopt;
    line.remove_suffix(line_tail.size());
    if (!line.ends_with(" UTC")) return std::nullopt;
    line.remove_suffix(4);
    const auto at = time_after_dot(line);
    if (!at) return std::nullopt;
    const std::size_t body_start = eol + 1;
    if (k == n) {
      std::string_view body = r.substr(body_start);
      if (body.ends_with('\n')) body.remove_suffix(1);
      messages.push_back({body, *at});
      break;
    }
    // The next header must follow a blank line and carry the next number.
    const std::string next = fmt::format("\n\n--- Message {} of {} \u00B7 from ", k + 1, n);
    std::size_t found = std::string_view::npos;
    for (std::size_t from = body_start;;) {
      const std::size_t o = r.find(next, from);
      if (o == std::string_view::npos) break;
      const std::size_t line_start = o + 2;
      const std::size_t line_end = std::min(r.find('\n', line_start), r.size());
      // The wording alone is not enough. A candidate without the marker at its line's end is part
      // of the body, and the search resumes one byte later.
      if (r.substr(line_start, line_end - line_start).ends_with(line_tail)) {
        found = o;
        break;
      }
      from = o + 1;
    }
    if (found == std::string_view::npos) return std::nullopt;
    messages.push_back({r.substr(body_start, found - body_start), *at});
    // Removes the first of the two line feeds and keeps the second, which the next opening
    // expects. The bodies already stored stay valid, as only the view moves.
    r.remove_prefix(found + 1);
  }
  return messages;
}

}  // namespace

std::optional<std::vector<Message>> split(std::string_view text) {
  // White space before the first header is ignored. A result holds at least one message, so
  // callers may use front() without a check.
  const std::string_view t = web_text::unicode_trimmed_start(text);
  if (t.starts_with(ARRIVED)) return arrival_lines(t);
  return numbered(t);
}

}  // namespace joined

// ---------------------------------------------------------------------------

namespace spoken {

namespace {
// LIVE without its first and last byte, 233 - 2 = 231, the length parse_marked compares after the
// opening parenthesis.
const std::string_view SENTENCE = LIVE.substr(1, LIVE.size() - 2);
constexpr std::string_view REPLACING_OPEN = " This completes and replaces my last message (Talk turn ";
constexpr std::string_view REPLACING_CLOSE = "), which was cut off.";
// These sizes tie the literals to the numeric offsets in parse_marked; changing a wording fails
// the build until the offsets are adjusted.
static_assert(LIVE.size() == 233 && LIVE_REPLACING.size() == 297 && SPOKEN_TURN.size() == 229);
static_assert(REPLACING_OPEN.size() == 56 && REPLACING_OPEN.size() + 8 + REPLACING_CLOSE.size() == 85);
}  // namespace

bool is_turn_id(std::string_view eight) {
  return eight.size() == 8 && std::ranges::all_of(eight, web_text::is_lower_hex_digit);
}

// Expects the sentence, an optional voices list, an optional note about the replaced turn, then
// the turn id and ".)", in that order. The text after the mark is returned untrimmed.
std::optional<TalkMark> parse_marked(std::string_view t) {
  if (t.size() <= 231 || t[0] != '(' || t.substr(1, 231) != SENTENCE || t.size() - 232 <= 8) return std::nullopt;
  std::string_view after = t.substr(232);
  if (after.starts_with(" Voices: ")) {
    // 9 is the length of " Voices: " and 8 that of "[voice: ". The list is skipped up to the first
    // "]." after its first voice.
    const std::size_t open = after.find("[voice: ", 9);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = after.find("].", open + 8);
    if (close == std::string_view::npos) return std::nullopt;
    after.remove_prefix(close + 2);
  }
  std::optional<std::string_view> replaces;
  if (after.size() >= 56 && after.starts_with(REPLACING_OPEN)) {
    // The note takes 56 bytes of opening, 8 of turn id and 21 of closing, 85 together. Once the
    // opening matches, a broken rest rejects the mark instead of being taken for the person's
    // words.
    if (after.size() < 85 || !is_turn_id(after.substr(56, 8)) || after.substr(64, 21) != REPLACING_CLOSE) {
      return std::nullopt;
    }
    replaces = after.substr(56, 8);
    after.remove_prefix(85);
  }
  // " Talk turn " is 11 bytes, so the id stands at 11 to 18 and ".)" at 19 and 20, and the
  // person's words begin at 21.
  if (after.size() < 21 || !after.starts_with(" Talk turn ") || !is_turn_id(after.substr(11, 8)) ||
      after.substr(19, 2) != ".)") {
    return std::nullopt;
  }
  return TalkMark{after.substr(11, 8), replaces, after.substr(21)};
}

std::string_view person_words(std::string_view text) {
  const std::string_view a = page_fence::after_page_fence(text);
  const std::string_view b = web_text::unicode_trimmed_start(a);
  for (const std::string_view instruction : {LIVE, LIVE_REPLACING, SPOKEN_TURN}) {
    if (b.starts_with(instruction)) return web_text::unicode_trimmed(b.substr(instruction.size()));
  }
  if (const auto mark = parse_marked(b)) return web_text::unicode_trimmed(mark->rest);
  // Without an instruction the text keeps its surrounding white space; only the page fence is
  // gone.
  return a;
}

std::string strip_voice_instruction(std::string_view text) {
  const auto messages = joined::split(text);
  if (!messages) return std::string(person_words(text));
  // A single message is returned as person_words gives it, while several are trimmed and joined by
  // blank lines, with wordless ones left out.
  if (messages->size() == 1) return std::string(person_words(messages->front().body));
  std::string out;
  for (const auto& message : *messages) {
    const std::string_view words = web_text::unicode_trimmed(person_words(message.body));
    if (words.empty()) continue;
    if (!out.empty()) out.append("\n\n");
    out.append(words);
  }
  return out;
}

std::optional<TalkMark> talk_mark(std::string_view text) {
  const auto messages = joined::split(text);
  // For a joined prompt the first message alone decides. The view points into the caller's text,
  // not into the list, so the mark outlives this function.
  const std::string_view base = messages ? messages->front().body : text;
  return parse_marked(web_text::unicode_trimmed_start(page_fence::after_page_fence(base)));
}

}  // namespace spoken

}  // namespace tessaline_ui::events
