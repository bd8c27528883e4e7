// The quoted literal and the key=value field, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "log_text/quoted.hpp"

namespace {

using namespace std::string_view_literals;

struct Case {
  std::string_view text;
  std::string_view literal;
};

// One row per class of character the literal treats differently.
constexpr Case cases[] = {
    {""sv, R"("")"sv},
    {"plain words"sv, R"("plain words")"sv},
    {"say \"hi\""sv, R"("say \"hi\"")"sv},
    {"C:\\dir\\"sv, R"("C:\\dir\\")"sv},
    {"a\nb\rc\td"sv, R"("a\nb\rc\td")"sv},
    {"x\0y"sv, R"("x\0y")"sv},
    // A NUL followed by a digit stays readable: the digit is not part of it.
    {"\0"
     "7"sv,
     R"("\07")"sv},
    // Other control characters as code points in lower-case hex, no padding.
    {"\x01\x1b[31m\x1f\x7f"sv, R"("\u{1}\u{1b}[31m\u{1f}\u{7f}")"sv},
    // Characters that stand for themselves: apostrophes, braces, other scripts.
    {"it's {ok} caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"sv,
     "\"it's {ok} caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80\""sv},
    // C1 controls (NEL, CSI), the line and paragraph separators and the
    // bidirectional controls, which can break or disguise a line.
    {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F\xC2\xA0"sv, "\"\\u{80}\\u{85}\\u{9b}\\u{9f}\xC2\xA0\""sv},
    {"\xE2\x80\xA8\xE2\x80\xA9"sv, R"("\u{2028}\u{2029}")"sv},
    {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9"sv,
     R"("\u{61c}\u{200e}\u{200f}\u{202a}\u{202e}\u{2066}\u{2069}")"sv},
    // Bytes outside well-formed UTF-8 one by one: stray continuation, a
    // sequence cut by the end, overlong forms, a surrogate, above U+10FFFF.
    {"a\x80z"sv, R"("a\x80z")"sv},
    {"\xFF\xFE"sv, R"("\xff\xfe")"sv},
    {"\xE2\x80"sv, R"("\xe2\x80")"sv},
    {"\xC3\""sv, R"("\xc3\"")"sv},
    {"\xC0\xAF\xE0\x80\xAF"sv, R"("\xc0\xaf\xe0\x80\xaf")"sv},
    {"\xED\xA0\x80"sv, R"("\xed\xa0\x80")"sv},
    {"\xF4\x90\x80\x80"sv, R"("\xf4\x90\x80\x80")"sv},
    {"\xF4\x8F\xBF\xBF"sv, "\"\xF4\x8F\xBF\xBF\""sv},
};

TEST(QuotedLiteral, EscapesEachClassOfCharacter) {
  for (const Case& c : cases) {
    EXPECT_EQ(log_text::quoted(c.text), c.literal) << c.literal;
    std::string out = "k=";
    log_text::append_quoted(out, c.text);
    EXPECT_EQ(out, "k=" + std::string(c.literal)) << c.literal;
  }
}

// Whatever the input, the literal holds no raw control byte and no byte that
// is not UTF-8, so it can neither end the line nor corrupt the log file.
TEST(QuotedLiteral, HoldsNoControlOrStrayByteForAnyByte) {
  for (int b = 0; b < 256; ++b) {
    const char one = static_cast<char>(b);
    const std::string literal = log_text::quoted(std::string_view(&one, 1));
    for (char ch : literal) {
      const auto c = static_cast<unsigned char>(ch);
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << b << " gave " << literal;
    }
  }
}

TEST(LogField, WritesPlainValuesAsTheyStandAndQuotesTheRest) {
  struct FieldCase {
    std::string_view value;
    std::string_view written;
  };
  constexpr FieldCase fields[] = {
      {"abc-123/x.y:z", " k=abc-123/x.y:z"},
      {"", R"( k="")"},
      {"two words", R"( k="two words")"},
      {"a=b", R"( k="a=b")"},
      {"say\"", R"( k="say\"")"},
      {"back\\slash", R"( k="back\\slash")"},
      {"line\nforged=1", R"( k="line\nforged=1")"},
      {"\x7f", R"( k="\u{7f}")"},
      // Anything outside ASCII is quoted, so a stray or invisible
      // character is always between quotes.
      {"caf\xC3\xA9", " k=\"caf\xC3\xA9\""},
      {"\xC2\x85", R"( k="\u{85}")"},
  };
  for (const FieldCase& f : fields) {
    std::string out;
    log_text::append_field(out, "k", f.value);
    EXPECT_EQ(out, f.written) << f.written;
    EXPECT_EQ(log_text::plain(f.value), f.written == std::string(" k=") + std::string(f.value)) << f.written;
  }
}

}  // namespace
