// One event in full, one subagent event in full, and the subagent and task
// lists of a session, read as a machine's answers.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;
namespace sessions = ops::sessions;

TEST(EventAnswers, Table) {
  // The event may be any JSON value: an object, a text and even a list holding null all read. Only
  // a bare null in its place counts as none, which the table's own null check covers.
  check<sessions::SessionEventRead>(
      Table{"SessionEventRead",
            Op::SessionsEventFull,
            {{"channel", R"("c1")"}, {"event", R"({"kind":"reply"})"}},
            1,
            {{R"({"channel":"c","event":"text"})", true}, {R"({"channel":"c","event":[null]})", true}}});

  // Three leading keys are required, so `["c1","a1","e1"]` is the shortest array that reads and
  // `["c1","a1"]` fails. The extra bodies carry all three keys, so what fails them is the bad
  // value and not a missing key: a negative or fractional `block`, a text for `preview`, a number
  // for `event_id`.
  check<sessions::SubagentEventRead>(Table{"SubagentEventRead",
                                           Op::SubagentEventFull,
                                           {{"channel", R"("c1")"},
                                            {"agent", R"("a1")"},
                                            {"event_id", R"("e1")"},
                                            {"event", "[1]"},
                                            {"part", R"("text")"},
                                            {"block", "2"},
                                            {"preview", "true"}},
                                           3,
                                           {{R"({"channel":"c","agent":"a","event_id":"e","block":-2})", false},
                                            {R"({"channel":"c","agent":"a","event_id":"e","block":2.5})", false},
                                            {R"({"channel":"c","agent":"a","event_id":"e","preview":"yes"})", false},
                                            {R"({"channel":"c","agent":"a","event_id":5})", false}}});

  // An empty `subagents` list beside a null `tasks` reads, so the two keys do not depend on each
  // other. In the last body the first task is sound and the second has no id; the answer fails as
  // a whole rather than keeping the good task.
  check<sessions::SessionSubagents>(
      Table{"SessionSubagents",
            Op::SessionsSubagents,
            {{"channel", R"("c1")"},
             {"subagents", R"([{"id":"a1","teammate":false}])"},
             {"tasks", R"([{"id":"t1","kind":"shell"}])"}},
            1,
            {{R"({"channel":"c","subagents":[],"tasks":null})", true},
             {R"({"channel":"c","subagents":{}})", false},
             {R"({"channel":"c","subagents":[{"id":"a1","teammate":"no"}]})", false},
             {R"({"channel":"c","subagents":[],"tasks":[{"id":"t1"},{"kind":"x"}]})", false}}});
}

}  // namespace
