/*
 * Draws a run of log events so that long tool traffic folds up. A run with few tool blocks goes to
 * the ordinary row drawing. For a longer one, successive passes pair calls with results, mark
 * blocks to hide, put short hidden stretches back in view, then draw block by block. The passes
 * share block keys (event seq and block index), so marks made early are found again while drawing.
 * RunWriter opens a fold at a hidden row, closes it at the next visible one, and decides where
 * bookkeeping rows land.
 */
#include "tessaline_ui/events/tool_runs.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tessaline_ui/events/assistant_rows.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/tool_results.hpp"

namespace tessaline_ui::events {

namespace tool_runs_detail {

using json::Value;
using ::markup::Markup;

// The result that answers a call inside the run.
struct Pair {
  BlockKey result;
  bool failed = false;
};

// The blocks of a pure tool event, or null.
const Value::Array* tool_blocks(const Value& event) {
  if (!is_pure_tool_event(event)) return nullptr;
  return fields::message_content(event)->as_array();
}

bool is_assistant(const Value& event) { return fields::string_equals(event, "type", "assistant"); }

// Drawn as a bookkeeping row in a folded run.
bool is_bookkeeping(const Value& event) { return tool_run_meta(event) || !is_pure_tool_event(event); }

// Rows that belong in a fold's summary line rather than its body.
bool summary_worthy(const Value& event) {
  return permission_receipt_event(event) || fields::string_equals(event, "type", "prompt_undelivered") ||
         is_account_notice(event);
}

// The row without its seq attribute and date rule, for the second and later
// rows of one event.
std::string strip_repeat(std::string row, std::uint64_t seq) {
  const std::string attr = fmt::format(" data-seq=\"{}\"", seq);
  // The quotes in the pattern keep seq 1 from matching data-seq="12". A row without the attribute
  // is left as it is.
  if (const std::size_t at = row.find(attr); at != std::string::npos) row.erase(at, attr.size());
  constexpr std::string_view rule = "<div class=\"event__date-rule\"";
  constexpr std::string_view close = "</div>";
  // The cut runs to the first closing div, so the date rule must hold no div of its own, or a
  // stray closing tag would remain.
  if (const std::size_t at = row.find(rule); at != std::string::npos) {
    if (const std::size_t end = row.find(close, at + rule.size()); end != std::string::npos) {
      row.erase(at, end + close.size() - at);
    }
  }
  return row;
}

// The drawing state of one folded run.
class RunWriter {
 public:
  void write(const Markup& row) { out_ += row; }

  // A bookkeeping row while the run has hidden blocks.
  void bookkeeping(Markup row, bool worthy) {
    if (span_) {
      add_to_span(row, worthy);
    } else {
      // What comes next decides where this row goes: a hidden row takes it into the new fold, a
      // visible row or the end of the run writes it out plainly.
      waiting_.emplace_back(std::move(row), worthy);
    }
  }

  void hidden_row(const Markup& row, bool call) {
    if (!span_) {
      // Waiting rows came before this block, so they enter the fold ahead of it; draining them
      // keeps waiting_ empty whenever a span is open.
      span_.emplace();
      for (const auto& [waiting_row, worthy] : waiting_) add_to_span(waiting_row, worthy);
      waiting_.clear();
    }
    ++(call ? span_->calls : span_->results);
    span_->rows += row;
  }

  // Needs an open span; render_tool_run calls it just after hidden_row or after checking
  // span_open.
  void summary(const Markup& piece) { span_->summary += piece; }
  bool span_open() const { return span_.has_value(); }

  void visible_row(const Markup& row) {
    flush();
    out_ += row;
  }

  // Closes the open span, then writes the waiting rows.
  void flush() {
    // At most one of the two parts has work, since rows wait only while no span is open.
    if (span_) {
      out_ += std::move(*span_).close();
      span_.reset();
    }
    for (const auto& [row, worthy] : waiting_) out_ += row;
    waiting_.clear();
  }

  Markup finish() && {
    flush();
    return std::move(out_);
  }

 private:
  void add_to_span(const Markup& row, bool worthy) {
    if (worthy) {
      span_->summary += receipt_in_summary(row);
    } else {
      span_->rows += row;
    }
  }

