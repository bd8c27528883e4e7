// Narrowing the rail, and the top bar's counts.

#include "tessaline_ui/pages/rail/rail_narrow.hpp"

#include <algorithm>
#include <limits>

#include <unicode/uchar.h>

#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/rail/rail_needs_you.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::pages::rail {

namespace {

// Both tables are indexed by the numeric value of `Show` and must keep the enum's order.
// `parse_show` compares against these words, so changing one changes which requests are
// understood.
constexpr std::array<std::string_view, 4> SHOW_WORDS = {"needs-you", "busy", "idle", "asleep"};
constexpr std::array<std::string_view, 4> SHOW_LABELS = {"Needs you", "Busy", "Idle", "Asleep"};

// A letter or number by Unicode's Alphabetic property and number classes.
bool letter_or_number(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(code) & U_GC_N_MASK) != 0;
}

// What a search looks for: the lower-cased needle and its card code.
struct Needles {
  // None means there is no search, and every session passes.
  std::optional<std::string> text;
  std::optional<std::string> code;
};

// Trims, lower-cases, then compacts: " ABC-123 " gives the text "abc-123" and the code "abc123".
Needles needles_of(std::optional<std::string_view> search) {
  Needles out;
  if (!search) return out;
  const std::string_view trimmed = web_text::unicode_trimmed(*search);
  if (trimmed.empty()) return out;
  out.text = web_text::unicode_lowered(trimmed);
  std::string code = compact(*out.text);
  // A search of punctuation alone, such as "--", compacts to nothing. It gets no code, because an
  // empty string is found in every channel and would match every session.
  if (!code.empty()) out.code = std::move(code);
  return out;
}

bool search_matches(const Session& session, const Needles& needles) {
  if (!needles.text) return true;
  // The code is compared with the channel only, with separators dropped on both sides, so "abc
  // 123" finds the channel "ABC-123-fix".
  if (needles.code && compact(session.row.channel).find(*needles.code) != std::string::npos) return true;
  // The spaces keep the end of one field from running into the start of the next. A search that
  // itself holds a space can still match across two neighbouring fields or tags.
  std::string haystack = session.row.channel;
  haystack += ' ';
  if (session.row.project_dir) haystack += *session.row.project_dir;
  haystack += ' ';
  for (std::size_t i = 0; i < session.tags.size(); ++i) {
    if (i > 0) haystack += ' ';
    haystack += session.tags[i];
  }
  return web_text::unicode_lowered(haystack).find(*needles.text) != std::string::npos;
}

}  // namespace

std::string_view show_word(Show show) { return SHOW_WORDS[static_cast<std::size_t>(show)]; }
std::string_view show_label(Show show) { return SHOW_LABELS[static_cast<std::size_t>(show)]; }

// An unknown word gives none, the same as no filter, so it does not empty the rail. Case matters:
// " busy " is accepted, "Busy" is not.
std::optional<Show> parse_show(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view word = web_text::unicode_trimmed(*text);
  for (Show show : SHOWS) {
    if (show_word(show) == word) return show;
  }
  return std::nullopt;
}

// The filters are not the rail's groups: Busy also takes running sessions with background work,
// and Idle also takes observing ones. Needs you asks `waits()` instead of the status, so one
// session can pass it and another filter too.
bool show_keeps(Show show, const Session& session) {
  switch (show) {
    case Show::NeedsYou: return session.waits();
    case Show::Busy:
      return session.status == Status::Busy || (session.status == Status::Running && session.has_background());
    case Show::Idle:
      return session.status == Status::Starting || session.status == Status::Observing ||
             (session.status == Status::Running && !session.has_background());
    case Show::Asleep: return session.status == Status::Sleeping;
  }
  return false;
}

Narrow Narrow::make(std::optional<std::string_view> search, std::optional<std::string_view> show,
                    std::optional<std::string_view> tag) {
  Narrow out;
  // Trimming only decides whether there is a search; the untrimmed text is stored, and
  // `needles_of` trims it again when matching. The tag is not trimmed at all.
  if (search && !web_text::unicode_trimmed(*search).empty()) out.search = std::string(*search);
  out.show = parse_show(show);
  if (tag && !tag->empty()) out.tag = std::string(*tag);
  return out;
}

