// The small text helpers every library shares: hex digits, percent and form
// decoding in their lenient, strict and path-segment readings, UTF-8 checks
// and decoding, ASCII case, white space, decimal digits and integer ranges,
// the random source. Tables of the edge cases each
// caller leans on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "web_text/ascii.hpp"
#include "web_text/base64.hpp"
#include "web_text/hex.hpp"
#include "web_text/integer.hpp"
#include "web_text/percent.hpp"
#include "web_text/random.hpp"
#include "web_text/rfc3339.hpp"
#include "web_text/space.hpp"
#include "web_text/unicode_text.hpp"
#include "web_text/utf8.hpp"
#include "web_text/uuid.hpp"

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
      // Bytes, not text: no UTF-8 check, no replacement, except that a path
      // segment names text.
      {"%C3%A9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"%FF%fe", "\xff\xfe", "\xff\xfe", "\xff\xfe", std::nullopt},
      {"%C3", "\xc3", "\xc3", "\xc3", std::nullopt},
      {"%ED%A0%80", "\xed\xa0\x80", "\xed\xa0\x80", "\xed\xa0\x80", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(web_text::percent_decode(row.input), row.lenient);
    EXPECT_EQ(web_text::form_decode(row.input), row.form);
    EXPECT_EQ(web_text::percent_decode_strict(row.input), row.strict);
    EXPECT_EQ(web_text::percent_decode_segment(row.input), row.segment);
  }
}