  Markup out_;
  std::optional<FoldSpan> span_;
  std::vector<std::pair<Markup, bool>> waiting_;
};

}  // namespace tool_runs_detail

bool is_pure_tool_event(const json::Value& event) {
  const std::string* type = fields::string_at(event, "type");
  if (type == nullptr) return false;
  std::string_view block_type;
  if (*type == "assistant") {
    block_type = "tool_use";
  } else if (*type == "user") {
    block_type = "tool_result";
  } else {
    return false;
  }
  const json::Value* content = fields::message_content(event);
  const json::Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr || blocks->empty()) return false;
  for (const json::Value& block : *blocks) {
    if (!fields::string_equals(block, "type", block_type)) return false;
  }
  return true;
}

::markup::Markup FoldSpan::close() && {
  const bool has_calls = calls != 0;
  // Calls take precedence: a fold of 5 calls and their 5 results reads "5 more tool calls", while
  // one result alone reads "1 more tool result".
  const std::uint64_t n = has_calls ? calls : results;
  const std::string line = fmt::format("{} more {}{}", n, has_calls ? "tool call" : "tool result", n == 1 ? "" : "s");
  std::string out = "<li class=\"event-tool-fold\"><details class=\"event__tool-run\"><summary>";
  ::markup::append_escaped(out, line);
  out += summary.view();
  out += "</summary><ol class=\"event-list\">";
  out += rows.view();
  out += "</ol></details></li>";
  return ::markup::Markup::assume_safe(std::move(out));
}

