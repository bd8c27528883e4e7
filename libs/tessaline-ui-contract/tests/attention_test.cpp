// Attention rules: session classes, weighty texts, the attention order and
// the reason word.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tessaline_ui_contract/attention.hpp"
#include "json/json.hpp"
#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

namespace {

using tessaline_ui_contract::attention::attention_rank;
using tessaline_ui_contract::attention::blank;
using tessaline_ui_contract::attention::NeedsReason;
using tessaline_ui_contract::attention::Standing;
using tessaline_ui_contract::attention::weighty;

using Text = std::optional<std::string_view>;

TEST(StandingJudge, FirstRuleThatAppliesWins) {
  struct Row {
    bool needs_you;
    Text attention;
    Text ask;
    Text ask_kind;
    Standing::Class expected;
  };
  const Row rows[] = {
      {true, "error", {}, {}, Standing::approval},
      {true, {}, {}, {}, Standing::approval},
      {true, "replied", "Which?", "question", Standing::approval},
      {false, {}, "Which?", "question", Standing::nothing},
      {false, "none", {}, {}, Standing::nothing},
      // An approval that needs_you does not confirm no longer waits.
      {false, "approval", {}, {}, Standing::nothing},
      {false, "limit", {}, {}, Standing::limit},
      {false, "error", {}, {}, Standing::error},
      {false, "replied", "Ship it?", "decision", Standing::decision},
      {false, "replied", "Which colour?", "question", Standing::question},
      {false, "replied", " \t ", "decision", Standing::other},
      {false, "replied", "", "question", Standing::other},
      // Unicode white space counts as blank: no-break space, ideographic space, line separator.
      {false, "replied", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", "decision", Standing::other},
      {false, "replied", "Ship it?", {}, Standing::other},
      {false, "replied", {}, "decision", Standing::other},
      {false, "replied", "Ship it?", "choice", Standing::other},
      // Exact byte comparisons: no trimming, no case folding.
      {false, "replied", "Ship it?", "Decision", Standing::other},
      {false, "replied", "Ship it?", " decision", Standing::other},
      {false, "Replied", "Ship it?", "decision", Standing::other},
      {false, "LIMIT", {}, {}, Standing::other},
      {false, "error ", {}, {}, Standing::other},
      {false, "", {}, {}, Standing::other},
      {false, "stalled", {}, {}, Standing::other},
  };
  for (const auto& row : rows) {
    Standing got = Standing::judge(row.needs_you, row.attention, row.ask, row.ask_kind);
    EXPECT_EQ(got, row.expected) << row.needs_you << " " << row.attention.value_or("<none>") << " / "
                                 << row.ask.value_or("<none>") << " / " << row.ask_kind.value_or("<none>");
  }
}

TEST(StandingJudge, ReasonsFollowTheClassOrder) {
  EXPECT_EQ(Standing(Standing::approval).reason(), NeedsReason::approval);
  EXPECT_EQ(Standing(Standing::decision).reason(), NeedsReason::decision);
  EXPECT_EQ(Standing(Standing::question).reason(), NeedsReason::question);
  EXPECT_EQ(Standing(Standing::limit).reason(), NeedsReason::limit);
  EXPECT_EQ(Standing(Standing::error).reason(), NeedsReason::error);
  EXPECT_EQ(Standing(Standing::other).reason(), std::nullopt);
  EXPECT_EQ(Standing(Standing::nothing).reason(), std::nullopt);
  EXPECT_FALSE(Standing(Standing::other).waiting());
  EXPECT_TRUE(Standing(Standing::error).waiting());
}

TEST(Weighty, MatchesSubstringsWordsAndPrefixesAfterLowerCasing) {
  struct Row {
    const char* text;
    bool expected;
  };
  const Row rows[] = {
      // Money signs and sign-in anywhere.
      {"it is 5$ total", true},
      {"\xE2\x82\xAC"
       "20 a month",
       true},  // euro sign
      {"about \xC2\xA3"
       "3",
       true},  // pound sign
      {"please sign in again", true},
      {"SIGN-IN required", true},
      {"resign-insert", true},  // the substring rule ignores word edges
      {"sign\tin", false},
      {"signin", false},
      {"signing the form", false},
      // Whole words, any case.
      {"rotate the keys", true},
      {"Tokens", true},
      {"PASSWORD", true},
      {"it leaks? no: leak", true},
      {"the revenue.", true},
      // Prefixes.
      {"do it securely", true},
      {"check credentials", true},
      {"two subscriptions", true},
      {"refunded", true},
      {"Authorization header", true},
      {"vulnerable", true},
      // Listed words inside longer words, or continued without a prefix, do not count.
      {"keyboard", false},
      {"monkey", false},
      {"costly", false},
      {"insecure", false},
      {"reauthorize", false},
      {"tokenize", false},
      {"pick a colour", false},
      {"", false},
      // Anything but a letter or digit splits words.
      {"pay-as-you-go", true},
      {"api_key", true},
      {"key/value", true},
      {"a.b.cost", true},
      {"user's token", true},
      // Digits join words, in any script.
      {"key2", false},
      {"key\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE
      // Letters of other scripts join words and never match the lists...
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", false},  // a Cyrillic word
      {"token\xD1\x8B", false},                     // "token" continued in Cyrillic
      {"payment\xD1\x8B", true},                    // still begins with a prefix
      {"\xE5\xAF\x86\xE7\xA0\x81 key", true},       // CJK word, then a listed word
      // ...but Unicode lower-casing applies: KELVIN SIGN lower-cases to an ASCII k.
      {"\xE2\x84\xAA"
       "EY",
       true},
      // Full-width letters stay full-width.
      {"\xEF\xBC\xAB\xEF\xBC\xA5\xEF\xBC\xB9", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(weighty(row.text), row.expected) << row.text;
  }
}

TEST(AttentionOrder, RanksWaitingSessionsMostUrgentFirst) {
  struct Row {
    Standing::Class standing;
    Text ask;
    std::optional<std::uint8_t> rank;
  };
  const Row rows[] = {
      {Standing::approval, {}, 0},
      {Standing::decision, "You need to sign in again before I deploy", 1},
      {Standing::decision, "Should the button be blue or green?", 4},
      {Standing::decision, {}, 4},
      {Standing::limit, {}, 2},
      {Standing::error, {}, 3},
      {Standing::question, "Which password manager do you use?", 4},
      {Standing::other, "Pay now?", std::nullopt},
      {Standing::nothing, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(attention_rank(row.standing, row.ask), row.rank) << int(row.standing) << " " << row.ask.value_or("");
  }
}

TEST(Blank, OnlyUnicodeWhiteSpace) {
  EXPECT_TRUE(blank(""));
  EXPECT_TRUE(blank(" \t\r\n\v\f"));
  EXPECT_TRUE(blank("\xE2\x80\x83\xC2\x85"));  // EM SPACE, NEXT LINE
  EXPECT_FALSE(blank(" a "));
  EXPECT_FALSE(blank("\xE2\x80\x8B"));  // ZERO WIDTH SPACE is no white space
  EXPECT_FALSE(blank("\xFF"));          // an ill-formed byte is not white space
}

struct Row {
  std::optional<NeedsReason> reason;
  static constexpr auto json_record() {
    using R = Row;
    return json::record<R>("Row", json::array_any_length, json::field("reason", &R::reason, json::null_if_absent));
  }
};

TEST(NeedsReasonJson, WordsObjectsAndNumbersOnlyWhenBuffered) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<NeedsReason> reason;
  };
  const Case cases[] = {
      {R"({"reason":"approval"})", true, NeedsReason::approval},
      {R"({"reason":"error"})", true, NeedsReason::error},
      {R"({"reason":{"limit":null}})", true, NeedsReason::limit},
      {R"({"reason":null})", true, std::nullopt},
      {R"({})", true, std::nullopt},
      {R"({"reason":"Approval"})", false, {}},
      {R"({"reason":" error"})", false, {}},
      {R"({"reason":"nothing"})", false, {}},
      {R"({"reason":3})", false, {}},
      {R"({"reason":true})", false, {}},
      {R"({"reason":{"limit":1}})", false, {}},
  };
  for (const auto& c : cases) {
    auto got = json::from_text<Row>(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got->reason, c.reason) << c.text;
    }
  }
  json::Reader buffered("3", json::Mode{.variant_index = json::VariantIndex::accepted});
  EXPECT_EQ(json::try_read<NeedsReason>(buffered), NeedsReason::limit);
  json::Reader beyond("5", json::Mode{.variant_index = json::VariantIndex::accepted});
  EXPECT_FALSE(json::try_read<NeedsReason>(beyond).has_value());
  EXPECT_EQ(json::to_text(Row{NeedsReason::question}), R"({"reason":"question"})");
  EXPECT_EQ(json::to_text(Row{}), R"({"reason":null})");
}

}  // namespace
