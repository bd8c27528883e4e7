// The transcript windows of a session and of a subagent, read as a
// machine's answers. Free values (events, turns, the log context) are held
// whole; `kinds` holds pairs of a word and a count.

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::check;
using answer_table::Table;

// Each extra case carries the required channel, so a refusal comes from the value under test. An
// entry of kinds is an array of exactly two, the word before the count: ["text",3] passes, while
// ["text"], ["text",3,4] and [3,"text"] fail. The count reaches 18446744073709551615, the largest
// unsigned 64-bit value, and cannot be negative. The offset is signed, so -3600 passes, but
// 2147483648 is one past the 32-bit maximum. The log context may be any value, even 5, whereas
// events must be an array whatever its entries hold. A trimmed record needs both of its counts.
TEST(TranscriptAnswers, Table) {
  // Every value differs from its neighbours, so that two keys read in each
  // other's place show.
  const Table transcript{"SessionTranscript",
                         Op::SessionsTranscript,
                         {{"channel", R"("c1")"},
                          {"status", R"("idle")"},
                          {"utc_offset_seconds", "-3600"},
                          {"replayable", "true"},
                          {"total", "10"},
                          {"start", "2"},
                          {"end", "4"},
                          {"events", R"([null,{"kind":"text"}])"},
                          {"log_context", R"({"tools":{}})"},
                          {"receipts", R"([{"r":1}])"},
                          {"pending", R"(["p"])"},
                          {"last_prompt", R"("hello")"},
                          {"touched", R"([{"path":"a"}])"},
                          {"record", R"({"id":"x"})"},
                          {"working", "false"},
                          {"live_turn", "3"},
                          {"turn_count", "6"},
                          {"window_start", "0"},
                          {"window_end", "5"},
                          {"page", "1"},
                          {"transcript_total", "99"},
                          {"turns", R"([{"n":1}])"},
                          {"held", "[1]"},
                          {"account_notices", "[2]"},
                          {"undelivered", "[3]"},
                          {"goal", R"({"condition":"ship it"})"},
                          {"trimmed", R"({"turns_dropped":1,"strings_cut":2})"},
                          {"kinds", R"([["text",3],["tool",1]])"}},
                         1,
                         {{R"({"channel":"c","log_context":5})", true},
                          {R"({"channel":"c","events":[]})", true},
                          {R"({"channel":"c","kinds":[]})", true},
                          {R"({"channel":"c","kinds":[["text",18446744073709551615]]})", true},
                          {R"({"channel":"c","kinds":[["text"]]})", false},
                          {R"({"channel":"c","kinds":[["text",3,4]]})", false},
                          {R"({"channel":"c","kinds":[[3,"text"]]})", false},
                          {R"({"channel":"c","kinds":[["text",-3]]})", false},
                          {R"({"channel":"c","kinds":[{"text":3}]})", false},
                          {R"({"channel":"c","kinds":["text"]})", false},
                          {R"({"channel":"c","kinds":[null]})", false},
                          {R"({"channel":"c","total":-1})", false},
                          {R"({"channel":"c","total":1.5})", false},
                          {R"({"channel":"c","total":"3"})", false},
                          {R"({"channel":"c","utc_offset_seconds":2147483648})", false},
                          {R"({"channel":"c","events":{}})", false},
                          {R"({"channel":"c","goal":{"condition":5}})", false},
                          {R"({"channel":"c","trimmed":{"turns_dropped":1}})", false},
                          {R"({"channel":"c","trimmed":[1,2,3]})", false}}};
  check<ops::sessions::SessionTranscript>(transcript);
  // The raw window answers with the same type, so only the operation changes in this copy. A key
  // or case added to the table above is then checked for both operations.
  Table raw = transcript;
  raw.op = Op::SessionsRawWindow;
  check<ops::sessions::SessionTranscript>(raw);

  // Channel and agent are both present in each extra case, so what fails is the end or the nested
  // subagent. A subagent given only a name is refused, and so is the array form with a number in
  // its second place. The log context is an array here and an object in the table above, since any
  // JSON value may stand there.
  check<ops::sessions::SubagentTranscriptRead>(Table{"SubagentTranscriptRead",
                                                     Op::SubagentTranscript,
                                                     {{"channel", R"("c1")"},
                                                      {"agent", R"("a1")"},
                                                      {"events", R"([{"e":1},null])"},
                                                      {"total", "9"},
                                                      {"start", "1"},
                                                      {"end", "3"},
                                                      {"subagent", R"({"id":"a1","status":"Running"})"},
                                                      {"utc_offset_seconds", "7200"},
                                                      {"log_context", "[1,2]"}},
                                                     2,
                                                     {{R"({"channel":"c","agent":"a","end":-1})", false},
                                                      {R"({"channel":"c","agent":"a","subagent":{"name":"x"}})", false},
                                                      {R"({"channel":"c","agent":"a","subagent":["a1",5]})", false}}});
}

// Reads one answer and looks at the held values themselves, where a null entry and a missing field
// can be told apart directly.
TEST(TranscriptAnswers, FreeValuesAreHeldAsSent) {
  const answer_table::Port port;
  auto got = port.read<ops::sessions::SessionTranscript>(
      Op::SessionsTranscript, R"({"channel":"c","events":[null,{"b":1,"a":[true]}],"log_context":null})");
  // These assertions end the test on failure, and their order matters: the answer must exist
  // before its events are looked at, and the list must have two entries before the lines below
  // index it.
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->events);
  ASSERT_EQ(got->events->size(), 2u);
  EXPECT_TRUE((*got->events)[0].is_null());
  // The values are kept but the key order is not: "b" was sent before "a" and is written after it,
  // so compare against text with sorted keys.
  EXPECT_EQ(json::to_text((*got->events)[1]), R"({"a":[true],"b":1})");
  // A null for the whole field reads as no log context, unlike the null inside events, which
  // counts as an entry.
  EXPECT_FALSE(got->log_context);
  EXPECT_FALSE(got->kinds);
}

}  // namespace
