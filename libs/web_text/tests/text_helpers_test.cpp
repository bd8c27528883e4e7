// The small text helpers every library shares: hex digits, percent and form
// decoding in their lenient, strict and path-segment readings, UTF-8 checks
// and decoding, ASCII case, integer ranges. Tables of the edge cases each
// caller leans on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "web_text/ascii.hpp"
#include "web_text/hex.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"

namespace {

using std::string_literals::operator""s;

TEST(Hex, DigitsInEitherCaseAndNothingBesideThem) {
  const std::pair<char, int> cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      {'g', -1},
      {'G', -1},
      {'/', -1},
      {':', -1},
      {'@', -1},
      {'`', -1},
      {' ', -1},
      {'\0', -1},
      {'\xc6', -1},
      {'\xff', -1},
  };
  for (auto [c, value] : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_EQ(web_text::hex_value(c), value);
    EXPECT_EQ(web_text::is_hex_digit(c), value >= 0);
    // Lower-case hex: the digits and a-f only.
    EXPECT_EQ(web_text::is_lower_hex_digit(c), value >= 0 && !(c >= 'A' && c <= 'F'));
  }
  EXPECT_EQ(web_text::hex_byte('2', 'F'), 0x2f);
  EXPECT_EQ(web_text::hex_byte('f', 'f'), 0xff);
  EXPECT_EQ(web_text::hex_byte('0', '0'), 0);
  EXPECT_EQ(web_text::hex_byte('g', '0'), -1);
  EXPECT_EQ(web_text::hex_byte('0', '%'), -1);

  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(web_text::lower_hex(bytes, sizeof bytes), "000fa5ff");
  EXPECT_EQ(web_text::lower_hex(bytes, 0), "");
}

// Each row: the input, then what the lenient, the form, the strict and the
// path-segment readings make of it (nothing: refused).
struct PercentRow {
  std::string input;
  std::string lenient;
  std::string form;
  std::optional<std::string> strict;
  std::optional<std::string> segment;
};

TEST(Percent, EveryReadingOfEveryEscape) {
  const PercentRow rows[] = {
      {"", "", "", "", ""},
      {"plain-text_1.~", "plain-text_1.~", "plain-text_1.~", "plain-text_1.~", "plain-text_1.~"},
      {"%41", "A", "A", "A", "A"},
      {"%4a%4A", "JJ", "JJ", "JJ", "JJ"},
      {"%2f%2F", "//", "//", "//", "//"},
      // A "%" that starts no escape: kept, or the whole text refused.
      {"%", "%", "%", std::nullopt, std::nullopt},
      {"a%", "a%", "a%", std::nullopt, std::nullopt},
      {"%4", "%4", "%4", std::nullopt, std::nullopt},
      {"%zz and %", "%zz and %", "%zz and %", std::nullopt, std::nullopt},
      {"%g1", "%g1", "%g1", std::nullopt, std::nullopt},
      {"%%41", "%A", "%A", std::nullopt, std::nullopt},
      // One pass only: an escaped "%" does not start another escape.
      {"%252F", "%2F", "%2F", "%2F", "%2F"},
      // "+" is a space in a form only; an escaped "+" is always "+".
      {"a+b", "a+b", "a b", "a+b", "a+b"},
      {"%2B", "+", "+", "+", "+"},
      {"+%20+", "+ +", "   ", "+ +", "+ +"},
      // NUL: decoded, except in a path segment; "%2500" is no NUL.
      {"%00", "\0"s, "\0"s, "\0"s, std::nullopt},
      {"a%00b", "a\0b"s, "a\0b"s, "a\0b"s, std::nullopt},
      {"%2500", "%00", "%00", "%00", "%00"},
      // Bytes, not text: no UTF-8 check, no replacement.
      {"%C3%A9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"%FF%fe", "\xff\xfe", "\xff\xfe", "\xff\xfe", "\xff\xfe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(web_text::percent_decode(row.input), row.lenient);
    EXPECT_EQ(web_text::form_decode(row.input), row.form);
    EXPECT_EQ(web_text::percent_decode_strict(row.input), row.strict);
    EXPECT_EQ(web_text::percent_decode_segment(row.input), row.segment);
  }
}

TEST(Percent, FormEncodeKeepsTheFormsMarksAndWritesASpaceAsPlus) {
  const std::pair<std::string, std::string_view> rows[] = {
      {"/Users/a b", "%2FUsers%2Fa+b"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"~!'()+&=?#%", "%7E%21%27%28%29%2B%26%3D%3F%23%25"},
      {"\xc3\xa9\0\xff"s, "%C3%A9%00%FF"},
      {"", ""},
  };
  for (const auto& [input, encoded] : rows) {
    SCOPED_TRACE(input);
    EXPECT_EQ(web_text::form_encode(input), encoded);
    EXPECT_EQ(web_text::form_decode(web_text::form_encode(input)), input);
  }
}

TEST(Percent, FormPairsSplitAtAmpersandsAndTheFirstEqualsSign) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, Pairs> cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a&b=&=c&", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"k=x%3Dy+z&k=%26", {{"k", "x=y z"}, {"k", "&"}}},
      {"na+me=%zz", {{"na me", "%zz"}}},
  };
  for (const auto& [form, pairs] : cases) {
    SCOPED_TRACE(form);
    EXPECT_EQ(web_text::form_pairs(form), pairs);
  }
}

