#pragma once

// One transcript event as exactly one row of the session log: a single
// `<li>` element, or nothing.
//
//   render_event_partial_ctx(seq, event, ctx)
//     = decorate_event(mark_meta(render_event_inner_ctx(seq, event, ctx)))
//
// `render_event_inner_ctx` dispatches on the event's "type" (and for some
// types its "subtype" or its classification): small rows (errors, turn
// outcomes, system notes, hidden bookkeeping rows, picture-only tool
// results) are drawn here, the others by their own modules (prompts, tool
// results, assistant replies, harness notices, metadata, receipts, held
// prompts). A row that is not drawable (`is_drawable`) is a bookkeeping row
// and carries `data-meta="1"`. `decorate_event` then writes, at the front of
// the row's opening tag and in this order: `data-kind`, the date attributes
// `data-event-date`, `data-event-date-label` and `data-event-zone` (when the
// event has a time), `data-tool-run-meta="1"` (for events that may stand in
// a tool run) and `data-meta` (when the dispatch marked it), followed by the
// row's own attributes; a row whose seq begins a new day in the window gets
// a date rule as its first child.
//
// Every function reads the event, the window's `LogContext` and the open
// `Environment` (zone and viewer), and keeps nothing; text from the event
// is always escaped. Call them inside the page's environment scope.

#include <cstdint>
#include <string>
#include <string_view>

#include "markup/builder.hpp"
#include "markup/markup.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// The finished row (possibly empty): an event that is not a JSON object
// gives empty markup.
::markup::Markup render_event_partial_ctx(std::uint64_t seq, const json::Value& event, const LogContext& ctx);
// The same with the empty log context, for an event outside any window.
::markup::Markup render_event_partial(std::uint64_t seq, const json::Value& event);

// The bare row of the dispatch, before marking and decoration.
::markup::Markup render_event_inner_ctx(std::uint64_t seq, const json::Value& event, const LogContext& ctx);

// Whether the event's row is a visible row (true) or a bookkeeping row.
bool is_drawable(std::uint64_t seq, const json::Value& event, const LogContext& ctx);

// Adds the kind, the date attributes, the date rule and the tool-run mark to
// a row (also used on the rows of a folded tool run).
::markup::Markup decorate_event(const ::markup::Markup& row, std::uint64_t seq, const json::Value& event,
                                const LogContext& ctx);

// Attribute text for `splice_li_attrs`: ` name="value"` pieces, each value
// escaped. Names are constants of the program.
class LiAttrs {
 public:
  LiAttrs& add(::markup::Name name, std::string_view value);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Inserts the attributes right after the first "<li " of the row (followed
// by one space); a row without "<li " comes back unchanged.
::markup::Markup splice_li_attrs(const ::markup::Markup& row, const LiAttrs& attrs);

// The row's kind word: the event's "type" (else "unknown") through
// `sanitize_kind`, "unknown" when that is empty.
std::string event_kind(const json::Value& event);
// ASCII letters, digits, "-", ":" and "_" kept; every other character
// becomes one "_".
std::string sanitize_kind(std::string_view text);

}  // namespace tessaline_ui::events
