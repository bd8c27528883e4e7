// The free JSON value: integers and floats kept apart, members sorted by key,
// the last of a repeated member kept.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tessaline_ui_contract/json.hpp"

namespace {

namespace json = tessaline_ui_contract::json;
using json::Value;

// A failed parse is recorded without stopping the test, and the caller goes on with a default
// Value.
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
  // Keys sort by byte, so "B" comes before "a" and the two-byte é after "z". An exponent or
  // fraction makes a float, as does "-0", since an integer cannot hold the sign. Integers outside
  // the 64-bit ranges turn into floats: 18446744073709551615 stays exact, one more is rounded.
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

TEST(Value, IntegersAndFloatsAreDifferentValues) {
  EXPECT_NE(parse("1"), parse("1.0"));
  EXPECT_EQ(parse("1"), Value(std::int64_t{1}));
  // Signed and unsigned 1 both equal the parsed 1; only the integer and float kinds are kept
  // apart.
  EXPECT_EQ(parse("1"), Value(std::uint64_t{1}));
  EXPECT_EQ(parse("-1").as_i64(), -1);
  EXPECT_FALSE(parse("-1").as_u64().has_value());
  EXPECT_EQ(parse(R"({"a":[1,2]})"), parse(R"({ "a" : [ 1 , 2 ] })"));
}

TEST(Value, ObjectAccess) {
  // "b" is given twice, so find must return the later 2.
  Value v = Value::object({{"b", Value(1)}, {"a", Value("x")}, {"b", Value(2)}});
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(*v.find("b"), Value(2));
  EXPECT_EQ(v.find("c"), nullptr);
  v.set("c", Value(true));
  // Setting null replaces the value but keeps the member, so "a" is still written.
  v.set("a", Value(nullptr));
  EXPECT_EQ(json::to_text(v), R"({"a":null,"b":2,"c":true})");
  // NaN has no JSON form and becomes null on construction.
  EXPECT_TRUE(Value(std::nan("")).is_null());
}

TEST(Value, AnyTopLevelValueReads) {
  for (const char* text : {"null", "true", "\"s\"", "0", "[]", "{}"}) {
    EXPECT_TRUE(json::from_text<Value>(text).has_value()) << text;
  }
  // "1 2" begins with a valid value; what follows it makes the text fail.
  for (const char* text : {"", "nul", "[1,]", "{\"a\"}", "'s'", "1 2"}) {
    EXPECT_FALSE(json::from_text<Value>(text).has_value()) << text;
  }
}

}  // namespace
