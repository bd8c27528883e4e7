// The reading rules every record reader shares: document level, numbers,
// strings, nesting and skipping.

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace {

using json::ErrorKind;
using test_records::Typed;

// One row of the suites below. `name` becomes part of the test's name, so it may hold only
// letters, digits and underscores and must be unique within its suite.
struct Case {
  std::string name;
  std::string text;
  std::optional<ErrorKind> error;  // nullopt: the read succeeds
};

// GoogleTest prints a parameter through this operator, found because it stands in the same
// namespace as Case. Output then shows the short name and not the text, which may hold control or
// invalid bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class TypedReading : public ::testing::TestWithParam<Case> {};

// Checks only whether a text is accepted and, if not, the kind of failure. The values that come
// out are checked by the separate tests further down.
TEST_P(TypedReading, AcceptsOrRefuses) {
  const Case& c = GetParam();
  auto got = json::from_text<Typed>(c.text);
  if (c.error) {
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind, *c.error) << got.error().to_string();
  } else {
    // The message is built only when the check fails, that is, when there is an error to ask for.
    EXPECT_TRUE(got.has_value()) << c.text << ": " << got.error().to_string();
  }
}

// Three kinds of failure are kept apart: `trailing` for something left after a complete value,
// `invalid_type` for a well-formed value that is not a record, and `syntax` for the rest. A byte
// order mark is therefore `syntax` before the object and `trailing` after it. `{}` and `[]` both
// succeed, so no field of Typed is required in either form.
INSTANTIATE_TEST_SUITE_P(Document, TypedReading,
                         ::testing::Values(Case{"empty_object", "{}", {}}, Case{"empty_array", "[]", {}},
                                           Case{"leading_and_trailing_white_space", " \t\r\n{} \t\r\n", {}},
                                           Case{"empty_body", "", ErrorKind::syntax},
                                           Case{"white_space_only", "  \n", ErrorKind::syntax},
                                           Case{"null_at_top", "null", ErrorKind::invalid_type},
                                           Case{"string_at_top", "\"x\"", ErrorKind::invalid_type},
                                           Case{"number_at_top", "5", ErrorKind::invalid_type},
                                           Case{"trailing_letter", "{}x", ErrorKind::trailing},
                                           Case{"second_object", "{}{}", ErrorKind::trailing},
                                           Case{"trailing_byte_order_mark", "{}\xEF\xBB\xBF", ErrorKind::trailing},
                                           Case{"leading_byte_order_mark", "\xEF\xBB\xBF{}", ErrorKind::syntax},
                                           Case{"form_feed_is_not_white_space", "{}\f", ErrorKind::trailing},
                                           Case{"unclosed_object", "{\"u8\":1", ErrorKind::syntax},
                                           Case{"trailing_comma", "{\"u8\":1,}", ErrorKind::syntax},
                                           Case{"missing_colon", "{\"u8\" 1}", ErrorKind::syntax},
                                           Case{"unquoted_key", "{u8:1}", ErrorKind::syntax}),
                         [](const auto& info) { return info.param.name; });

