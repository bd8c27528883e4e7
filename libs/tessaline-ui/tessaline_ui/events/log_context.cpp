/*
 * Turns the JSON wire form of a window's side table into a LogContext, all or nothing. from_wire
 * walks a table that pairs each member name with a reader, and hands that reader the member's
 * elements one by one. A reader checks its element completely before it writes to the shared
 * table, and its false makes from_wire drop everything read so far. Elements are positional, so
 * the indexes in the readers are the wire format itself.
 */
#include "tessaline_ui/events/log_context.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace tessaline_ui::events {

namespace {

using json::Value;

// Block numbers arrive as 64-bit values and are stored in a size_t; a narrower size_t would cut
// them and make different blocks share a key.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "block indexes are read as 64-bit numbers");

// One positional element of a member: the array and its reading position.
class WireElement {
 public:
  // Keeps a pointer into the value, which must outlive this reader. A value that is no array gives
  // a null pointer, and every position then reads as missing.
  explicit WireElement(const Value& value) : items_(value.as_array()) {}

  bool is_array() const { return items_ != nullptr; }
  // Null past the end too, so a short element fails in the reader that needs the position. Surplus
  // positions are ignored.
  const Value* at(std::size_t i) const { return items_ != nullptr && i < items_->size() ? &(*items_)[i] : nullptr; }
  std::optional<std::uint64_t> u64(std::size_t i) const {
    const Value* v = at(i);
    return v != nullptr ? v->as_u64() : std::nullopt;
  }

