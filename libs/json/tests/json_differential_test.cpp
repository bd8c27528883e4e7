// The hand-written reader checked against Boost.JSON on a corpus of valid,
// malformed and randomly mutated texts: whatever Boost.JSON refuses, the
// reader refuses; whatever it accepts, the reader accepts unless a contract
// rule forbids it (nesting beyond 127 levels, numbers beyond the double
// range), and both read the same value.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

namespace {

namespace bj = boost::json;

// Random well-formed JSON with a spread of numbers, escapes and white space.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    ws(out);
    value(out, 0);
    ws(out);
    return out;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void ws(std::string& out) {
    static const char* spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    out += spaces[pick(7)];
  }

  void string(std::string& out) {
    static const char* pieces[] = {"a",
                                   "key",
                                   "\\\"",
                                   "\\\\",
                                   "\\/",
                                   "\\b",
                                   "\\n",
                                   "\\t",
                                   "\\u0041",
                                   "\\u00e9",
                                   "\\ud83d\\ude00",
                                   "\xC3\xA9",
                                   "\xE2\x82\xAC",
                                   "\xF0\x9F\x98\x80",
                                   " ",
                                   "\\u001f",
                                   "\\uFFFF"};
    out += '"';
    int n = pick(5);
    for (int i = 0; i < n; ++i) out += pieces[pick(sizeof pieces / sizeof *pieces)];
    out += '"';
  }

  void number(std::string& out) {
    static const char* numbers[] = {"0",
                                    "-0",
                                    "1",
                                    "-1",
                                    "42",
                                    "3.25",
                                    "-0.5",
                                    "1e3",
                                    "1E-3",
                                    "2.5e+10",
                                    "1e308",
                                    "1e309",
                                    "-1e400",
                                    "1e-400",
                                    "18446744073709551615",
                                    "18446744073709551616",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "123456789.123456789e-5"};
    out += numbers[pick(sizeof numbers / sizeof *numbers)];
  }

  void value(std::string& out, int depth) {
    int kind = pick(depth > 4 ? 5 : 7);
    switch (kind) {
      case 0: out += "null"; break;
      case 1: out += pick(2) ? "true" : "false"; break;
      case 2:
      case 3: number(out); break;
      case 4: string(out); break;
      case 5: {
        out += '[';
        int n = pick(4);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          ws(out);
          value(out, depth + 1);
          ws(out);
        }
        out += ']';
        break;
      }
      default: {
        out += '{';
        int n = pick(4);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          ws(out);
          string(out);
          ws(out);
          out += ':';
          ws(out);
          value(out, depth + 1);
        }
        out += '}';
      }
    }
  }

  std::mt19937 rng_;

 public:
  // A copy of `text` with one random edit: a byte removed, replaced or
  // inserted, or the text cut short.
  std::string mutate(const std::string& text) {
    static const char alphabet[] = "{}[]\",:\\-+.eE0129tfnul \t\n\x01\x7f\xff\xc3";
    std::string out = text;
    if (out.empty()) return out;
    std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(out.size())));
    char c = alphabet[pick(sizeof alphabet - 1)];
    switch (pick(4)) {
      case 0: out.erase(at, 1); break;
      case 1: out[at] = c; break;
      case 2: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default: out.resize(at); break;
    }
    return out;
  }
};

