// The piece hold: reply pieces released in order with secrets never split
// or shown, offsets in characters of the masked text; the listed cases and
// a property test over random splits, secrets and pieces out of order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mask_fixture.hpp"
#include "tessaline_web/stream/piece_hold.hpp"

namespace {

namespace stream = tessaline_web::stream;
namespace live = tessaline_ui_contract::ops::live;

live::LivePiece piece_at(std::string message, std::uint64_t index, std::uint64_t offset, std::string text,
                         std::optional<std::uint64_t> turn = 4) {
  live::LivePiece p;
  p.turn = turn;
  p.message_id = std::move(message);
  p.index = index;
  p.offset = offset;
  p.text = std::move(text);
  return p;
}

// What came out of one pass: nothing, or (offset, text).
using Out = std::optional<std::pair<std::uint64_t, std::string>>;

Out pass(stream::PieceHold& hold, live::LivePiece piece, const std::vector<std::string>& secrets) {
  const std::string message = piece.message_id;
  const std::uint64_t index = piece.index;
  const auto turn = piece.turn;
  auto got = hold.pass(std::move(piece), mask_fixture::plain(secrets));
  if (!got) return std::nullopt;
  EXPECT_EQ(got->message_id, message);
  EXPECT_EQ(got->index, index);
  EXPECT_EQ(got->turn, turn);
  return std::make_pair(got->offset, got->text);
}

Out sent(std::uint64_t offset, std::string text) { return std::make_pair(offset, std::move(text)); }

TEST(StreamPieceHold, ReleasesInOrderWithoutSecrets) {
  stream::PieceHold hold;
  EXPECT_EQ(pass(hold, piece_at("m", 0, 0, "Hello, "), {}), sent(0, "Hello, "));
  EXPECT_EQ(pass(hold, piece_at("m", 0, 7, "wörld"), {""}), sent(7, "wörld"));
  // Offsets count characters, not bytes: "ö" is one.
  EXPECT_EQ(pass(hold, piece_at("m", 0, 12, "!"), {}), sent(12, "!"));
  EXPECT_EQ(pass(hold, piece_at("m", 0, 13, "é"), {}), sent(13, "é"));
  EXPECT_EQ(pass(hold, piece_at("m", 0, 14, "x"), {}), sent(14, "x"));
}

TEST(StreamPieceHold, HoldsASplitSecretAndMasksIt) {
  const std::vector<std::string> secrets = {"SeCrEt7"};
  stream::PieceHold hold;
  EXPECT_EQ(pass(hold, piece_at("m", 0, 0, "token is Se"), secrets), sent(0, "token is "));
  EXPECT_EQ(pass(hold, piece_at("m", 0, 11, "CrEt7 and more"), secrets), sent(9, "[redacted] and more"));
  // "[redacted]" counts as 10 characters in the offsets after it.
  EXPECT_EQ(pass(hold, piece_at("m", 0, 25, "."), secrets), sent(28, "."));
  // A whole secret at the end is no prefix of itself: released at once.
  EXPECT_EQ(pass(hold, piece_at("m", 0, 26, " SeCrEt7"), secrets), sent(29, " [redacted]"));
  // A tail that is only a prefix is held until the text goes another way.
  EXPECT_EQ(pass(hold, piece_at("m", 0, 34, "SeC"), secrets), std::nullopt);
  EXPECT_EQ(pass(hold, piece_at("m", 0, 37, "ret"), secrets), sent(40, "SeCret"));
}

TEST(StreamPieceHold, NeverCutsThroughAnOccurrenceOfAnotherSecret) {
  // The text ends with "AB", a prefix of "ABZZ", inside an occurrence of "QRAB".
  const std::vector<std::string> secrets = {"QRAB", "ABZZ"};
  stream::PieceHold hold;
  EXPECT_EQ(pass(hold, piece_at("m", 0, 0, "xyQRAB"), secrets), sent(0, "xy"));
  EXPECT_EQ(pass(hold, piece_at("m", 0, 6, "ZZ!"), secrets), sent(2, "[redacted]ZZ!"));
}

TEST(StreamPieceHold, MasksTheLongestSecretFirst) {
  const std::vector<std::string> secrets = {"abc", "xabcx"};
  stream::PieceHold hold;
  EXPECT_EQ(pass(hold, piece_at("m", 0, 0, "1 xabcx 2 abc 3"), secrets), sent(0, "1 [redacted] 2 [redacted] 3"));
}

TEST(StreamPieceHold, OutOfOrderPiecesBreakTheBlockUntilItStartsOver) {
  stream::PieceHold hold;
  EXPECT_EQ(pass(hold, piece_at("m", 0, 0, "abc"), {}), sent(0, "abc"));
  EXPECT_EQ(pass(hold, piece_at("m", 0, 5, "fg"), {}), std::nullopt);
  EXPECT_EQ(pass(hold, piece_at("m", 0, 3, "de"), {}), std::nullopt);
  EXPECT_EQ(pass(hold, piece_at("m", 0, 0, "new"), {}), sent(0, "new"));
  EXPECT_EQ(pass(hold, piece_at("m", 0, 3, "er"), {}), sent(3, "er"));
  // A block never started is unknown.
  EXPECT_EQ(pass(hold, piece_at("m", 1, 4, "zz"), {}), std::nullopt);
}

TEST(StreamPieceHold, ANewMessageDropsTheOldOneAndANinthBlockTheOldest) {
  const std::vector<std::string> secrets = {"PASSWORD"};
  stream::PieceHold hold;
  EXPECT_EQ(pass(hold, piece_at("m1", 0, 0, "held PASS"), secrets), sent(0, "held "));
  EXPECT_EQ(pass(hold, piece_at("m2", 0, 0, "next"), secrets), sent(0, "next"));
  EXPECT_EQ(pass(hold, piece_at("m1", 0, 9, "WORD"), secrets), std::nullopt);

  for (std::uint64_t block = 1; block < 8; ++block) {
    EXPECT_EQ(pass(hold, piece_at("m2", block, 0, "b"), {}), sent(0, "b"));
  }
  EXPECT_EQ(hold.blocks(), 8u);
  EXPECT_EQ(pass(hold, piece_at("m2", 8, 0, "ninth"), {}), sent(0, "ninth"));
  EXPECT_EQ(hold.blocks(), 8u);
  EXPECT_EQ(pass(hold, piece_at("m2", 0, 4, "more"), {}), std::nullopt) << "block 0 was pushed out";
  EXPECT_EQ(pass(hold, piece_at("m2", 1, 1, "more"), {}), sent(1, "more"));
}

// ---------------------------------------------------------------------------
// The property test

std::string random_secret(std::mt19937& rng, std::size_t length) {
  // Upper-case letters, digits and one two-byte letter: none of them in
  // "[redacted]", so masking cannot make a secret appear.
  static const std::vector<std::string> alphabet = {"A", "B", "C", "D", "7", "8", "9", "\xc3\x98"};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += alphabet[pick(rng)];
  return out;
}

// Text of lower-case words and spaces, with the secrets and parts of them
// scattered through it.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& secrets, std::size_t length) {
  static const std::vector<std::string> filler = {"a", "b", " ", "x", "\xc3\xa9", "\xe2\x82\xac", "A", "7"};
  std::uniform_int_distribution<std::size_t> pick(0, filler.size() - 1);
  std::uniform_int_distribution<int> choice(0, 9);
  std::string out;
  while (out.size() < length) {
    const int c = choice(rng);
    if (!secrets.empty() && c == 0) {
      out += secrets[rng() % secrets.size()];
    } else if (!secrets.empty() && c == 1) {
      const std::string& s = secrets[rng() % secrets.size()];
      std::size_t cut = 1 + rng() % (s.size() - 1);
      while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xc0) == 0x80) ++cut;
      out += s.substr(0, cut);
    } else {
      out += filler[pick(rng)];
    }
  }
  return out;
}

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

