/*
 * Folds a log's events, pushed in sequence order, into a LogContext: day and turn starts, tool
 * calls paired with their results, run times and outcomes. Calls wait in pending_ under their id
 * until a result takes them; results also become candidates, which finish matches against the
 * permission receipts gathered on the way. Given a keep range, prune regularly drops what the
 * range no longer needs, and raise_keep_from extends that to receipts and candidates. finish
 * consumes the fold, so it comes last. LiveCalls does only the pairing of calls and results, over
 * a bounded list.
 */
#include "tessaline_ui/events/context_fold.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_set>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/events/receipts.hpp"
#include "tessaline_ui/events/refusals.hpp"

namespace tessaline_ui::events {

namespace context_fold_detail {

using json::Value;

// Pushes between two prunes.
constexpr std::uint64_t PRUNE_EVERY = 256;

// b − a in milliseconds, saturated to signed 64-bit, 0 when not positive.
std::uint64_t elapsed_ms(std::int64_t a, std::int64_t b) {
  std::int64_t diff = 0;
  // Subtraction overflows only when the signs differ, so comparing b with a tells which way the
  // true difference went. 1000 to 1250 gives 250; 1250 to 1000 gives 0.
  if (__builtin_sub_overflow(b, a, &diff)) diff = b > a ? std::numeric_limits<std::int64_t>::max() : 0;
  return diff > 0 ? static_cast<std::uint64_t>(diff) : 0;
}

// The date of an instant in the display zone, as days since 1970.
std::int64_t display_day(const OffsetDateTime& t) {
  const OffsetDateTime local = local_datetime(t);
  // The offset is added before the floor so that the day turns at local midnight: 23:30 UTC at
  // offset +3600 is 00:30 on the following day.
  const auto wall = local.instant + std::chrono::seconds(local.offset_seconds);
  return std::chrono::floor<std::chrono::days>(wall).time_since_epoch().count();
}

// The lengths of every text in a value, keys included.
std::uint64_t text_bytes(const Value& value) {
  if (const std::string* text = value.as_string()) return text->size();
  std::uint64_t sum = 0;
  if (const Value::Array* items = value.as_array()) {
    for (const Value& item : *items) sum += text_bytes(item);
  } else if (const Value::Object* members = value.as_object()) {
    // Numbers, booleans and nulls add nothing, so {"a": "bcd", "n": 5} counts 1 + 3 + 1 = 5.
    for (const auto& [key, member] : *members) sum += key.size() + text_bytes(member);
  }
  return sum;
}

// What one retained entry counts for.
constexpr std::uint64_t ENTRY_BYTES = 64;

// Added when a candidate is stored and taken off when it is forgotten, so both calls must see the
// same id and request id. Lengths 5 and 3 count 64 + 5 + 3 = 72.
std::uint64_t candidate_bytes(std::string_view id, const ReceiptCandidate& candidate) {
  return ENTRY_BYTES + id.size() + (candidate.request_id ? candidate.request_id->size() : 0);
}

}  // namespace context_fold_detail

using context_fold_detail::Value;

LogContextFold::LogContextFold(std::uint64_t first_seq, std::optional<SeqRange> keep)
    : keep_(keep), next_seq_(first_seq) {}

void LogContextFold::push(const Value& event) {
  const std::uint64_t seq = next_seq_++;
  if (is_chat_relevant(event) && !is_meta_event(event)) {
    if (const auto t = event_datetime(event)) {
      const std::int64_t day = context_fold_detail::display_day(*t);
      // A start is marked whenever the day differs from that of the last dated event, also when it
      // goes back. Events with no readable time leave last_date_ alone.
      if (!last_date_ || *last_date_ != day) context_.date_starts.insert(seq);
      last_date_ = day;
    }
  }
  if (is_user_prompt_event(event)) {
    turn_ = seq;
    context_.turn_meta.try_emplace(seq);
    // Calls left waiting by the turn before are dropped; a result that comes after this prompt is
    // still stored as a candidate, but without its call.
    pending_.clear();
  }
  if (fields::string_equals(event, "type", "system") && fields::string_equals(event, "subtype", "turn_duration") &&
      turn_) {
    if (const auto ms = fields::u64_at(event, "durationMs")) {
      TurnMeta& meta = context_.turn_meta[*turn_];
      // The first duration reported for a turn stands.
      if (!meta.duration_ms) meta.duration_ms = *ms;
    }
  }
  if (permission_receipt_event(event)) {
    receipt_bytes_ += context_fold_detail::ENTRY_BYTES + context_fold_detail::text_bytes(event);
    // seq only grows, so receipts_ stays sorted by it, which the binary search and the cursor in
    // forget_before_keep depend on.
    receipts_.emplace_back(seq, event);
  }
  fold_blocks(seq, event);
  if (++since_prune_ >= context_fold_detail::PRUNE_EVERY) prune();
}

void LogContextFold::fold_blocks(std::uint64_t seq, const Value& event) {
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return;
  const bool assistant = fields::string_equals(event, "type", "assistant");
  const bool user = fields::string_equals(event, "type", "user");
  if (!assistant && !user) return;
  std::optional<std::int64_t> event_ms;
  bool event_ms_read = false;
  // Reads the event's time at most once, and only if a block needs it; the separate flag remembers
  // a failed read too.
  const auto time_ms = [&] {
    if (!event_ms_read) {
      event_ms = ts_epoch_ms(event);
      event_ms_read = true;
    }
    return event_ms;
  };
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const Value& block = (*blocks)[i];
    if (assistant && fields::string_equals(block, "type", "tool_use")) {
      if (turn_) ++context_.turn_meta[*turn_].tool_calls;
      const std::string* id = fields::string_at(block, "id");
      // The call has been counted for its turn, but without an id no result could find it.
      if (id == nullptr) continue;
      ToolCall call;
      const std::string* name = fields::string_at(block, "name");
      call.name = name != nullptr ? *name : std::string("Tool");
      call.args = tool_arg_preview(call.name, block.find("input"));
      call.time_ms = time_ms();
      call.seq = seq;
      call.block = i;
      // One queue per id, because an id can be used again within a turn; results take its calls
      // oldest first.
      pending_[*id].push_back(std::move(call));
    } else if (user && fields::string_equals(block, "type", "tool_result")) {
      const std::string* id_text = fields::string_at(block, "tool_use_id");
      const std::string_view id = id_text != nullptr ? std::string_view(*id_text) : std::string_view{};
      const bool is_error = fields::is_true(block, "is_error");
      std::optional<std::string> body;
      const auto read_body = [&]() -> const std::string& {
        if (!body) body = extract_tool_result_body(block);
        return *body;
      };
      ReceiptCandidate candidate;
      candidate.seq = seq;
      candidate.block = i;
      if (id_text != nullptr) {
        if (auto queue = pending_.find(*id_text); queue != pending_.end() && !queue->second.empty()) {
          ToolCall call = std::move(queue->second.front());
          queue->second.pop_front();
          if (queue->second.empty()) pending_.erase(queue);
          // Taken before the call is moved away below. tool_ms and tool_outcomes are keyed by the
          // call's place, result_calls by the result's.
          const BlockKey call_key{call.seq, call.block};
          ToolOutcome outcome = ToolOutcome::ran;
          if (is_error) {
            outcome = operator_denial_reason(read_body(), id) ? ToolOutcome::denied : ToolOutcome::failed;
          }
          context_.tool_outcomes[call_key] = outcome;
          if (call.time_ms) {
            if (const auto now = time_ms()) {
              context_.tool_ms[call_key] = context_fold_detail::elapsed_ms(*call.time_ms, *now);
            }
          }
          context_.result_calls[BlockKey{seq, i}] = std::move(call);
          candidate.call = call_key;
        }
      }
      if (is_error) {
        if (auto denial = operator_denial(read_body(), id)) {
          if (const std::string* request = fields::string_at(denial->second, "request_id")) {
            candidate.request_id = *request;
          }
        }
      }
      // Results without a waiting call are stored as well, and those without an id share the empty
      // one.
      result_bytes_ += context_fold_detail::candidate_bytes(id, candidate);
      auto& entry = *candidates_.try_emplace(std::string(id)).first;
      entry.second.items.push_back(std::move(candidate));
      // One pointer per stored candidate, in push order. forget_before_keep pops the last pointer
      // to an entry before it erases the entry, so none is left dangling.
      if (keep_) candidate_order_.push_back(&entry);
    }
  }
}