// Each row: the bytes, whether they are well-formed, the Encoding Standard's
// replacement of them, and the first character `decode_utf8` reads (nothing:
// it refuses the first bytes) with its length.
struct Utf8Row {
  const char* name;
  std::string bytes;
  bool valid;
  std::string replaced;
  std::optional<char32_t> first;
  std::size_t first_length;
};

TEST(Utf8, WellFormedOnlyAndMaximalSubpartsReplaced) {
  const std::string R = "\xef\xbf\xbd";  // U+FFFD
  const Utf8Row rows[] = {
      {"empty", "", true, "", std::nullopt, 0},
      {"ascii", "A\x7f", true, "A\x7f", U'A', 1},
      {"two bytes", "\xc3\xa9", true, "\xc3\xa9", U'\u00e9', 2},
      {"three bytes", "\xe2\x82\xac", true, "\xe2\x82\xac", U'\u20ac', 3},
      {"four bytes", "\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"lowest three", "\xe0\xa0\x80", true, "\xe0\xa0\x80", U'\u0800', 3},
      {"highest", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
      {"below surrogates", "\xed\x9f\xbf", true, "\xed\x9f\xbf", U'\uD7FF', 3},
      // Overlong forms.
      {"overlong two", "\xc0\x80", false, R + R, std::nullopt, 0},
      {"overlong C1", "\xc1\xbf", false, R + R, std::nullopt, 0},
      {"overlong three", "\xe0\x80\x80", false, R + R + R, std::nullopt, 0},
      {"overlong three, top", "\xe0\x9f\xbf", false, R + R + R, std::nullopt, 0},
      {"overlong four", "\xf0\x8f\xbf\xbf", false, R + R + R + R, std::nullopt, 0},
      // Surrogates, and past U+10FFFF.
      {"high surrogate", "\xed\xa0\x80", false, R + R + R, std::nullopt, 0},
      {"low surrogate", "\xed\xbf\xbf", false, R + R + R, std::nullopt, 0},
      {"past the last", "\xf4\x90\x80\x80", false, R + R + R + R, std::nullopt, 0},
      {"lead F5", "\xf5\x80\x80\x80", false, R + R + R + R, std::nullopt, 0},
      {"lead FF", "\xff", false, R, std::nullopt, 0},
      // Cut and broken sequences: the started part is one replacement.
      {"lone continuation", "\x80", false, R, std::nullopt, 0},
      {"cut at the end", "\xe2\x82", false, R, std::nullopt, 0},
      {"cut by ASCII",
       "\xe2\x82"
       "A",
       false,
       R + "A",
       std::nullopt,
       0},
      {"cut four", "\xf0\x9f\x98 ", false, R + " ", std::nullopt, 0},
      {"mixed", "a\xc3\xa9\xffz", false, "a\xc3\xa9" + R + "z", U'a', 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(web_text::valid_utf8(row.bytes), row.valid);
    EXPECT_EQ(web_text::utf8_with_replacement(row.bytes), row.replaced);
    if (row.bytes.empty()) continue;
    std::size_t at = 0;
    EXPECT_EQ(web_text::decode_utf8(row.bytes, at), row.first);
    EXPECT_EQ(at, row.first_length);  // unchanged when refused
  }
}

TEST(Utf8, SequenceLengthsByLeadAndEncodingAtTheBoundaries) {
  const std::pair<unsigned char, std::size_t> leads[] = {
      {0x00, 1},
      {0x7f, 1},
      {0x80, 0},
      {0xbf, 0},
      {0xc0, 0},
      {0xc1, 0},
      {0xc2, 2},
      {0xdf, 2},
      {0xe0, 3},
      {0xef, 3},
      {0xf0, 4},
      {0xf4, 4},
      {0xf5, 0},
      {0xff, 0},
  };
  for (auto [lead, length] : leads) {
    SCOPED_TRACE(static_cast<int>(lead));
    EXPECT_EQ(web_text::utf8_sequence_length(lead), length);
    EXPECT_EQ(web_text::is_utf8_continuation(lead), lead >= 0x80 && lead <= 0xbf);
  }
  const std::pair<std::uint32_t, std::string> points[] = {
      {0x0, "\0"s},
      {0x7f, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7ff, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xffff, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10ffff, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& [cp, bytes] : points) {
    SCOPED_TRACE(cp);
    std::string out;
    web_text::append_utf8(out, cp);
    EXPECT_EQ(out, bytes);
    std::size_t at = 0;
    EXPECT_EQ(web_text::decode_utf8(out, at), static_cast<char32_t>(cp));
    EXPECT_EQ(at, out.size());
  }
}

TEST(Ascii, OnlyAsciiLettersFoldAndNothingElse) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"X-TESSALINE-Domain", "x-tessaline-domain", true},
      {"AZaz", "azAZ", true},
      {"abc", "abd", false},
      {"a", "aa", false},
      // Neighbours of the letters that a careless fold would join.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Letters beyond ASCII are not folded, nor their bytes.
      {"\xc3\x89", "\xc3\xa9", false},
      {"K", "\xe2\x84\xaa", false},  // KELVIN SIGN
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
    EXPECT_EQ(web_text::ascii_iequals(row.a, row.b), row.equal);
    EXPECT_EQ(web_text::ascii_iequals(row.b, row.a), row.equal);
  }
  EXPECT_EQ(web_text::ascii_lowered("MiXeD-Case_09 @[`{ \xc3\x89"), "mixed-case_09 @[`{ \xc3\x89");
  EXPECT_EQ(web_text::ascii_lower('Q'), 'q');
  EXPECT_EQ(web_text::ascii_lower('\xc9'), '\xc9');
  EXPECT_EQ(web_text::ascii_lower(U'Z'), U'z');
  EXPECT_EQ(web_text::ascii_lower(U'\u00c9'), U'\u00c9');
}

TEST(Integer, SignAndMagnitudeFitOrNot) {
  EXPECT_EQ(web_text::integer_from<std::int8_t>(true, 128), std::int8_t{-128});
  EXPECT_EQ(web_text::integer_from<std::int8_t>(true, 129), std::nullopt);
  EXPECT_EQ(web_text::integer_from<std::int8_t>(false, 127), std::int8_t{127});
  EXPECT_EQ(web_text::integer_from<std::int8_t>(false, 128), std::nullopt);
  EXPECT_EQ(web_text::integer_from<std::uint8_t>(true, 0), std::uint8_t{0});  // -0 is 0
  EXPECT_EQ(web_text::integer_from<std::uint8_t>(true, 1), std::nullopt);
  EXPECT_EQ(web_text::integer_from<std::int64_t>(true, 9223372036854775808u), INT64_MIN);
  EXPECT_EQ(web_text::integer_from<std::uint64_t>(false, UINT64_MAX), UINT64_MAX);
}

TEST(Integer, SignedDecimalsAreASignAndDigitsThatFit) {
  struct Row {
    std::string_view text;
    std::optional<std::int32_t> value;
  };
  const Row rows[] = {
      {"0", 0},
      {"+120", 120},
      {"-840", -840},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},  // past 64 bits: no wrap-around
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // a digit of another script
  };
  for (const Row& row : rows) {
    EXPECT_EQ(web_text::signed_decimal<std::int32_t>(row.text), row.value) << row.text;
  }
  EXPECT_EQ(web_text::signed_decimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(web_text::signed_decimal<std::uint64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(web_text::signed_decimal<std::uint64_t>("-1"), std::nullopt);
}

TEST(UnicodeText, FullLowerCasingAndWhiteSpaceTrimming) {
  const std::pair<std::string_view, std::string_view> lowered[] = {
      {"ABC-12 xyz", "abc-12 xyz"},
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},             // Latin-1 letters
      {"\u0130", "i\u0307"},                          // one character becomes two
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // a final sigma in its context
      {"caf\xff", "caf\xff"},                          // ill-formed bytes copied
      {"", ""},
  };
  for (auto [text, want] : lowered) EXPECT_EQ(web_text::unicode_lowered(text), want) << text;

  const std::pair<std::string_view, std::string_view> trimmed[] = {
      {"  a b  ", "a b"},
      {"\u00a0\u3000name\u2003\n", "name"},  // no-break, ideographic and em spaces
      {"\u200bname", "\u200bname"},            // a zero-width space is no white space
      {" \t ", ""},
      {"", ""},
  };
  for (auto [text, want] : trimmed) EXPECT_EQ(web_text::unicode_trimmed(text), want) << text;
  EXPECT_TRUE(web_text::is_unicode_space(U'\u2028'));
  EXPECT_FALSE(web_text::is_unicode_space(U'x'));
}

}  // namespace
