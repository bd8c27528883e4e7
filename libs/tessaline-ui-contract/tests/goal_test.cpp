// GoalFact and SessionGoal, and the goal carried by a goal_update frame.

#include <string>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract::ops::sessions;
namespace live = tessaline_ui_contract::ops::live;

// Expected text of a GoalFact with nothing set: all eight keys stay, each written as null, in the
// record's own order rather than alphabetically.
constexpr const char* ALL_NULL =
    R"({"condition":null,"set_at":null,"status":null,"checks":null,"last_reason":null,"at":null,)"
    R"("iterations":null,"reason":null})";

// The two array texts show the positional form too: "channel" is required, while "goal" may be
// null or cut off the end, and all four inputs read to the same value.
TEST(SessionGoal, NoGoalIsNullOrMissingAndIsWrittenAsNull) {
  for (const char* text : {R"({"channel":"c","goal":null})", R"({"channel":"c"})", R"(["c"])", R"(["c",null])"}) {
    auto read = json::from_text<SessionGoal>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, (SessionGoal{"c", std::nullopt})) << text;
    EXPECT_EQ(json::to_text(*read), R"({"channel":"c","goal":null})");
  }
  // The last text repeats "goal" with {}, which is a valid goal on its own (every key may be
  // missing), so it is the repetition that gets it refused.
  for (const char* bad : {R"({"goal":null})",
                          "[]",
                          R"({"channel":"c","goal":"met"})",
                          R"({"channel":"c","goal":1})",
                          R"({"channel":"c","goal":true})",
                          R"({"channel":"c","goal":{},"goal":{}})"}) {
    EXPECT_FALSE(json::from_text<SessionGoal>(bad)) << bad;
  }
}

TEST(GoalFact, EveryKeyIsWrittenInOrderAndUnknownKeysAreDropped) {
  auto empty = json::from_text<GoalFact>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, GoalFact{});
  EXPECT_EQ(json::to_text(*empty), ALL_NULL);

  // "later" has no matching field, so it is skipped on reading and gone from the rewritten text.
  auto met = json::from_text<GoalFact>(R"({"status":"met","later":{"x":1}})");
  ASSERT_TRUE(met);
  EXPECT_EQ(json::to_text(*met),
            R"({"condition":null,"set_at":null,"status":"met","checks":null,"last_reason":null,"at":null,)"
            R"("iterations":null,"reason":null})");

  // The braces fill the fields by position, and several neighbours share a string type, so
  // swapping two fields would still compile; the exact text below catches that.
  GoalFact full{"all green", "2024-05-01T10:00:00Z", "gave_up", 3, "red", "2024-05-01T11:00:00Z", 4, "stuck"};
  EXPECT_EQ(json::to_text(full),
            R"({"condition":"all green","set_at":"2024-05-01T10:00:00Z","status":"gave_up","checks":3,)"
            R"("last_reason":"red","at":"2024-05-01T11:00:00Z","iterations":4,"reason":"stuck"})");
  EXPECT_EQ(json::from_text<GoalFact>(json::to_text(full)), full);
}

// The two counters differ in width: "checks" ends at 4294967295 (2^32 - 1), while "iterations"
// takes 4294967296 and first fails at 18446744073709551616 (2^64).
TEST(GoalFact, FieldTypesAndWidths) {
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {
      {R"({"checks":4294967295})", true},
      {R"({"checks":4294967296})", false},
      {R"({"checks":-1})", false},
      {R"({"checks":2.5})", false},
      {R"({"checks":"1"})", false},
      {R"({"iterations":4294967296})", true},
      {R"({"iterations":18446744073709551616})", false},
      {R"({"status":"paused"})", true},  // words travel unchecked
      {R"({"set_at":"yesterday"})", true},
      {R"({"condition":"a","condition":"a"})", false},
      {R"({"condition":1})", false},
      {R"({"reason":null,"at":null})", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::from_text<GoalFact>(row.text).has_value(), row.ok) << row.text;
  }
  // The table looks only at success, so this line shows that an unlisted status word is also kept
  // as it came.
  EXPECT_EQ(json::from_text<GoalFact>(R"({"status":"paused"})")->status, "paused");
}

// One goal text goes through three routes that must agree: nested in an answer, inside a frame,
// and through a free JSON value. The frame puts "data" before "kind", so the payload is met before
// the parser knows which type it belongs to.
TEST(GoalFact, TheSameFromAnAnswerAHeldFrameAndAValue) {
  const std::string goal = R"({"iterations":2,"status":"met","condition":"done","x":[1],"at":"t"})";
  auto from_answer = json::from_text<SessionGoal>(R"({"channel":"c","goal":)" + goal + "}");
  ASSERT_TRUE(from_answer);
  auto held_frame = live::parse_frame(R"({"data":{"goal":)" + goal + R"(},"kind":"goal_update"})");
  ASSERT_TRUE(held_frame);
  // Two steps: the text becomes a free json::Value, which still holds the unknown "x", and
  // from_value then drops it.
  auto from_value = json::from_value<GoalFact>(*json::from_text<json::Value>(goal));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(from_answer->goal, *from_value);
  EXPECT_EQ(std::get<live::LiveFrame::GoalUpdate>(held_frame->data).goal, *from_value);

  // The value form keeps the eight keys, in key order.
  EXPECT_EQ(json::to_text(json::to_value(*from_value)),
            R"({"at":"t","checks":null,"condition":"done","iterations":2,"last_reason":null,"reason":null,)"
            R"("set_at":null,"status":"met"})");

  // A goal_update frame with no goal: null or a missing key.
  for (const char* text : {R"({"kind":"goal_update","data":{}})",
                           R"({"kind":"goal_update","data":{"goal":null}})",
                           R"({"data":{},"kind":"goal_update"})"}) {
    auto frame = live::parse_frame(text);
    ASSERT_TRUE(frame) << text;
    EXPECT_EQ(std::get<live::LiveFrame::GoalUpdate>(frame->data).goal, std::nullopt);
  }
}

}  // namespace