TEST(Percent, FormEncodedKeepsTheFormsMarksAndWritesASpaceAsPlus) {
  const std::pair<std::string, std::string_view> rows[] = {
      {"/Users/a b", "%2FUsers%2Fa+b"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"~!'()+&=?#%", "%7E%21%27%28%29%2B%26%3D%3F%23%25"},
      {"\xc3\xa9\0\xff"s, "%C3%A9%00%FF"},
      {"", ""},
  };
  for (const auto& [input, encoded] : rows) {
    SCOPED_TRACE(input);
    EXPECT_EQ(web_text::form_encoded(input), encoded);
    EXPECT_EQ(web_text::form_decode(web_text::form_encoded(input)), input);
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

TEST(Percent, AFormIsDeclaredByItsMediaTypeInAnyLetterCase) {
  const std::pair<const char*, bool> cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-Urlencoded", true},
      {"application/x-www-form-urlencoded; charset=UTF-8", true},
      {"application/x-www-form-urlencode", false},
      {"text/plain", false},
      {"multipart/form-data; boundary=x", false},
      {"", false},
  };
  for (const auto& [type, form] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(web_text::declares_form(type), form);
  }
}

TEST(Percent, EncodersKeepTheirOwnSetsAndEscapeEveryOtherByteInCapitals) {
  struct Row {
    std::string text;
    std::string form;
    std::string component;
    std::string unreserved;
  };
  const Row rows[] = {
      {"", "", "", ""},
      {"AZaz09", "AZaz09", "AZaz09", "AZaz09"},
      {"*-._", "*-._", "*-._", "%2A-._"},
      {"~", "%7E", "%7E", "~"},
      {"a b", "a+b", "a%20b", "a%20b"},
      {"+%&=/?#", "%2B%25%26%3D%2F%3F%23", "%2B%25%26%3D%2F%3F%23", "%2B%25%26%3D%2F%3F%23"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9", "%C3%A9"},
      {"\0\x7f\xff"s, "%00%7F%FF", "%00%7F%FF", "%00%7F%FF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(web_text::form_encoded(row.text), row.form);
    EXPECT_EQ(web_text::component_encoded(row.text), row.component);
    EXPECT_EQ(web_text::unreserved_encoded(row.text), row.unreserved);
    // Every encoding reads back as the bytes it encodes.
    EXPECT_EQ(web_text::form_decode(row.form), row.text);
    EXPECT_EQ(web_text::percent_decode(row.component), row.text);
    std::string appended = "x=";
    web_text::append_form_encoded(appended, row.text);
    EXPECT_EQ(appended, "x=" + row.form);
  }
}

TEST(Base64, PaddedStandardAlphabetAndOneTextForOneValue) {
  using web_text::Base64Fault;
  // Texts that are the encoding of their bytes read back to them.
  const std::pair<std::string, std::string> encoded[] = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      {"\xfb\xff\xbf", "+/+/"},
      {"\0\0\0\0"s, "AAAAAA=="},
      {"user:pa ss", "dXNlcjpwYSBzcw=="},
  };
  for (const auto& [bytes, text] : encoded) {
    SCOPED_TRACE(text);
    EXPECT_EQ(web_text::base64_encoded(bytes), text);
    EXPECT_EQ(web_text::base64_decoded(text), bytes);
  }
  const std::pair<std::string_view, Base64Fault> refused[] = {
      {"TQ=", Base64Fault::length},
      {"TWFuA", Base64Fault::length},
      {"TQ==TQ==", Base64Fault::alphabet},  // padding before the end
      {"T===", Base64Fault::alphabet},
      {"=QQQ", Base64Fault::alphabet},
      {"TW=u", Base64Fault::alphabet},
      {"TW-_", Base64Fault::alphabet},  // base64url is another alphabet
      {"TW u", Base64Fault::alphabet},
      {"TR==", Base64Fault::padding_bits},
      {"TWF=", Base64Fault::padding_bits},
  };
  for (const auto& [text, fault] : refused) {
    SCOPED_TRACE(text);
    const auto got = web_text::base64_decoded(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), fault);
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
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},                        // Latin-1 letters
      {"\u0130", "i\u0307"},                                     // one character becomes two
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // a final sigma in its context
      {"caf\xff", "caf\xff"},                                    // ill-formed bytes copied
      {"", ""},
  };
  for (auto [text, want] : lowered) EXPECT_EQ(web_text::unicode_lowered(text), want) << text;

  const std::pair<std::string_view, std::string_view> trimmed[] = {
      {"  a b  ", "a b"},
      {"\u00a0\u3000name\u2003\n", "name"},  // no-break, ideographic and em spaces
      {"\u200bname", "\u200bname"},          // a zero-width space is no white space
      {" \t ", ""},
      {"", ""},
  };
  for (auto [text, want] : trimmed) EXPECT_EQ(web_text::unicode_trimmed(text), want) << text;
  EXPECT_TRUE(web_text::is_unicode_space(U'\u2028'));
  EXPECT_FALSE(web_text::is_unicode_space(U'x'));
}

TEST(Space, TrimsHttpWhiteSpaceOrAsciiWhiteSpaceAndNothingElse) {
  struct Case {
    std::string_view text;
    std::string_view ows;    // trim_ows
    std::string_view ascii;  // trim_ascii_space
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {"a", "a", "a"},
      {" \ta b\t ", "a b", "a b"},
      {"\r\n value \n", "\r\n value \n", "value"},
      {"\v\fx\f\v", "\v\fx\f\v", "x"},
      {"\t\r\n", "\r\n", ""},
      // Only ASCII white space: no-break space (UTF-8), NUL and other
      // controls stay.
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},
      {std::string_view("\0 x \0", 5), std::string_view("\0 x \0", 5), std::string_view("\0 x \0", 5)},
      {"\x1f x \x1f", "\x1f x \x1f", "\x1f x \x1f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(web_text::trim_ows(c.text), c.ows);
    EXPECT_EQ(web_text::trim_ascii_space(c.text), c.ascii);
  }
  static_assert(web_text::trim_ows(" a\t") == "a");
  EXPECT_TRUE(web_text::is_ows(' ') && web_text::is_ows('\t') && !web_text::is_ows('\n'));
  EXPECT_TRUE(web_text::is_ascii_space('\v') && !web_text::is_ascii_space('\0') && !web_text::is_ascii_space('\xa0'));
}

