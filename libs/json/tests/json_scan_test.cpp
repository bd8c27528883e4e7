// The reader's byte scans: the block form and the byte form give the same
// answer on every row of one table, wherever the row falls against the
// 16-byte blocks; and strings whose escapes and multi-byte characters
// straddle block boundaries read the same at every shift.

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/scan.hpp"

namespace {

// A string's body and where its first plain run ends (a quote, a backslash or
// a control character; its length when none comes).
struct RunCase {
  std::string body;
  std::size_t stop;
};

const std::vector<RunCase> run_cases = {
    {"", 0},
    {"\"", 0},
    {"abc\"", 3},
    {"abc\\n\"", 3},
    {"no end at all", 13},
    {std::string(15, 'a') + "\"", 15},
    {std::string(16, 'a') + "\"", 16},
    {std::string(17, 'a') + "\\\"", 17},
    {std::string(31, 'x') + "\\u00e9\"", 31},
    {std::string(40, 'x'), 40},
    {"tab\there", 3},
    {std::string(20, 'a') + "\x01", 20},
    {std::string(20, 'a') + "\x1f" + "\"", 20},
    {"\x7f\x20~\"", 3},  // DEL and space are plain
    {"caf\xc3\xa9\"", 5},
    {std::string(14, 'a') + "\xe2\x82\xac" + "\"", 17},  // a character across a block's end
    {"\xf0\x9f\x98\x80" + std::string(30, 'b') + "\\", 34},
    {std::string(33, 'a') + "\xff", 34},  // ill-formed bytes are plain to this scan
};

bool high_before(const std::string& text, std::size_t stop) {
  for (std::size_t i = 0; i < stop; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

TEST(Scan, BothFormsFindTheSameRunEndAtEveryShift) {
  for (const RunCase& c : run_cases) {
    for (std::size_t shift = 0; shift < 40; ++shift) {
      // Plain bytes ahead of the row move it against the blocks; half the
      // shifts carry a high byte among them.
      std::string lead(shift, 'p');
      if (shift % 2 == 1) lead[shift / 2] = '\x80';
      const std::string text = lead + c.body;
      const char* begin = text.data();
      const char* end = text.data() + text.size();
      const std::size_t expected = shift + c.stop;
      SCOPED_TRACE("row \"" + c.body + "\" shifted by " + std::to_string(shift));

      bool scalar_high = false;
      bool block_high = false;
      const char* scalar = json::scan::string_run_end_scalar<true>(begin, end, &scalar_high);
      const char* blocks = json::scan::string_run_end_blocks<true>(begin, end, &block_high);
      EXPECT_EQ(static_cast<std::size_t>(scalar - begin), expected);
      EXPECT_EQ(static_cast<std::size_t>(blocks - begin), expected);
      EXPECT_EQ(scalar_high, high_before(text, expected));
      EXPECT_EQ(block_high, high_before(text, expected));
      EXPECT_EQ(json::scan::string_run_end_blocks<false>(begin, end, nullptr), scalar);
    }
  }
}

TEST(Scan, BothFormsFindTheSameEndOfWhiteSpaceAtEveryShift) {
  const std::vector<std::string> blanks = {"",
                                           " ",
                                           "\t",
                                           "\r\n",
                                           std::string(15, ' '),
                                           std::string(16, ' '),
                                           std::string(17, '\n'),
                                           " \t\r\n \t\r\n \t\r\n \t\r\n \t\r\n"};
  const std::vector<std::string> afters = {"", "{", "\"", "1", "\x0b", "\x0c", "\xa0", std::string(20, ' ') + "x"};
  for (const std::string& blank : blanks) {
    for (const std::string& after : afters) {
      for (std::size_t shift = 0; shift < 20; ++shift) {
        const std::string text = std::string(shift, 'z') + blank + after;
        const char* begin = text.data() + shift;
        const char* end = text.data() + text.size();
        std::size_t expected = blank.size();
        while (expected < text.size() - shift && json::scan::is_space(static_cast<unsigned char>(begin[expected]))) {
          ++expected;
        }
        SCOPED_TRACE(std::to_string(blank.size()) + " blanks, then \"" + after + "\", shift " + std::to_string(shift));
        EXPECT_EQ(static_cast<std::size_t>(json::scan::space_end_scalar(begin, end) - begin), expected);
        EXPECT_EQ(static_cast<std::size_t>(json::scan::space_end_blocks(begin, end) - begin), expected);
      }
    }
  }
}

// A JSON string literal and the text it stands for.
struct Escaped {
  std::string literal_body;
  std::string decoded;
};

TEST(Scan, EscapesAndCharactersAcrossBlockBoundariesReadTheSame) {
  const std::vector<Escaped> pieces = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"\\/\\b\\f\\r\\t", "/\b\f\r\t"},
  };
  for (const Escaped& piece : pieces) {
    for (std::size_t before = 0; before < 36; ++before) {
      const std::string head(before, 'a');
      const std::string tail(36 - before, 'b');
      const std::string text = "  \"" + head + piece.literal_body + tail + piece.literal_body + "\"  ";
      SCOPED_TRACE("\"" + piece.literal_body + "\" after " + std::to_string(before) + " bytes");
      json::Reader reader(text);
      std::string out;
      ASSERT_NO_THROW(reader.read_string(out));
      EXPECT_EQ(out, head + piece.decoded + tail + piece.decoded);
      EXPECT_NO_THROW(reader.finish());

      // The same string skipped under an unknown key leaves the reader just
      // past it.
      const std::string object = "{\"skip\":" + text + ",\"k\":1}";
      json::Reader skipping(object);
      skipping.begin_object();
      std::string_view key;
      ASSERT_TRUE(skipping.next_key(key));
      skipping.skip_value();
      ASSERT_TRUE(skipping.next_key(key));
      EXPECT_EQ(key, "k");
    }
  }
}

TEST(Scan, AnIllFormedCharacterOrControlByteAfterABlockFails) {
  for (std::size_t before = 0; before < 36; ++before) {
    for (const std::string& bad : {std::string("\xc3("), std::string("\x01"), std::string("\xed\xa0\x80")}) {
      const std::string text = "\"" + std::string(before, 'a') + bad + "\"";
      json::Reader reader(text);
      std::string out;
      EXPECT_THROW(reader.read_string(out), json::ReadFailure) << before;
    }
  }
}

}  // namespace
