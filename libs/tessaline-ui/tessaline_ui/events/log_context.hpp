#pragma once

// The side table of one window of transcript events (`LogContext`): the
// facts that a row needs from other events of its window (the call a tool
// result answers and how long it took, how a call ended, a turn's duration
// and tool count, where a new day starts, which permission receipts are
// shown inside their tool result). Rows read it by reference and never
// change it.
//
// A machine sends it as the `log_context` member of its window answers
// (`LogContext::from_wire`); a window that came without one folds its own
// from its events. Terms: an event's seq is its position in the session's
// transcript; a block is the index of a content block in the event's
// "message" → "content" list, counted over all blocks of that list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "json/value.hpp"

namespace tessaline_ui::events {

// The (seq, block) address of a tool call or a tool result.
struct BlockKey {
  std::uint64_t seq = 0;
  std::size_t block = 0;
  friend bool operator==(const BlockKey&, const BlockKey&) = default;
};

struct BlockKeyHash {
  std::size_t operator()(const BlockKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.seq * 0x9E3779B97F4A7C15ull ^ key.block);
  }
};

// What the window knows of the agent's turn that answered one prompt.
struct TurnMeta {
  // The turn's duration as the agent reported it; absent until known.
  std::optional<std::uint64_t> duration_ms;
  // "tool_use" blocks in the turn's assistant events.
  std::uint32_t tool_calls = 0;
  friend bool operator==(const TurnMeta&, const TurnMeta&) = default;
};

// The call a tool result answers.
struct ToolCall {
  // The call event's time in milliseconds since the Unix epoch.
  std::optional<std::int64_t> time_ms;
  // The tool's name.
  std::string name;
  // The call's one-line argument preview (`tool_arg_preview`).
  std::string args;
  // Seq of the assistant event that made the call.
  std::uint64_t seq = 0;
  // Block of its "tool_use" block.
  std::size_t block = 0;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// How a tool call ended.
enum class ToolOutcome : std::uint8_t {
  ran,     // a result that is not an error
  denied,  // an operator's denial, or a merged receipt "denied" or "expired"
  failed,  // an error that is not a denial
};

// A permission receipt event merged into a tool result, with its own seq.
struct MergedReceipt {
  std::uint64_t receipt_seq = 0;
  json::Value receipt;
  friend bool operator==(const MergedReceipt&, const MergedReceipt&) = default;
};

// The side table of one window. The empty value (no viewer, seven empty
// tables) is what a single event outside any window is drawn with.
struct LogContext {
  // One entry per prompt that opened a turn, by the prompt's seq.
  std::unordered_map<std::uint64_t, TurnMeta> turn_meta;
  // Milliseconds from a call (call seq, block) to its result.
  std::unordered_map<BlockKey, std::uint64_t, BlockKeyHash> tool_ms;
  // The call a result (result seq, block) answers.
  std::unordered_map<BlockKey, ToolCall, BlockKeyHash> result_calls;
  // Seqs of events that begin a new calendar date in the display zone.
  std::unordered_set<std::uint64_t> date_starts;
  // The viewer whose answers read "you"; when absent the environment's
  // viewer is used. Neither the wire form nor the fold fills it.
  std::optional<std::string> viewer;
  // How a call (call seq, block) ended.
  std::unordered_map<BlockKey, ToolOutcome, BlockKeyHash> tool_outcomes;
  // The receipt merged into a result (result seq, block).
  std::unordered_map<BlockKey, MergedReceipt, BlockKeyHash> result_permissions;
  // Receipts shown inside their tool result: receipt seq → (result seq,
  // block); the inverse of `result_permissions`.
  std::unordered_map<std::uint64_t, BlockKey> merged_receipts;

  // The wire form: one object with the seven members "turn_meta",
  // "tool_ms", "result_calls", "date_starts", "tool_outcomes",
  // "result_permissions" and "merged_receipts", each an array of positional
  // elements. The whole table, or none when anything breaks the form.
  static std::optional<LogContext> from_wire(const json::Value& wire);

  // A deep copy (the table is a plain value).
  LogContext clone() const { return *this; }

  friend bool operator==(const LogContext&, const LogContext&) = default;
};

// The wire word of an outcome ("ran", "denied", "failed").
std::string_view outcome_word(ToolOutcome outcome);

}  // namespace tessaline_ui::events
