// The reader's byte scans: the block form and the byte form give the same
// answer on every row of one table, wherever the row falls against the
// 16-byte blocks; and strings whose escapes and multi-byte characters
// straddle block boundaries read the same at every shift.

#include <algorithm>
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
      // The one-block form answers only for a short plain string, and then alike.
      if (const char* close = json::scan::short_plain_string_end(begin, end)) {
        EXPECT_EQ(close, scalar);
        EXPECT_LT(expected, 16u);
        EXPECT_EQ(*close, '"');
        EXPECT_FALSE(scalar_high);
      } else if (json::scan::blocks() != json::scan::Blocks::bytes && end - begin >= 16) {
        EXPECT_TRUE(expected >= 16 || *scalar != '"' || scalar_high);
      }
    }
  }
}

// The copying scan, driven as the reader drives it: each call is given at
// least `step` bytes of room past what it wrote, and called again until the
// run ends. Whatever the room, it copies exactly the run and stops where the
// plain scan stops.
TEST(Scan, EveryFormCopiesTheSameRunWhateverRoomItIsGiven) {
  for (const RunCase& c : run_cases) {
    for (std::size_t shift = 0; shift < 70; shift += (shift < 40 ? 1 : 7)) {
      std::string lead(shift, 'p');
      if (shift % 2 == 1) lead[shift / 2] = '\x80';
      // A longer run than the table's rows, so that the widest blocks and
      // their hand-over to narrower ones are reached too.
      const std::string text = lead + std::string(shift, 'q') + c.body;
      const char* begin = text.data();
      const char* end = text.data() + text.size();
      const std::size_t expected = 2 * shift + c.stop;
      for (const std::size_t step : {48u, 63u, 64u, 95u, 1000u}) {
        SCOPED_TRACE("row \"" + c.body + "\" shifted by " + std::to_string(shift) + ", room " + std::to_string(step));
        for (const bool note_high : {true, false}) {
          std::vector<char> buffer(text.size() + 1000, '#');
          char* to = buffer.data();
          const char* from = begin;
          bool high = false;
          char* room_end = to;  // the furthest room given
          for (int calls = 0;; ++calls) {
            ASSERT_LT(calls, 1000) << "no progress";
            bool call_high = false;
            room_end = to + step;
            const json::scan::Copied copied =
                note_high ? json::scan::string_run_copy_blocks<true>(from, end, to, to + step, &call_high)
                          : json::scan::string_run_copy_blocks<false>(from, end, to, to + step, &call_high);
            ASSERT_EQ(copied.to - to, copied.from - from);
            high = high || call_high;
            to = copied.to;
            from = copied.from;
            if (copied.ended) break;
          }
          EXPECT_EQ(static_cast<std::size_t>(from - begin), expected);
          EXPECT_EQ(std::string(buffer.data(), to), text.substr(0, expected));
          EXPECT_EQ(std::count(room_end, buffer.data() + buffer.size(), '#'), buffer.data() + buffer.size() - room_end)
              << "written past the room";
          if (note_high) {
            EXPECT_EQ(high, high_before(text, expected));
          }
        }
      }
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

namespace {

// What reading `{"skip":<value>,"k":1}` gives: "ok" when it reads through
// (the value skipped, then `k`), else the failure with its kind and place.
std::string skip_outcome(const std::string& text) {
  try {
    json::Reader reader(text);
    reader.begin_object();
    std::string_view key;
    if (!reader.next_key(key)) return "no key";
    reader.skip_value();
    if (!reader.next_key(key)) return "ended after the skipped value";
    if (key != "k") return "next key " + std::string(key);
    const auto k = reader.read_integer<int>();
    if (reader.next_key(key)) return "a third key";
    reader.finish();
    return "ok " + std::to_string(k);
  } catch (const json::ReadFailure& failure) {
    return std::to_string(static_cast<int>(failure.error.kind)) + " " + failure.error.to_string();
  }
}

// What `outcome` gives for `text` under the byte form of the scans; the
// vector forms must give the same.
template <class Outcome>
std::string alike_in_every_form(Outcome outcome, const std::string& text) {
  using json::scan::Blocks;
  const Blocks before = json::scan::blocks();
  json::scan::use_blocks(Blocks::bytes);
  const std::string bytes = outcome(text);
  json::scan::use_blocks(Blocks::sse2);
  const std::string sse2 = outcome(text);
  json::scan::use_blocks(Blocks::avx2);
  const std::string avx2 = outcome(text);
  json::scan::use_blocks(before);
  EXPECT_EQ(sse2, bytes) << text;
  EXPECT_EQ(avx2, bytes) << text;
  return bytes;
}

// The skip's outcome under each form of the scans, which must agree with the byte form's.
void expect_same_outcome_in_every_form(const std::string& text, const char* expected = nullptr) {
  const std::string bytes = alike_in_every_form(skip_outcome, text);
  if (expected != nullptr) {
    EXPECT_EQ(bytes.substr(0, std::string_view(expected).size()), expected) << text;
  }
}

// Skipped values, well-formed and not, each read where a block's edge falls
// at every place in it: a string of 0 to 70 bytes comes first in the same
// container, moving the rest against the 64-byte chunks of the block skip.
struct SkipCase {
  std::string value;  // holds "@" where the moving string goes
  bool well_formed;
};

const std::vector<SkipCase> skip_cases = {
    {"[@]", true},
    {"{\"a\":@}", true},
    {"[@,1,2.5,-3e+4,0.5E-7,-0,true,false,null,\"x\",{},[]]", true},
    {"{\"a\" : [ 1 ,\t{ \"b\" :\r\n\"c\" } ] ,\"z\":@ }", true},
    {"[@,\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\"]", true},
    {"[@,\"\\\\\",\"\\\\\\\\\\\"\",\"a\\\\\"]", true},  // backslash runs of each parity before a quote
    {"[@,12345678901234567890123456789,\"" + std::string(80, 'x') + "\"]", true},
    {"[@,\"\xc3(\xed\xa0\x80\\udc00\"]", true},  // neither UTF-8 nor surrogates are checked when skipping
    {"[@," + std::string(70, '[') + std::string(70, ']') + "]", true},  // deeper than the block skip goes
    {"[@,{\"a\":[{\"b\":[[{}]]}]}]", true},
    {"[@,]", false},
    {"[@ 1]", false},
    {"{\"a\":@,}", false},
    {"{\"a\"@}", false},
    {"{@ 1}", false},
    {"{\"a\":1,@}", false},
    {"[@,01]", false},
    {"[@,1.]", false},
    {"[@,-]", false},
    {"[@,1e]", false},
    {"[@,1e+]", false},
    {"[@,.5]", false},
    {"[@,+1]", false},
    {"[@,tru]", false},
    {"[@,truex]", false},
    {"[@,nul]", false},
    {"[@,True]", false},
    {"[@,\"a\\x\"]", false},
    {"[@,\"\\u12g4\"]", false},
    {"[@,\"\\u12\"]", false},
    {"[@,\"a\x01\"]", false},
    {"[@,\"a\nb\"]", false},
    {"[@,\x0b"
     "1]",
     false},
    {"[@,\xc3\xa9]", false},
    {"[@,\\\"a\"]", false},
    {"[@,\"a\"1]", false},
    {"[@,1\"a\"]", false},
    {"[@}", false},
    {"{\"a\":@]", false},
    {"[@,{\"a\":1 \"b\":2}]", false},
    {"[@,[1]]]", false},
    {"[@,{\"a\":1}}", false},
    {"[@,\"never closed", false},
    {"[@,[[[", false},
    // Colons and commas with no white space around them, in places the
    // grammar takes them and places it does not.
    {"{\"a\":[1,2],\"b\":{\"c\":@},\"d\":\"e\",\"f\":[{},[]]}", true},
    {"{\"a\":@ ,\"b\" :1, \"c\": 2,\"d\":[3 ,4, 5]}", true},
    {"[{\"a\":1},@,{\"b\":[\"c\",{\"d\":true}]}]", true},
    {"{\"a\":\"b\":@}", false},
    {"[\"a\":@]", false},
    {"[@:1]", false},
    {"{\"a\",@:1}", false},
    {"[@,,1]", false},
    {"[@,{\"a\":1},{\"b\":2}:3]", false},
    {"{\"a\":@,\"b\":}", false},
    {"{\"a\":@,\"b\":1,}", false},
    {"{@:1:2}", false},
};

TEST(Scan, SkippedValuesGiveTheSameOutcomeInEveryFormWhereverBlocksEnd) {
  for (const SkipCase& c : skip_cases) {
    for (std::size_t moved = 0; moved <= 70; ++moved) {
      std::string value = c.value;
      value.replace(value.find('@'), 1, "\"" + std::string(moved, 'm') + "\"");
      const std::string text = "{\"skip\":" + value + ",\"k\":1}";
      SCOPED_TRACE(text);
      expect_same_outcome_in_every_form(text, c.well_formed ? "ok 1" : nullptr);
      if (!c.well_formed) {
        EXPECT_NE(skip_outcome(text).substr(0, 2), "ok");
      }
    }
  }
}

TEST(Scan, ASkippedValueCutOffAnywhereFailsAlikeInEveryForm) {
  // The text ends inside a string, an escape, a number or a literal, or
  // between them, at every byte.
  const std::string whole = "{\"skip\":[\"" + std::string(50, 'a') +
                            "\\\"\\u00e9\\\\\",12345.678e-9,-0,true,false,null,{\"x\":[\"y\"]}],\"k\":1}";
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const std::string text = whole.substr(0, cut);
    SCOPED_TRACE(text);
    expect_same_outcome_in_every_form(text);
    EXPECT_NE(skip_outcome(text).substr(0, 2), "ok");
  }
  expect_same_outcome_in_every_form(whole, "ok 1");
}

TEST(Scan, MangledSkippedValuesGiveTheSameOutcomeInEveryForm) {
  // Each byte of a skipped value replaced by each byte that means something
  // to the scans: the block skip accepts only what the walk accepts, and any
  // failure is the walk's own.
  const std::string value = "{\"a\":[1,-2.5e+3,\"b\\\"c\\\\\",{\"d\":null,\"e\":[true,false]}],\"f\":\"\\u00e9" +
                            std::string(40, 'g') + "\"}";
  const std::string swaps = "\"\\{}[]:, \t0-.eEtn\x01u/x";
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    for (const char swap : swaps) {
      std::string mangled = value;
      mangled[at] = swap;
      const std::string text = "{\"skip\":" + mangled + ",\"k\":1}";
      expect_same_outcome_in_every_form(text);
      if (skip_outcome(text).substr(0, 2) == "ok") ++accepted;
    }
  }
  EXPECT_GT(accepted, 0u);  // some swaps leave the value well-formed
}

TEST(Scan, SkippedNumbersWithRoomAfterThemGiveTheSameOutcomeInEveryForm) {
  // The block skip takes short numbers eight digits at a time where 34
  // bytes of text follow them, and leaves the rest to its byte-wise check:
  // both must judge every number as the walk does, wherever it stands.
  struct NumberCase {
    const char* text;
    bool well_formed;
  };
  const NumberCase numbers[] = {
      {"0", true},
      {"7", true},
      {"-7", true},
      {"-0", true},
      {"0.5", true},
      {"-0.125", true},
      {"12.340000", true},
      {"1765000000", true},
      {"12345678", true},
      {"123456789012345", true},
      {"1234567890123456", true},
      {"12345678901234567890123", true},
      {"999999999999999.999999999999999", true},
      {"9999999999999999.5", true},
      {"0.0000000000000001", true},
      {"1e5", true},
      {"1.5E-3", true},
      {"-0.5e+10", true},
      {"00", false},
      {"01", false},
      {"-01", false},
      {"1.", false},
      {"1.e5", false},
      {".5", false},
      {"-", false},
      {"--1", false},
      {"+1", false},
      {"1.5.", false},
      {"1.5.5", false},
      {"12x", false},
      {"1.25x", false},
      {"1e", false},
      {"0x10", false},
      {"1-2", false},
      {"12345678-", false},
      {"1234567812345678x", false},
  };
  const std::string room(40, 'r');
  for (const NumberCase& n : numbers) {
    for (const std::string& text : {
             "{\"skip\":[" + std::string(n.text) + ",\"" + room + "\"],\"k\":1}",
             "{\"skip\":[" + std::string(n.text) + " ,\"" + room + "\"],\"k\":1}",
             "{\"skip\":{\"n\":" + std::string(n.text) + ",\"s\":\"" + room + "\"},\"k\":1}",
             "{\"skip\":[[" + std::string(n.text) + "],\"" + room + "\"],\"k\":1}",
             "{\"skip\":[" + std::string(n.text) + "],\"k\":1}",
         }) {
      SCOPED_TRACE(text);
      expect_same_outcome_in_every_form(text, n.well_formed ? "ok 1" : nullptr);
      if (!n.well_formed) {
        EXPECT_NE(skip_outcome(text).substr(0, 2), "ok");
      }
    }
  }
}

// What reading `{"a":<first>,<between><second>,"k":1}` gives, skipping
// both values: "ok" and k, else the failure with its kind and place.
std::string two_skips_outcome(const std::string& text) {
  try {
    json::Reader reader(text);
    reader.begin_object();
    std::string_view key;
    if (!reader.next_key(key)) return "no key";
    reader.skip_value();
    if (!reader.next_key(key)) return "ended after the first skipped value";
    const std::string second(key);
    reader.skip_value();
    if (!reader.next_key(key)) return "ended after the second skipped value";
    if (key != "k") return "next key " + std::string(key);
    const auto k = reader.read_integer<int>();
    if (reader.next_key(key)) return "a fourth key";
    reader.finish();
    return "ok " + second + " " + std::to_string(k);
  } catch (const json::ReadFailure& failure) {
    return std::to_string(static_cast<int>(failure.error.kind)) + " " + failure.error.to_string();
  }
}

TEST(Scan, ValuesSkippedOneAfterAnotherGiveTheSameOutcomeInEveryForm) {
  // The second skip starts in the chunk where the first ended and takes its
  // tokens from there: wherever the chunk's edge falls (the moving string in
  // the first value), the second value must be judged as the walk judges it,
  // strings with brackets, escaped quotes and backslashes included.
  struct PairCase {
    std::string between;  // from the first value's end to the second's start
    std::string second;
    bool well_formed;
  };
  const std::vector<PairCase> pairs = {
      {",\"b\":", "[1,2]", true},
      {",\"b\":", "{\"c\":\"]}\\\"[{\",\"d\":[\"\\\\\"]}", true},
      {" , \"b\" : ", "[\"\\\"\",{\"e\":null},\"x\\\\\"]", true},
      {",\"\\u0062\":", "[{},[],{\"f\":[true,false,-1.5e3]}]", true},
      {",\"b\":", "[" + std::string(90, 'x').replace(0, 1, "\"").replace(89, 1, "\"") + "]", true},
      {",\"b\":", "{\"c\":[1,2,{\"d\":null}]}", true},
      {",\"b\":", "[1 2]", false},
      {",\"b\":", "{\"c\":1,}", false},
      {",\"b\":", "[\"a\\x\"]", false},
      {",\"b\":", "[\"a\x01\"]", false},
      {",\"b\":", "[01]", false},
      {",\"b\":", "{\"c\"]", false},
      {",\"b\":", "[[1]", false},
      {",\"b\":", "[\"]\"", false},
  };
  const std::vector<std::string> firsts = {
      "{\"m\":@}",
      "[@,{\"os\":\"linux\",\"load\":[0.5,0.25,0.125]}]",
      "{\"q\":\"a\\\"}\",\"m\":@}",
  };
  for (const std::string& first : firsts) {
    for (const PairCase& c : pairs) {
      for (std::size_t moved = 0; moved <= 70; ++moved) {
        std::string value = first;
        value.replace(value.find('@'), 1, "\"" + std::string(moved, 'm') + "\"");
        const std::string text = "{\"a\":" + value + c.between + c.second + ",\"k\":1}";
        SCOPED_TRACE(text);
        const std::string outcome = alike_in_every_form(two_skips_outcome, text);
        if (c.well_formed) {
          EXPECT_EQ(outcome, "ok b 1");
        } else {
          EXPECT_NE(outcome.substr(0, 2), "ok");
        }
      }
    }
  }
}

TEST(Scan, TheBlockSkipFindsTheEndOfWhatItAccepts) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"{}", 2},
      {"[] ,", 2},
      {"{\"a\":[1,{\"b\":\"}\"}]}x", 19},
      {"[\"" + std::string(100, 'z') + "\"]", 104},
  };
  for (const auto& [text, stop] : cases) {
    const char* end = json::scan::skipped_container_end(text.data(), text.data() + text.size());
    ASSERT_NE(end, nullptr) << text;
    EXPECT_EQ(static_cast<std::size_t>(end - text.data()), stop) << text;
  }
  // 64 levels the block skip walks itself; a 65th is left to the reader.
  for (const int levels : {63, 64, 65}) {
    // Objects and arrays in turn: {"k":[{"k":[...0...]}]}
    std::string text;
    for (int i = 0; i < levels; ++i) text += i % 2 == 0 ? "{\"k\":" : "[";
    text += "0";
    for (int i = levels - 1; i >= 0; --i) text += i % 2 == 0 ? "}" : "]";
    const char* end = json::scan::skipped_container_end(text.data(), text.data() + text.size());
    if (levels <= 64) {
      EXPECT_EQ(end, text.data() + text.size()) << levels;
    } else {
      EXPECT_EQ(end, nullptr) << levels;
    }
  }
  for (const std::string text : {"", "1", "\"a\"", "[", "{\"a\":1", "[1]]"}) {
    const char* end = json::scan::skipped_container_end(text.data(), text.data() + text.size());
    if (text == "[1]]") {
      EXPECT_EQ(end, text.data() + 3);
    } else {
      EXPECT_EQ(end, nullptr) << text;
    }
  }
}

}  // namespace

