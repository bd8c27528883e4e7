#pragma once

// Long stretches of tool traffic drawn compactly (`render_tool_run`). The log
// window hands over each run of consecutive tool events (assistant events
// that only call tools, user events that only carry tool results) and the
// bookkeeping events between them. A run of at most 8 tool blocks is drawn
// as ordinary rows. A longer one is drawn one tool block per row, and
// successful calls after the first three paired ones are folded, with their
// results, into closed disclosure rows headed by the count of what they hold
// (`FoldSpan`). The first calls, every failed or denied call, every call
// still waiting for its result and every stretch of a single call stay
// visible where they happened, so the run still reads in its own order.
//
// The markup is a contract with the page script, which folds rows that
// arrive live by the same rules: `data-tool-call`, `data-tool-result`,
// `data-tool-run-meta`, and the classes `event--tool_use`,
// `event--tool_result`, `event__tool-failed`, `event-tool-fold` and
// `event__tool-run`.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

#include "markup/markup.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// Tool blocks a run may hold and still be drawn as ordinary rows.
inline constexpr std::size_t PLAIN_RUN_BLOCKS = 8;
// Paired calls at the head of a run that are never folded.
inline constexpr std::size_t VISIBLE_FIRST_CALLS = 3;

// One event of a run, with its seq. The event outlives the drawing.
struct RunEvent {
  std::uint64_t seq = 0;
  const json::Value* event = nullptr;
};

// The receipt rows of a window by the seq of the event they follow.
using ReceiptRows = std::map<std::uint64_t, ::markup::Markup>;

// A stretch of rows being folded.
struct FoldSpan {
  // The rows inside the fold, in order.
  ::markup::Markup rows;
  // Markup after the count in the summary line: the receipts and permission
  // labels of the folded rows.
  ::markup::Markup summary;
  // Folded rows of assistant events (tool calls).
  std::uint64_t calls = 0;
  // Other folded rows (tool results).
  std::uint64_t results = 0;

  // The fold row: `<li class="event-tool-fold"><details class="event__tool-run">`
  // with the summary "N more tool calls" (or "tool results" when it holds no
  // call) and the rows in an `ol`; closed.
  ::markup::Markup close() &&;
};

// The markup of the whole run: rows and fold rows one after another.
// `receipts` may be null.
::markup::Markup render_tool_run(std::span<const RunEvent> run, const LogContext& ctx, const ReceiptRows* receipts);

// A pure tool event: an "assistant" event whose content is a non-empty list
// of "tool_use" blocks only, or a "user" event whose content is a non-empty
// list of "tool_result" blocks only.
bool is_pure_tool_event(const json::Value& event);

}  // namespace tessaline_ui::events