void LogContextFold::prune() {
  since_prune_ = 0;
  if (!keep_) return;
  const SeqRange keep = *keep_;
  std::unordered_set<BlockKey, BlockKeyHash> needed_calls;
  // Results go first, since the survivors decide which calls outside the range still matter: a
  // result kept at 100 keeps the time and outcome of its call at 90 even if the range starts at
  // 95. pending_ is left alone, as a waiting call may yet be answered inside the range.
  std::erase_if(context_.result_calls, [&](const auto& entry) { return !keep.contains(entry.first.seq); });
  for (const auto& [result, call] : context_.result_calls) needed_calls.insert(BlockKey{call.seq, call.block});
  std::erase_if(context_.turn_meta, [&](const auto& entry) { return !keep.contains(entry.first); });
  const auto outside = [&](const auto& entry) {
    return !keep.contains(entry.first.seq) && !needed_calls.contains(entry.first);
  };
  std::erase_if(context_.tool_ms, outside);
  std::erase_if(context_.tool_outcomes, outside);
  std::erase_if(context_.date_starts, [&](std::uint64_t seq) { return !keep.contains(seq); });
  if (forget_before_keep_) forget_before_keep();
}

bool LogContextFold::answerable(const std::string& id) const {
  return candidates_.contains(id) || pending_.contains(id);
}