namespace {

// What reading one string gives: its text, or the failure and its place.
std::string string_outcome(const std::string& text) {
  try {
    json::Reader reader(text);
    std::string out;
    reader.read_string(out);
    return "ok " + out;
  } catch (const json::ReadFailure& failure) {
    return failure.error.to_string();
  }
}

TEST(Scan, EveryFormJudgesUtf8AlikeWhereverBlocksEnd) {
  // Well-formed characters of each length and ill-formed sequences of each
  // kind, placed so that they straddle the 16- and 32-byte blocks, before and
  // after an escape, and at the end of the string.
  const std::vector<std::pair<std::string, bool>> pieces = {
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xef\xbf\xbf", true},
      {"\xc3", false},              // cut short
      {"\xe2\x82", false},          // cut short
      {"\xc3(", false},             // no continuation byte
      {"\x80", false},              // a lone continuation byte
      {"\xc3\xa9\xa9", false},      // one continuation byte too many
      {"\xc0\xaf", false},          // overlong, two bytes
      {"\xe0\x9f\xbf", false},      // overlong, three bytes
      {"\xf0\x8f\xbf\xbf", false},  // overlong, four bytes
      {"\xed\xa0\x80", false},      // an encoded surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
  };
  for (const auto& [piece, well_formed] : pieces) {
    for (std::size_t lead = 0; lead <= 66; ++lead) {
      for (const std::string& after :
           {std::string(), std::string("\\n") + std::string(40, 'z'), std::string(3, 'y'), std::string(70, 'w')}) {
        // After an escape the string is decoded as it is scanned.
        for (const std::string& before : {std::string(), std::string("\\t")}) {
          const std::string text = "\"" + before + std::string(lead, 'a') + piece + after + "\"";
          SCOPED_TRACE(text);
          const std::string bytes = alike_in_every_form(string_outcome, text);
          EXPECT_EQ(bytes.starts_with("ok "), well_formed) << bytes;
        }
      }
    }
  }
}

// A value held back to be read later is checked as a read checks it, its
// strings scanned without being decoded: what capture() gives on
// `[<string>]`, with the failure and its place.
std::string capture_outcome(const std::string& text) {
  try {
    json::Reader reader(text);
    const json::HeldValue held = reader.capture();
    reader.finish();
    return "ok " + std::to_string(held.end - held.begin);
  } catch (const json::ReadFailure& failure) {
    return failure.error.to_string();
  }
}

TEST(Scan, AHeldStringJudgesUtf8AsAReadDoesWhereverBlocksEnd) {
  // The same pieces as above, in strings of several runs between escapes,
  // the piece in the first, a middle or the last run, wherever it falls
  // against the 16- and 32-byte blocks.
  const std::vector<std::pair<std::string, bool>> pieces = {
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},              // cut short, by the escape or quote after it
      {"\xe2\x82", false},          // cut short
      {"\xc3(", false},             // no continuation byte
      {"\x80", false},              // a lone continuation byte
      {"\xc0\xaf", false},          // overlong, two bytes
      {"\xe0\x9f\xbf", false},      // overlong, three bytes
      {"\xf0\x8f\xbf\xbf", false},  // overlong, four bytes
      {"\xed\xa0\x80", false},      // an encoded surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
  };
  const std::vector<std::string> shapes = {
      "@",
      "\\n@\\t" + std::string(20, 'm') + "\\\"",
      "x\\u00e9" + std::string(33, 'm') + "\\\\@\\n",
      std::string(40, 'm') + "\\ud83d\\ude00@",
  };
  for (const auto& [piece, well_formed] : pieces) {
    for (const std::string& shape : shapes) {
      for (std::size_t lead = 0; lead <= 66; ++lead) {
        std::string body = shape;
        body.replace(body.find('@'), 1, std::string(lead, 'a') + piece);
        const std::string string_text = "\"" + body + "\"";
        SCOPED_TRACE(string_text);
        const std::string read = alike_in_every_form(string_outcome, string_text);
        const std::string held = alike_in_every_form(capture_outcome, "[" + string_text + "]");
        EXPECT_EQ(read.starts_with("ok "), well_formed) << read;
        EXPECT_EQ(held.starts_with("ok "), well_formed) << held;
        if (!well_formed) {
          EXPECT_TRUE(held.starts_with("invalid unicode code point")) << held;
          EXPECT_TRUE(read.starts_with("invalid unicode code point")) << read;
        }
      }
    }
  }
}