TEST(Space, TrimsAsciiWhiteSpaceAtTheStartOnly) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {" \tvalue \n", "value \n"},
      {"value", "value"},
      {"\xc2\xa0 x", "\xc2\xa0 x"},  // a no-break space is no ASCII white space
      {"\x1f x", "\x1f x"},
  };
  for (auto [text, want] : rows) EXPECT_EQ(web_text::trim_ascii_space_start(text), want) << text;
}

TEST(Rfc3339, UtcDateTimesWithEachFractionRuleAndZone) {
  using namespace std::chrono;
  using web_text::Fraction;
  struct Row {
    sys_time<nanoseconds> at;
    std::string groups;    // groups_of_three, "+00:00"
    std::string shortest;  // shortest, "Z"
    std::string micro;     // micro, "Z"
  };
  const sys_days day = 2026y / March / 1;
  const Row rows[] = {
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {day + 23h + 59min + seconds{59}, "2026-03-01T23:59:59+00:00", "2026-03-01T23:59:59Z", "2026-03-01T23:59:59Z"},
      {day + 12h + 250ms, "2026-03-01T12:00:00.250+00:00", "2026-03-01T12:00:00.25Z", "2026-03-01T12:00:00.250000Z"},
      {day + 1us, "2026-03-01T00:00:00.000001+00:00", "2026-03-01T00:00:00.000001Z", "2026-03-01T00:00:00.000001Z"},
      {day + 1500ns,
       "2026-03-01T00:00:00.000001500+00:00",
       "2026-03-01T00:00:00.0000015Z",
       "2026-03-01T00:00:00.000001Z"},
      // Below a microsecond only: no fraction at all in microseconds.
      {day + 7ns, "2026-03-01T00:00:00.000000007+00:00", "2026-03-01T00:00:00.000000007Z", "2026-03-01T00:00:00Z"},
      {sys_days{2024y / February / 29} + seconds{5},
       "2024-02-29T00:00:05+00:00",
       "2024-02-29T00:00:05Z",
       "2024-02-29T00:00:05Z"},
      {sys_days{1969y / December / 31} + 23h + 500ms,
       "1969-12-31T23:00:00.500+00:00",
       "1969-12-31T23:00:00.5Z",
       "1969-12-31T23:00:00.500000Z"},
      {sys_days{1700y / January / 2}, "1700-01-02T00:00:00+00:00", "1700-01-02T00:00:00Z", "1700-01-02T00:00:00Z"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.groups);
    EXPECT_EQ(web_text::rfc3339_utc(row.at, Fraction::groups_of_three, "+00:00"), row.groups);
    EXPECT_EQ(web_text::rfc3339_utc(row.at, Fraction::shortest, "Z"), row.shortest);
    EXPECT_EQ(web_text::rfc3339_utc(row.at, Fraction::micro, "Z"), row.micro);
  }
}

TEST(Utf8, CharacterCountsAndPrefixesThatEndBetweenCharacters) {
  struct Row {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
    std::size_t count;  // of the whole text
  };
  const Row rows[] = {
      {"", 0, "", 0},
      {"abc", 0, "", 3},
      {"abc", 2, "ab", 3},
      {"abc", 9, "abc", 3},
      {"aéb", 2, "a", 3},  // "é" does not fit whole
      {"aéb", 3, "aé", 3},
      {"\xe2\x80\xa6x", 2, "", 2},  // "…" is three bytes
      {"\xf0\x9f\x98\x80!", 4, "\xf0\x9f\x98\x80", 2},
      {"\xf0\x9f\x98\x80!", 3, "", 2},
      {"\x80\x80z", 1, "", 1},  // stray continuation bytes count with what is before them
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(web_text::utf8_prefix(row.text, row.max_bytes), row.prefix);
    EXPECT_EQ(web_text::utf8_count(row.text), row.count);
  }
}

