#pragma once

// Lenient readers of transcript events, shared by the row sources: a member
// of the wrong JSON type counts as absent, and nothing here fails.
//
// Everything is inline in a named namespace: the library's sources are
// compiled in batches, whose anonymous namespaces share one scope.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tessaline_ui::events::fields {

using Value = json::Value;

// The member's text, or nullptr when it is absent or not a string.
inline const std::string* string_at(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

// The member's text, or the empty text.
inline std::string_view text_or_empty(const Value& value, std::string_view key) {
  const std::string* text = string_at(value, key);
  return text != nullptr ? std::string_view(*text) : std::string_view{};
}

// Whether the member is the string `expected`.
inline bool string_equals(const Value& value, std::string_view key, std::string_view expected) {
  const std::string* text = string_at(value, key);
  return text != nullptr && *text == expected;
}

// Whether the member is the JSON value true.
inline bool is_true(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  const bool* flag = member != nullptr ? member->as_bool() : nullptr;
  return flag != nullptr && *flag;
}

inline const Value::Array* array_at(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  return member != nullptr ? member->as_array() : nullptr;
}

// "message" → "content" of an event, or nullptr.
inline const Value* message_content(const Value& event) {
  const Value* message = event.find("message");
  return message != nullptr ? message->find("content") : nullptr;
}

// A non-negative integer member, or none.
inline std::optional<std::uint64_t> u64_at(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  return member != nullptr ? member->as_u64() : std::nullopt;
}

// The event's "turn" when it is a non-negative integer, else 0.
inline std::uint64_t turn_of(const Value& event) { return u64_at(event, "turn").value_or(0); }

// The event's time text: "timestamp", or "ts" when "timestamp" is absent;
// empty when the chosen member is not a string.
inline std::string_view time_text_of(const Value& event) {
  const Value* member = event.find("timestamp");
  if (member == nullptr) member = event.find("ts");
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  return text != nullptr ? std::string_view(*text) : std::string_view{};
}

// A JSON number of any form as a double, or none.
inline std::optional<double> number_at(const Value& value, std::string_view key) {
  const Value* member = value.find(key);
  if (member == nullptr) return std::nullopt;
  if (const double* d = member->as_double()) return *d;
  if (const auto u = member->as_u64()) return static_cast<double>(*u);
  if (const auto i = member->as_i64()) return static_cast<double>(*i);
  return std::nullopt;
}

}  // namespace tessaline_ui::events::fields