::markup::Markup render_tool_run(std::span<const RunEvent> run, const LogContext& ctx, const ReceiptRows* receipts) {
  using namespace tool_runs_detail;
  const auto receipt_after = [&](std::uint64_t seq) -> const Markup* {
    if (receipts == nullptr) return nullptr;
    const auto found = receipts->find(seq);
    return found != receipts->end() ? &found->second : nullptr;
  };

  std::size_t count = 0;
  for (const RunEvent& member : run) {
    if (const Value::Array* blocks = tool_blocks(*member.event)) count += blocks->size();
  }
  // With 8 blocks each event keeps its usual row, even when it holds several blocks; with 9 the
  // code below draws one row per block.
  if (count <= PLAIN_RUN_BLOCKS) {
    Markup out;
    for (const RunEvent& member : run) {
      out += render_event_partial_ctx(member.seq, *member.event, ctx);
      if (const Markup* after = receipt_after(member.seq)) out += *after;
    }
    return out;
  }

  // Pair each call with its result inside the run.
  std::unordered_map<BlockKey, Pair, BlockKeyHash> pairs;
  if (!ctx.result_calls.empty()) {
    std::unordered_set<std::uint64_t> members;
    for (const RunEvent& member : run) members.insert(member.seq);
    for (const RunEvent& member : run) {
      const Value::Array* blocks = tool_blocks(*member.event);
      if (blocks == nullptr) continue;
      for (std::size_t i = 0; i < blocks->size(); ++i) {
        const auto call = ctx.result_calls.find(BlockKey{member.seq, i});
        // A result whose call lies outside this run makes no pair and stays visible.
        if (call == ctx.result_calls.end() || !members.contains(call->second.seq)) continue;
        const BlockKey call_key{call->second.seq, call->second.block};
        bool failed = fields::is_true((*blocks)[i], "is_error");
        if (!failed) {
          const auto outcome = ctx.tool_outcomes.find(call_key);
          failed = outcome != ctx.tool_outcomes.end() && outcome->second == ToolOutcome::denied;
        }
        // When two results answer the same call, the later one replaces the earlier, which then
        // has no pair and stays visible.
        pairs[call_key] = Pair{BlockKey{member.seq, i}, failed};
      }
    }
  }

  // Hide the successful paired calls after the first three, with their results.
  std::unordered_set<BlockKey, BlockKeyHash> hidden;
  std::size_t k = 0;
  for (const RunEvent& member : run) {
    const Value::Array* blocks = tool_blocks(*member.event);
    if (blocks == nullptr || !is_assistant(*member.event)) continue;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      const auto pair = pairs.find(BlockKey{member.seq, i});
      if (pair == pairs.end()) continue;
      // k counts paired calls, failed ones included. With calls A to F paired and D failed, A to C
      // have k 0 to 2 and stay, D stays because it failed, and E and F are hidden. A call without
      // a result uses up no place.
      if (k >= VISIBLE_FIRST_CALLS && !pair->second.failed) {
        hidden.insert(pair->first);
        hidden.insert(pair->second.result);
      }
      ++k;
    }
  }

  // A stretch of hidden blocks with fewer than two calls stays visible.
  std::vector<BlockKey> stretch;
  std::size_t stretch_calls = 0;
  // Runs at each visible block and once at the end. Hidden calls E and F in one stretch stay
  // hidden; with a visible failed call between them, each stretch holds one call and both return
  // to view, results included.
  const auto judge = [&] {
    if (stretch_calls < 2) {
      for (const BlockKey& key : stretch) hidden.erase(key);
    }
    stretch.clear();
    stretch_calls = 0;
  };
  for (const RunEvent& member : run) {
    // Bookkeeping events do not end a stretch, because the writer takes them into the fold that is
    // open.
    if (is_bookkeeping(*member.event)) continue;
    const std::size_t blocks = tool_blocks(*member.event)->size();
    const bool call = is_assistant(*member.event);
    for (std::size_t i = 0; i < blocks; ++i) {
      const BlockKey key{member.seq, i};
      if (hidden.contains(key)) {
        stretch.push_back(key);
        if (call) ++stretch_calls;
      } else {
        judge();
      }
    }
  }
  // The last stretch may reach the end of the run with no visible block to trigger this.
  judge();

  RunWriter writer;
  std::unordered_set<std::uint64_t> seen;
  for (const RunEvent& member : run) {
    const Value& event = *member.event;
    if (is_bookkeeping(event)) {
      Markup row = render_event_partial_ctx(member.seq, event, ctx);
      const Markup* after = receipt_after(member.seq);
      if (hidden.empty()) {
        writer.write(row);
        if (after != nullptr) writer.write(*after);
      } else {
        // A receipt row filed after a bookkeeping event is placed like a
        // summary-worthy bookkeeping row, which keeps the log order.
        writer.bookkeeping(std::move(row), summary_worthy(event));
        if (after != nullptr) writer.bookkeeping(*after, true);
      }
      continue;
    }
    const Value::Array& blocks = *tool_blocks(event);
    const bool call = is_assistant(event);
    const std::string_view time_text = fields::time_text_of(event);
    const std::uint64_t turn = fields::turn_of(event);
    bool any_hidden = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const BlockKey key{member.seq, i};
      const bool is_hidden = hidden.contains(key);
      Markup row = call ? render_assistant(member.seq, turn, time_text, event, ctx, i)
                        : render_tool_result(member.seq, turn, time_text, event, ctx, i, is_hidden);
      row = decorate_event(row, member.seq, event, ctx);
      // Only the first row drawn for an event keeps its seq, folded or not. This follows
      // decorate_event so that it works on the finished row.
      if (!seen.insert(member.seq).second) {
        row = Markup::assume_safe(strip_repeat(std::move(row).into_string(), member.seq));
      }
      if (is_hidden) {
        any_hidden = true;
        writer.hidden_row(row, call);
        // Comes after hidden_row, which guarantees an open span. The receipt's seq is passed along
        // only when ctx lists that receipt as merged.
        if (const auto permission = ctx.result_permissions.find(key); permission != ctx.result_permissions.end()) {
          const std::uint64_t receipt_seq = permission->second.receipt_seq;
          const bool merged = ctx.merged_receipts.contains(receipt_seq);
          writer.summary(permission_label(permission->second.receipt,
                                          merged ? std::optional<std::uint64_t>(receipt_seq) : std::nullopt,
                                          ctx.viewer));
        }
      } else {
        writer.visible_row(row);
      }
    }
    if (const Markup* after = receipt_after(member.seq)) {
      // A visible block after the hidden one closes the span, so a receipt joins the summary only
      // if the event's last block was folded. Otherwise nothing is open or waiting, and writing
      // directly keeps the order.
      if (any_hidden && writer.span_open()) {
        writer.summary(receipt_in_summary(*after));
      } else {
        writer.write(*after);
      }
    }
  }
  return std::move(writer).finish();
}

}  // namespace tessaline_ui::events
