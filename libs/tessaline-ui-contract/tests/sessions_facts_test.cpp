// Discovery and cleanup, session changes, fork facts, session info, recap and
// composer facts: each family as a table of bodies with the bytes they are
// written back as, or refused.

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/sessions_changes.hpp"
#include "tessaline_ui_contract/ops/sessions_cleanup.hpp"
#include "tessaline_ui_contract/ops/sessions_facts.hpp"

namespace {

using namespace tessaline_ui_contract::ops::sessions;
using record_checks::Case;
using record_checks::check;

// ---------------------------------------------------------------------------
// Discovery and cleanup

TEST(SessionDiscovery, ListsCountsAndRows) {
  // A nullptr on the right marks a body that must be refused. Input may be an object or an array
  // read by position: in [[["u1"]],3] the first value is the session list, whose single row is
  // itself positional and fills just session_id, and 3 is the dropped count. An array may stop
  // early, but three values for two fields are refused even when all are null. The pid limit is
  // that of an unsigned 32-bit integer: 4294967295 passes, 4294967296 and -1 do not. A repeated
  // key is refused even when both values agree.
  check<SessionDiscovery>({
      {"{}", R"({"sessions":null,"dropped":null})"},
      {"[]", R"({"sessions":null,"dropped":null})"},
      {R"({"sessions":null,"dropped":null,"extra":{"x":[1]}})", R"({"sessions":null,"dropped":null})"},
      // A count of none differs from no count.
      {R"({"dropped":0})", R"({"sessions":null,"dropped":0})"},
      {R"({"sessions":[]})", R"({"sessions":[],"dropped":null})"},
      {R"({"sessions":[{"session_id":"u1"}]})",
       R"({"sessions":[{"session_id":"u1","session_name":null,"project_path":null,"last_modified":null,)"
       R"("managed":null,"live":null,"pid":null,"kind":null,"status":null,"state":null}],"dropped":null})"},
      {R"({"sessions":[{"state":"idle","kind":"k","status":"s","pid":4294967295,"live":true,"managed":false,)"
       R"("last_modified":"2025-01-02T03:04:05Z","project_path":"/p","session_name":"n","session_id":"u1"}],)"
       R"("dropped":7})",
       R"({"sessions":[{"session_id":"u1","session_name":"n","project_path":"/p",)"
       R"("last_modified":"2025-01-02T03:04:05Z","managed":false,"live":true,"pid":4294967295,"kind":"k",)"
       R"("status":"s","state":"idle"}],"dropped":7})"},
      {R"([[["u1"]],3])",
       R"({"sessions":[{"session_id":"u1","session_name":null,"project_path":null,)"
       R"("last_modified":null,"managed":null,"live":null,"pid":null,"kind":null,"status":null,)"
       R"("state":null}],"dropped":3})"},
      {R"([null,null,null])", nullptr},
      {R"({"sessions":[{"session_id":"u1","pid":-1}]})", nullptr},
      {R"({"sessions":[{"session_id":"u1","pid":4294967296}]})", nullptr},
      {R"({"sessions":[{"session_name":"n"}]})", nullptr},
      {R"({"sessions":[{"session_id":"u1","managed":"yes"}]})", nullptr},
      {R"({"sessions":{}})", nullptr},
      {R"({"dropped":-1})", nullptr},
      {R"({"dropped":1,"dropped":1})", nullptr},
  });
}

// Both keys of a cleanup request must be present and non-null, in contrast to the cleanup answer
// below, where either list may be missing. An empty channel list counts as present and is written
// back as [].
TEST(SessionCleanupRequest, ChannelsAndActionAreRequired) {
  // The action is read as plain text: "shred" comes back unchanged, so whoever uses the record has
  // to decide which actions it knows. By position the array must hold exactly two values: [["a"]]
  // lacks the action and [["a"],"archive",1] has one too many. One wrong element, as in ["a",1],
  // refuses the whole body; it is not skipped.
  check<SessionCleanupRequest>({
      {R"({"channels":["a","b"],"action":"archive"})", R"({"channels":["a","b"],"action":"archive"})"},
      {R"({"action":"delete","channels":["a"]})", R"({"channels":["a"],"action":"delete"})"},
      {R"({"channels":["a"],"action":"restore","limit":200})", R"({"channels":["a"],"action":"restore"})"},
      {R"({"channels":[],"action":"archive"})", R"({"channels":[],"action":"archive"})"},
      {R"({"channels":["a"],"action":"shred"})", R"({"channels":["a"],"action":"shred"})"},
      {R"([["a"],"archive"])", R"({"channels":["a"],"action":"archive"})"},
      {R"({"action":"archive"})", nullptr},
      {R"({"channels":["a"]})", nullptr},
      {R"({"channels":["a",1],"action":"archive"})", nullptr},
      {R"({"channels":null,"action":"archive"})", nullptr},
      {R"({"channels":["a"],"action":null})", nullptr},
      {R"([["a"]])", nullptr},
      {R"([["a"],"archive",1])", nullptr},
  });
}

// Two rules for an absent value meet in this one record: done, skipped and the reason of a skip
// are written as null, while the detail of a skip disappears from the output. Moving a field from
// one rule to the other changes the written bytes even though the same inputs still parse.
TEST(SessionCleanup, DoneAndSkippedWithTheirReasons) {
  // A detail given as null counts as absent, so channel "c" comes back without that key. The
  // positional row ["a","gone"] fills channel and reason and ends before detail, which gives the
  // same result as leaving it out. Channel is the one field a skip must have; a row without it
  // refuses the whole answer, not just that row. Empty lists stay [] and are not turned into null.
  check<SessionCleanup>({
      {"{}", R"({"done":null,"skipped":null})"},
      {"[]", R"({"done":null,"skipped":null})"},
      {R"({"done":[],"skipped":[]})", R"({"done":[],"skipped":[]})"},
      // A skip without detail leaves the key out; without a reason too, the
      // reason is null and the detail still left out.
      {R"({"skipped":[{"channel":"a","reason":"awake"},{"channel":"b"},{"channel":"c","detail":null}]})",
       R"({"done":null,"skipped":[{"channel":"a","reason":"awake"},{"channel":"b","reason":null},)"
       R"({"channel":"c","reason":null}]})"},
      {R"({"done":["x"],"skipped":[{"detail":"disk full","reason":"failed","channel":"a"}]})",
       R"({"done":["x"],"skipped":[{"channel":"a","reason":"failed","detail":"disk full"}]})"},
      {R"({"skipped":[["a","gone"]]})", R"({"done":null,"skipped":[{"channel":"a","reason":"gone"}]})"},
      {R"({"skipped":[{"reason":"gone"}]})", nullptr},
      {R"({"skipped":[{"channel":"a","detail":5}]})", nullptr},
      {R"({"done":[1]})", nullptr},
      {R"({"done":"a"})", nullptr},
      {R"([null,null,null])", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Session changes

TEST(SessionChanges, AbsentKeysAreNullUpToExplanationAndLeftOutAfter) {
  // The eleven keys that are written for every answer, channel to explanation. The closing brace
  // is left off on purpose so that a case can append optional keys before closing the object, as
  // the file_edits case does.
  const std::string thin =
      R"({"channel":"c","branch":null,"upstream":null,"ahead_behind":null,"staged":null,"unstaged":null,)"
      R"("untracked":null,"omitted":null,"totals":null,"diff_bytes_capped":null,"explanation":null)";
  // The strings built from thin are temporaries that live until the end of this whole statement,
  // so their c_str() pointers hold while check runs; a table stored in a variable first would
  // outlive them. An optional count of 0 is written, while a null one is left out. The pairs and
  // triples have a fixed length: ahead_behind takes exactly two integers, which may be negative,
  // and omitted takes exactly three. A negative total is refused. The last array is refused
  // because it has more values than the record has fields.
  check<SessionChanges>({
      {R"({"channel":"c"})", (thin + "}").c_str()},
      {R"(["c"])", (thin + "}").c_str()},
      {R"({"channel":"c","file_edits":0,"shell_commands":null,"outcome":null})",
       (thin + R"(,"file_edits":0})").c_str()},
      {R"({"channel":"c","outcome":"not_a_repo","explanation":"no .git","cwd":"/w"})",
       R"({"channel":"c","branch":null,"upstream":null,"ahead_behind":null,"staged":null,"unstaged":null,)"
       R"("untracked":null,"omitted":null,"totals":null,"diff_bytes_capped":null,"explanation":"no .git",)"
       R"("cwd":"/w","outcome":"not_a_repo"})"},
      {R"({"channel":"c","ahead_behind":[-2,3]})",
       R"({"channel":"c","branch":null,"upstream":null,"ahead_behind":[-2,3],"staged":null,"unstaged":null,)"
       R"("untracked":null,"omitted":null,"totals":null,"diff_bytes_capped":null,"explanation":null})"},
      {R"({"channel":"c","unknown":{"a":[1,2]}})", (thin + "}").c_str()},
      {R"({"branch":"main"})", nullptr},
      {R"([])", nullptr},
      {R"({"channel":"c","totals":[-1,0,0]})", nullptr},
      {R"({"channel":"c","omitted":[1,2]})", nullptr},
      {R"({"channel":"c","omitted":[1,2,3,4]})", nullptr},
      {R"({"channel":"c","ahead_behind":[1]})", nullptr},
      {R"({"channel":"c","ahead_behind":[1,2,3]})", nullptr},
      {R"({"channel":"c","ahead_behind":[1.5,2]})", nullptr},
      {R"({"channel":"c","file_edits":"3"})", nullptr},
      {R"({"channel":"c","file_edits":-1})", nullptr},
      {R"({"channel":"c","staged":[{"status":"M"}]})", nullptr},
      {R"({"channel":"c","touched":[{"edits":1}]})", nullptr},
      {R"({"channel":"c","untracked":[1]})", nullptr},
      {R"(["c",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", nullptr},
  });
}

// The table above covers thin and refused bodies; this test fills every field at once, so that a
// field dropped, renamed or written in the wrong place shows up as a difference in the bytes.
TEST(SessionChanges, AFullAnswerKeepsItsFilesPayloadsAndCounts) {
  // Keys arrive out of order; payload inputs of any JSON type come back
  // unchanged apart from object members sorted by key.
  const char* in =
      R"({"outcome":"ok","shell_commands":2,"file_edits":5,"cwd":"/w",)"
      R"("touched":[{"path":"a.rs","edits":2,"shell_writes":0,"diff_anchor":"d-a",)"
      R"("payloads":[{"tool":"Edit","input":{"old_string":"x","new_string":"y"}},)"
      R"({"tool":"Write","input":"text"},{"tool":null,"input":[1,{"b":2,"a":1}]},{"input":7}]},)"
      R"({"path":"b.rs","payloads":null}],)"
      R"("branch":"main","upstream":"origin/main","ahead_behind":[1,0],)"
      R"("staged":[{"path":"a.rs","status":"M","adds":3,"dels":1,"diff":"@@ -1 +1 @@\n-x\n+y\n","omitted_lines":0}],)"
      R"("unstaged":[{"path":"b.rs"}],"untracked":["new.txt"],"omitted":[0,0,1],"totals":[1,1,2],)"
      R"("diff_bytes_capped":false,"explanation":null,"channel":"c"})";
  // Fields follow the record's own order, whatever order the input used: channel comes last in the
  // input and first here. The row for b.rs shows that unstaged and touched rows write their absent
  // fields as null, unlike the trailing keys of the answer itself. The payload that had only an
  // input gains "tool":null. Sorting reaches nested values too: the object inside
  // [1,{"b":2,"a":1}] comes back with a before b, while the array keeps its order.
  const char* out =
      R"({"channel":"c","branch":"main","upstream":"origin/main","ahead_behind":[1,0],)"
      R"("staged":[{"path":"a.rs","status":"M","adds":3,"dels":1,"diff":"@@ -1 +1 @@\n-x\n+y\n","omitted_lines":0}],)"
      R"("unstaged":[{"path":"b.rs","status":null,"adds":null,"dels":null,"diff":null,"omitted_lines":null}],)"
      R"("untracked":["new.txt"],"omitted":[0,0,1],"totals":[1,1,2],"diff_bytes_capped":false,"explanation":null,)"
      R"("cwd":"/w","touched":[{"path":"a.rs","edits":2,"shell_writes":0,"diff_anchor":"d-a",)"
      R"("payloads":[{"tool":"Edit","input":{"new_string":"y","old_string":"x"}},)"
      R"({"tool":"Write","input":"text"},{"tool":null,"input":[1,{"a":1,"b":2}]},{"tool":null,"input":7}]},)"
      R"({"path":"b.rs","edits":null,"shell_writes":null,"diff_anchor":null,"payloads":null}],)"
      R"("file_edits":5,"shell_commands":2,"outcome":"ok"})";
  // This compares the written text exactly, so key order and the choice between null and a missing
  // key both count.
  check<SessionChanges>({{in, out}});

  // The body is parsed a second time to look at the typed fields, because equal bytes alone do not
  // show that a payload can be reached through the record.
  auto read = json::from_text<SessionChanges>(in);
  // An ASSERT is needed here, not an EXPECT: the lines below dereference the result and must not
  // run after a failed parse.
  ASSERT_TRUE(read.has_value());
  // The payload input stays a generic JSON value, so a member is found by its key and then asked
  // for its text.
  EXPECT_EQ(*read->touched->at(0).payloads->at(0).input->find("new_string")->as_string(), "y");
  // Payload 3 is {"input":7}, which has no tool key at all. It reads as an empty optional, and
  // that is why it is written with the same null as payload 2, whose tool was null in the input.
  EXPECT_FALSE(read->touched->at(0).payloads->at(3).tool.has_value());
}

// ---------------------------------------------------------------------------
// Fork facts

TEST(ForkTurnsRead, TurnsAndTheirFourFacts) {
  // Channel is required, but a turn may lack all four facts, so {} is a valid row of nulls. A
  // positional row is read as number, last_number, turn_index, prompt: [4,4,3,"Fix it"] gives
  // turn_index 3. The index is a signed 32-bit integer, so -1 is kept while 2147483648 and
  // -2147483649, each one step outside the range, are refused. The turn number may not be
  // negative.
  check<ForkTurnsRead>({
      {R"({"channel":"c"})", R"({"channel":"c","turns":null})"},
      {R"(["c"])", R"({"channel":"c","turns":null})"},
      {R"({"channel":"c","turns":[]})", R"({"channel":"c","turns":[]})"},
      {R"({"channel":"c","turns":[{}]})",
       R"({"channel":"c","turns":[{"number":null,"last_number":null,"turn_index":null,"prompt":null}]})"},
      {R"({"turns":[{"prompt":"Go","turn_index":4,"last_number":7,"number":5,"x":1}],"channel":"c"})",
       R"({"channel":"c","turns":[{"number":5,"last_number":7,"turn_index":4,"prompt":"Go"}]})"},
      {R"({"channel":"c","turns":[{"turn_index":-1},[4,4,3,"Fix it"]]})",
       R"({"channel":"c","turns":[{"number":null,"last_number":null,"turn_index":-1,"prompt":null},)"
       R"({"number":4,"last_number":4,"turn_index":3,"prompt":"Fix it"}]})"},
      {R"({"channel":"c","turns":[{"turn_index":2147483648}]})", nullptr},
      {R"({"channel":"c","turns":[{"turn_index":-2147483649}]})", nullptr},
      {R"({"channel":"c","turns":[{"number":-1}]})", nullptr},
      {R"({"channel":"c","turns":{}})", nullptr},
      {R"({"turns":[]})", nullptr},
      {"[]", nullptr},
      {R"(["c",[],1])", nullptr},
  });
  // Unlike the turns answer, this one has no required field: {} is accepted and all four keys are
  // written as null. The byte count may not be negative, and has_transcript must be a JSON
  // boolean, so the text "true" is refused.
  check<ForkRead>({
      {"{}", R"({"transcript_bytes":null,"settings_model":null,"has_transcript":null,"suggested_fork_name":null})"},
      {R"({"transcript_bytes":1048576,"settings_model":"m","has_transcript":true,"suggested_fork_name":"f","u":0})",
       R"({"transcript_bytes":1048576,"settings_model":"m","has_transcript":true,"suggested_fork_name":"f"})"},
      {R"({"transcript_bytes":-1})", nullptr},
      {R"({"has_transcript":"true"})", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Session info

TEST(SessionInfo, ThinAnswersReadAndWriteTheirNulls) {
  // The eight keys that are written for every answer, again without the closing brace, because
  // utc_offset_seconds is written after facts and only when it has a value.
  const std::string thin = R"({"channel":"c","record_id":"r","harness":null,"harness_name":null,"reported_at":null,)"
                           R"("reported_source":null,"init":null,"facts":null)";
  // The eight fields that a fact writes even when they are empty. They stand right after key in
  // the output. The label, href and value_kind of a fact are not listed, since those are left out
  // when absent. The fragment has no braces, so a case can join it behind "key":"k".
  const std::string fact_nulls =
      R"("value":null,"note":null,"missing":null,"servers":null,"files":null,"mcp_sources":null,)"
      R"("error":null,"details":null)";
  // An offset of 0 is a real value and is written; a null offset is dropped. Likewise "facts":[]
  // stays an empty list, and "init":{} stays an object whose ten fields are null, so neither
  // collapses into the null that stands for absence. Channel and record_id are both required, also
  // by position, where ["c"] is one value short. A fact needs its key and a server its name; a row
  // lacking either refuses the whole body, however deeply it is nested.
  check<SessionInfo>({
      {R"({"channel":"c","record_id":"r"})", (thin + "}").c_str()},
      {R"(["c","r"])", (thin + "}").c_str()},
      {R"({"channel":"c","record_id":"r","utc_offset_seconds":0})", (thin + R"(,"utc_offset_seconds":0})").c_str()},
      {R"({"channel":"c","record_id":"r","utc_offset_seconds":null})", (thin + "}").c_str()},
      {R"({"channel":"c","record_id":"r","facts":[]})",
       R"({"channel":"c","record_id":"r","harness":null,"harness_name":null,"reported_at":null,)"
       R"("reported_source":null,"init":null,"facts":[]})"},
      {R"({"channel":"c","record_id":"r","facts":[{"key":"k"}]})",
       (R"({"channel":"c","record_id":"r","harness":null,"harness_name":null,"reported_at":null,)"
        R"("reported_source":null,"init":null,"facts":[{"key":"k",)" +
        fact_nulls + "}]}")
           .c_str()},
      {R"({"channel":"c","record_id":"r","init":{}})",
       R"({"channel":"c","record_id":"r","harness":null,"harness_name":null,"reported_at":null,)"
       R"("reported_source":null,"init":{"claude_code_version":null,"session_id":null,"model":null,)"
       R"("permission_mode":null,"api_key_source":null,"cwd":null,"output_style":null,"mcp_servers":null,)"
       R"("fast_mode_state":null,"harness":null},"facts":null})"},
      {R"(["c"])", nullptr},
      {R"({"channel":"c"})", nullptr},
      {R"({"record_id":"r"})", nullptr},
      {R"({"channel":"c","record_id":"r","facts":[{"value":"v"}]})", nullptr},
      {R"({"channel":"c","record_id":"r","facts":[{"key":"k","servers":[{"status":"connected"}]}]})", nullptr},
      {R"({"channel":"c","record_id":"r","facts":[{"key":"k","files":[{"found":"yes"}]}]})", nullptr},
      {R"({"channel":"c","record_id":"r","utc_offset_seconds":1.5})", nullptr},
      {R"({"channel":"c","record_id":"r","utc_offset_seconds":2147483648})", nullptr},
      {R"({"channel":"c","record_id":"r","init":"claude"})", nullptr},
      {R"({"channel":"c","record_id":"r","facts":{}})", nullptr},
  });
}

// The input carries one fact of each shape used here: time, link, sources, mcp, error and missing.
// Each must keep its own fields and show null for those that belong to the other shapes.
TEST(SessionInfo, EveryFactKindSurvivesAndUnknownKeysAreDroppedAtEveryLevel) {
  // The stray keys are x at the top, y in init, z in a server row and w in a file row. None of
  // them may appear in the output. The facts also give their keys in mixed order, for example
  // label before value_kind in one and after it in another.
  const char* in =
      R"({"x":1,"channel":"c","record_id":"r","harness":"claude-code","harness_name":"Claude Code",)"
      R"("reported_at":"2025-05-01T10:00:00Z","reported_source":"init",)"
      R"("init":{"y":2,"claude_code_version":"2.1","session_id":"s","model":"m","permission_mode":"default",)"
      R"("api_key_source":"none","cwd":"/w","output_style":"default",)"
      R"("mcp_servers":[{"name":"fs","status":"connected","z":3}],"fast_mode_state":"off","harness":"claude-code"},)"
      R"("facts":[{"key":"when","value":"2025-05-01T10:00:00Z","note":"started","label":"Started",)"
      R"("value_kind":"time"},{"key":"docs","value":"Docs","href":"https://example.test/","label":"Docs",)"
      R"("value_kind":"link"},{"key":"src","label":"Sources","value_kind":"sources","mcp_sources":["user"],)"
      R"("files":[{"scope":"user","path":"/h/s.json","found":false,"w":0},{"scope":"project","found":null}]},)"
      R"({"key":"mcp","servers":[{"name":"gh","status":"needs-auth","source":"project"},{"name":"x"}],)"
      R"("value_kind":"mcp","label":"MCP"},{"key":"err","error":"boom","details":"trace","value_kind":"error"},)"
      R"({"key":"gap","missing":"no model","value_kind":"missing"}],"utc_offset_seconds":-18000})";
  // Facts stay in input order while the keys inside each are put in the record's order. Label,
  // href and value_kind show up just where the input had them: the docs fact has all three, the
  // err and gap facts only value_kind. Server and file rows write their absent fields as null,
  // such as "source":null for fs and "path":null for the project file.
  const char* out =
      R"({"channel":"c","record_id":"r","harness":"claude-code","harness_name":"Claude Code",)"
      R"("reported_at":"2025-05-01T10:00:00Z","reported_source":"init",)"
      R"("init":{"claude_code_version":"2.1","session_id":"s","model":"m","permission_mode":"default",)"
      R"("api_key_source":"none","cwd":"/w","output_style":"default",)"
      R"("mcp_servers":[{"name":"fs","status":"connected","source":null}],"fast_mode_state":"off",)"
      R"("harness":"claude-code"},)"
      R"("facts":[{"key":"when","value":"2025-05-01T10:00:00Z","note":"started","missing":null,"servers":null,)"
      R"("files":null,"mcp_sources":null,"error":null,"details":null,"label":"Started","value_kind":"time"},)"
      R"({"key":"docs","value":"Docs","note":null,"missing":null,"servers":null,"files":null,"mcp_sources":null,)"
      R"("error":null,"details":null,"label":"Docs","href":"https://example.test/","value_kind":"link"},)"
      R"({"key":"src","value":null,"note":null,"missing":null,"servers":null,)"
      R"("files":[{"scope":"user","path":"/h/s.json","found":false},{"scope":"project","path":null,"found":null}],)"
      R"("mcp_sources":["user"],"error":null,"details":null,"label":"Sources","value_kind":"sources"},)"
      R"({"key":"mcp","value":null,"note":null,"missing":null,)"
      R"("servers":[{"name":"gh","status":"needs-auth","source":"project"},{"name":"x","status":null,"source":null}],)"
      R"("files":null,"mcp_sources":null,"error":null,"details":null,"label":"MCP","value_kind":"mcp"},)"
      R"({"key":"err","value":null,"note":null,"missing":null,"servers":null,"files":null,"mcp_sources":null,)"
      R"("error":"boom","details":"trace","value_kind":"error"},)"
      R"({"key":"gap","value":null,"note":null,"missing":"no model","servers":null,"files":null,)"
      R"("mcp_sources":null,"error":null,"details":null,"value_kind":"missing"}],"utc_offset_seconds":-18000})";
  // The comparison covers the bytes; the typed read after it covers a difference that matters to
  // code using the record.
  check<SessionInfo>({{in, out}});

  // A file the machine did not report on differs from one it did not find.
  auto read = json::from_text<SessionInfo>(in);
  // Stops the test before the dereferences below if the body was refused.
  ASSERT_TRUE(read.has_value());
  // Index 2 is the src fact, the one fact here that has files. The reference points into read,
  // which lives to the end of the test, so no copy is needed.
  const auto& files = *read->facts->at(2).files;
  // The optional is compared with the value false, and an empty optional is not equal to false.
  // The check therefore fails if a reported false were read as absent.
  EXPECT_EQ(files[0].found, false);
  // This entry had "found":null in the input, which must stay empty and not default to false.
  EXPECT_EQ(files[1].found, std::nullopt);
}

// ---------------------------------------------------------------------------
// Recap

TEST(SessionRecap, RecapNextAndSettings) {
  // All seven keys are written each time, so a thin recap is a row of nulls. An empty next object
  // is not the same as no next: it comes back as an object with a null text and a null code. The
  // source is open text, which is why "psychic" passes unchanged, but code must be a JSON boolean,
  // and a bare text in place of the next object is refused.
  check<SessionRecap>({
      {R"({"channel":"c"})",
       R"({"channel":"c","state":null,"turn_key":null,"text":null,"source":null,"reason":null,"next":null})"},
      {R"(["c"])",
       R"({"channel":"c","state":null,"turn_key":null,"text":null,"source":null,"reason":null,"next":null})"},
      {R"({"channel":"c","next":{}})",
       R"({"channel":"c","state":null,"turn_key":null,"text":null,"source":null,"reason":null,)"
       R"("next":{"text":null,"code":null}})"},
      {R"({"next":{"code":true,"text":"make test"},"source":"away_summary","text":"Fixing the build",)"
       R"("turn_key":"t7","state":"shown","channel":"c","u":[]})",
       R"({"channel":"c","state":"shown","turn_key":"t7","text":"Fixing the build","source":"away_summary",)"
       R"("reason":null,"next":{"text":"make test","code":true}})"},
      {R"({"channel":"c","state":"failed","reason":"timeout"})",
       R"({"channel":"c","state":"failed","turn_key":null,"text":null,"source":null,"reason":"timeout","next":null})"},
      {R"({"channel":"c","state":"shown","source":"psychic"})",
       R"({"channel":"c","state":"shown","turn_key":null,"text":null,"source":"psychic","reason":null,"next":null})"},
      {R"({"state":"shown"})", nullptr},
      {"[]", nullptr},
      {R"({"channel":"c","next":{"code":"true"}})", nullptr},
      {R"({"channel":"c","next":"later"})", nullptr},
  });
  // In the settings answer enabled may be unknown, so {}, [] and an explicit null are all accepted
  // and written as null. A value of the wrong type is still refused and not treated as unknown.
  check<RecapSettings>({
      {"{}", R"({"enabled":null})"},
      {"[]", R"({"enabled":null})"},
      {R"({"enabled":null})", R"({"enabled":null})"},
      {R"({"enabled":false,"other":1})", R"({"enabled":false})"},
      {R"({"enabled":"true"})", nullptr},
      {R"([true,1])", nullptr},
  });
  check<SaveRecapSettings>({
      {R"({"enabled":true,"other":[1]})", R"({"enabled":true})"},
      {R"([false])", R"({"enabled":false})"},
      {R"({"enabled":null})", nullptr},
      {"{}", nullptr},
      {R"({"enabled":1})", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Composer facts

TEST(ComposerFacts, EighteenKeysAlwaysAndAccountLabelsOnlyWhenPresent) {
  // The eighteen keys of the test's name, from channel to accounts, with the closing brace left
  // off so that account_labels can follow them.
  const std::string thin =
      R"({"channel":"c","harness":null,"model":null,"effort":null,"permission_mode":null,)"
      R"("interactive_permissions":null,"seat":null,"account":null,"idle_timeout_secs":null,"record_model":null,)"
      R"("project_dir":null,"picker_rows":null,"picker_own":null,"model_note":null,"default_model":null,)"
      R"("default_effort":null,"default_idle_secs":null,"accounts":null)";
  // An account_labels of null is left out, while an empty map is written as {}. Its entries come
  // back sorted by key, home before work, and each value must be text, so a null label refuses the
  // body. The picker_rows list takes any JSON elements and keeps their order, whereas picker_own
  // takes text only. Effort and permission_mode are open text: "ultra" and "yolo" pass. An idle
  // time of 0 is written as 0, and a body without channel is refused however much else it holds.
  check<ComposerFacts>({
      {R"({"channel":"c"})", (thin + "}").c_str()},
      {R"(["c"])", (thin + "}").c_str()},
      {R"({"channel":"c","account_labels":null,"extra":true})", (thin + "}").c_str()},
      {R"({"channel":"c","account_labels":{}})", (thin + R"(,"account_labels":{}})").c_str()},
      {R"({"channel":"c","account_labels":{"work":"Work - Max","home":"Home"}})",
       (thin + R"(,"account_labels":{"home":"Home","work":"Work - Max"}})").c_str()},
      {R"({"channel":"c","default_idle_secs":0,"accounts":[]})",
       R"({"channel":"c","harness":null,"model":null,"effort":null,"permission_mode":null,)"
       R"("interactive_permissions":null,"seat":null,"account":null,"idle_timeout_secs":null,"record_model":null,)"
       R"("project_dir":null,"picker_rows":null,"picker_own":null,"model_note":null,"default_model":null,)"
       R"("default_effort":null,"default_idle_secs":0,"accounts":[]})"},
      {R"({"channel":"c","picker_rows":[1,"s",{"label":"Opus","id":"opus"},null]})",
       R"({"channel":"c","harness":null,"model":null,"effort":null,"permission_mode":null,)"
       R"("interactive_permissions":null,"seat":null,"account":null,"idle_timeout_secs":null,"record_model":null,)"
       R"("project_dir":null,"picker_rows":[1,"s",{"id":"opus","label":"Opus"},null],"picker_own":null,)"
       R"("model_note":null,"default_model":null,"default_effort":null,"default_idle_secs":null,"accounts":null})"},
      {R"({"harness":"custom:my-agent","model":"m","effort":"ultra","permission_mode":"yolo",)"
       R"("interactive_permissions":true,"seat":false,"account":"work","idle_timeout_secs":1234,"record_model":"r",)"
       R"("project_dir":"/p","picker_rows":[],"picker_own":["x"],"model_note":"n","default_model":"d",)"
       R"("default_effort":"high","default_idle_secs":3600,"accounts":["work"],"channel":"c"})",
       R"({"channel":"c","harness":"custom:my-agent","model":"m","effort":"ultra","permission_mode":"yolo",)"
       R"("interactive_permissions":true,"seat":false,"account":"work","idle_timeout_secs":1234,"record_model":"r",)"
       R"("project_dir":"/p","picker_rows":[],"picker_own":["x"],"model_note":"n","default_model":"d",)"
       R"("default_effort":"high","default_idle_secs":3600,"accounts":["work"]})"},
      {R"({"harness":"claude-code","seat":true,"accounts":["a"]})", nullptr},
      {"[]", nullptr},
      {R"({"channel":"c","account_labels":{"a":1}})", nullptr},
      {R"({"channel":"c","account_labels":{"a":null}})", nullptr},
      {R"({"channel":"c","account_labels":["a"]})", nullptr},
      {R"({"channel":"c","seat":"true"})", nullptr},
      {R"({"channel":"c","default_idle_secs":-1})", nullptr},
      {R"({"channel":"c","default_idle_secs":1.5})", nullptr},
      {R"({"channel":"c","picker_own":[1]})", nullptr},
      {R"({"channel":"c","picker_rows":{}})", nullptr},
      {R"({"channel":"c","model":"a","model":"a"})", nullptr},
  });
}

}  // namespace
