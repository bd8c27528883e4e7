#pragma once

// A stretch of a session's transcript drawn as the log: one ordered list,
// one row per chat-relevant event, with consecutive tool traffic (pure tool
// events and the bookkeeping events between them) handed as one run to the
// tool-run renderer. Also the marking of rows sent live.
//
//   <ol id="event-log" class="event-log" data-channel="…">lead rows tail</ol>
//
// Receipt rows are given by the position of the event they follow in the
// slice. The window's first dated row always carries a date rule.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// Receipt rows by the position in the slice of the event they follow.
using WindowReceipts = std::map<std::size_t, ::markup::Markup>;

// The log list of `events`, the first of which has seq `base`, drawn with
// the given context.
::markup::Markup render_log_window(std::string_view channel, std::span<const json::Value> events, std::uint64_t base,
                                   const ::markup::Markup& lead, const ::markup::Markup& tail,
                                   const WindowReceipts& receipts, const LogContext& ctx);

// The same with the context folded from exactly these events.
::markup::Markup render_event_log_with_receipts(std::string_view channel, std::span<const json::Value> events,
                                                std::uint64_t base, const ::markup::Markup& lead,
                                                const ::markup::Markup& tail, const WindowReceipts& receipts);

// Events [start, end) of the whole list, with the context folded from the
// whole list (so calls, turns and receipts before the window still pair
// with what is in it). Positions past the list are clamped to it (end to
// the list's size, start to end).
::markup::Markup render_event_window_with_receipts(std::string_view channel, std::span<const json::Value> events,
                                                   std::size_t start, std::size_t end, const ::markup::Markup& lead,
                                                   const ::markup::Markup& tail, const WindowReceipts& receipts);

// The row marked as sent live: its first `<li ` loses its `data-seq`
// attribute and gains `data-live="1"`.
::markup::Markup mark_live(const ::markup::Markup& row);

}  // namespace tessaline_ui::events