TEST(UnicodeText, TrimsEachEndAndBlanknessByTheWhiteSpaceProperty) {
  struct Row {
    std::string_view text;
    std::string_view start;  // unicode_trimmed_start
    std::string_view end;    // unicode_trimmed_end
    std::string_view both;   // unicode_trimmed
    bool blank;              // unicode_blank
  };
  const Row rows[] = {
      {"", "", "", "", true},
      {" \t\r\n\v\f", "", "", "", true},
      {"\u00a0\u3000\u2028\u2029\u0085\u1680\u202f\u205f", "", "", "", true},
      {" a b ", "a b ", " a b", "a b", false},
      {"\u2003x\u2003", "x\u2003", "\u2003x", "x", false},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", false},  // zero-width: no white space
      {"\ufeff", "\ufeff", "\ufeff", "\ufeff", false},
      // An ill-formed byte is no white space: it stops the trim on its side.
      {" \xff ", "\xff ", " \xff", "\xff", false},
      {"\xc2 x", "\xc2 x", "\xc2 x", "\xc2 x", false},  // a cut no-break space
      {" x\xe2\x80", "x\xe2\x80", " x\xe2\x80", "x\xe2\x80", false},
      {"\xe2\xc2\xa0", "\xe2\xc2\xa0", "\xe2", "\xe2", false},
      {"\x80\u00a0", "\x80\u00a0", "\x80", "\x80", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(web_text::unicode_trimmed_start(row.text), row.start);
    EXPECT_EQ(web_text::unicode_trimmed_end(row.text), row.end);
    EXPECT_EQ(web_text::unicode_trimmed(row.text), row.both);
    EXPECT_EQ(web_text::unicode_blank(row.text), row.blank);
  }
}

TEST(Ascii, TabOrVisibleAsciiIsTabAndSpaceToTildeOnly) {
  const std::pair<std::string_view, bool> rows[] = {
      {"", true},
      {"\t", true},
      {" ", true},
      {"~", true},
      {"Bearer abc.DEF-123_~+/=", true},
      {"a\tb", true},
      {"\x1f", false},
      {"\x7f", false},
      {"\r", false},
      {"\n", false},
      {"\v", false},
      {std::string_view("a\0b", 3), false},
      {"caf\xc3\xa9", false},  // UTF-8 is no ASCII
      {"\x80", false},
      {"\xff", false},
  };
  for (auto [text, want] : rows) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(web_text::all_tab_or_visible_ascii(text), want);
    if (text.size() == 1) {
      EXPECT_EQ(web_text::is_tab_or_visible_ascii(text[0]), want);
    }
  }
  static_assert(web_text::is_tab_or_visible_ascii('!') && !web_text::is_tab_or_visible_ascii('\x7f'));
}