std::vector<Session> Narrow::apply(const std::vector<Session>& sessions) const {
  std::vector<Session> out = filter_sessions(sessions, tag, search);
  // Works on the copies that `filter_sessions` returned, so the caller's list is untouched and the
  // order is kept.
  if (show) std::erase_if(out, [&](const Session& session) { return !show_keeps(*show, session); });
  return out;
}

std::vector<Session> filter_sessions(const std::vector<Session>& sessions, std::optional<std::string_view> tag,
                                     std::optional<std::string_view> search) {
  const Needles needles = needles_of(search);
  std::vector<Session> out;
  for (const Session& session : sessions) {
    // Without a tag this test is skipped; with one, a session lacking that exact tag is dropped
    // before the costlier text search.
    if (tag && std::find(session.tags.begin(), session.tags.end(), *tag) == session.tags.end()) continue;
    if (!search_matches(session, needles)) continue;
    out.push_back(session);
  }
  return out;
}

std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // ASCII is handled without decoding. In "ABC-123" the letters are lower-cased, the digits
    // kept, and "-" meets neither test and is dropped.
    if (byte < 0x80) {
      if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z')) out.push_back(static_cast<char>(byte));
      if (byte >= 'A' && byte <= 'Z') out.push_back(static_cast<char>(byte - 'A' + 'a'));
      ++at;
      continue;
    }
    const std::size_t start = at;
    const auto c = web_text::decode_utf8(text, at);
    // Moving on by a single byte keeps the loop going and lets decoding start afresh at the next
    // byte, so malformed input costs no more than the bytes that fail.
    if (!c) {
      ++at;  // a byte that starts no character is dropped
      continue;
    }
    // `decode_utf8` has moved `at` past the character, so start to `at` is exactly its bytes. The
    // result is appended as a string because the lower-case form may be longer than one character.
    if (letter_or_number(*c)) out += web_text::unicode_lowered(text.substr(start, at - start));
  }
  return out;
}

markup::Markup nothing_matches(const std::vector<Session>& sessions, std::optional<std::string_view> tag) {
  // The tag notice depends on at least one session having the source "machine"; otherwise, or
  // without a tag, the general sentence is used.
  const bool kept = std::any_of(
      sessions.begin(), sessions.end(), [](const Session& session) { return session.row.source == "machine"; });
  if (tag && !sessions.empty() && kept) {
    std::string out = R"(<p class="rail__empty">This list can’t show sessions by tag right now. <a href=")";
    markup::append_escaped(out, base::href("tags"));
    out += R"(">Tags</a> lists them.</p>)";
    return markup::Markup::assume_safe(std::move(out));
  }
  return markup::Markup(markup::Literal(R"(<p class="rail__empty">No sessions match.</p>)"));
}

layout::TopbarStats stats_with(const Facts& facts, markup::Markup needs_you) {
  layout::TopbarStats stats;
  for (const Session* session : waiting(facts.sessions)) stats.needs.push_back(session->row);
  stats.needs_block = std::move(needs_you);
  const std::uint64_t listed = facts.sessions.size();
  const std::uint64_t left_out = facts.window ? facts.window->sessions : 0;
  // The sum is capped at the maximum by testing the room left first, as the unsigned addition
  // would wrap.
  stats.total = left_out > std::numeric_limits<std::uint64_t>::max() - listed
                    ? std::numeric_limits<std::uint64_t>::max()
                    : listed + left_out;
  // These two counts cover listed sessions only and leave out observing, asleep and closed ones,
  // so they need not add up to the total. A running session with background work counts as idle
  // here, though the Busy filter keeps it.
  for (const Session& session : facts.sessions) {
    if (session.status == Status::Busy) ++stats.busy;
    if (session.status == Status::Starting || session.status == Status::Running) ++stats.idle;
  }
  return stats;
}

}  // namespace tessaline_ui::pages::rail
