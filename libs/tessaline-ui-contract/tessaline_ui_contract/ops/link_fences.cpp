/*
 * Splits a prompt text at its page blocks and reads the page each block names. `next_open` finds
 * an opening line, and its callers search for the closing sequence built from that same token, so
 * a closing line with another token does not end the block. `page_fences` repeats this on the
 * remaining text, `seen_from` takes the first page from its result, and `after_page_fence` removes
 * a single leading block. Text parts and tokens are views, so the text passed in must outlive
 * them.
 */
#include "tessaline_ui_contract/ops/link_fences.hpp"

#include <cstdint>

#include "web_text/hex.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui_contract::ops::link {

namespace {

constexpr std::string_view OPEN = "<<<PAGE ";
constexpr std::size_t TOKEN_LENGTH = 32;
// "\n" + "PAGE " + token + ">>>"
constexpr std::size_t CLOSING_LENGTH = 1 + 5 + TOKEN_LENGTH + 3;

bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!web_text::is_hex_digit(c)) return false;
  }
  return true;
}

std::string closing_of(std::string_view token) {
  std::string closing;
  closing.reserve(CLOSING_LENGTH);
  closing.append("\nPAGE ");
  closing.append(token);
  closing.append(">>>");
  return closing;
}

// The line of `body` that starts at `from`, and where the next one starts
// (npos when this is the last line).
std::string_view line_at(std::string_view body, std::size_t from, std::size_t& next) {
  const std::size_t end = body.find('\n', from);
  next = end == std::string_view::npos ? std::string_view::npos : end + 1;
  return body.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// Reads a block's body from its first three lines.
SeenFrom read_body(std::string_view body) {
  std::size_t next = 0;
  const std::string_view heading = line_at(body, 0, next);
  // A body of one line has no app line and counts as unknown, whatever its heading says.
  if (heading.starts_with("page unknown:") || next == std::string_view::npos) return {SeenFrom::Unknown{}};
  // `next` is both the start and the output here. This works because `from` is taken by value, so
  // the old position is kept while `next` is overwritten.
  const std::string_view app_line = line_at(body, next, next);
  if (!app_line.starts_with("app: ")) return {SeenFrom::Unknown{}};
  // 5 is the length of "app: ". The body "x\napp: notes\ntitle: Plan" gives the app "notes" and
  // the title "Plan"; a third line without "title: " leaves the title absent.
  SeenFrom::Known known{std::string(app_line.substr(5)), std::nullopt};
  if (next != std::string_view::npos) {
    const std::string_view title_line = line_at(body, next, next);
    if (title_line.starts_with("title: ")) known.title = std::string(title_line.substr(7));
  }
  return {std::move(known)};
}

}  // namespace

std::optional<PageOpen> next_open(std::string_view text) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(OPEN, from);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t token_at = at + OPEN.size();
    const bool line_start = at == 0 || text[at - 1] == '\n';
    // The strict comparison guarantees a byte after the token, which the line feed test below
    // reads.
    if (line_start && text.size() > token_at + TOKEN_LENGTH) {
      const std::string_view token = text.substr(token_at, TOKEN_LENGTH);
      if (all_hex(token) && text[token_at + TOKEN_LENGTH] == '\n') return PageOpen{at, token};
    }
    from = at + 1;
  }
}

std::vector<PromptPart> page_fences(std::string_view text) {
  std::vector<PromptPart> parts;
  std::string_view rest = text;
  for (;;) {
    const std::optional<PageOpen> open = next_open(rest);
    if (!open) break;
    // Skips the opening line with its line feed: 8 + 32 + 1 = 41 bytes past the offset. The search
    // starts there, so `close - body_at` cannot wrap below zero.
    const std::size_t body_at = open->offset + OPEN.size() + TOKEN_LENGTH + 1;
    const std::size_t close = rest.find(closing_of(open->token), body_at);
    if (close == std::string_view::npos) break;
    std::string_view before = rest.substr(0, open->offset);
    while (!before.empty() && before.back() == '\n') before.remove_suffix(1);
    // A block at the start of the text, or one right after another block, adds no empty text part.
    if (!before.empty()) parts.push_back({PromptPart::Text{before}});
    parts.push_back({PromptPart::Page{read_body(rest.substr(body_at, close - body_at))}});
    // `close` stands on the line feed before "PAGE ", so 1 + 5 + 32 + 3 = 41 bytes lead just past
    // ">>>".
    std::size_t after = close + CLOSING_LENGTH;
    while (after < rest.size() && rest[after] == '\n') ++after;
    rest = rest.substr(after);
  }
  // The remainder is kept as it stands, including its trailing line feeds.
  if (!rest.empty()) parts.push_back({PromptPart::Text{rest}});
  return parts;
}

std::optional<SeenFrom> seen_from(std::string_view text) {
  for (PromptPart& part : page_fences(text)) {
    // The page owns its strings, so it can be moved out and outlive the list of parts.
    if (auto* page = std::get_if<PromptPart::Page>(&part.part)) return std::move(page->seen);
  }
  return std::nullopt;
}

std::string_view after_page_fence(std::string_view text) {
  const std::string_view rest = web_text::unicode_trimmed_start(text);
  const std::optional<PageOpen> open = next_open(rest);
  // Without a block to remove, `text` is returned rather than `rest`, so its leading white space
  // survives.
  if (!open || open->offset != 0) return text;
  const std::size_t close = rest.find(closing_of(open->token));
  if (close == std::string_view::npos) return text;
  std::size_t after = close + CLOSING_LENGTH;
  while (after < rest.size() && (rest[after] == '\n' || rest[after] == '\r')) ++after;
  return rest.substr(after);
}

}  // namespace tessaline_ui_contract::ops::link