TEST(Integer, UnsignedDecimalsAreDigitsOnlyThatFit) {
  struct Row {
    std::string_view text;
    bool digits;                           // all_decimal_digits
    std::size_t leading;                   // leading_decimal_digits
    std::optional<std::uint16_t> value16;  // unsigned_decimal<std::uint16_t>
    std::optional<std::uint64_t> value64;  // unsigned_decimal<std::uint64_t>
  };
  const Row rows[] = {
      {"0", true, 1, 0, 0},
      {"007", true, 3, 7, 7},
      {"65535", true, 5, 65535, 65535},
      {"65536", true, 5, std::nullopt, 65536},
      {"18446744073709551615", true, 20, std::nullopt, UINT64_MAX},
      {"18446744073709551616", true, 20, std::nullopt, std::nullopt},  // one past: refused, not wrapped
      {"99999999999999999999999", true, 23, std::nullopt, std::nullopt},
      {"", false, 0, std::nullopt, std::nullopt},
      {"+1", false, 0, std::nullopt, std::nullopt},
      {"-1", false, 0, std::nullopt, std::nullopt},
      {" 1", false, 0, std::nullopt, std::nullopt},
      {"1 ", false, 1, std::nullopt, std::nullopt},
      {"12ab", false, 2, std::nullopt, std::nullopt},
      {"1.5", false, 1, std::nullopt, std::nullopt},
      {"0x10", false, 1, std::nullopt, std::nullopt},
      {"\xd9\xa3", false, 0, std::nullopt, std::nullopt},      // a digit of another script
      {"\xef\xbc\x91", false, 0, std::nullopt, std::nullopt},  // a full-width digit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(web_text::all_decimal_digits(row.text), row.digits);
    EXPECT_EQ(web_text::leading_decimal_digits(row.text), row.leading);
    EXPECT_EQ(web_text::unsigned_decimal<std::uint16_t>(row.text), row.value16);
    EXPECT_EQ(web_text::unsigned_decimal<std::uint64_t>(row.text), row.value64);
  }
  EXPECT_EQ(web_text::unsigned_decimal<std::int8_t>("127"), std::int8_t{127});
  EXPECT_EQ(web_text::unsigned_decimal<std::int8_t>("128"), std::nullopt);
  EXPECT_TRUE(web_text::is_decimal_digit('0') && web_text::is_decimal_digit('9'));
  EXPECT_FALSE(web_text::is_decimal_digit('/') || web_text::is_decimal_digit(':'));
}

TEST(Integer, PlusDecimalsTakeOneLeadingPlusAndNoOtherSign) {
  struct Row {
    std::string_view text;
    std::optional<std::uint16_t> value16;
    std::optional<std::uint64_t> value64;
  };
  const Row rows[] = {
      {"0", 0, 0},
      {"+0", 0, 0},
      {"+30", 30, 30},
      {"007", 7, 7},
      {"+65535", 65535, 65535},
      {"+65536", std::nullopt, 65536},
      {"+18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},  // one past: refused, not wrapped
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {" +1", std::nullopt, std::nullopt},
      {"+ 1", std::nullopt, std::nullopt},
      {"1+", std::nullopt, std::nullopt},
      {"+1.5", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(web_text::plus_decimal<std::uint16_t>(row.text), row.value16);
    EXPECT_EQ(web_text::plus_decimal<std::uint64_t>(row.text), row.value64);
  }
}

TEST(Integer, DecimalFractionsKeepTheirFirstPlacesAndPadTheRest) {
  struct Row {
    std::string_view digits;
    int places;
    std::optional<std::uint64_t> value;
  };
  const Row rows[] = {
      {"", 3, 0},
      {"5", 3, 500},
      {"05", 3, 50},
      {"123", 3, 123},
      {"1234", 3, 123},  // past the places: dropped, not rounded
      {"999", 3, 999},
      {"5", 9, 500000000},
      {"123456789", 9, 123456789},
      {"1234567891", 9, 123456789},
      {"1", 0, 0},
      {"9999999999999999999", 19, 9999999999999999999u},
      {"1a", 3, std::nullopt},
      {"12345a", 3, std::nullopt},  // a stray byte past the places still refuses
      {" 1", 3, std::nullopt},
      {"-1", 3, std::nullopt},
      {"\xd9\xa3", 3, std::nullopt},  // a digit of another script
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.digits) + " at " + std::to_string(row.places));
    EXPECT_EQ(web_text::decimal_fraction(row.digits, row.places), row.value);
  }
}

TEST(Utf8, FirstCharactersNeverCutOneAndCountIllFormedBytesOneEach) {
  struct Row {
    std::string_view text;
    std::size_t count;
    std::string_view first;
  };
  const Row rows[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 9, "abc"},
      {"a\u00e9b", 2, "a\u00e9"},
      {"\u2026\u2026x", 1, "\u2026"},
      {"\U0001f600!", 1, "\U0001f600"},
      {"\xff\xfe"
       "ab",
       3,
       "\xff\xfe"
       "a"},  // ill-formed bytes count one each
      {"\xe2\x80"
       "ab",
       1,
       "\xe2"},  // a cut sequence: its bytes one each
      {"\xe2\x80"
       "ab",
       2,
       "\xe2\x80"},
      {"\x80z", 1, "\x80"},  // a stray continuation byte
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(web_text::utf8_first_chars(row.text, row.count), row.first);
  }
}

