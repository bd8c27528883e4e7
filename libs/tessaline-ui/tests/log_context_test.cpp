// The window's side table read from its wire form: every member, the
// positional elements, and the forms that make the whole table unreadable.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/log_context.hpp"

namespace log_context_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::event_of;
using Value = json::Value;

// A wire object with the seven members empty, then `member` set to `items`.
std::string wire_with(std::string_view member, std::string_view items) {
  // The items are pasted in as raw JSON text, so a case can supply any shape, even an object where
  // an array belongs. A member name that matches none of the seven, such as the empty one, leaves
  // all of them as empty arrays.
  std::string out = "{";
  for (std::string_view key : {"turn_meta",
                               "tool_ms",
                               "result_calls",
                               "date_starts",
                               "tool_outcomes",
                               "result_permissions",
                               "merged_receipts"}) {
    // Only the opening brace is in the string before the first key, so a length above 1 means a
    // member has already been written and needs a comma after it.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + (key == member ? std::string(items) : std::string("[]"));
  }
  return out + "}";
}

// Gives an empty optional when the table can't be read; the text itself must be JSON that event_of
// can parse.
std::optional<LogContext> read(std::string_view text) { return LogContext::from_wire(event_of(text)); }

TEST(LogContextWire, EveryMemberReadsIntoItsTable) {
  // Elements are positional. In turn_meta the first number is the key, so [14,65000,3] is stored
  // under 14 as 65000 and 3. In tool_ms and the tables of calls, outcomes and permissions the
  // first two numbers form the block key: [3,1,2500] is stored under 3, 1. The unknown member at
  // the end must not spoil the read.
  const auto ctx = read(R"({
    "turn_meta":[[12,null,0],[14,65000,3]],
    "tool_ms":[[3,1,2500]],
    "result_calls":[[4,0,{"seq":3,"block":1,"name":"Bash","args":"ls -la","time_ms":-5}],
                    [6,2,{"seq":5,"block":0,"name":"Read","args":""}]],
    "date_starts":[0,12],
    "tool_outcomes":[[3,1,"denied"],[5,0,"ran"],[7,0,"failed"]],
    "result_permissions":[[4,0,9,{"outcome":"allowed"}],[6,2,10]],
    "merged_receipts":[[9,4,0],[9,6,2]],
    "something_else":5})");
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->turn_meta.at(12), (TurnMeta{std::nullopt, 0}));
  EXPECT_EQ(ctx->turn_meta.at(14), (TurnMeta{65000, 3}));
  EXPECT_EQ(ctx->tool_ms.at(BlockKey{3, 1}), 2500u);
  // ToolCall is filled in its own field order, time first and the position last, which differs
  // from the order on the wire. A negative time is kept as it is, and an absent one becomes an
  // empty optional, as the next line shows.
  EXPECT_EQ(ctx->result_calls.at(BlockKey{4, 0}), (ToolCall{-5, "Bash", "ls -la", 3, 1}));
  EXPECT_EQ(ctx->result_calls.at(BlockKey{6, 2}), (ToolCall{std::nullopt, "Read", "", 5, 0}));
  EXPECT_EQ(ctx->date_starts, (std::unordered_set<std::uint64_t>{0, 12}));
  EXPECT_EQ(ctx->tool_outcomes.at(BlockKey{3, 1}), ToolOutcome::denied);
  EXPECT_EQ(ctx->tool_outcomes.at(BlockKey{5, 0}), ToolOutcome::ran);
  EXPECT_EQ(ctx->tool_outcomes.at(BlockKey{7, 0}), ToolOutcome::failed);
  EXPECT_EQ(ctx->result_permissions.at(BlockKey{4, 0}), (MergedReceipt{9, event_of(R"({"outcome":"allowed"})")}));
  EXPECT_EQ(ctx->result_permissions.at(BlockKey{6, 2}), (MergedReceipt{10, Value()}));  // no fourth element: null
  EXPECT_EQ(ctx->merged_receipts.size(), 1u);
  EXPECT_EQ(ctx->merged_receipts.at(9), (BlockKey{6, 2}));  // the later element stands
  // No wire member fills viewer, so it is still empty after a successful read.
  EXPECT_FALSE(ctx->viewer.has_value());
  // The clone must compare equal over the whole table, so a member that clone leaves behind shows
  // up here as long as the comparison covers it.
  EXPECT_EQ(ctx->clone(), *ctx);
}

