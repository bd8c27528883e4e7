// Transcript reads: the read queries in their query and JSON-value forms,
// the transcript window, subagent and task rows, and the event, image,
// prompt and seen answers.

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/sessions_answers.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_subagents.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"

namespace {

using namespace tessaline_ui_contract::ops::sessions;
using record_checks::Case;
using record_checks::check;
using record_checks::check_query;

// ---------------------------------------------------------------------------
// Read queries

TEST(SessionReadQuery, QueryFormOfEachCaller) {
  // The chat view's full-event route, its image route and a subagent's event read.
  SessionReadQuery full{"c", {}, {}, "e 1", "text", 2, {}, false};
  // The initialiser follows the field order channel, agent, before, event_id, part, block, item,
  // preview. Empty fields are skipped in the query, but preview=false is written because the field
  // is set. The space in the event id becomes a plus sign.
  EXPECT_EQ(json::to_query(full), "channel=c&event_id=e+1&part=text&block=2&preview=false");
  SessionReadQuery image{"c", {}, {}, "e1", {}, 0, 3, {}};
  // Block 0 is a set value and must be written; treating zero as absent would lose the index of
  // the first block.
  EXPECT_EQ(json::to_query(image), "channel=c&event_id=e1&block=0&item=3");
  SessionReadQuery sub{"c", "agent-7", 40, "e1", {}, {}, {}, true};
  // The same record serves a subagent's read once agent is set, so no separate query type is
  // needed.
  EXPECT_EQ(json::to_query(sub), "channel=c&agent=agent-7&before=40&event_id=e1&preview=true");

  // Queries are written back in field order, and unknown keys such as sort are dropped. An empty
  // value suits a text field but not a number: "part" alone passes while "item" alone is refused.
  // In the same way "channel=" is present but empty, whereas a query without channel is refused.
  // The block value 18446744073709551616 is 2 to the power 64, one more than an unsigned 64-bit
  // integer can hold. For preview neither 1 nor TRUE will do.
  check_query<SessionReadQuery>({
      {"channel=c", "channel=c"},
      {"preview=true&item=3&block=2&part=p&event_id=e&before=9&agent=a&channel=c",
       "channel=c&agent=a&before=9&event_id=e&part=p&block=2&item=3&preview=true"},
      {"channel=c&sort=asc&k=key", "channel=c"},
      {"channel=c&part", "channel=c&part="},  // a key without a value is an empty text
      {"channel=", "channel="},
      {"", nullptr},
      {"agent=a", nullptr},
      {"channel=a&channel=b", nullptr},
      {"channel=c&block=-1", nullptr},
      {"channel=c&block=1.5", nullptr},
      {"channel=c&block=18446744073709551616", nullptr},
      {"channel=c&item", nullptr},
      {"channel=c&preview=1", nullptr},
      {"channel=c&preview=TRUE", nullptr},
  });
}

// The two forms treat absent fields differently: the query leaves them out, while the JSON form
// writes each of the eight keys, with null where nothing is set.
TEST(SessionReadQuery, JsonValueHoldsAllEightKeys) {
  auto read = json::from_query<SessionReadQuery>("channel=c");
  ASSERT_TRUE(read.has_value());
  // Text comparison fixes the order of the keys as well as the nulls.
  EXPECT_EQ(json::to_text(*read),
            R"({"channel":"c","agent":null,"before":null,"event_id":null,"part":null,"block":null,)"
            R"("item":null,"preview":null})");
  // Here the expected text lists the keys in reverse, so this passes only because values compare
  // by content and not by key order.
  EXPECT_EQ(json::to_value(*read),
            json::value_of_text(R"({"preview":null,"item":null,"block":null,"part":null,"event_id":null,)"
                                R"("before":null,"agent":null,"channel":"c"})")
                .value());
  SessionReadQuery full{"c", {}, {}, "e1", "text", 2, {}, false};
  EXPECT_EQ(json::to_text(full),
            R"({"channel":"c","agent":null,"before":null,"event_id":"e1","part":"text","block":2,)"
            R"("item":null,"preview":false})");
  // The nulls written for agent, before and item have to read back as empty fields, or the result
  // would differ from the record it came from.
  EXPECT_EQ(json::from_value<SessionReadQuery>(json::to_value(full)), full);
}

// This request differs from SessionReadQuery in its JSON form: absent fields are left out, not
// written as null.
TEST(SessionTranscriptRequest, QueryAndJsonValueFormsOfEachCaller) {
  // One request with the two texts it must be written as and read from.
  struct Form {
    SessionTranscriptRequest request;
    const char* query;
    const char* json;
  };
  // The fields stand in the order channel, before, n, turns, history, view, so in the first row 3
  // is n and "chat" is the view. The voice row sets n to 0, which must appear in both forms,
  // unlike the empty fields around it.
  const Form forms[] = {
      // The read the chat view offers to a page bundle.
      {{"c", {}, 3, {}, {}, "chat"}, "channel=c&n=3&view=chat", R"({"channel":"c","n":3,"view":"chat"})"},
      // The voice page.
      {{"c", {}, 0, {}, {}, {}}, "channel=c&n=0", R"({"channel":"c","n":0})"},
      // The phone's first transcript page, and a later one.
      {{"c", {}, 10, {}, {}, "chat"}, "channel=c&n=10&view=chat", R"({"channel":"c","n":10,"view":"chat"})"},
      {{"a b", 120, 10, {}, {}, "chat"},
       "channel=a+b&before=120&n=10&view=chat",
       R"({"channel":"a b","before":120,"n":10,"view":"chat"})"},
      {{"c", 1, 2, 3, true, "v"},
       "channel=c&before=1&n=2&turns=3&history=true&view=v",
       R"({"channel":"c","before":1,"n":2,"turns":3,"history":true,"view":"v"})"},
      {{"c", {}, {}, {}, {}, {}}, "channel=c", R"({"channel":"c"})"},
  };
  // Each row is checked in both directions and both forms. The printed text names the row that
  // failed.
  for (const auto& f : forms) {
    EXPECT_EQ(json::to_query(f.request), f.query);
    EXPECT_EQ(json::to_text(f.request), f.json);
    // The parse result is an optional compared directly with the request, so a refused query
    // counts as unequal and needs no separate check.
    EXPECT_EQ(json::from_query<SessionTranscriptRequest>(f.query), f.request) << f.query;
    EXPECT_EQ(json::from_text<SessionTranscriptRequest>(f.json), f.request) << f.json;
  }
  // Page-bundle reads match by equal JSON values, whatever the key order.
  EXPECT_EQ(json::to_value(forms[0].request), json::value_of_text(R"({"view":"chat","n":3,"channel":"c"})").value());
  // A null member is not the same as a missing one when values are compared. If the request began
  // to write "before":null, it would no longer equal the value that a bundle gives without that
  // key.
  EXPECT_NE(json::to_value(forms[0].request),
            json::value_of_text(R"({"channel":"c","n":3,"view":"chat","before":null})").value());

  // Both "a+b" and "a%2Bb" come back as they went in, because a space is written as a plus and a
  // literal plus as %2B. A number given as empty text is refused, not read as absent, and so is a
  // repeated channel, even with equal values.
  check_query<SessionTranscriptRequest>({
      {"view=chat&n=10&channel=c", "channel=c&n=10&view=chat"},
      {"channel=c&turn=5", "channel=c"},  // `turn` is not `turns`
      {"channel=a+b", "channel=a+b"},
      {"channel=a%2Bb", "channel=a%2Bb"},
      {"n=3", nullptr},
      {"channel=c&n=-1", nullptr},
      {"channel=c&n=1.5", nullptr},
      {"channel=c&n=", nullptr},
      {"channel=c&history=yes", nullptr},
      {"channel=c&history=1", nullptr},
      {"channel=c&channel=c", nullptr},
  });
  // The table above compares only re-encoded text, so it would also pass if nothing were decoded
  // at all. These two checks look at the decoded channel itself.
  EXPECT_EQ(json::from_query<SessionTranscriptRequest>("channel=a+b")->channel, "a b");
  EXPECT_EQ(json::from_query<SessionTranscriptRequest>("channel=a%2Bb")->channel, "a+b");
}

TEST(RawWindowRequest, QueryAndJsonValueForms) {
  // The field order here is channel, before, n, history; this request has neither turns nor view.
  RawWindowRequest older{"c", 12, 50, true};
  EXPECT_EQ(json::to_query(older), "channel=c&before=12&n=50&history=true");
  EXPECT_EQ(json::to_text(older), R"({"channel":"c","before":12,"n":50,"history":true})");
  // The second case shows that before=0 and history=false are kept, since both are set values,
  // although each looks like a default.
  check_query<RawWindowRequest>({
      {"channel=c&before=12&n=50&history=true", "channel=c&before=12&n=50&history=true"},
      {"history=false&n=1&before=0&channel=c", "channel=c&before=0&n=1&history=false"},
      {"channel=c", "channel=c"},
      {"before=12", nullptr},
      {"channel=c&before=x", nullptr},
  });
  // In JSON a null before is read as absent and then left out when written, so a null does not
  // survive the round trip.
  check<RawWindowRequest>({
      {R"({"channel":"c"})", R"({"channel":"c"})"},
      {R"({"channel":"c","before":null,"n":5})", R"({"channel":"c","n":5})"},
      {R"({"n":5})", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Transcript window

constexpr const char* THIN_WINDOW =
    R"({"channel":"c","status":null,"utc_offset_seconds":null,"replayable":null,"pending":null})";

// Five keys are written for every window: channel, status, utc_offset_seconds, replayable and
// pending. The others appear only when set, and pending keeps its place among them, after events
// and log_context but before turns and kinds.
TEST(SessionTranscript, AlwaysWrittenAndOmittedKeys) {
  // A kinds entry is a pair of exactly a text and a count, in that order, and the count may be 0
  // but not negative. The trimmed record needs both of its counts; giving one alone, or one as
  // null, refuses the body. Goal is the opposite: {} is accepted and its eight fields are written
  // as null. Its checks count is refused at 4294967296, one past the unsigned 32-bit range.
  check<SessionTranscript>({
      {R"({"channel":"c"})", THIN_WINDOW},
      {R"(["c"])", THIN_WINDOW},
      {R"({"channel":"c","log_context":null,"last_prompt":null,"record":null,"turns":null,"goal":null,)"
       R"("trimmed":null,"kinds":null,"pending":null,"unknown":{"deep":[[[]]]}})",
       THIN_WINDOW},
      {R"({"channel":"c","pending":[],"turns":[]})",
       R"({"channel":"c","status":null,"utc_offset_seconds":null,"replayable":null,"pending":[],"turns":[]})"},
      {R"({"channel":"c","utc_offset_seconds":-3600,"log_context":5})",
       R"({"channel":"c","status":null,"utc_offset_seconds":-3600,"replayable":null,"log_context":5,"pending":null})"},
      // Events keep their elements (null included) with members sorted by key.
      {R"({"channel":"c","start":5,"end":7,"events":[null,{"b":1,"a":{"d":[],"c":"x"}}]})",
       R"({"channel":"c","status":null,"utc_offset_seconds":null,"replayable":null,"start":5,"end":7,)"
       R"("events":[null,{"a":{"c":"x","d":[]},"b":1}],"pending":null})"},
      {R"({"channel":"c","kinds":[["text",3],["tool_use",0]]})",
       R"({"channel":"c","status":null,"utc_offset_seconds":null,"replayable":null,"pending":null,)"
       R"("kinds":[["text",3],["tool_use",0]]})"},
      {R"({"channel":"c","trimmed":{"strings_cut":0,"turns_dropped":2}})",
       R"({"channel":"c","status":null,"utc_offset_seconds":null,"replayable":null,"pending":null,)"
       R"("trimmed":{"turns_dropped":2,"strings_cut":0}})"},
      {R"({"channel":"c","goal":{}})",
       R"({"channel":"c","status":null,"utc_offset_seconds":null,"replayable":null,"pending":null,)"
       R"("goal":{"condition":null,"set_at":null,"status":null,"checks":null,"last_reason":null,"at":null,)"
       R"("iterations":null,"reason":null}})"},
      {R"({"status":"running"})", nullptr},
      {"[]", nullptr},
      {R"({"channel":null})", nullptr},
      {R"({"channel":"c","channel":"c"})", nullptr},
      {R"({"channel":"c","utc_offset_seconds":2147483648})", nullptr},
      {R"({"channel":"c","utc_offset_seconds":1.5})", nullptr},
      {R"({"channel":"c","total":-1})", nullptr},
      {R"({"channel":"c","total":"3"})", nullptr},
      {R"({"channel":"c","replayable":"true"})", nullptr},
      {R"({"channel":"c","events":{}})", nullptr},
      {R"({"channel":"c","kinds":[["text"]]})", nullptr},
      {R"({"channel":"c","kinds":[["text",1,2]]})", nullptr},
      {R"({"channel":"c","kinds":[{"text":1}]})", nullptr},
      {R"({"channel":"c","kinds":[[1,"text"]]})", nullptr},
      {R"({"channel":"c","kinds":[["text",-1]]})", nullptr},
      {R"({"channel":"c","trimmed":{"turns_dropped":2}})", nullptr},
      {R"({"channel":"c","trimmed":{"turns_dropped":2,"strings_cut":null}})", nullptr},
      {R"({"channel":"c","goal":"finish"})", nullptr},
      {R"({"channel":"c","goal":{"checks":4294967296}})", nullptr},
  });
}

TEST(SessionTranscript, AFullWindowWritesAllTwentyEightKeysInOrder) {
  // The text is already in output order, and the members of its free-form objects, such as the
  // held and undelivered rows, are sorted by key. That lets the same string serve as input and
  // expected output; a key added in the wrong place would fail the comparison.
  const char* full =
      R"({"channel":"c","status":"busy","utc_offset_seconds":7200,"replayable":true,"total":9,"start":5,)"
      R"("end":8,"events":[{"i":5},{"i":6},{"i":7}],"log_context":{"tools":{}},"receipts":[{"r":1}],)"
      R"("pending":[{"content":"next","ts":"2025-01-01T00:00:00Z"}],"last_prompt":"hi","touched":["a.rs"],)"
      R"("record":{"id":"r"},"working":true,"live_turn":4,"turn_count":4,"window_start":2,"window_end":4,)"
      R"("page":0,"transcript_total":9,"turns":[{"events":[],"number":3,"stopped":false}],)"
      R"("held":[{"content":"h","created_at":"t","id":"h1"}],"account_notices":[],)"
      R"("undelivered":[{"after_turn":2,"content":"u","reason":"r","remedy":"m"}],)"
      R"("goal":{"condition":"tests pass","set_at":"t0","status":"active","checks":2,"last_reason":"1 failing",)"
      R"("at":null,"iterations":null,"reason":null},"trimmed":{"turns_dropped":1,"strings_cut":2},)"
      R"("kinds":[["text",2]]})";
  // Input and expected output are the same pointer, so reading and writing must not change a
  // single byte.
  check<SessionTranscript>({{full, full}});

  // Element i of the raw window stands at transcript index start + i.
  auto read = json::from_text<SessionTranscript>(full);
  ASSERT_TRUE(read.has_value());
  // The end index is exclusive: 8 - 5 gives 3, the number of events. It is asserted because the
  // loop below derives each index from start.
  ASSERT_EQ(*read->end - *read->start, read->events->size());
  for (std::size_t i = 0; i < read->events->size(); ++i) {
    // Each event holds its own index in i, so the three are expected to read 5, 6 and 7.
    EXPECT_EQ(read->events->at(i).find("i")->as_u64(), *read->start + i);
  }

  // The positional form takes the same values in the same order.
  std::vector<std::string> values;
  // The array form is built from the same body by picking out the values one by one, so the two
  // forms cannot drift apart.
  auto value = json::value_of_text(full).value();
  // This list must follow the record's field order exactly, because an array carries no names. A
  // new field needs its key here at the right place and both counts below adjusted.
  for (const char* key :
       {"channel", "status",      "utc_offset_seconds", "replayable",   "total",       "start",   "end",
        "events",  "log_context", "receipts",           "pending",      "last_prompt", "touched", "record",
        "working", "live_turn",   "turn_count",         "window_start", "window_end",  "page",    "transcript_total",
        "turns",   "held",        "account_notices",    "undelivered",  "goal",        "trimmed", "kinds"}) {
    // Each value is turned back into JSON text, and the lookup is dereferenced, so every listed
    // key has to exist in the full body.
    values.push_back(json::to_text(*value.find(key)));
  }
  // Joins the first count values with commas and puts extra, unchanged, before the closing
  // bracket; extra therefore brings its own comma. The count may not exceed the number of
  // collected values.
  auto positional = [&](std::size_t count, const char* extra) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + values[i];
    return text + extra + "]";
  };
  // Both sides are optionals, and read is known to hold a value, so a refused array fails this
  // check too.
  EXPECT_EQ(json::from_text<SessionTranscript>(positional(28, "")), read);
  // A twenty-ninth value is refused even when it is null: extra positions are not ignored the way
  // unknown keys are.
  EXPECT_FALSE(json::from_text<SessionTranscript>(positional(28, ",null")).has_value());
  // Twenty-seven values leave `kinds` absent.
  auto shorter = json::from_text<SessionTranscript>(positional(27, ""));
  // An array that stops early is still valid, as long as the required channel at its start is
  // there.
  ASSERT_TRUE(shorter.has_value());
  EXPECT_FALSE(shorter->kinds.has_value());
  // The last value given belongs to trimmed, so its presence shows that just the final field was
  // lost and nothing shifted.
  EXPECT_TRUE(shorter->trimmed.has_value());
}

// ---------------------------------------------------------------------------
// Subagents and tasks

TEST(SubagentRow, RowsOfSubagentsAndTasks) {
  // Only id is required, and the other eight fields are written as null when absent. Status is
  // plain text whose capital letter is kept, so code that compares it must not assume one
  // spelling: the task rows below use both "running" and "Done".
  check<SubagentRow>({
      {R"({"id":"a"})",
       R"({"id":"a","name":null,"agent_type":null,"description":null,"model":null,"teammate":null,)"
       R"("status":null,"started":null,"last_activity":null})"},
      {R"({"id":"a","name":null,"colour":"red"})",
       R"({"id":"a","name":null,"agent_type":null,"description":null,"model":null,"teammate":null,)"
       R"("status":null,"started":null,"last_activity":null})"},
      {R"({"last_activity":"t2","started":"t1","status":"Running","teammate":true,"model":"m",)"
       R"("description":"d","agent_type":"reviewer","name":"Rev","id":"a"})",
       R"({"id":"a","name":"Rev","agent_type":"reviewer","description":"d","model":"m","teammate":true,)"
       R"("status":"Running","started":"t1","last_activity":"t2"})"},
      {R"({"name":"Rev"})", nullptr},
      {R"({"id":"a","teammate":"yes"})", nullptr},
      {R"({"id":"a","name":5})", nullptr},
  });
  // The positional row stops after status, which leaves started and finished null. The times are
  // text, so a finished of 0 is refused.
  check<TaskRow>({
      {R"({"id":"t"})", R"({"id":"t","kind":null,"label":null,"status":null,"started":null,"finished":null})"},
      {R"({"id":"t","kind":"shell","label":"npm test","status":"running","started":"t1"})",
       R"({"id":"t","kind":"shell","label":"npm test","status":"running","started":"t1","finished":null})"},
      {R"(["t","monitor","tail","Done"])",
       R"({"id":"t","kind":"monitor","label":"tail","status":"Done","started":null,"finished":null})"},
      {R"({"kind":"shell"})", nullptr},
      {R"({"id":"t","finished":0})", nullptr},
  });
}

TEST(SessionActivity, ListsAbsentOrEmptyAndTheirFacts) {
  // A null list and an empty list stay apart: "tasks":[] is not turned into null. The rows follow
  // the same rules as on their own, so a subagent or task without an id refuses the whole answer.
  // The offset may be negative but must be a whole number within the signed 32-bit range;
  // -2147483649 lies one below it. The last array has eight values for seven fields.
  check<SessionActivity>({
      {R"({"channel":"c"})",
       R"({"channel":"c","reported":null,"harness_name":null,"busy":null,"utc_offset_seconds":null,)"
       R"("subagents":null,"tasks":null})"},
      {R"({"channel":"c","subagents":null,"tasks":[]})",
       R"({"channel":"c","reported":null,"harness_name":null,"busy":null,"utc_offset_seconds":null,)"
       R"("subagents":null,"tasks":[]})"},
      {R"({"tasks":[{"id":"t","status":"Idle"}],"subagents":[{"id":"a","teammate":false}],)"
       R"("utc_offset_seconds":-86399,"busy":true,"harness_name":"Claude Code","reported":true,"channel":"c"})",
       R"({"channel":"c","reported":true,"harness_name":"Claude Code","busy":true,"utc_offset_seconds":-86399,)"
       R"("subagents":[{"id":"a","name":null,"agent_type":null,"description":null,"model":null,"teammate":false,)"
       R"("status":null,"started":null,"last_activity":null}],)"
       R"("tasks":[{"id":"t","kind":null,"label":null,"status":"Idle","started":null,"finished":null}]})"},
      {R"({"reported":true,"subagents":[]})", nullptr},
      {"[]", nullptr},
      {R"({"channel":"c","subagents":{}})", nullptr},
      {R"({"channel":"c","subagents":[{"name":"x"}]})", nullptr},
      {R"({"channel":"c","tasks":[{"label":"x"}]})", nullptr},
      {R"({"channel":"c","utc_offset_seconds":1.5})", nullptr},
      {R"({"channel":"c","utc_offset_seconds":-2147483649})", nullptr},
      {R"(["c",null,null,null,null,null,null,null])", nullptr},
  });
  // The shorter answer keeps the two lists and drops the facts around them, with the same split
  // between null and empty.
  check<SessionSubagents>({
      {R"({"channel":"c"})", R"({"channel":"c","subagents":null,"tasks":null})"},
      {R"({"channel":"c","subagents":[],"tasks":null})", R"({"channel":"c","subagents":[],"tasks":null})"},
      {R"({"subagents":[]})", nullptr},
  });
}

// Both channel and agent are required here, so ["c"], which suffices for the main transcript, is
// refused.
TEST(SubagentTranscriptRead, WindowWithItsRowAndLogContext) {
  // The full case gives log_context first, yet it is written last and with its members sorted. Its
  // start of 3 and end of 5 match the two events, one of which is null and is kept. An empty array
  // in place of the subagent is read as a positional row without its id, and so is refused.
  check<SubagentTranscriptRead>({
      // Absent counts and row are null; an absent log context is left out.
      {R"({"channel":"c","agent":"a"})",
       R"({"channel":"c","agent":"a","events":null,"total":null,"start":null,"end":null,"subagent":null,)"
       R"("utc_offset_seconds":null})"},
      {R"(["c","a"])",
       R"({"channel":"c","agent":"a","events":null,"total":null,"start":null,"end":null,"subagent":null,)"
       R"("utc_offset_seconds":null})"},
      {R"({"channel":"c","agent":"a","log_context":null,"subagent":null})",
       R"({"channel":"c","agent":"a","events":null,"total":null,"start":null,"end":null,"subagent":null,)"
       R"("utc_offset_seconds":null})"},
      {R"({"log_context":{"z":1,"y":[]},"utc_offset_seconds":0,"subagent":{"id":"a","status":"Done"},"end":5,)"
       R"("start":3,"total":9,"events":[{"e":3},null],"agent":"a","channel":"c"})",
       R"({"channel":"c","agent":"a","events":[{"e":3},null],"total":9,"start":3,"end":5,)"
       R"("subagent":{"id":"a","name":null,"agent_type":null,"description":null,"model":null,"teammate":null,)"
       R"("status":"Done","started":null,"last_activity":null},"utc_offset_seconds":0,"log_context":{"y":[],"z":1}})"},
      {R"(["c"])", nullptr},
      {R"({"channel":"c"})", nullptr},
      {R"({"agent":"a"})", nullptr},
      {R"({"channel":"c","agent":"a","subagent":{"name":"x"}})", nullptr},
      {R"({"channel":"c","agent":"a","subagent":[]})", nullptr},
      {R"({"channel":"c","agent":"a","start":-1})", nullptr},
      {R"(["c","a",null,null,null,null,null,null,null,null])", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Event, image, prompt and seen answers

TEST(SessionEventAnswers, EventsAndPictures) {
  // The event may be any JSON value, a plain text included, and an object comes back with its
  // members sorted at each depth, as in the nested input. Without an event the key is written as
  // null.
  check<SessionEventRead>({
      {R"({"channel":"c"})", R"({"channel":"c","event":null})"},
      {R"({"channel":"c","event":"plain text"})", R"({"channel":"c","event":"plain text"})"},
      {R"({"event":{"type":"tool_use","id":"t","input":{"b":2,"a":1}},"channel":"c"})",
       R"({"channel":"c","event":{"id":"t","input":{"a":1,"b":2},"type":"tool_use"}})"},
      {R"({"event":{}})", nullptr},
  });
  // The picture data is handled as text and comes back unchanged. By position the order is
  // channel, type, data, and a fourth value is refused.
  check<SessionImageRead>({
      {R"({"channel":"c"})", R"({"channel":"c","mime_type":null,"data_base64":null})"},
      {R"(["c","image/png","iVBORw0KGgo="])",
       R"({"channel":"c","mime_type":"image/png","data_base64":"iVBORw0KGgo="})"},
      {"[]", nullptr},
      {R"(["c",null,null,null])", nullptr},
      {R"({"channel":"c","data_base64":7})", nullptr},
  });
  // Three fields are required: channel, agent and event_id. The last three echo fields of the read
  // query, and are written as null when the answer does not give them.
  check<SubagentEventRead>({
      {R"({"channel":"c","agent":"a","event_id":"e"})",
       R"({"channel":"c","agent":"a","event_id":"e","event":null,"part":null,"block":null,"preview":null})"},
      {R"({"preview":true,"block":2,"part":"text","event":[1,"two"],"event_id":"e","agent":"a","channel":"c"})",
       R"({"channel":"c","agent":"a","event_id":"e","event":[1,"two"],"part":"text","block":2,"preview":true})"},
      {R"({"channel":"c","agent":"a"})", nullptr},
      {R"(["c","a"])", nullptr},
      {R"({"channel":"c","agent":"a","event_id":"e","block":-1})", nullptr},
      {R"({"channel":"c","agent":"a","event_id":"e","preview":"no"})", nullptr},
  });
  // The three required values alone make a valid answer, by position as well, which then reports
  // no picture through two nulls.
  check<SubagentImageRead>({
      {R"(["c","a","e"])", R"({"channel":"c","agent":"a","event_id":"e","mime_type":null,"data_base64":null})"},
      {R"({"channel":"c","agent":"a","event_id":"e","mime_type":"image/jpeg","data_base64":"/9j/"})",
       R"({"channel":"c","agent":"a","event_id":"e","mime_type":"image/jpeg","data_base64":"/9j/"})"},
      {R"({"channel":"c","event_id":"e"})", nullptr},
      {R"(["c","a","e",null,null,null])", nullptr},
  });
}

TEST(SessionPromptAndSeenAnswers, ListsAndMarks) {
  // No prompts known is null and no prompts sent is [], and both survive. A single text in place
  // of the list is refused; it is not wrapped into a list of one.
  check<SessionPrompts>({
      {R"({"channel":"c","prompts":null})", R"({"channel":"c","prompts":null})"},
      {R"({"channel":"c","prompts":[]})", R"({"channel":"c","prompts":[]})"},
      {R"(["c",["fix it","and test"]])", R"({"channel":"c","prompts":["fix it","and test"]})"},
      {"[]", nullptr},
      {R"({"channel":"c","prompts":[1]})", nullptr},
      {R"({"channel":"c","prompts":"fix"})", nullptr},
      {R"(["c",[],null])", nullptr},
  });
  // An empty channel text is accepted, while a null or missing one is refused: the field has to be
  // present, but its content is not checked here. The time is kept as the text it came in.
  check<SessionSeen>({
      {R"({"channel":"c"})", R"({"channel":"c","seen_at":null})"},
      {R"({"seen_at":"2025-06-01T12:00:00Z","channel":""})", R"({"channel":"","seen_at":"2025-06-01T12:00:00Z"})"},
      {R"(["c"])", R"({"channel":"c","seen_at":null})"},
      {R"({"seen_at":"t"})", nullptr},
      {R"({"channel":null})", nullptr},
      {R"({"channel":"c","seen_at":1})", nullptr},
  });
}

}  // namespace