// For integer fields the spelling decides before the value does. A fraction, an exponent or `-0`
// makes the number a floating point one, so `5.0` is `invalid_type` although it is whole. A plain
// integer outside the field's range, such as 256 for `u8` or -1 for `u64`, is `invalid_value`. For
// doubles, too large a number is refused, but one too small to represent becomes zero.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TypedReading,
    ::testing::Values(
        Case{"u64_plain", R"({"u64":5})", {}}, Case{"u64_max", R"({"u64":18446744073709551615})", {}},
        Case{"u64_fraction", R"({"u64":5.0})", ErrorKind::invalid_type},
        Case{"u64_exponent", R"({"u64":5e0})", ErrorKind::invalid_type},
        Case{"u64_negative_zero", R"({"u64":-0})", ErrorKind::invalid_type},
        Case{"u64_negative", R"({"u64":-1})", ErrorKind::invalid_value},
        Case{"u64_one_past_max", R"({"u64":18446744073709551616})", ErrorKind::invalid_value},
        Case{"u32_max", R"({"u32":4294967295})", {}},
        Case{"u32_one_past_max", R"({"u32":4294967296})", ErrorKind::invalid_value},
        Case{"u8_256", R"({"u8":256})", ErrorKind::invalid_value}, Case{"i32_min", R"({"i32":-2147483648})", {}},
        Case{"i32_below_min", R"({"i32":-2147483649})", ErrorKind::invalid_value},
        Case{"i64_min", R"({"i64":-9223372036854775808})", {}},
        Case{"i64_below_min", R"({"i64":-9223372036854775809})", ErrorKind::invalid_value},
        Case{"i64_negative_zero", R"({"i64":-0})", ErrorKind::invalid_type},
        Case{"integer_as_string", R"({"u64":"5"})", ErrorKind::invalid_type},
        Case{"leading_zero", R"({"u64":05})", ErrorKind::syntax}, Case{"plus_sign", R"({"u64":+5})", ErrorKind::syntax},
        Case{"bare_point", R"({"f64":.5})", ErrorKind::syntax},
        Case{"point_without_digits", R"({"f64":5.})", ErrorKind::syntax},
        Case{"exponent_without_digits", R"({"f64":5e})", ErrorKind::syntax},
        Case{"nan", R"({"f64":NaN})", ErrorKind::syntax}, Case{"infinity", R"({"f64":Infinity})", ErrorKind::syntax},
        Case{"f64_integer", R"({"f64":3})", {}}, Case{"f64_exponent", R"({"f64":-1.5E+3})", {}},
        Case{"f64_beyond_range", R"({"f64":1e400})", ErrorKind::invalid_value},
        Case{"f64_underflow_is_zero", R"({"f64":1e-400})", {}},
        Case{"f64_huge_integer", R"({"f64":123456789012345678901234567890})", {}}),
    [](const auto& info) { return info.param.name; });

// The wrong kind of JSON value is `invalid_type`, the wrong number of elements `invalid_length`,
// and a string whose content does not parse `invalid_value`, as with the shortened uuid. A uuid
// may be written with or without hyphens and in either letter case.
INSTANTIATE_TEST_SUITE_P(
    Types, TypedReading,
    ::testing::Values(Case{"flag_true", R"({"flag":true})", {}},
                      Case{"flag_as_string", R"({"flag":"true"})", ErrorKind::invalid_type},
                      Case{"flag_as_number", R"({"flag":1})", ErrorKind::invalid_type},
                      Case{"flag_misspelt", R"({"flag":tru})", ErrorKind::syntax},
                      // A misspelt literal where another type is expected is malformed, not mistyped.
                      Case{"text_given_misspelt_literal", R"({"text":tru})", ErrorKind::syntax},
                      Case{"list_element_misspelt_null", R"({"list":["a",nul]})", ErrorKind::syntax},
                      Case{"text_as_number", R"({"text":5})", ErrorKind::invalid_type},
                      Case{"list_as_object", R"({"list":{}})", ErrorKind::invalid_type},
                      Case{"list_null_element", R"({"list":["a",null]})", ErrorKind::invalid_type},
                      Case{"map_non_string_value", R"({"map":{"a":1}})", ErrorKind::invalid_type},
                      Case{"pair_short", R"({"pair":[1]})", ErrorKind::invalid_length},
                      Case{"pair_long", R"({"pair":[1,2,3]})", ErrorKind::invalid_length},
                      Case{"kind_tuple", R"({"kind":["x",3]})", {}},
                      Case{"kind_tuple_wrong_type", R"({"kind":[3,"x"]})", ErrorKind::invalid_type},
                      Case{"uuid_hyphenated", R"({"uuid":"67E55044-10b1-426f-9247-bb680e5fe0c8"})", {}},
                      Case{"uuid_simple", R"({"uuid":"67e5504410b1426f9247bb680e5fe0c8"})", {}},
                      Case{"uuid_malformed", R"({"uuid":"67e55044-10b1-426f-9247"})", ErrorKind::invalid_value}),
    [](const auto& info) { return info.param.name; });