TEST(Scan, RunsOfEscapesDecodeAlikeWhereverTheBlocksEnd) {
  // Each one-letter escape, alone and two in a row, and \u escapes of
  // characters outside the surrogates, then what ends the stretch of plain
  // runs and such escapes: the closing quote, a surrogate pair, an unknown
  // escape, a control byte, a character cut short, a lone or unpaired
  // surrogate, the end of the text. Plain bytes ahead move each against the
  // 16- and 32-byte blocks, and a second stretch after it lands elsewhere in
  // its block.
  const std::vector<Escaped> escapes = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\\\", "\\"},
      {"\\/", "/"},
      {"\\b", "\b"},
      {"\\f", "\f"},
      {"\\r", "\r"},
      {"\\t", "\t"},
      {"\\n\\\\", "\n\\"},
      {"\\u0041\\u00e9\\u20ac", "A\xc3\xa9\xe2\x82\xac"},
      {"\\u0000", std::string(1, '\0')},
  };
  struct Ending {
    std::string literal;  // after the stretch
    std::string outcome;  // "ok " + what follows the stretch decoded, or the failure without its place
  };
  const std::vector<Ending> endings = {
      {"\"", "ok "},
      {"\\ud83d\\ude00z\"", "ok \xf0\x9f\x98\x80z"},
      {"\\x\"", "invalid escape"},
      {"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xc3\\n\"", "invalid unicode code point"},
      {"", "EOF while parsing a string"},
      {"\\", "EOF while parsing a string"},
      {"\\udc00\"", "lone leading surrogate in hex escape"},
      {"\\ud83d\"", "unexpected end of hex escape"},
      {"\\u00", "EOF while parsing a string"},
  };
  for (const Escaped& escape : escapes) {
    for (const Ending& ending : endings) {
      for (std::size_t lead = 0; lead <= 70; ++lead) {
        const std::string head(lead, 'a');
        const std::string middle = "b\xc3\xa9" + std::string(lead % 37, 'c');
        const std::string text =
            "\"" + head + escape.literal_body + middle + escape.literal_body + "d" + ending.literal;
        SCOPED_TRACE(text);
        const std::string outcome = alike_in_every_form(string_outcome, text);
        if (ending.outcome.starts_with("ok ")) {
          EXPECT_EQ(outcome, "ok " + head + escape.decoded + middle + escape.decoded + "d" + ending.outcome.substr(3));
        } else {
          EXPECT_TRUE(outcome.starts_with(ending.outcome)) << outcome;
        }
      }
    }
  }
}