// Same structure and values; numbers compare by value across kinds, since
// the two libraries sort integers and floats differently (-0, big integers).
bool same(const json::Value& ours, const bj::value& theirs) {
  using Kind = json::Value::Kind;
  switch (ours.kind()) {
    case Kind::null: return theirs.is_null();
    case Kind::boolean: return theirs.is_bool() && theirs.get_bool() == *ours.as_bool();
    case Kind::string: return theirs.is_string() && std::string_view(theirs.get_string()) == *ours.as_string();
    case Kind::integer:
    case Kind::floating: {
      if (!theirs.is_number()) return false;
      if (auto u = ours.as_u64(); u && theirs.is_uint64()) return *u == theirs.get_uint64();
      if (auto u = ours.as_u64(); u && theirs.is_int64())
        return theirs.get_int64() >= 0 && *u == static_cast<std::uint64_t>(theirs.get_int64());
      if (auto i = ours.as_i64(); i && theirs.is_int64()) return *i == theirs.get_int64();
      double mine = ours.as_double() ? *ours.as_double()
                    : ours.as_u64()  ? static_cast<double>(*ours.as_u64())
                                     : static_cast<double>(*ours.as_i64());
      // Boost.JSON 1.81 parses some long numbers a few units in the last
      // place away from the correctly rounded value; allow that much.
      double other = theirs.to_number<double>();
      // It also reads a zero with a huge exponent (0e400) as infinity.
      if (!std::isfinite(other)) return mine == 0;
      return mine == other || std::abs(mine - other) <= std::abs(mine) * 1e-15;
    }
    case Kind::array: {
      if (!theirs.is_array() || theirs.get_array().size() != ours.as_array()->size()) return false;
      for (std::size_t i = 0; i < ours.as_array()->size(); ++i) {
        if (!same((*ours.as_array())[i], theirs.get_array()[i])) return false;
      }
      return true;
    }
    case Kind::object: {
      if (!theirs.is_object() || theirs.get_object().size() != ours.as_object()->size()) return false;
      for (const auto& member : *ours.as_object()) {
        const bj::value* other = theirs.get_object().if_contains(member.key);
        if (other == nullptr || !same(member.value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

// Refusals a contract rule adds to plain JSON.
bool contract_refusal(const json::ReadError& e) {
  return e.kind == json::ErrorKind::depth_limit ||
         (e.kind == json::ErrorKind::invalid_value && e.message == "number out of range");
}

struct Empty {
  static constexpr auto json_record() {
    using R = Empty;
    return json::record<R>("Empty", json::array_any_length);
  }
};

void check(const std::string& text, int& accepted, int& refused) {
  bj::error_code ec;
  bj::parse_options options;
  options.max_depth = 100'000;
  bj::value theirs = bj::parse(text, ec, {}, options);
  auto ours = json::from_text<json::Value>(text);

  // Boost.JSON refuses an exponent beyond its own counter although the text
  // is well-formed; the contract reads it as out of range or as zero.
  if (ec == bj::error::exponent_overflow) return;

  if (ec) {
    ++refused;
    EXPECT_FALSE(ours.has_value()) << "Boost.JSON refuses (" << ec.message() << ") but the reader accepts: " << text;
  } else {
    ++accepted;
    if (ours) {
      EXPECT_TRUE(same(*ours, theirs)) << text << " read as " << json::to_text(*ours);
    } else {
      EXPECT_TRUE(contract_refusal(ours.error()))
          << "Boost.JSON accepts but the reader refuses (" << ours.error().to_string() << "): " << text;
    }
  }

  // The same text under an unknown key is skipped: there only the grammar
  // counts, not UTF-8 or surrogate pairing, so texts that hold either are
  // left out of this comparison.
  bool grammar_only = text.find("\\u") == std::string::npos && std::none_of(text.begin(), text.end(), [](char c) {
                        return static_cast<unsigned char>(c) >= 0x80;
                      });
  if (grammar_only) {
    auto skipped = json::from_text<Empty>("{\"zz\":" + text + "}");
    EXPECT_EQ(skipped.has_value(), !ec) << "skipping disagrees with Boost.JSON on: " << text
                                        << (skipped ? "" : " (" + skipped.error().to_string() + ")");
  }
}

TEST(Differential, HandWrittenCorpus) {
  const std::vector<std::string> corpus = {
      "{}",
      "[]",
      "null",
      "true",
      "false",
      "0",
      "-0",
      "1.5",
      "-1e-7",
      "\"\"",
      "\"\\u0000\"",
      "[1,2,3]",
      "{\"a\":{\"b\":[null]}}",
      " [ 1 , { } ] ",
      "\"\\ud83d\\ude00\"",
      // malformed
      "",
      " ",
      "[",
      "]",
      "{",
      "}",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{,}",
      "{\"a\":1,}",
      "{'a':1}",
      "[01]",
      "[1.]",
      "[.1]",
      "[1e]",
      "[+1]",
      "[-]",
      "[--1]",
      "[NaN]",
      "[Infinity]",
      "[tru]",
      "[nul]",
      "[True]",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\t\"",
      "\"abc",
      "[1] [2]",
      "[1]x",
      "\xEF\xBB\xBF[]",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\ud800\"",
      "\"\xFF\"",
      "\"\xC0\x80\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "[1,2",
      "{\"a\":1",
      "[\"a\":1]",
      "{\"a\",1}",
      "1 2",
      "[1e400]",
      "[-1e400]",
      std::string(126, '[') + std::string(126, ']'),
      std::string(128, '[') + std::string(128, ']'),
  };
  int accepted = 0, refused = 0;
  for (const auto& text : corpus) check(text, accepted, refused);
  EXPECT_GT(accepted, 10);
  EXPECT_GT(refused, 30);
}

TEST(Differential, RandomDocumentsAndMutations) {
  Generator gen(20261216);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string doc = gen.document();
    check(doc, accepted, refused);
    for (int m = 0; m < 4; ++m) check(gen.mutate(doc), accepted, refused);
    if (::testing::Test::HasFailure()) break;
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(accepted, 20000);
  EXPECT_GT(refused, 20000);
}

}  // namespace