TEST(LogContextWire, EmptyMembersGiveTheEmptyTable) {
  const auto ctx = read(wire_with("", ""));
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(*ctx, LogContext{});
}

TEST(LogContextWire, AnyBrokenElementMakesTheWholeTableUnreadable) {
  struct Case {
    std::string_view member;
    std::string_view items;
  };
  // Numbers are checked by form and by range. 3.0 and 1e2 are whole in value but not written as
  // integers, so they fail. 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit count
  // holds, and 9223372036854775808 is 2 to the 63rd, one more than a signed 64-bit time holds.
  // Good elements before or after a broken one don't save the table.
  const Case cases[] = {
      {"tool_outcomes", R"([[1,0,"Ran"]])"},
      {"tool_outcomes", R"([[1,0,"ran"],[1,0,"maybe"]])"},
      {"turn_meta", "[[1,null,4294967296]]"},
      {"turn_meta", "[[1,null]]"},
      {"turn_meta", "[[1,1.5,0]]"},
      {"turn_meta", "[[-1,null,0]]"},
      {"date_starts", R"(["3"])"},
      {"date_starts", "[3.0]"},
      {"date_starts", "[1e2]"},
      {"tool_ms", "[[1,0,-1]]"},
      {"tool_ms", "[{\"seq\":1}]"},
      {"result_calls", R"([[4,0,{"seq":3,"block":1,"name":"Bash","args":"x","time_ms":1.5}]])"},
      {"result_calls", R"([[4,0,{"seq":3,"block":1,"name":"Bash","args":"x","time_ms":9223372036854775808}]])"},
      {"result_calls", R"([[4,0,{"seq":3,"block":1,"name":"Bash"}]])"},
      {"result_calls", R"([[4,0,{"seq":3,"block":1,"name":7,"args":"x"}]])"},
      {"result_calls", R"([[4,0,"call"]])"},
      {"result_permissions", "[[4,0]]"},
      {"merged_receipts", "[[9,4]]"},
      {"merged_receipts", "[[9,4,0],7]"},
  };
  for (const Case& c : cases) {
    // The other six members are valid empty arrays, so a refusal can only come from the member and
    // items named in this trace.
    SCOPED_TRACE(std::string(c.member) + " " + std::string(c.items));
    EXPECT_FALSE(read(wire_with(c.member, c.items)).has_value());
  }
  // A member missing or not an array, or a wire value that is no object.
  EXPECT_FALSE(read("{}").has_value());
  // Six of the seven members are present; the missing merged_receipts alone is enough to refuse
  // the table.
  EXPECT_FALSE(read(R"({"turn_meta":[],"tool_ms":[],"result_calls":[],"date_starts":[],"tool_outcomes":[],)"
                    R"("result_permissions":[]})")
                   .has_value());
  EXPECT_FALSE(read(wire_with("date_starts", "{}")).has_value());
  EXPECT_FALSE(read("[]").has_value());
  EXPECT_FALSE(read("null").has_value());
}

TEST(LogContextWire, ExtraTrailingElementsAreIgnored) {
  // Too few elements break the table, but surplus ones are skipped whatever their type, here a
  // string and an object after the three that are read.
  const auto ctx = read(wire_with("tool_ms", "[[1,0,5,\"more\",{}]]"));
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->tool_ms.at(BlockKey{1, 0}), 5u);
  EXPECT_EQ(outcome_word(ToolOutcome::denied), "denied");
}

}  // namespace log_context_tests
