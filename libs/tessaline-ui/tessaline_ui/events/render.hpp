#pragma once

// Agent and person Markdown as safe HTML, and the two plain-text writers of
// the event rows.
//
// Two Markdown profiles share one pipeline: the text is parsed (CommonMark
// with tables, strikethrough and task lists), the parsed tree is rewritten
// (soft breaks shown as line breaks, bare web addresses made into links,
// and in prompts raw HTML turned into text), rendered to HTML and cleaned
// by `sanitize::markup::markdown_keeping`. Replies keep raw HTML for the
// cleaner and the code classes of diagrams and reply widgets; prompts show
// raw HTML as text and keep only the diagram class.
//
// Texts longer than `MARKDOWN_CAP_BYTES` are not parsed as Markdown: they
// are shown whole as escaped text with line breaks, so an oversized or
// pathological text costs linear time and loses nothing. So are texts whose
// Markdown nests deeper than `MARKDOWN_DEPTH_LIMIT` levels (quotes in
// quotes, lists in lists).
//
// Every function is pure and may be called from any thread.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "markup/markup.hpp"

namespace tessaline_ui::events::render {

inline constexpr std::size_t MARKDOWN_CAP_BYTES = 256 * 1024;
inline constexpr std::size_t MARKDOWN_DEPTH_LIMIT = 100;

// The code classes a reply keeps: the diagram fence and the reply widgets.
inline constexpr std::array<std::string_view, 22> REPLY_CODE_CLASSES = {
    "language-mermaid",         "language-widget:chart",    "language-widget:table",     "language-widget:form",
    "language-widget:buttons",  "language-widget:timeline", "language-widget:compare",   "language-widget:diff",
    "language-widget:map",      "language-widget:mermaid",  "language-widget:checklist", "language-widget:tiles",
    "language-widget:schedule", "language-widget:meeting",  "language-widget:image",     "language-widget:doc",
    "language-widget:vyr",      "language-widget:deploy",   "language-widget:card",      "language-widget:todo",
    "language-widget:decision", "language-widget:audio",
};
// The code classes a prompt keeps.
inline constexpr std::array<std::string_view, 1> PROMPT_CODE_CLASSES = {"language-mermaid"};

// Reply Markdown as safe HTML: `render_markdown` then `markdown_keeping`
// with `REPLY_CODE_CLASSES`.
::markup::Markup markdown_html(std::string_view text);
// Reply Markdown rendered with the reply profile, NOT yet sanitized: the
// caller must pass it through `sanitize::markup::markdown_keeping`.
std::string render_markdown(std::string_view text);
// Prompt Markdown as safe HTML (raw HTML shown as text, only
// "language-mermaid" kept).
::markup::Markup prompt_markdown_html(std::string_view text);

// A byte range [start, end) of a text.
struct UrlRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const UrlRange&, const UrlRange&) = default;
};

// The bare web addresses ("http://" or "https://", scheme in any ASCII
// case) of a text, in order and not overlapping, with trailing punctuation
// and unbalanced closing brackets left out.
std::vector<UrlRange> find_urls(std::string_view text);

namespace linkify_events {

// A piece of inline content built from gathered text: plain text, or an
// address to be shown as a link to itself.
struct TextPiece {
  std::string text;
  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};
struct LinkPiece {
  std::string address;
  friend bool operator==(const LinkPiece&, const LinkPiece&) = default;
};
using Piece = std::variant<TextPiece, LinkPiece>;

// Splits the gathered text at its addresses and appends the pieces to
// `out`; `pending` is emptied. Nothing is appended for an empty text.
void flush(std::string& pending, std::vector<Piece>& out);

}  // namespace linkify_events

// Plain text escaped as by `pre_text_with_breaks`, each address made into
// `<a href="…" target="_blank" rel="noopener noreferrer">…</a>`.
::markup::Markup linkify_plain(std::string_view text);

// Plain text for an element that shows line breaks: "&", "<", ">", the
// double quote and the apostrophe escaped, each line feed written "<br>",
// each carriage return dropped.
::markup::Markup pre_text_with_breaks(std::string_view text);

}  // namespace tessaline_ui::events::render
