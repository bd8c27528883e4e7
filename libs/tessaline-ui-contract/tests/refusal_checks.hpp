#pragma once

// Refusal checks shared by the tests of the phone, bundle, browser, store
// and voice records: one table of texts that different records must refuse,
// each with the kind of failure and the field it names, and the check that
// a text cut anywhere short is refused as a syntax error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace refusal_checks {

// Reads a text as some record; nothing when it reads.
using ReadAs = std::optional<json::ReadError> (*)(std::string_view);

template <class T>
std::optional<json::ReadError> read_as(std::string_view text) {
  auto got = json::from_text<T>(text);
  if (got) return std::nullopt;
  return got.error();
}

template <class T>
std::optional<json::ReadError> query_as(std::string_view text) {
  auto got = json::from_query<T>(text);
  if (got) return std::nullopt;
  return got.error();
}

struct Refusal {
  const char* record;  // what the row reads, for the failure message
  ReadAs read;
  std::string text;
  json::ErrorKind kind;
  std::string field = {};  // checked when not empty
};

inline void check_refusals(const std::vector<Refusal>& rows) {
  for (const Refusal& row : rows) {
    const std::optional<json::ReadError> error = row.read(row.text);
    ASSERT_TRUE(error.has_value()) << row.record << " read " << row.text;
    EXPECT_EQ(error->kind, row.kind) << row.record << " " << row.text << ": " << error->to_string();
    if (!row.field.empty()) {
      EXPECT_EQ(error->field, row.field) << row.record << " " << row.text << ": " << error->to_string();
    }
  }
}

// The whole text reads, and every shorter prefix of it fails as a syntax
// error: the reader never takes a cut-off text for a record.
inline void check_cut_short(const char* record, ReadAs read, std::string_view text) {
  EXPECT_FALSE(read(text).has_value()) << record << " refused its own text " << text;
  for (std::size_t n = 0; n < text.size(); ++n) {
    const std::string_view cut = text.substr(0, n);
    const std::optional<json::ReadError> error = read(cut);
    ASSERT_TRUE(error.has_value()) << record << " read the cut text " << cut;
    EXPECT_EQ(error->kind, json::ErrorKind::syntax) << record << " " << cut << ": " << error->to_string();
  }
}

}  // namespace refusal_checks
