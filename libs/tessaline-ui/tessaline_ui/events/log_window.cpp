/*
 * Draws a stretch of transcript events as one ordered list. render_log_window first picks the
 * chat-relevant events and adjusts its own copy of the context to the window, then walks them,
 * drawing some alone and collecting the others into runs for the tool-run renderer. The two
 * functions after it differ in which events the context is folded from. Throughout, an event's seq
 * is the base plus its position in the slice, and context, receipts and rows are matched by that
 * number. mark_live works separately, on the text of a finished row.
 */
#include "tessaline_ui/events/log_window.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/tool_runs.hpp"

namespace tessaline_ui::events {

namespace log_window_detail {

using json::Value;

// Whether a chat-relevant event ends a tool run and is drawn alone.
bool breaks_run(const Value& event) {
  // Tested before the type, so a meta event of type "user" stays inside the run around it.
  if (is_meta_event(event)) return false;
  const std::string* type = fields::string_at(event, "type");
  if (type == nullptr) return false;
  static constexpr std::string_view breaking[] = {
      "user", "assistant", "error", "result", "user_prompt", "turn_complete"};
  for (const std::string_view word : breaking) {
    // A listed type still does not break the run when the event carries nothing but tool traffic.
    if (*type == word) return !is_pure_tool_event(event);
  }
  return false;
}

}  // namespace log_window_detail

::markup::Markup render_log_window(std::string_view channel, std::span<const json::Value> events, std::uint64_t base,
                                   const ::markup::Markup& lead, const ::markup::Markup& tail,
                                   const WindowReceipts& receipts, const LogContext& ctx) {
  using ::markup::Markup;
  // A copy, because the date rule and the merged receipts are adjusted to this window below.
  LogContext rows_ctx = ctx;
  std::vector<RunEvent> items;
  items.reserve(events.size());
  bool dated = false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json::Value& event = events[i];
    const bool relevant = is_chat_relevant(event);
    // Relevant events without a readable time are passed over until the first dated one is found.
    // With base 40, a hit at position 2 adds seq 42.
    if (!dated && relevant && !is_meta_event(event) && event_datetime(event)) {
      rows_ctx.date_starts.insert(base + i);
      dated = true;
    }
    // The seq counts skipped events as well. The item points into the caller's events, which must
    // stay in place until the list is drawn.
    if (relevant) items.push_back(RunEvent{base + i, &event});
  }
  ReceiptRows by_seq;
  // From here receipts are found by seq: position 3 with base 40 becomes 43.
  for (const auto& [position, row] : receipts) by_seq.emplace(base + position, row);

  // Only receipts merged into a result inside the window hide their row.
  std::unordered_set<std::uint64_t> item_seqs;
  item_seqs.reserve(items.size());
  for (const RunEvent& item : items) item_seqs.insert(item.seq);
  // The key is the receipt's seq and the value addresses its result. If the result lies outside
  // the window, keeping the entry would hide the receipt's own row with no result here to show it.
  std::erase_if(rows_ctx.merged_receipts, [&](const auto& entry) {
    return !item_seqs.contains(entry.first) || !item_seqs.contains(entry.second.seq);
  });

  // The channel is plain text put into an attribute, so it needs escaping; lead and tail are
  // markup already.
  std::string out = "<ol id=\"event-log\" class=\"event-log\" data-channel=\"";
  ::markup::append_escaped(out, channel);
  out += "\">";
  out += lead.view();
  std::size_t run_start = 0;
  // Draws the items from run_start up to but not including end; an empty run writes nothing.
  const auto flush_run = [&](std::size_t end) {
    if (end > run_start) {
      out += render_tool_run(std::span(items).subspan(run_start, end - run_start), rows_ctx, &by_seq).view();
    }
  };
  for (std::size_t k = 0; k < items.size(); ++k) {
    const RunEvent& item = items[k];
    if (!log_window_detail::breaks_run(*item.event)) continue;
    // The pending run must be written before the event that ends it. For items tool, tool, prompt,
    // tool, the prompt at 2 flushes 0 and 1, run_start becomes 3, and the flush after the loop
    // draws the last one.
    flush_run(k);
    run_start = k + 1;
    out += render_event_partial_ctx(item.seq, *item.event, rows_ctx).view();
    if (const auto after = by_seq.find(item.seq); after != by_seq.end()) out += after->second.view();
  }
  flush_run(items.size());
  out += tail.view();
  out += "</ol>";
  return Markup::assume_safe(std::move(out));
}

::markup::Markup render_event_log_with_receipts(std::string_view channel, std::span<const json::Value> events,
                                                std::uint64_t base, const ::markup::Markup& lead,
                                                const ::markup::Markup& tail, const WindowReceipts& receipts) {
  return render_log_window(channel, events, base, lead, tail, receipts, build_log_context(events, base));
}

::markup::Markup render_event_window_with_receipts(std::string_view channel, std::span<const json::Value> events,
                                                   std::size_t start, std::size_t end, const ::markup::Markup& lead,
                                                   const ::markup::Markup& tail, const WindowReceipts& receipts) {
  // Positions outside the list are a caller's mistake; the window is
  // clamped to the list rather than taking the whole program down.
  end = std::min(end, events.size());
  // Must follow the clamping of end: for a list of 10, the range 12 to 15 becomes 10 to 10, an
  // empty window.
  start = std::min(start, end);
  // Folding from 0 makes seqs equal to list positions, which is why start serves as the base
  // below. Receipt positions still count from the window's start.
  const LogContext ctx = build_log_context(events, 0);
  return render_log_window(channel, events.subspan(start, end - start), start, lead, tail, receipts, ctx);
}

::markup::Markup mark_live(const ::markup::Markup& row) {
  const std::string_view text = row.view();
  // The space in the pattern keeps other tags that begin with the same letters from matching; a
  // row without a match is returned unchanged.
  const std::size_t open = text.find("<li ");
  if (open == std::string_view::npos) return row;
  const std::size_t close = text.find('>', open);
  if (close == std::string_view::npos) return row;
  std::string tag(text.substr(open, close - open));
  // The leading space belongs to the match, so it is erased along with the attribute: class="a"
  // data-seq="12" becomes class="a" data-live="1".
  constexpr std::string_view seq_attr = " data-seq=\"";
  if (const std::size_t at = tag.find(seq_attr); at != std::string::npos) {
    if (const std::size_t quote = tag.find('"', at + seq_attr.size()); quote != std::string::npos) {
      tag.erase(at, quote + 1 - at);
    }
  }
  std::string out;
  // Room for the 14 characters of the new attribute.
  out.reserve(text.size() + 16);
  out.append(text.substr(0, open));
  out += tag;
  out += " data-live=\"1\"";
  out.append(text.substr(close));
  return ::markup::Markup::assume_safe(std::move(out));
}

}  // namespace tessaline_ui::events
