// The free JSON value: integers and floats kept apart, members sorted by key,
// the last of a repeated member kept.

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/record_impl.hpp"

namespace {

using json::Value;

Value parse(std::string_view text) {
  auto v = json::from_text<Value>(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().to_string());
  return v.value_or(Value());
}

TEST(Value, RoundTripsWithMembersSortedAndNumbersKeepingTheirKind) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {"1e3", "1000.0"},
      {"1.0", "1.0"},
      {"-0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {R"(["\u00e9\n",null,true,[],{}])", "[\"\xC3\xA9\\n\",null,true,[],{}]"},
      {R"({"\u00e9":1,"z":2,"e":3})", "{\"e\":3,\"z\":2,\"\xC3\xA9\":1}"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::to_text(parse(row.in)), row.out) << row.in;
  }
}

// Objects read from text, of every size either side of the small form's
// limit and with keys repeated in any order, hold what Value::object makes of
// the same members: sorted by key bytes, the last of a repeated key kept.
TEST(Value, AnObjectReadFromTextKeepsItsMembersAsValueObjectDoes) {
  std::uint32_t seed = 65;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fffu;
  };
  for (int size = 0; size <= 40; ++size) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::pair<std::string, Value>> members;
      std::string text = "{";
      for (int i = 0; i < size; ++i) {
        // Few distinct keys, so that many repeat; "k1" and "k10" share a prefix.
        const std::string key = "k" + std::to_string(next() % (size / 2 + 2));
        if (i != 0) text += ',';
        text += "\"" + key + "\":[" + std::to_string(i) + "]";
        members.emplace_back(key, Value(Value::Array{Value(i)}));
      }
      text += "}";
      SCOPED_TRACE(text);
      EXPECT_EQ(parse(text), Value::object(members));
    }
  }
}

TEST(Value, IntegersAndFloatsAreDifferentValues) {
  EXPECT_NE(parse("1"), parse("1.0"));
  EXPECT_EQ(parse("1"), Value(std::int64_t{1}));
  EXPECT_EQ(parse("1"), Value(std::uint64_t{1}));
  EXPECT_EQ(parse("-1").as_i64(), -1);
  EXPECT_FALSE(parse("-1").as_u64().has_value());
  EXPECT_EQ(parse(R"({"a":[1,2]})"), parse(R"({ "a" : [ 1 , 2 ] })"));
}

TEST(Value, ObjectAccess) {
  Value v = Value::object({{"b", Value(1)}, {"a", Value("x")}, {"b", Value(2)}});
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(*v.find("b"), Value(2));
  EXPECT_EQ(v.find("c"), nullptr);
  v.set("c", Value(true));
  v.set("a", Value(nullptr));
  EXPECT_EQ(json::to_text(v), R"({"a":null,"b":2,"c":true})");
  EXPECT_TRUE(Value(std::nan("")).is_null());
}

TEST(Value, AnyTopLevelValueReads) {
  for (const char* text : {"null", "true", "\"s\"", "0", "[]", "{}"}) {
    EXPECT_TRUE(json::from_text<Value>(text).has_value()) << text;
  }
  for (const char* text : {"", "nul", "[1,]", "{\"a\"}", "'s'", "1 2"}) {
    EXPECT_FALSE(json::from_text<Value>(text).has_value()) << text;
  }
}

// A record that keeps any JSON value under one key.
struct Holder {
  Value held;

  static constexpr auto json_record() {
    using R = Holder;
    return json::record<R>("Holder", json::no_array, json::field("held", &R::held));
  }
};

// The value form of a record keeps a free value read at the deepest nesting
// the reader allows, though the record adds a level of its own above it.
TEST(ValueForm, KeepsAFreeValueReadAtTheFullDepth) {
  const std::string deep = std::string(127, '[') + "1" + std::string(127, ']');
  const Value value = parse(deep);
  ASSERT_FALSE(value.is_null());
  const Value form = json::to_value(Holder{value});
  ASSERT_NE(form.find("held"), nullptr) << json::to_text(form).substr(0, 40);
  EXPECT_EQ(*form.find("held"), value);
}

TEST(ValueOfText, GivesTheFailureOfATextThatDoesNotRead) {
  struct Row {
    const char* text;
    json::ErrorKind kind;
  };
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const Row rows[] = {
      {"[1,", json::ErrorKind::syntax},
      {"1 2", json::ErrorKind::trailing},
      {too_deep.c_str(), json::ErrorKind::depth_limit},
  };
  for (const Row& row : rows) {
    auto got = json::value_of_text(row.text);
    ASSERT_FALSE(got.has_value()) << row.text;
    EXPECT_EQ(got.error().kind, row.kind) << row.text;
  }
  EXPECT_EQ(json::value_of_text(R"({"b":1,"a":[]})"), parse(R"({"a":[],"b":1})"));
}

}  // namespace
