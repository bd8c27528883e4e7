// The answers of the live operations on a running session.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;
namespace live = ops::live;

TEST(LiveAnswers, Table) {
  // The three operations share one answer record, so the same table is run for each.
  for (Op op : {Op::LivePrompt, Op::LiveInterrupt, Op::LiveAnswer}) {
    // The unknown `note` key is skipped whatever is nested in it, but `outcome` is a known key and
    // must be a text, so false fails.
    check<live::LiveAction>(Table{"LiveAction",
                                  op,
                                  {{"channel", R"("c1")"}, {"outcome", R"("queued")"}},
                                  1,
                                  {{R"(["c1",null])", true},
                                   {R"({"channel":"c","note":{"a":[1,{}]}})", true},
                                   {R"({"channel":"c","outcome":false})", false}}});
  }

  // A prompt here reads without an id. Its content must still be a text, and a null prompt fails
  // the list.
  check<live::LiveCurrent>(Table{"LiveCurrent",
                                 Op::LiveCurrent,
                                 {{"channel", R"("c1")"}, {"prompts", R"([{"content":"hi","ts":"t1"}])"}},
                                 1,
                                 {{R"({"channel":"c","prompts":[]})", true},
                                  {R"({"channel":"c","prompts":"hi"})", false},
                                  {R"({"channel":"c","prompts":[{"content":5}]})", false},
                                  {R"({"channel":"c","prompts":[null]})", false}}});

  // Unlike the prompts of `LiveCurrent`, a held prompt must have its id: content alone fails the
  // answer.
  check<live::LiveHeld>(Table{
      "LiveHeld",
      Op::LiveHeld,
      {{"channel", R"("c1")"}, {"prompts", R"([{"id":"h1","content":"later"}])"}},
      1,
      {{R"({"channel":"c","prompts":[]})", true}, {R"({"channel":"c","prompts":[{"content":"later"}]})", false}}});

  // `["c1",[]]` has two of three values. The table's own checks try only the shortest and longest
  // arrays and one past each, so a length in between is covered here.
  check<live::LivePermissions>(Table{
      "LivePermissions",
      Op::LivePermissions,
      {{"channel", R"("c1")"}, {"requests", R"([{"request_id":"q1","tool_name":"Bash"}])"}, {"can_answer", "true"}},
      1,
      {{R"(["c1",[]])", true},
       {R"({"channel":"c","can_answer":"true"})", false},
       {R"({"channel":"c","requests":[{"tool_name":"Bash"}]})", false},
       {R"({"channel":"c","requests":{}})", false}}});

  // `used` is signed, so -1 reads, but it must be whole, so 1.5 fails.
  check<live::LiveContext>(Table{
      "LiveContext",
      Op::LiveContext,
      {{"channel", R"("c1")"}, {"used", "1000"}, {"window", "200000"}, {"measured", "true"}, {"model", R"("opus")"}},
      1,
      {{R"({"channel":"c","used":-1})", true},
       {R"({"channel":"c","used":1.5})", false},
       {R"({"channel":"c","measured":"yes"})", false}}});

  // A cost may be written without a fraction, so 1 reads. 1e400 is beyond what a double can hold,
  // about 1.8e308, and fails instead of becoming infinity. `turn_count` refuses -1, unlike `used`
  // above.
  check<live::LiveCost>(
      Table{"LiveCost",
            Op::LiveCost,
            {{"channel", R"("c1")"}, {"total_usd", "1.25"}, {"head_total_usd", "0.5"}, {"turn_count", "4"}},
            1,
            {{R"({"channel":"c","total_usd":1})", true},
             {R"({"channel":"c","total_usd":1e400})", false},
             {R"({"channel":"c","turn_count":-1})", false}}});
}

}  // namespace
