#pragma once

// Table checks for the flow and schedule record tests: the length limits of
// a record's positional form, and the presence rule of each of its keys in
// both directions (what a missing key or null reads as, and how the absent
// value is written).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace form_checks {

// The shortest and longest positional arrays a record takes. `leading` holds
// the JSON of the first `min` elements (the required ones, valid values);
// every element past them is null.
struct ArrayEdges {
  std::size_t min;
  std::size_t max;
  std::vector<std::string> leading;
};

inline std::string array_of(const ArrayEdges& edges, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += i < edges.leading.size() ? edges.leading[i] : "null";
  }
  return out + "]";
}

// The record declares exactly these limits, takes arrays of `min` and `max`
// elements, and refuses one element fewer and one more as invalid lengths.
template <class T>
void check_array_edges(const ArrayEdges& edges) {
  static constexpr auto rec = T::json_record();
  ASSERT_EQ(edges.leading.size(), edges.min) << rec.name;
  EXPECT_TRUE(rec.array.allowed) << rec.name;
  EXPECT_EQ(rec.min_elements(), edges.min) << rec.name;
  EXPECT_EQ(decltype(rec)::size, edges.max) << rec.name;
  for (std::size_t n : {edges.min, edges.max}) {
    auto got = json::from_text<T>(array_of(edges, n));
    EXPECT_TRUE(got.has_value()) << rec.name << " " << array_of(edges, n) << ": " << got.error().to_string();
  }
  std::vector<std::size_t> refused = {edges.max + 1};
  if (edges.min > 0) refused.push_back(edges.min - 1);
  for (std::size_t n : refused) {
    auto got = json::from_text<T>(array_of(edges, n));
    ASSERT_FALSE(got.has_value()) << rec.name << " " << array_of(edges, n);
    EXPECT_EQ(got.error().kind, json::ErrorKind::invalid_length) << rec.name << " " << array_of(edges, n);
  }
}

// How one key reads when missing or null, and how its absence is written.
enum class Rule {
  required,        // missing fails (naming the key); null fails
  null_if_absent,  // missing and null read as absent; absent is written null
  omit_if_absent,  // missing and null read as absent; absent is left out
  null_is_value,   // missing fails; null is the JSON value null, written null
  missing_is_null  // missing and null both read as the JSON value null, written null
};

struct Presence {
  const char* key;
  Rule rule;
  const char* value;    // a present value of the key, as read
  const char* written;  // that value as written back
};

using Members = std::vector<std::pair<std::string, std::string>>;

inline std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  return out + "}";
}

// The base members with `key` removed, or set to `value`.
inline Members with(Members base, const std::string& key, const char* value) {
  std::erase_if(base, [&](const auto& m) { return m.first == key; });
  if (value != nullptr) base.emplace_back(key, value);
  return base;
}

// Whether `written` holds the member "key":value at the top level of its
// object, followed by the next member or the end.
inline bool holds_member(const std::string& written, const std::string& key, const std::string& value) {
  const std::string member = '"' + key + "\":" + value;
  for (std::size_t at = written.find(member); at != std::string::npos; at = written.find(member, at + 1)) {
    const std::size_t end = at + member.size();
    const bool starts = at > 0 && (written[at - 1] == '{' || written[at - 1] == ',');
    const bool ends = end < written.size() && (written[end] == ',' || written[end] == '}');
    if (starts && ends) return true;
  }
  return false;
}

// Checks every row against objects built from `base`, the record's required
// members with valid values (a row's own key is replaced or removed).
template <class T>
void check_presence(const Members& base, const std::vector<Presence>& rows) {
  static constexpr auto rec = T::json_record();
  auto read = [](const Members& members) { return json::from_text<T>(object_of(members)); };
  auto written_with = [&](const char* key, const char* value) -> std::string {
    auto got = read(with(base, key, value));
    if (!got) {
      ADD_FAILURE() << rec.name << " " << object_of(with(base, key, value)) << ": " << got.error().to_string();
      return {};
    }
    EXPECT_EQ(json::from_text<T>(json::to_text(*got)), got) << rec.name << " " << key;
    return json::to_text(*got);
  };
  for (const Presence& row : rows) {
    const std::string key = row.key;
    EXPECT_TRUE(holds_member(written_with(row.key, row.value), key, row.written)) << rec.name << " " << key;
    switch (row.rule) {
      case Rule::required:
      case Rule::null_is_value: {
        auto missing = read(with(base, key, nullptr));
        ASSERT_FALSE(missing.has_value()) << rec.name << " without " << key;
        EXPECT_EQ(missing.error().kind, json::ErrorKind::missing_field) << rec.name << " " << key;
        EXPECT_EQ(missing.error().field, key) << rec.name;
        if (row.rule == Rule::required) {
          EXPECT_FALSE(read(with(base, key, "null")).has_value()) << rec.name << " " << key << " null";
        } else {
          EXPECT_TRUE(holds_member(written_with(row.key, "null"), key, "null")) << rec.name << " " << key;
        }
        break;
      }
      case Rule::null_if_absent:
      case Rule::missing_is_null:
        for (const char* absent : {static_cast<const char*>(nullptr), "null"}) {
          EXPECT_TRUE(holds_member(written_with(row.key, absent), key, "null")) << rec.name << " " << key;
        }
        break;
      case Rule::omit_if_absent:
        for (const char* absent : {static_cast<const char*>(nullptr), "null"}) {
          EXPECT_EQ(written_with(row.key, absent).find('"' + key + "\":"), std::string::npos) << rec.name << " " << key;
        }
        break;
    }
  }
}

}  // namespace form_checks
