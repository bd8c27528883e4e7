#pragma once

// The log context of a window worked out from its events (`LogContextFold`),
// for windows the machine sent without one: each tool call paired with the
// result that answers it (by the call's tool_use id), the time between them
// and how the call ended, each turn's tool count and reported duration, the
// events that begin a new date, and every permission receipt merged into the
// tool result it belongs to.
//
// A fold is pushed the events in transcript order and finished once. With a
// kept range it keeps its tables to that range (every 256th push, and once
// more at the finish), so a whole history can be pushed while only its last
// events are drawn. Forgetting what fell before the kept range's start
// costs what is forgotten: the results leave in push order and each
// receipt is looked at once when the start passes it (and again only when
// its id's last result leaves), so a prune never walks what it keeps.
//
// The receipt merge reads histories a machine supplies: receipts and results
// that share one tool_use id make it quadratic. It therefore runs on a step
// budget; `build_log_context` gives it 64 steps per event, and a merge that
// runs out leaves the remaining receipts unmerged (they are drawn as rows of
// their own) rather than failing the page.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessaline_ui/events/log_context.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// Steps of the receipt merge that `build_log_context` allows per event.
inline constexpr std::uint64_t MERGE_STEPS_PER_EVENT = 64;

// A range of seqs, `from` included, `to` excluded.
struct SeqRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool contains(std::uint64_t seq) const { return seq >= from && seq < to; }
  friend bool operator==(const SeqRange&, const SeqRange&) = default;
};

// A tool result that a permission receipt may be merged into.
struct ReceiptCandidate {
  // The call this result was paired with, when one was waiting.
  std::optional<BlockKey> call;
  // The permission request id of an operator's denial found in the result.
  std::optional<std::string> request_id;
  // Seq of the result's event.
  std::uint64_t seq = 0;
  // Block index of the "tool_result" block.
  std::size_t block = 0;
  friend bool operator==(const ReceiptCandidate&, const ReceiptCandidate&) = default;
};

// The tool calls of a live stream whose results have not come yet, by the
// call's tool_use id, so that a result drawn live is titled with its call's
// name and arguments as the whole window titles it (a row drawn alone has
// no table to find its call in). At most `LIVE_CALLS_KEPT` calls wait; the
// oldest is forgotten first, and its result then reads "Tool result".
inline constexpr std::size_t LIVE_CALLS_KEPT = 256;

class LiveCalls {
 public:
  // Notes the "tool_use" blocks of an assistant event drawn with seq `seq`.
  void note(const json::Value& event, std::uint64_t seq);
  // The table a user event drawn with seq `seq` is drawn with: the calls
  // its "tool_result" blocks answer, each taken out of the waiting ones.
  LogContext answered(const json::Value& event, std::uint64_t seq);
  // Calls waiting now.
  std::size_t waiting() const { return open_.size(); }

 private:
  std::deque<std::pair<std::string, ToolCall>> open_;
};

// What a finished fold gives: the tables, and whether the receipt merge
// went through every receipt within its step budget.
struct FinishedFold {
  LogContext context;
  bool merged_all = true;
};

class LogContextFold {
 public:
  // An empty fold whose first pushed event gets seq `first_seq`.
  explicit LogContextFold(std::uint64_t first_seq, std::optional<SeqRange> keep = std::nullopt);

  // Folds in the next event (which gets the next seq). Never fails.
  void push(const json::Value& event);
  // Drops table entries outside the kept range (nothing without one).
  void prune();

  // Moves the start of the kept range up to `from` (never down; nothing
  // without a kept range). From then on the tool results and permission
  // receipts of events before the start are forgotten at each prune too,
  // so a fold over a long history that only draws its end stays bounded.
  void raise_keep_from(std::uint64_t from);
  // Moves the next event's seq on to `seq` (never back) without folding
  // anything: the same as pushing JSON null for each seq in between,
  // which leaves every table as it was, in constant time.
  void skip_to(std::uint64_t seq);
  // The seq the next pushed event gets.
  std::uint64_t next_seq() const { return next_seq_; }
  // Bytes of tool-result and receipt facts retained: each entry counted as
  // 64 plus the lengths of its texts.
  std::uint64_t retained_bytes() const { return result_bytes_ + receipt_bytes_; }

  // Merges the receipts with at most `limit` steps. When the budget runs
  // out the receipts not yet merged stay unmerged and `merged_all` is false.
  FinishedFold finish(std::uint64_t limit) &&;
  // The same, giving nothing when the budget ran out.
  std::optional<LogContext> finish_bounded(std::uint64_t limit) &&;

 private:
  // The kept range, when the fold keeps only part of the history.
  std::optional<SeqRange> keep_;
  // Seq of the user prompt that opened the current turn.
  std::optional<std::uint64_t> turn_;
  // The permission receipt events seen, in push order, with their seqs; a
  // forgotten one is JSON null until enough of them are taken out at once.
  std::vector<std::pair<std::uint64_t, json::Value>> receipts_;
  // Receipts looked at by a prune that forgot (the first ones): each is
  // held or forgotten.
  std::size_t receipts_examined_ = 0;
  // Forgotten receipts still in `receipts_`.
  std::size_t receipts_forgotten_ = 0;
  // The seqs of the receipts before the kept range that a prune kept
  // because their tool_use id could still be answered, by that id.
  std::unordered_map<std::string, std::vector<std::uint64_t>> held_receipts_;
  // The tables being built.
  LogContext context_;
  // Calls waiting for a result, by the "id" of their "tool_use" block; an
  // id whose calls were all answered has no entry.
  std::unordered_map<std::string, std::deque<ToolCall>> pending_;
  // One id's results in push order; the first `forgotten` have left and
  // are taken out once they are half of them.
  struct CandidateList {
    std::vector<ReceiptCandidate> items;
    std::size_t forgotten = 0;
  };
  using Candidates = std::unordered_map<std::string, CandidateList>;
  // Every tool result seen, by its "tool_use_id" ("" when missing), each
  // id's in push order.
  Candidates candidates_;
  // With a kept range, the id entry of every result in `candidates_`, in
  // push order (the map's entries stay where they are while it grows).
  std::deque<Candidates::value_type*> candidate_order_;
  // The seq the next pushed event receives.
  std::uint64_t next_seq_ = 0;
  // Pushes since the last prune.
  std::uint64_t since_prune_ = 0;
  // Whether prunes also forget results and receipts before the kept range.
  bool forget_before_keep_ = false;
  // The two size counters of `retained_bytes`.
  std::uint64_t result_bytes_ = 0;
  std::uint64_t receipt_bytes_ = 0;
  // Days since 1970 of the last event that counted for dates, in the
  // display zone.
  std::optional<std::int64_t> last_date_;

  void fold_blocks(std::uint64_t seq, const json::Value& event);
  // Whether a receipt's tool_use id has a result kept or a call waiting.
  bool answerable(const std::string& id) const;
  // Forgets the results, then the receipts, before the kept range's start.
  void forget_before_keep();
  void forget_receipt(json::Value& receipt);
};

// The log context of `events`, the first of which has seq `first_seq`: every
// event pushed into one fold without a kept range, the receipts merged
// within MERGE_STEPS_PER_EVENT steps per event.
LogContext build_log_context(std::span<const json::Value> events, std::uint64_t first_seq);

}  // namespace tessaline_ui::events