 private:
  const Value::Array* items_;
};

// A missing element, a value that is no string and an unknown word all give no outcome, which
// makes read_tool_outcome refuse the element.
std::optional<ToolOutcome> outcome_of_word(const Value* value) {
  const std::string* word = value != nullptr ? value->as_string() : nullptr;
  if (word == nullptr) return std::nullopt;
  if (*word == "ran") return ToolOutcome::ran;
  if (*word == "denied") return ToolOutcome::denied;
  if (*word == "failed") return ToolOutcome::failed;
  return std::nullopt;
}

std::optional<ToolCall> call_of_object(const Value* value) {
  if (value == nullptr || value->as_object() == nullptr) return std::nullopt;
  const Value* seq = value->find("seq");
  const Value* block = value->find("block");
  const Value* name = value->find("name");
  const Value* args = value->find("args");
  // The dereferences in the initializer below rest on this check. That initializer is positional
  // and must follow the order of ToolCall's fields.
  if (seq == nullptr || !seq->as_u64() || block == nullptr || !block->as_u64() || name == nullptr ||
      name->as_string() == nullptr || args == nullptr || args->as_string() == nullptr) {
    return std::nullopt;
  }
  ToolCall call{std::nullopt, *name->as_string(), *args->as_string(), *seq->as_u64(), *block->as_u64()};
  // The time may be missing or null and then stays absent, but a time of another kind refuses the
  // whole call.
  if (const Value* time = value->find("time_ms"); time != nullptr && !time->is_null()) {
    const auto ms = time->as_i64();
    if (!ms) return std::nullopt;
    call.time_ms = *ms;
  }
  return call;
}

// Reads one element of each member into the table; false when it breaks
// the member's form.
bool read_turn_meta(const Value& element, LogContext& out) {
  // The form is seq, duration, count: [12, 3400, 2] stores 3400 ms and 2 calls under seq 12. A
  // null duration means not yet known, but its place must be there.
  const WireElement e(element);
  const auto seq = e.u64(0);
  const Value* duration = e.at(1);
  const auto count = e.u64(2);
  // The count is stored in 32 bits; without the bound 4294967296 would be cast to 0.
  if (!seq || duration == nullptr || !count || *count > std::numeric_limits<std::uint32_t>::max()) return false;
  TurnMeta meta{std::nullopt, static_cast<std::uint32_t>(*count)};
  if (!duration->is_null()) {
    if (!duration->as_u64()) return false;
    meta.duration_ms = *duration->as_u64();
  }
  // A later element with the same seq replaces the earlier one.
  out.turn_meta[*seq] = meta;
  return true;
}

bool read_tool_ms(const Value& element, LogContext& out) {
  const WireElement e(element);
  const auto seq = e.u64(0), block = e.u64(1), ms = e.u64(2);
  if (!seq || !block || !ms) return false;
  out.tool_ms[BlockKey{*seq, *block}] = *ms;
  return true;
}

bool read_result_call(const Value& element, LogContext& out) {
  const WireElement e(element);
  const auto seq = e.u64(0), block = e.u64(1);
  auto call = call_of_object(e.at(2));
  if (!seq || !block || !call) return false;
  out.result_calls.insert_or_assign(BlockKey{*seq, *block}, std::move(*call));
  return true;
}

bool read_date_start(const Value& element, LogContext& out) {
  // Elements of this member are bare numbers, not arrays; repeated ones collapse in the set.
  const auto seq = element.as_u64();
  if (!seq) return false;
  out.date_starts.insert(*seq);
  return true;
}

bool read_tool_outcome(const Value& element, LogContext& out) {
  const WireElement e(element);
  const auto seq = e.u64(0), block = e.u64(1);
  const auto outcome = outcome_of_word(e.at(2));
  if (!seq || !block || !outcome) return false;
  out.tool_outcomes[BlockKey{*seq, *block}] = *outcome;
  return true;
}

bool read_result_permission(const Value& element, LogContext& out) {
  const WireElement e(element);
  const auto seq = e.u64(0), block = e.u64(1), receipt_seq = e.u64(2);
  if (!seq || !block || !receipt_seq) return false;
  const Value* receipt = e.at(3);  // a missing fourth element is null
  out.result_permissions.insert_or_assign(BlockKey{*seq, *block},
                                          MergedReceipt{*receipt_seq, receipt != nullptr ? *receipt : Value()});
  return true;
}

bool read_merged_receipt(const Value& element, LogContext& out) {
  const WireElement e(element);
  // Here the receipt's seq comes first: [9, 7, 0] says that receipt 9 is shown in the result at
  // seq 7, block 0. Agreement with result_permissions is left to the sender.
  const auto receipt_seq = e.u64(0), seq = e.u64(1), block = e.u64(2);
  if (!receipt_seq || !seq || !block) return false;
  out.merged_receipts[*receipt_seq] = BlockKey{*seq, *block};
  return true;
}

struct WireMember {
  std::string_view key;
  bool (*read)(const Value&, LogContext&);
};

constexpr std::array<WireMember, 7> WIRE_MEMBERS = {{
    {"turn_meta", &read_turn_meta},
    {"tool_ms", &read_tool_ms},
    {"result_calls", &read_result_call},
    {"date_starts", &read_date_start},
    {"tool_outcomes", &read_tool_outcome},
    {"result_permissions", &read_result_permission},
    {"merged_receipts", &read_merged_receipt},
}};

}  // namespace

std::optional<LogContext> LogContext::from_wire(const Value& wire) {
  if (wire.as_object() == nullptr) return std::nullopt;
  LogContext out;
  for (const WireMember& member : WIRE_MEMBERS) {
    const Value* value = wire.find(member.key);
    const Value::Array* items = value != nullptr ? value->as_array() : nullptr;
    // All seven members are required, so a missing one refuses the table just as one of another
    // kind does; an empty array is fine. Members with other names are not looked at.
    if (items == nullptr) return std::nullopt;
    for (const Value& element : *items) {
      if (!member.read(element, out)) return std::nullopt;
    }
  }
  return out;
}

std::string_view outcome_word(ToolOutcome outcome) {
  switch (outcome) {
    case ToolOutcome::ran: return "ran";
    case ToolOutcome::denied: return "denied";
    case ToolOutcome::failed: return "failed";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new enumerator lacks its word.
  return "ran";
}

}  // namespace tessaline_ui::events