// Raw literals hand the backslash escapes to the reader as written; the ordinary literals put the
// actual bytes into the text. The invalid UTF-8 rows cover a byte that can never occur (FF), a
// two-byte form of `/` (C0 AF), an encoded surrogate (ED A0 80) and a three-byte sequence cut off
// by the closing quote (E2 82).
INSTANTIATE_TEST_SUITE_P(
    Strings, TypedReading,
    ::testing::Values(Case{"all_short_escapes", R"({"text":"\"\\\/\b\f\n\r\t"})", {}},
                      Case{"unknown_escape", R"({"text":"\x"})", ErrorKind::syntax},
                      Case{"short_unicode_escape", R"({"text":"\u00e"})", ErrorKind::syntax},
                      Case{"raw_tab", "{\"text\":\"a\tb\"}", ErrorKind::syntax},
                      Case{"raw_newline", "{\"text\":\"a\nb\"}", ErrorKind::syntax},
                      Case{"surrogate_pair", R"({"text":"\ud83d\ude00"})", {}},
                      Case{"lone_high_surrogate", R"({"text":"\ud83d"})", ErrorKind::syntax},
                      Case{"high_then_letter", R"({"text":"\ud83dx"})", ErrorKind::syntax},
                      Case{"lone_low_surrogate", R"({"text":"\ude00"})", ErrorKind::syntax},
                      Case{"reversed_surrogates", R"({"text":"\ude00\ud83d"})", ErrorKind::syntax},
                      Case{"utf8_multibyte", "{\"text\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}", {}},
                      Case{"utf8_invalid_byte", "{\"text\":\"\xFF\"}", ErrorKind::syntax},
                      Case{"utf8_overlong", "{\"text\":\"\xC0\xAF\"}", ErrorKind::syntax},
                      Case{"utf8_encoded_surrogate", "{\"text\":\"\xED\xA0\x80\"}", ErrorKind::syntax},
                      Case{"utf8_truncated", "{\"text\":\"\xE2\x82\"}", ErrorKind::syntax},
                      Case{"unclosed_string", R"({"text":"abc)", ErrorKind::syntax}),
    [](const auto& info) { return info.param.name; });

// A skipped value still has to follow the grammar: brackets must match, object keys must be
// strings, and escapes and numbers must be well-formed. Unknown keys are not tracked, so repeating
// one is no duplicate.
INSTANTIATE_TEST_SUITE_P(
    Skipping, TypedReading,
    ::testing::Values(Case{"unknown_key_any_value", R"({"zz":{"a":[1,2.5e3,true,null,"x",{}]},"u8":1})", {}},
                      Case{"unknown_key_twice", R"({"zz":1,"zz":2})", {}},
                      Case{"skipped_value_must_be_well_formed", R"({"zz":[1,}]})", ErrorKind::syntax},
                      Case{"skipped_object_keys_are_strings", R"({"zz":{1:2}})", ErrorKind::syntax},
                      Case{"skipped_unknown_escape", R"({"zz":"\q"})", ErrorKind::syntax},
                      Case{"skipped_raw_control_character", "{\"zz\":\"\x01\"}", ErrorKind::syntax},
                      Case{"skipped_bad_number", R"({"zz":01})", ErrorKind::syntax},
                      // Inside a skipped value UTF-8 and surrogate pairing are not checked.
                      Case{"skipped_invalid_utf8", "{\"zz\":\"\xFF\"}", {}},
                      Case{"skipped_lone_surrogate", R"({"zz":"\ud800"})", {}},
                      Case{"skipped_mismatched_brackets", R"({"zz":[}]})", ErrorKind::syntax}),
    [](const auto& info) { return info.param.name; });

// A depth of 3 gives `[[[]]]`: the innermost array is empty, so the depth equals the number of
// levels. A depth of 0 gives an empty text, which is not a JSON value.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Nesting, AValueUnderAnUnknownKeyMayNestToAnyDepth) {
  auto got = json::from_text<Typed>("{\"zz\":" + nested_arrays(10'000) + ",\"u8\":7}");
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  // Reading `u8` after the deep value shows that the skip stopped exactly at the matching bracket.
  EXPECT_EQ(got->u8, 7);
}

TEST(Nesting, ReadValuesHoldAtMost127LevelsCountingTheOuterObject) {
  // The record's own object is level 1; the any-value field adds the rest.
  auto ok = json::from_text<Typed>("{\"any\":" + nested_arrays(126) + "}");
  EXPECT_TRUE(ok.has_value()) << ok.error().to_string();
  // One level for the record and 127 for the arrays make 128; the 126 arrays above end at level
  // 127, the deepest allowed.
  auto deep = json::from_text<Typed>("{\"any\":" + nested_arrays(127) + "}");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, ErrorKind::depth_limit);
}

// A depth of 2 gives `{"k":{"k":1}}`. The number in the middle adds no level, so a given depth
// means the same number of levels here as in `nested_arrays`.
std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "{\"k\":";
  return out + "1" + std::string(depth, '}');
}