// Splits text into pieces at character boundaries: (offset in characters, text).
std::vector<std::pair<std::uint64_t, std::string>> random_split(std::mt19937& rng, const std::string& text) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  std::size_t at = 0;
  std::uint64_t offset = 0;
  while (at < text.size()) {
    std::size_t take = 1 + rng() % 12;
    std::size_t end = std::min(text.size(), at + take);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
    const std::string part = text.substr(at, end - at);
    out.emplace_back(offset, part);
    offset += chars(part);
    at = end;
  }
  return out;
}

// When `released` is the beginning of `input` with some occurrences of the
// secrets written "[redacted]", the input left after it; else nothing.
std::optional<std::string> masked_prefix_rest(const std::string& released, const std::string& input,
                                              const std::vector<std::string>& secrets) {
  std::set<std::pair<std::size_t, std::size_t>> failed;
  std::optional<std::size_t> found;
  std::function<bool(std::size_t, std::size_t)> walk = [&](std::size_t r, std::size_t i) {
    if (r == released.size()) {
      found = i;
      return true;
    }
    if (failed.contains({r, i})) return false;
    if (released.compare(r, 10, "[redacted]") == 0) {
      for (const auto& s : secrets) {
        if (!s.empty() && input.compare(i, s.size(), s) == 0 && walk(r + 10, i + s.size())) return true;
      }
    }
    if (i < input.size() && released[r] == input[i] && walk(r + 1, i + 1)) return true;
    failed.insert({r, i});
    return false;
  };
  if (!walk(0, 0)) return std::nullopt;
  return input.substr(*found);
}

