#pragma once

// Table checks shared by the record tests: golden written forms, round
// trips through text, queries and held values, and refusals by kind.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace record_checks {

struct Case {
  const char* in;
  const char* out;  // the written form of what was read, or nullptr: refused
};

// Reads each body; a read record must be written as `out`, read back from
// that text to the same record, and survive the value form unchanged.
template <class T>
void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto got = json::from_text<T>(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(got.has_value()) << "read: " << c.in;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.in << "\n" << got.error().to_string();
    EXPECT_EQ(json::to_text(*got), c.out) << "from: " << c.in;
    EXPECT_TRUE(json::from_text<T>(c.out) == got) << c.out;
    EXPECT_TRUE(json::from_value<T>(json::to_value(*got)) == got) << c.in;
  }
}

// The same for queries: `out` is the query written back, nullptr: refused.
template <class T>
void check_query(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    auto got = json::from_query<T>(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(got.has_value()) << "query: " << c.in;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.in << "\n" << got.error().to_string();
    EXPECT_EQ(json::to_query(*got), c.out) << "from: " << c.in;
    EXPECT_TRUE(json::from_query<T>(c.out) == got) << c.out;
  }
}

struct ReadCase {
  std::string text;
  std::optional<json::ErrorKind> error = std::nullopt;  // none: the text reads
  std::string field = {};                               // the field a missing or duplicate error names
};

template <class T>
void check_cases(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto got = json::from_text<T>(c.text);
    if (!c.error) {
      EXPECT_TRUE(got.has_value()) << c.text << ": " << got.error().to_string();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind, *c.error) << c.text << ": " << got.error().to_string();
    if (!c.field.empty()) {
      EXPECT_EQ(got.error().field, c.field) << c.text;
    }
  }
}

// Reads `in` from text and from a held value, checks both agree, writes the
// record and checks the golden bytes, and reads the written text back.
template <class T>
void expect_written(const std::string& in, const std::string& out) {
  auto got = json::from_text<T>(in);
  ASSERT_TRUE(got.has_value()) << in << ": " << got.error().to_string();
  EXPECT_EQ(json::to_text(*got), out) << in;
  auto held = json::from_text<json::Value>(in);
  ASSERT_TRUE(held.has_value()) << in;
  auto from_value = json::from_value<T>(*held);
  ASSERT_TRUE(from_value.has_value()) << in << ": " << from_value.error().to_string();
  EXPECT_EQ(*from_value, *got) << in;
  EXPECT_EQ(json::from_text<T>(out), got) << out;
}

}  // namespace record_checks