TEST(Scan, AHexEscapeReadsEveryDigitAndRefusesTheFirstThatIsNone) {
  // Digits of both cases and the bytes next to each range of them, at each
  // of the four places, after a plain run and after another escape.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"0041", "A"},
      {"00e9", "\xc3\xa9"},
      {"00E9", "\xc3\xa9"},
      {"20aC", "\xe2\x82\xac"},
      {"fFfD", "\xef\xbf\xbd"},
      {"d83D\\uDE00", "\xf0\x9f\x98\x80"},
  };
  for (const std::string& head : {std::string("ab"), std::string("\\n"), std::string(33, 'c')}) {
    const std::string decoded_head = head == "\\n" ? "\n" : head;
    for (const auto& [digits, decoded] : good) {
      const std::string text = "\"" + head + "\\u" + digits + "z\"";
      EXPECT_EQ(alike_in_every_form(string_outcome, text), "ok " + decoded_head + decoded + "z") << text;
    }
    for (std::size_t place = 0; place < 4; ++place) {
      for (const char bad : {'/', ':', '@', 'G', '`', 'g', ' ', '"', '\\', '\x80', '\xff'}) {
        std::string digits = "00e9";
        digits[place] = bad;
        const std::string text = "\"" + head + "\\u" + digits + "z\"";
        const std::size_t column = 1 + head.size() + 2 + place + 1;
        EXPECT_EQ(alike_in_every_form(string_outcome, text),
                  "invalid escape at line 1 column " + std::to_string(column))
            << text;
      }
    }
  }
}

