// The session info, goal, recap and activity answers, read as a machine's
// answers.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;
namespace sessions = ops::sessions;

// The tables differ in their count of required leading fields: `SessionInfo` has 2, the other
// three have 1. That is why each extra body of the first table carries `record_id` beside
// `channel`; without it the body would be refused for the missing key and would prove nothing
// about the value under test.
TEST(SessionInfoAnswers, Table) {
  // The `facts` sample holds a full object and the array `["model"]`, so a fact may have a key and
  // no value. The reverse, a value without its key, is refused, and so is null as a list element.
  check<sessions::SessionInfo>(Table{"SessionInfo",
                                     Op::SessionsInfo,
                                     {{"channel", R"("c1")"},
                                      {"record_id", R"("rec1")"},
                                      {"harness", R"("claude")"},
                                      {"harness_name", R"("Claude Code")"},
                                      {"reported_at", R"("2026-12-16T10:00:00Z")"},
                                      {"reported_source", R"("hook")"},
                                      {"init", R"({"model":"opus"})"},
                                      {"facts", R"([{"key":"cwd","value":"/p"},["model"]])"},
                                      {"utc_offset_seconds", "3600"}},
                                     2,
                                     {{R"({"channel":"c","record_id":"r","facts":[]})", true},
                                      {R"({"channel":"c","record_id":"r","init":{"model":5}})", false},
                                      {R"({"channel":"c","record_id":"r","facts":[{"value":"v"}]})", false},
                                      {R"({"channel":"c","record_id":"r","facts":[null]})", false}}});

  // The goal is read as a nested record, so the bare text `ship` is refused although the same text
  // is valid as its `condition`. `checks` is an unsigned count, and -1 fails the whole answer.
  check<sessions::SessionGoal>(
      Table{"SessionGoal",
            Op::SessionsGoal,
            {{"channel", R"("c1")"}, {"goal", R"({"condition":"ship","checks":2})"}},
            1,
            {{R"({"channel":"c","goal":{"checks":-1}})", false}, {R"({"channel":"c","goal":"ship"})", false}}});

  // `state` and `source` are open texts: the unlisted `pondering` and the empty string both read,
  // so callers must be ready for values they do not know. `next` is stricter: `code` must be a
  // JSON boolean, and `["a",true,3]` is refused because the record ends after its text and its
  // flag.
  check<sessions::SessionRecap>(Table{"SessionRecap",
                                      Op::SessionsRecap,
                                      {{"channel", R"("c1")"},
                                       {"state", R"("shown")"},
                                       {"turn_key", R"("t1")"},
                                       {"text", R"("did x")"},
                                       {"source", R"("stored")"},
                                       {"reason", R"("none")"},
                                       {"next", R"({"text":"run tests","code":true})"}},
                                      1,
                                      {{R"({"channel":"c","state":"pondering","source":""})", true},
                                       {R"({"channel":"c","next":{"code":"yes"}})", false},
                                       {R"({"channel":"c","next":["a",true,3]})", false}}});

  // The flags take only JSON booleans, so 1 for `busy` and 0 for `reported` are refused. Empty
  // lists are valid. In the last body the subagent is good and the task has a numeric id, which
  // shows that a fault in the later list still refuses the answer.
  check<sessions::SessionActivity>(Table{"SessionActivity",
                                         Op::SessionsActivity,
                                         {{"channel", R"("c1")"},
                                          {"reported", "true"},
                                          {"harness_name", R"("Claude Code")"},
                                          {"busy", "false"},
                                          {"utc_offset_seconds", "-3600"},
                                          {"subagents", R"([{"id":"a1"}])"},
                                          {"tasks", R"([{"id":"t1"}])"}},
                                         1,
                                         {{R"({"channel":"c","subagents":[],"tasks":[]})", true},
                                          {R"({"channel":"c","busy":1})", false},
                                          {R"({"channel":"c","reported":0})", false},
                                          {R"({"channel":"c","utc_offset_seconds":"5"})", false},
                                          {R"({"channel":"c","subagents":[{"id":"a1"}],"tasks":[{"id":5}]})", false}}});
}

}  // namespace