// Reading that counts skipped values (a request body on the relay): levels
// count from the outermost value, the record's own object being level 1, so
// 127 levels are read and a 128th fails, for a value that is read and for
// one that is skipped alike. The skip keeps no recursion, so a text nested
// millions deep fails at level 128 without walking further down. The same
// texts under the default rules skip any depth.
TEST(Nesting, CountingSkippedValuesHoldsEveryValueTo127Levels) {
  // Passed to `from_text` as its second argument; calls without it use the default rules, under
  // which skipped levels are not counted.
  const json::Mode counted{.skipped_nesting = json::SkippedNesting::counted};
  struct Case {
    std::string key;  // "any" is read, "zz" is skipped
    std::size_t levels;
    // A pointer to one of the two builders above, so each row chooses its shape; the trace below
    // compares it to name that shape.
    std::string (*nested)(std::size_t);
    bool ok;
  };
  // Rows come in pairs, `any` and `zz`, because both must give the same outcome at the same depth.
  // 127 and 128 are the two sides of the limit, tried with arrays and with objects.
  const std::vector<Case> cases = {
      {"any", 127, nested_arrays, true},
      {"zz", 127, nested_arrays, true},
      {"any", 128, nested_arrays, false},
      {"zz", 128, nested_arrays, false},
      {"any", 5'000'000, nested_arrays, false},
      {"zz", 5'000'000, nested_arrays, false},
      {"any", 127, nested_objects, true},
      {"zz", 127, nested_objects, true},
      {"any", 128, nested_objects, false},
      {"zz", 128, nested_objects, false},
  };
  for (const Case& c : cases) {
    // Names a failing row by key, depth and shape. The text itself would be no help, since the
    // largest runs to about ten million bytes.
    SCOPED_TRACE(c.key + " " + std::to_string(c.levels) + (c.nested == nested_arrays ? " arrays" : " objects"));
    // The outer object, then levels - 1 below the member, then a member after.
    const std::string text = "{\"" + c.key + "\":" + c.nested(c.levels - 1) + ",\"u8\":7}";
    auto got = json::from_text<Typed>(text, counted);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().to_string();
      // The member after the nested value must still be read, so counting levels may not lose the
      // reader's place.
      EXPECT_EQ(got->u8, 7);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, ErrorKind::depth_limit);
    }
    // Reads the text again under the default rules, where the 128-level rows succeed. `any` is
    // left out because its value is read, and a read value is held to the limit under either mode.
    if (c.key == "zz" && c.levels < 1'000'000) {
      EXPECT_TRUE(json::from_text<Typed>(text).has_value());
    }
  }
}

TEST(Nesting, AnUnterminatedDeepSkipFails) {
  // The closing brace meets an open array, so the text is malformed at that point. The error is
  // `syntax` and not `depth_limit`, because 5000 skipped levels are fine under the default rules.
  auto got = json::from_text<Typed>("{\"zz\":" + std::string(5000, '[') + "}");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::syntax);
}

TEST(Values, NumbersAndStringsReadAsWritten) {
  auto got = json::from_text<Typed>(
      R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f64":3,"text":"a\u0041\ud83d\ude00\/"})");
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->u64, UINT64_MAX);
  EXPECT_EQ(got->i64, INT64_MIN);
  EXPECT_EQ(got->f64, 3.0);
  EXPECT_EQ(got->text, "aA\xF0\x9F\x98\x80/");

  auto tiny = json::from_text<Typed>(R"({"f64":-1e-400})");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(*tiny->f64, 0.0);
  // The comparison with 0.0 also holds for negative zero, so the sign needs its own check: a
  // negative number too small to represent must keep it.
  EXPECT_TRUE(std::signbit(*tiny->f64));
}

TEST(Errors, CarryLineAndColumnWhenReadFromText) {
  // 300 does not fit `u8`, and it stands on the second line. Lines count from 1.
  auto got = json::from_text<Typed>("{\n  \"u8\": 300\n}");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().line, 2u);
  EXPECT_GT(got.error().column, 1u);
  EXPECT_NE(got.error().to_string().find("at line 2 column"), std::string::npos);

  // Input that ends inside a string is reported where it ends, with or
  // without an escape before the end.
  for (const char* text : {"{\n\"text\":\"abc", "{\n\"text\":\"\\nc"}) {
    auto cut = json::from_text<Typed>(text);
    ASSERT_FALSE(cut.has_value()) << text;
    EXPECT_EQ(cut.error().kind, ErrorKind::syntax) << text;
    EXPECT_EQ(cut.error().line, 2u) << text;
    // The second line is 11 bytes long in both texts: 8 up to and including the opening quote,
    // then `abc` or the three bytes of `\nc`. The error stands one past the last byte, at column
    // 12.
    EXPECT_EQ(cut.error().column, 12u) << text;
  }
}