TEST(Scan, ALongStringJudgesUtf8AlikeWhileItsBufferGrows) {
  // Characters of two, three and four bytes over a few thousand bytes, read
  // in place and decoded after an escape (the decoded text outgrows its
  // buffer on the way), and each spoilt in turn by a lone byte at one place.
  std::string body;
  while (body.size() < 3000) body += "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  std::vector<std::size_t> places = {std::string::npos};
  for (std::size_t at = 0; at < body.size(); at += 37) places.push_back(at);
  for (const std::string& head : {std::string(), std::string("\\n")}) {
    for (const std::size_t at : places) {
      std::string spoilt = body;
      if (at != std::string::npos) spoilt[at] = '\xff';
      const std::string text = "\"" + head + spoilt + "\"";
      SCOPED_TRACE(head + " spoilt at " + std::to_string(at));
      const std::string bytes = alike_in_every_form(string_outcome, text);
      EXPECT_EQ(bytes.starts_with("ok "), at == std::string::npos);
    }
  }
}

}  // namespace

namespace {

// The keys of an object read in turn (each value skipped), or the failure
// and its place.
std::string keys_outcome(const std::string& text) {
  std::string seen;
  try {
    json::Reader reader(text);
    reader.begin_object();
    std::string_view key;
    while (reader.next_key(key)) {
      seen += std::string(key) + ";";
      reader.skip_value();
    }
    reader.finish();
    return "ok " + seen;
  } catch (const json::ReadFailure& failure) {
    return seen + " " + failure.error.to_string();
  }
}

TEST(Scan, KeysReadAlikeInEveryFormCutOrMangledAnywhere) {
  // Compact keys and keys with white space, short and long, plain and
  // escaped, moved against the 16-byte blocks by a leading key.
  const std::string tail = "\"a\":1,\"bb\":\"x\",\"" + std::string(15, 'c') + "\":[],\"" + std::string(16, 'd') +
                           "\":{}, \"e\" :2,\"f\\\"g\":null,\"\xc3\xa9\":true}";
  auto expect_alike = [&](const std::string& text) { return alike_in_every_form(keys_outcome, text); };
  for (const std::size_t lead : {0, 1, 5, 13, 14, 15, 16}) {
    const std::string whole = "{\"" + std::string(lead, 'k') + "\":0," + tail;
    EXPECT_TRUE(expect_alike(whole).starts_with("ok ")) << whole;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      EXPECT_FALSE(expect_alike(whole.substr(0, cut)).starts_with("ok ")) << cut;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
      for (const char swap : std::string("\":, }\\a\x01")) {
        std::string mangled = whole;
        mangled[at] = swap;
        expect_alike(mangled);
      }
    }
  }
}

}  // namespace