// Measures the receipt while its text is still there, then leaves a null in its place so that
// indices and order hold until the nulls are swept out. Must run once per receipt, or ENTRY_BYTES
// would come off again.
void LogContextFold::forget_receipt(Value& receipt) {
  receipt_bytes_ -= context_fold_detail::ENTRY_BYTES + context_fold_detail::text_bytes(receipt);
  receipt = Value();
  ++receipts_forgotten_;
}

void LogContextFold::forget_before_keep() {
  const std::uint64_t from = keep_->from;
  // The results before the start leave in push order, each from the front
  // of its id's list; an id left with none may no longer hold its receipts.
  std::vector<std::string> emptied;
  while (!candidate_order_.empty()) {
    auto& [id, list] = *candidate_order_.front();
    // forgotten counts the items given up at the front of the list, so this is the one the front
    // pointer stands for.
    const ReceiptCandidate& first = list.items[list.forgotten];
    if (first.seq >= from) break;
    candidate_order_.pop_front();
    result_bytes_ -= context_fold_detail::candidate_bytes(id, first);
    if (++list.forgotten < list.items.size()) {
      // Erasing at the front shifts the rest, so it waits until half the list is forgotten: 8
      // items are cut to 4 when the fourth goes.
      if (list.forgotten * 2 >= list.items.size()) {
        list.items.erase(list.items.begin(), list.items.begin() + static_cast<std::ptrdiff_t>(list.forgotten));
        list.forgotten = 0;
      }
      continue;
    }
    // id refers into the entry that the erase destroys, so it is copied first.
    std::string gone = id;
    candidates_.erase(gone);
    emptied.push_back(std::move(gone));
  }
  // A receipt just before the start can belong to a result at or after it
  // (the call was decided, then answered): it stays while its tool_use id
  // has a call still waiting or a result kept above.
  const auto by_seq = [](const auto& receipt, std::uint64_t seq) { return receipt.first < seq; };
  for (const std::string& id : emptied) {
    if (answerable(id)) continue;
    const auto held = held_receipts_.find(id);
    if (held == held_receipts_.end()) continue;
    for (const std::uint64_t seq : held->second) {
      forget_receipt(std::lower_bound(receipts_.begin(), receipts_.end(), seq, by_seq)->second);
    }
    held_receipts_.erase(held);
  }
  // The receipts the start has passed since the last prune.
  for (; receipts_examined_ < receipts_.size() && receipts_[receipts_examined_].first < from; ++receipts_examined_) {
    auto& [seq, receipt] = receipts_[receipts_examined_];
    const std::string* id = fields::string_at(receipt, "tool_use_id");
    if (id != nullptr && answerable(*id)) {
      // Kept by seq, not index, because sweeping out nulls moves the indices. The cursor does not
      // return to this receipt; the loop over emptied ids is what releases it.
      held_receipts_[*id].push_back(seq);
    } else {
      forget_receipt(receipt);
    }
  }
  // Forgotten receipts are taken out once they are half of them, so that
  // taking them out costs each a constant share. Only looked-at receipts
  // are ever forgotten.
  if (receipts_forgotten_ >= 64 && receipts_forgotten_ * 2 >= receipts_.size()) {
    std::erase_if(receipts_, [](const auto& receipt) { return receipt.second.is_null(); });
    // Those taken out lay before the cursor, so it moves back by their number: of 150 receipts
    // with 100 examined and 80 forgotten, 70 remain and the cursor stands at 20.
    receipts_examined_ -= receipts_forgotten_;
    receipts_forgotten_ = 0;
  }
}