// Numbers read as doubles come out bit for bit as std::from_chars makes
// them, whichever way the reader converts them: short decimals, long ones,
// exponents at and past the exact range, zeros with signs, and random ones.
TEST(Numbers, DoublesMatchTheCorrectlyRoundedConversion) {
  // Chosen around the places where conversions go wrong: 1e22 is the largest power of ten a double
  // holds exactly and 1e23 is not exact; 9007199254740993 is 2^53 + 1 and falls halfway between
  // two doubles; others are the smallest subnormal, the smallest normal and the largest finite
  // double.
  std::vector<std::string> texts = {"0.0",
                                    "-0.0",
                                    "0.1",
                                    "-0.1",
                                    "12.340000",
                                    "0.125",
                                    "1e22",
                                    "1e23",
                                    "1e-22",
                                    "1e-23",
                                    "9007199254740992.0",
                                    "9007199254740993.0",
                                    "9007199254740991e-22",
                                    "123456789012345678901234567890.5",
                                    "4.9e-324",
                                    "2.2250738585072014e-308",
                                    "1.7976931348623157e308",
                                    "0.30000000000000004",
                                    "5e-1",
                                    "5E+1",
                                    "1.5e0",
                                    "-7.25e-3",
                                    "0.000000000000000000000000000001",
                                    "100000000000000000000000.0"};
  // A fixed start makes every run test the same texts, so a failure can be repeated. It must not
  // be zero: the shifts and exclusive-ors below would then yield zero forever.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  // Captures `state` by reference, so each call moves the sequence on. Adding or removing a call
  // in the loop below changes all the texts that follow.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    // The remainder is taken before the shift: a number below 10^17 is shifted right by 0 to 49
    // bits. That spreads the lengths from a single digit up to 17 digits, where the remainder
    // alone would nearly always be long.
    const std::uint64_t digits = next() % 100000000000000000u >> (next() % 50);
    std::string text = std::to_string(digits);
    // Counts digits from the right end. For `1234`, 1 gives `123.4`, 0 gives `1234.`, which is
    // completed to `1234.0` below because JSON wants a digit after the point, and 4, the full
    // length, leaves the integer as it is.
    const std::size_t point = next() % (text.size() + 1);
    if (point < text.size()) text.insert(text.size() - point, ".");
    if (text.front() == '.') text.insert(0, "0");
    if (text.back() == '.') text += "0";
    // Exponents run from -30 to 29. The cast to int comes before the subtraction, which would wrap
    // around in an unsigned type.
    if (next() % 3 == 0) text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
    // The sign goes in last, since the point was placed by counting the digits alone.
    if (next() % 2 == 0) text.insert(0, "-");
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0;
    // The expected value comes from the standard library on the same bytes. The texts avoid
    // overflow and underflow, for which `from_chars` reports an error.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(ec, std::errc()) << text;
    // At the end of the text and with more text after it (where short
    // numbers are read eight digits at a time).
    for (const std::string& after : {std::string(), "," + std::string(40, ' ')}) {
      const std::string whole = text + after;
      json::Reader reader(whole);
      double read = 0;
      // Reader signals a failure by throwing, unlike `from_text`, which returns it. The assignment
      // stands inside the macro so that a refusal is reported with its text.
      ASSERT_NO_THROW(read = reader.read_double()) << whole;
      // Compares the bits because `==` would take -0.0 and 0.0 for equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected)) << text;
    }
  }
}

// What reading one number as T gives, then what follows it: its value and
// the end of the text, or the failure where it stands.
template <class T>
std::string number_outcome(const std::string& text) {
  // Success and failure both become text, so a single string comparison covers the value, the kind
  // of error, its message and its position.
  try {
    json::Reader reader(text);
    std::string got;
    if constexpr (std::is_floating_point_v<T>) {
      char buffer[64];
      // `to_chars` without a precision writes the shortest text that reads back as the same
      // double, so different values give different strings and the sign of zero shows. `12.340000`
      // comes out as `12.34`; 64 bytes are ample for that form.
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, reader.read_double());
      got.assign(buffer, end);
    } else {
      // The 8-bit types are promoted to int here, so they print as numbers and not as characters.
      got = std::to_string(reader.read_integer<T>());
    }
    // Allows only white space after the number. `12]` reads as 12 and then fails here, while the
    // spaces that the callers add for padding pass.
    reader.finish();
    return "ok " + got;
  } catch (const json::ReadFailure& failure) {
    // The text includes line and column, so two readings agree only if they also stop at the same
    // byte.
    return failure.error.to_string();
  }
}