TEST(StreamPieceHold, PropertyReleasedTextsNeverHoldASecret) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<std::string> secrets;
    const std::size_t count = seed % 5;  // 0 to 4 secrets
    for (std::size_t i = 0; i < count; ++i) secrets.push_back(random_secret(rng, 2 + rng() % 9));
    if (count > 0 && seed % 7 == 0) secrets.push_back("");
    const std::string text = random_text(rng, secrets, 40 + rng() % 200);
    auto pieces = random_split(rng, text);

    // Now and then one piece swaps places with the next: the block breaks there.
    std::optional<std::size_t> swapped;
    if (seed % 3 == 0 && pieces.size() > 2) {
      swapped = 1 + rng() % (pieces.size() - 2);
      std::swap(pieces[*swapped], pieces[*swapped + 1]);
    }

    stream::PieceHold hold;
    std::string released;
    std::uint64_t released_chars = 0;
    for (const auto& [offset, part] : pieces) {
      auto got = hold.pass(piece_at("m", 0, offset, part), mask_fixture::plain(secrets));
      if (!got) continue;
      EXPECT_EQ(got->offset, released_chars);
      for (const auto& secret : secrets) {
        if (!secret.empty()) {
          EXPECT_EQ(got->text.find(secret), std::string::npos) << got->text;
        }
      }
      released += got->text;
      released_chars += chars(got->text);
    }
    // A secret split over two released pieces would show in their concatenation.
    for (const auto& secret : secrets) {
      if (!secret.empty()) {
        EXPECT_EQ(released.find(secret), std::string::npos) << released;
      }
    }
    if (secrets.empty() || std::all_of(secrets.begin(), secrets.end(), [](const auto& s) { return s.empty(); })) {
      if (swapped) {
        // Everything before the swap came out, and nothing after it.
        std::string before;
        for (std::size_t i = 0; i < *swapped; ++i) before += pieces[i].second;
        EXPECT_EQ(released, before);
      } else {
        EXPECT_EQ(released, text);
      }
    } else if (!swapped) {
      // The released text is the input's beginning with whole secrets masked.
      const auto rest = masked_prefix_rest(released, text, secrets);
      ASSERT_TRUE(rest.has_value()) << "released " << released << " from " << text;
      // What stays held is shorter than the longest secret, or starts with a
      // whole secret whose occurrence the cut could not go through.
      std::size_t longest = 0;
      for (const auto& s : secrets) longest = std::max(longest, s.size());
      const bool starts_with_secret = std::any_of(
          secrets.begin(), secrets.end(), [&](const std::string& s) { return !s.empty() && rest->starts_with(s); });
      EXPECT_TRUE(rest->size() < longest || starts_with_secret) << "held back: " << *rest;
    }
  }
}

}  // namespace