TEST(Random, FillsEveryByteAndTwoDrawsDiffer) {
  std::array<unsigned char, 32> a{};
  std::array<unsigned char, 32> b{};
  ASSERT_TRUE(web_text::random_bytes(a).has_value());
  ASSERT_TRUE(web_text::random_bytes(b).has_value());
  EXPECT_NE(a, b);
  std::array<std::byte, 0> none{};
  EXPECT_TRUE(web_text::random_bytes(std::span<std::byte>(none)).has_value());
}

TEST(Random, UuidsCarryVersionFourAndTheRfcVariantOverWhatTheSourceGave) {
  struct Row {
    std::uint8_t fill;
    std::string_view text;
  };
  const Row rows[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    const auto id = web_text::random_uuid([&](std::span<std::byte> out) -> std::expected<void, std::error_code> {
      EXPECT_EQ(out.size(), 16u);
      for (std::byte& b : out) b = std::byte{row.fill};
      return {};
    });
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(web_text::uuid_text(*id), row.text);
    EXPECT_EQ(web_text::hyphenated_uuid(row.text), *id);
  }
  const auto refused = web_text::random_uuid([](std::span<std::byte>) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::io_error));
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::make_error_code(std::errc::io_error));

  const auto a = web_text::random_uuid();
  const auto b = web_text::random_uuid();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(*a, *b);
  for (const auto& id : {*a, *b}) {
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] >> 6, 2);
  }
}

TEST(Uuid, HyphenatedOrThirtyTwoHexDigitsAndNothingElse) {
  constexpr web_text::UuidBytes ID = {
      0x01, 0x23, 0xab, 0xcd, 0xab, 0xcd, 0x4e, 0xf0, 0x89, 0xab, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
  struct Row {
    std::string_view text;
    bool any;         // uuid_bytes
    bool hyphenated;  // hyphenated_uuid
  };
  const Row rows[] = {
      {"0123abcd-abcd-4ef0-89ab-0123456789ab", true, true},
      {"0123ABCD-ABCD-4EF0-89AB-0123456789AB", true, true},
      {"0123abcd-ABCD-4ef0-89ab-0123456789AB", true, true},
      {"0123abcdabcd4ef089ab0123456789ab", true, false},
      {"0123abcd-abcd-4ef0-89ab-0123456789a", false, false},    // 35 characters
      {"0123abcd-abcd-4ef0-89ab-0123456789abc", false, false},  // 37
      {"0123abcd-abcd-4ef0-89ab+0123456789ab", false, false},   // no hyphen at 23
      {"0123abcda-bcd-4ef0-89ab-0123456789ab", false, false},   // a hyphen out of place
      {"0123abcd-abcd-4ef0-89ag-0123456789ab", false, false},   // no hex digit
      {"{0123abcd-abcd-4ef0-89ab-0123456789ab}", false, false},
      {"urn:uuid:0123abcd-abcd-4ef0-89ab-0123456789ab", false, false},
      {" 0123abcd-abcd-4ef0-89ab-0123456789a", false, false},
      {"0123abcd-abcd-4ef0-89ab0123456789ab", false, false},
      {"", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    const auto any = web_text::uuid_bytes(row.text);
    EXPECT_EQ(any.has_value(), row.any);
    if (any) {
      EXPECT_EQ(*any, ID);
    }
    EXPECT_EQ(web_text::hyphenated_uuid(row.text).has_value(), row.hyphenated);
  }
}

}  // namespace