// Moves the start forward only, and leaves the removal to the next prune. The first call also
// switches on the forgetting of receipts and candidates. Without a keep range it does nothing.
void LogContextFold::raise_keep_from(std::uint64_t from) {
  if (!keep_) return;
  forget_before_keep_ = true;
  keep_->from = std::max(keep_->from, from);
}

// Never goes back, which would break the order of receipts_.
void LogContextFold::skip_to(std::uint64_t seq) { next_seq_ = std::max(next_seq_, seq); }

FinishedFold LogContextFold::finish(std::uint64_t limit) && {
  // Trims what was pushed since the last prune; the nulls this can leave among the receipts are
  // removed next, before the merge.
  prune();
  if (receipts_forgotten_ > 0) std::erase_if(receipts_, [](const auto& receipt) { return receipt.second.is_null(); });
  FinishedFold out;
  std::unordered_set<std::string_view> ids;
  for (const auto& [seq, receipt] : receipts_) {
    if (const std::string* id = fields::string_at(receipt, "tool_use_id")) ids.insert(*id);
  }
  if (ids.empty()) {
    out.context = std::move(context_);
    return out;
  }
  std::unordered_set<BlockKey, BlockKeyHash> claimed;
  std::uint64_t budget = limit;
  // One step of the merge; false when the budget is spent.
  const auto step = [&] {
    if (budget == 0) return false;
    --budget;
    return true;
  };
  for (auto& [r_seq, receipt] : receipts_) {
    if (!step()) {
      out.merged_all = false;
      break;
    }
    const std::string_view id = fields::text_or_empty(receipt, "tool_use_id");
    if (!ids.contains(id)) continue;
    const auto list_it = candidates_.find(std::string(id));
    if (list_it == candidates_.end()) continue;
    const std::span<const ReceiptCandidate> list = std::span(list_it->second.items).subspan(list_it->second.forgotten);
    const ReceiptCandidate* chosen = nullptr;
    bool spent = false;
    // An equal request id is the exact link, so it is tried first; a receipt whose request id
    // matches nothing still goes on to the second pass.
    if (const std::string* request = fields::string_at(receipt, "request_id")) {
      for (const ReceiptCandidate& candidate : list) {
        if (!step()) {
          spent = true;
          break;
        }
        if (candidate.request_id && *candidate.request_id == *request &&
            !claimed.contains(BlockKey{candidate.seq, candidate.block})) {
          chosen = &candidate;
          break;
        }
      }
    }
    // Falls back on order: takes a result whose call came at or before the receipt while the next
    // result's call did not. With calls at 10 and 30, a receipt at 20 takes the first result and
    // one at 35 the second. Another at 36 takes neither, as the second is claimed and the first is
    // followed by a call already made.
    for (std::size_t k = 0; chosen == nullptr && !spent && k < list.size(); ++k) {
      if (!step()) {
        spent = true;
        break;
      }
      const ReceiptCandidate& candidate = list[k];
      if (candidate.request_id || !candidate.call || candidate.call->seq > r_seq ||
          claimed.contains(BlockKey{candidate.seq, candidate.block})) {
        continue;
      }
      const bool last = k + 1 == list.size();
      if (last || !list[k + 1].call || list[k + 1].call->seq > r_seq) chosen = &candidate;
    }
    if (spent) {
      out.merged_all = false;
      break;
    }
    if (chosen == nullptr) continue;
    const BlockKey result{chosen->seq, chosen->block};
    claimed.insert(result);
    // Read before the receipt is moved into result_permissions.
    const bool denied =
        fields::string_equals(receipt, "outcome", "denied") || fields::string_equals(receipt, "outcome", "expired");
    context_.merged_receipts[r_seq] = result;
    context_.result_permissions[result] = MergedReceipt{r_seq, std::move(receipt)};
    // The receipt's decision replaces the outcome fold_blocks drew from the result; an expired
    // request counts as denied.
    if (denied && chosen->call) context_.tool_outcomes[*chosen->call] = ToolOutcome::denied;
  }
  out.context = std::move(context_);
  return out;
}