// Numbers whose short forms the reader takes eight digits at a time, and
// the texts next to them that it must leave to the full reading: each read
// as every type near the end of the text (the full reading) and with room
// after it (the short form where it applies), alike.
TEST(Numbers, ShortAndFullReadingsAgreeOnEveryNumberAndType) {
  // The rows gather around the edges: the smallest and largest value of each integer type and
  // their neighbours, numbers of 15 and 16 digits with and without a point, malformed forms, and
  // complete numbers followed directly by a delimiter or a stray character.
  const std::vector<std::string> texts = {
      "0",
      "7",
      "-7",
      "-0",
      "00",
      "01",
      "-01",
      "0.5",
      "-0.5",
      "1.",
      "1.5.",
      "-",
      "--1",
      "+1",
      ".5",
      "1e5",
      "1E5",
      "1.5e3",
      "12.340000",
      "255",
      "256",
      "-128",
      "-129",
      "65535",
      "65536",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "4294967295",
      "4294967296",
      "1765000000",
      "12345678",
      "123456789",
      "999999999999999",
      "1000000000000000",
      "-999999999999999",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "99999999.9999999",
      "99999999.99999999",
      "0.000000000000001",
      "0.0000000000000001",
      "123456789012345.0",
      "1234567890123456.0",
      "1,",
      "12]",
      "12}",
      "12x",
      "12\"",
      "7 ",
      "1.25x",
      "3.0e",
      "0x10",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The two texts differ only in the number of spaces at the end, which `finish` accepts, so any
    // difference in outcome comes from the way the number was read. Columns agree too, since the
    // padding stands after everything else.
    const std::string near_end = text + " ";
    const std::string room = text + std::string(40, ' ');
    // Every text is read as every type, also where it cannot fit: `256` must fail for `uint8_t`
    // with the same message and column in both texts.
    EXPECT_EQ(number_outcome<std::uint8_t>(room), number_outcome<std::uint8_t>(near_end));
    EXPECT_EQ(number_outcome<std::int8_t>(room), number_outcome<std::int8_t>(near_end));
    EXPECT_EQ(number_outcome<std::uint16_t>(room), number_outcome<std::uint16_t>(near_end));
    EXPECT_EQ(number_outcome<std::int32_t>(room), number_outcome<std::int32_t>(near_end));
    EXPECT_EQ(number_outcome<std::uint32_t>(room), number_outcome<std::uint32_t>(near_end));
    EXPECT_EQ(number_outcome<std::int64_t>(room), number_outcome<std::int64_t>(near_end));
    EXPECT_EQ(number_outcome<std::uint64_t>(room), number_outcome<std::uint64_t>(near_end));
    EXPECT_EQ(number_outcome<double>(room), number_outcome<double>(near_end));
  }
  // Some outcomes spelt out, read with room for the short form.
  const std::string room(40, ' ');
  // The comparisons above would also pass if both readings were wrong in the same way; these fix
  // the actual results.
  EXPECT_EQ(number_outcome<std::uint32_t>("1765000000" + room), "ok 1765000000");
  EXPECT_EQ(number_outcome<std::int64_t>("-999999999999999" + room), "ok -999999999999999");
  // The column is the one just past the number: three digits, so column 4.
  EXPECT_EQ(number_outcome<std::uint8_t>("256" + room), "invalid value: integer `256`, expected u8 at line 1 column 4");
  EXPECT_EQ(number_outcome<std::int32_t>("-0" + room),
            "invalid type: floating point `-0`, expected i32 at line 1 column 3");
  EXPECT_EQ(number_outcome<std::uint64_t>("1.5" + room),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 4");
  // The number ends after the leading zero, and the `1` in column 2 is then left over. Inside a
  // record the same spelling is a `syntax` error, because a comma or closing brace is due there.
  EXPECT_EQ(number_outcome<std::uint64_t>("01" + room), "trailing characters at line 1 column 2");
  EXPECT_EQ(number_outcome<double>("12.340000" + room), "ok 12.34");
  // As a double `-0` is valid and keeps its sign, while the `int32_t` reading of the same text
  // above refuses it as floating point.
  EXPECT_EQ(number_outcome<double>("-0" + room), "ok -0");
}

}  // namespace