// Gives nothing, rather than a partly merged context, when the limit runs out.
std::optional<LogContext> LogContextFold::finish_bounded(std::uint64_t limit) && {
  FinishedFold done = std::move(*this).finish(limit);
  if (!done.merged_all) return std::nullopt;
  return std::move(done.context);
}

void LiveCalls::note(const json::Value& event, std::uint64_t seq) {
  if (!fields::string_equals(event, "type", "assistant")) return;
  const json::Value* content = fields::message_content(event);
  const json::Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const json::Value& block = (*blocks)[i];
    if (!fields::string_equals(block, "type", "tool_use")) continue;
    const std::string* id = fields::string_at(block, "id");
    if (id == nullptr) continue;
    ToolCall call;
    const std::string* name = fields::string_at(block, "name");
    call.name = name != nullptr ? *name : std::string("Tool");
    call.args = tool_arg_preview(call.name, block.find("input"));
    call.time_ms = ts_epoch_ms(event);
    call.seq = seq;
    call.block = i;
    // The oldest open call makes way, so unanswered calls cannot pile up past LIVE_CALLS_KEPT.
    // Unlike in the fold, a new prompt does not clear them.
    if (open_.size() == LIVE_CALLS_KEPT) open_.pop_front();
    open_.emplace_back(*id, std::move(call));
  }
}

// Fills only result_calls. A call is used up by its first result, so passing the same event again
// does not find it a second time.
LogContext LiveCalls::answered(const json::Value& event, std::uint64_t seq) {
  LogContext out;
  if (open_.empty() || !fields::string_equals(event, "type", "user")) return out;
  const json::Value* content = fields::message_content(event);
  const json::Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return out;
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const json::Value& block = (*blocks)[i];
    if (!fields::string_equals(block, "type", "tool_result")) continue;
    const std::string* id = fields::string_at(block, "tool_use_id");
    if (id == nullptr) continue;
    const auto waiting = std::ranges::find(open_, *id, &std::pair<std::string, ToolCall>::first);
    if (waiting == open_.end()) continue;
    out.result_calls[BlockKey{seq, i}] = std::move(waiting->second);
    open_.erase(waiting);
  }
  return out;
}

LogContext build_log_context(std::span<const Value> events, std::uint64_t first_seq) {
  LogContextFold fold(first_seq);
  for (const Value& event : events) fold.push(event);
  const std::uint64_t events_count = events.size();
  // The allowance grows with the log: three events give MERGE_STEPS_PER_EVENT * 4 steps. The
  // context is returned even if they run out, with the merges made until then.
  return std::move(fold).finish(MERGE_STEPS_PER_EVENT * (events_count + 1)).context;
}

}  // namespace tessaline_ui::events
