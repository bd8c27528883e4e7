// Session rows, the list requests and answers that carry them, session
// targets, lifecycle answers and the session head.

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"

namespace {

using namespace tessaline_ui_contract::ops::sessions;
using record_checks::Case;
using record_checks::check;
using record_checks::check_query;

// A row with only its identity: keys 1 to 20, the eighteen facts null.
constexpr const char* THIN_ROW =
    R"({"id":"i","channel":"c","status":null,"project_dir":null,"worktree_path":null,"model":null,)"
    R"("account":null,"created_at":null,"updated_at":null,"tags":null,"pinned_at":null,"parent_channel":null,)"
    R"("fork_turn":null,"last_reply_at":null,"last_prompted_at":null,"last_context_tokens":null,)"
    R"("background":null,"needs_you":null,"activity_at":null,"activity_preview":null})";

// Builds the expected text of a thin row with extra keys at its end. The tail has to bring its own
// leading comma, since it is joined straight after the last null: a tail of ,"archived":false
// gives ..."activity_preview":null,"archived":false}.
std::string thin_row_with(const std::string& tail) {
  std::string row = THIN_ROW;
  // Drops the closing brace of the thin row so that the tail lands inside the object; the return
  // line puts the brace back.
  row.pop_back();
  return row + tail + "}";
}

// ---------------------------------------------------------------------------
// Session row

TEST(SessionRow, PresenceOfEachKey) {
  // Same as the thin row but for "tags":[]. An empty list is a value of its own and must not be
  // written back as null.
  const std::string tags_empty =
      R"({"id":"i","channel":"c","status":null,"project_dir":null,"worktree_path":null,"model":null,)"
      R"("account":null,"created_at":null,"updated_at":null,"tags":[],"pinned_at":null,"parent_channel":null,)"
      R"("fork_turn":null,"last_reply_at":null,"last_prompted_at":null,"last_context_tokens":null,)"
      R"("background":null,"needs_you":null,"activity_at":null,"activity_preview":null})";
  // An empty background object is present, so it is written with both of its counts as null
  // instead of turning into null itself. The same row carries a fork_turn of -1, which shows that
  // negative turns are read and kept.
  const std::string background_empty =
      R"({"id":"i","channel":"c","status":null,"project_dir":null,"worktree_path":null,"model":null,)"
      R"("account":null,"created_at":null,"updated_at":null,"tags":null,"pinned_at":null,"parent_channel":null,)"
      R"("fork_turn":-1,"last_reply_at":null,"last_prompted_at":null,"last_context_tokens":null,)"
      R"("background":{"agents":null,"tasks":null},"needs_you":null,"activity_at":null,"activity_preview":null})";
  // Each pair is an input and the text it must be written back as, with nullptr for an input that
  // must be refused. A row reads from an object in any key order or from an array by position, and
  // unknown keys such as "harness" are dropped. The six keys from worktree_branch to
  // provider_account are left out when null, unlike the twenty before them. A repeated key is
  // refused even when both values agree. The number cases sit one past a limit: 2147483648 for
  // signed 32 bits, 9223372036854775808 for signed 64 and 4294967296 for unsigned 32.
  check<SessionRow>({
      {R"({"id":"i","channel":"c"})", THIN_ROW},
      {R"(["i","c"])", THIN_ROW},
      {R"({"channel":"c","id":"i","tags":null,"harness":"codex"})", THIN_ROW},
      {R"({"id":"i","channel":"c","worktree_branch":null,"archived":null,"seat":null,"team":null,)"
       R"("topology_id":null,"provider_account":null})",
       THIN_ROW},
      {R"({"id":"i","channel":"c","tags":[]})", tags_empty.c_str()},
      {R"({"id":"i","channel":"c","background":{},"fork_turn":-1})", background_empty.c_str()},
      {R"({"id":"i","channel":"c","archived":false})", thin_row_with(R"(,"archived":false)").c_str()},
      {R"({"id":"i","channel":"c","status":"paused"})",
       R"({"id":"i","channel":"c","status":"paused","project_dir":null,"worktree_path":null,"model":null,)"
       R"("account":null,"created_at":null,"updated_at":null,"tags":null,"pinned_at":null,"parent_channel":null,)"
       R"("fork_turn":null,"last_reply_at":null,"last_prompted_at":null,"last_context_tokens":null,)"
       R"("background":null,"needs_you":null,"activity_at":null,"activity_preview":null})"},
      {R"({"id":"i"})", nullptr},
      {R"({"channel":"c"})", nullptr},
      {R"(["i"])", nullptr},
      {R"({"id":"i","channel":"c","id":"i"})", nullptr},
      {R"({"id":"i","channel":null})", nullptr},
      {R"({"id":"i","channel":"c","status":5})", nullptr},
      {R"({"id":"i","channel":"c","needs_you":"yes"})", nullptr},
      {R"({"id":"i","channel":"c","fork_turn":2147483648})", nullptr},
      {R"({"id":"i","channel":"c","fork_turn":1.5})", nullptr},
      {R"({"id":"i","channel":"c","last_context_tokens":9223372036854775808})", nullptr},
      {R"({"id":"i","channel":"c","background":{"agents":-1}})", nullptr},
      {R"({"id":"i","channel":"c","background":{"tasks":4294967296}})", nullptr},
      {R"({"id":"i","channel":"c","background":"busy"})", nullptr},
      {R"({"id":"i","channel":"c","tags":["a",1]})", nullptr},
  });
}

// With every key set, the six that are otherwise left out appear after activity_preview, so this
// fixes the order of the whole row.
TEST(SessionRow, AFullRowWritesAllTwentySixKeysInOrder) {
  // The text is both input and expected output, so it has to be in the written order already.
  // Values such as "t1" in last_reply_at come back as they are, which shows that times are carried
  // as plain text, and last_context_tokens may be negative.
  const char* full =
      R"({"id":"i","channel":"c","status":"running","project_dir":"/p","worktree_path":"/p/.wt/x","model":"m",)"
      R"("account":"work","created_at":"2025-01-01T00:00:00Z","updated_at":"2025-01-02T00:00:00Z",)"
      R"("tags":["team:red","x y"],"pinned_at":"2025-01-03T00:00:00Z","parent_channel":"p",)"
      R"("fork_turn":3,"last_reply_at":"t1","last_prompted_at":"t2","last_context_tokens":-5,)"
      R"("background":{"agents":1,"tasks":0},"needs_you":true,"activity_at":"t3","activity_preview":"Edited a.rs",)"
      R"("worktree_branch":"wt/x","archived":true,"seat":"lead","team":"red","topology_id":"topo",)"
      R"("provider_account":"acct"})";
  check<SessionRow>({{full, full}});
}

// ---------------------------------------------------------------------------
// Session lists

TEST(SessionListRequest, QueryForm) {
  // Keys are accepted in any order and written in a fixed one: offset, limit, tag, q,
  // include_archived. Unknown keys like sort are dropped, and an empty query is a valid request
  // with nothing set. An empty value is fine for text but not for a number or a flag, and the flag
  // takes the words true and false, not 1. The largest offset is 18446744073709551615, the top of
  // unsigned 64 bits; one more is refused instead of wrapping round.
  check_query<SessionListRequest>({
      {"offset=20&limit=10&tag=red&q=a+b&include_archived=true",
       "offset=20&limit=10&tag=red&q=a+b&include_archived=true"},
      {"include_archived=false&q=x&tag=t&limit=1&offset=0", "offset=0&limit=1&tag=t&q=x&include_archived=false"},
      {"", ""},
      {"q=", "q="},  // an empty search text is present
      {"sort=asc&offset=5", "offset=5"},
      {"offset=18446744073709551615", "offset=18446744073709551615"},
      {"limit=", nullptr},
      {"limit=-1", nullptr},
      {"offset=1.5", nullptr},
      {"offset=18446744073709551616", nullptr},
      {"include_archived=1", nullptr},
      {"include_archived=", nullptr},
      {"offset=1&offset=2", nullptr},
  });
  // The round trip above can't tell whether the plus sign was decoded, because a+b goes in and a+b
  // comes out. Looking at the fields shows that q holds "a b" with a space.
  auto read = json::from_query<SessionListRequest>("offset=20&limit=10&tag=red&q=a+b&include_archived=true");
  // Ends the test here if the read failed, since the next line dereferences the result.
  ASSERT_TRUE(read.has_value());
  // The braces fill the fields in declaration order, so a reordering of the struct would have to
  // be followed here.
  EXPECT_EQ(*read, (SessionListRequest{20, 10, "red", "a b", true}));
  // An absent q would not compare equal to "", so this tells an empty search text from no search
  // text.
  EXPECT_EQ(json::from_query<SessionListRequest>("q=")->q, "");

  // A flag that is set to false is still written; only an unset one disappears from the query.
  EXPECT_EQ(json::to_query(SessionListRequest{{}, {}, {}, {}, false}), "include_archived=false");
  EXPECT_EQ(json::to_query(SessionListRequest{{}, {}, "a b", {}, {}}), "tag=a+b");
}

// The two forms treat absent fields differently. The query leaves out every absent field, while
// JSON writes null for offset, limit, tag and q and drops only include_archived.
TEST(SessionListRequest, JsonValueFormLeavesOutOnlyAnAbsentIncludeArchived) {
  // One request next to the two texts it must produce, so that a single row pins both forms to the
  // same value.
  struct Form {
    SessionListRequest request;
    const char* query;
    const char* json;
  };
  // The rows go from nothing set, through a partly filled request, to all five fields. An offset
  // of 0 is written in both forms, so zero counts as present.
  const Form forms[] = {
      {{}, "", R"({"offset":null,"limit":null,"tag":null,"q":null})"},
      // The Clean up page's first page.
      {{0, {}, {}, {}, true},
       "offset=0&include_archived=true",
       R"({"offset":0,"limit":null,"tag":null,"q":null,"include_archived":true})"},
      {{5, 50, "red", "fix bug", false},
       "offset=5&limit=50&tag=red&q=fix+bug&include_archived=false",
       R"({"offset":5,"limit":50,"tag":"red","q":"fix bug","include_archived":false})"},
  };
  // Each request is written in both forms, then read back from its JSON text and from a JSON
  // value, and must equal the request it started from.
  for (const auto& f : forms) {
    EXPECT_EQ(json::to_query(f.request), f.query);
    EXPECT_EQ(json::to_text(f.request), f.json);
    EXPECT_EQ(json::from_text<SessionListRequest>(f.json), f.request) << f.json;
    // Goes through the value tree without any text, so it covers the conversion apart from the
    // parser and the writer.
    EXPECT_EQ(json::from_value<SessionListRequest>(json::to_value(f.request)), f.request);
  }
  // The keys on the right stand in reverse order, so equality of JSON values must not depend on
  // key order. It also shows that the value form has no include_archived entry when the flag is
  // absent.
  EXPECT_EQ(json::to_value(forms[0].request),
            json::value_of_text(R"({"q":null,"tag":null,"limit":null,"offset":null})").value());
}

TEST(SessionRows, PagesOfRows) {
  // The expected page for one thin row, shared by the object case and the positional case below.
  const std::string one_row =
      std::string(R"({"sessions":[)") + THIN_ROW + R"(],"total":1,"next_offset":null,)" + R"("activity_bytes_read":0})";
  // All four fields are optional, so {} and [] both read as a page of nulls, while an empty
  // sessions list stays a list. Positions nest: in [[["i","c"]],1,null,0] the inner array is a row
  // inside the sessions list. One bad row refuses the whole page, as with {"id":"j"}, which has no
  // channel. Five values are one too many even when all are null.
  check<SessionRows>({
      {"{}", R"({"sessions":null,"total":null,"next_offset":null,"activity_bytes_read":null})"},
      {"[]", R"({"sessions":null,"total":null,"next_offset":null,"activity_bytes_read":null})"},
      {R"({"sessions":[]})", R"({"sessions":[],"total":null,"next_offset":null,"activity_bytes_read":null})"},
      {R"({"activity_bytes_read":0,"total":1,"sessions":[{"id":"i","channel":"c"}],"other":{}})", one_row.c_str()},
      {R"([[["i","c"]],1,null,0])", one_row.c_str()},
      {R"({"total":-1})", nullptr},
      {R"({"next_offset":"20"})", nullptr},
      {R"({"sessions":[{"id":"i","channel":"c"},{"id":"j"}]})", nullptr},
      {R"({"sessions":{}})", nullptr},
      {R"([null,null,null,null,null])", nullptr},
  });
  // Two rows of one channel both read, in the machine's order.
  auto rows = json::from_text<SessionRows>(
      R"({"sessions":[{"id":"1","channel":"c","status":"busy"},{"id":"2","channel":"c"}],"next_offset":40})");
  ASSERT_TRUE(rows.has_value());
  // The size has to be settled before the rows are indexed, so this stops the test instead of
  // merely recording a failure.
  ASSERT_EQ(rows->sessions->size(), 2u);
  EXPECT_EQ(rows->sessions->at(0).id, "1");
  EXPECT_EQ(rows->sessions->at(1).id, "2");
  EXPECT_EQ(rows->next_offset, 40u);
}

// ---------------------------------------------------------------------------
// Targets and lifecycle answers

TEST(SessionTarget, BodyAndQuery) {
  // Channel is required but may be empty text. As an array the record takes exactly one value, so
  // ["c","d"] is refused, whereas an unknown key in an object is just dropped.
  check<SessionTarget>({
      {R"({"channel":"c","extra":[1]})", R"({"channel":"c"})"},
      {R"({"channel":""})", R"({"channel":""})"},
      {R"(["c"])", R"({"channel":"c"})"},
      {"{}", nullptr},
      {R"({"channel":5})", nullptr},
      {R"({"channel":"a","channel":"a"})", nullptr},
      {R"(["c","d"])", nullptr},
  });
  // The same record read from a query. Extra keys such as k are ignored and a plus sign survives
  // the round trip. Unlike the list request, an empty query is refused, because channel has to be
  // there.
  check_query<SessionTarget>({
      {"channel=c", "channel=c"},
      {"channel=a+b&k=key", "channel=a+b"},
      {"channel=", "channel="},
      {"", nullptr},
      {"channel=a&channel=b", nullptr},
  });
}

TEST(SessionAction, ChannelRowAndOutcome) {
  // An array may stop early, and the fields it doesn't reach become null: ["c"] sets only the
  // channel. The nested session is read as a full row, so id and channel alone grow into the thin
  // row, and a session without a channel refuses the whole answer. The string joined for the
  // expected text is a temporary; it lives until the check call ends, which keeps its c_str()
  // valid.
  check<SessionAction>({
      {R"({"channel":"c"})", R"({"channel":"c","session":null,"outcome":null})"},
      {R"(["c"])", R"({"channel":"c","session":null,"outcome":null})"},
      {R"(["c",null,"queued"])", R"({"channel":"c","session":null,"outcome":"queued"})"},
      {R"({"outcome":"woken","session":{"channel":"c","id":"i"},"channel":"c"})",
       (std::string(R"({"channel":"c","session":)") + THIN_ROW + R"(,"outcome":"woken"})").c_str()},
      {R"({"session":{"id":"i","channel":"c"}})", nullptr},
      {"[]", nullptr},
      {R"(["c",null,null,null])", nullptr},
      {R"({"channel":"c","outcome":1})", nullptr},
      {R"({"channel":"c","session":{"id":"i"}})", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Session head

constexpr const char* THIN_HEAD =
    R"({"channel":"c","session":null,"fork":null,"renamed_to":null,"family":null,"permissions":null,)"
    R"("utc_offset_seconds":null,"cost":null,"context":null})";

TEST(SessionHead, PresenceOfEachKey) {
  // Three keys, parent_id, resumable and can_answer, are left out when null; the others are always
  // written. By position a head has twelve slots, so in the long array "p" is the sixth,
  // parent_id, and -18000 the tenth, utc_offset_seconds. Thirteen values are refused. An object
  // fork with no known key is still present and is written with four nulls. Key names are
  // case-sensitive, so "Channel" doesn't supply the required channel. A broken nested record
  // refuses the whole head.
  check<SessionHead>({
      {R"({"channel":"c"})", THIN_HEAD},
      {R"(["c"])", THIN_HEAD},
      {R"({"channel":"c","session":null,"fork":null,"family":null,"resumable":null,"parent_id":null,)"
       R"("can_answer":null,"unknown":{"fork":1}})",
       THIN_HEAD},
      {R"({"channel":"c","resumable":false,"family":[],"fork":{"x":1}})",
       R"({"channel":"c","session":null,"fork":{"transcript_bytes":null,"settings_model":null,)"
       R"("has_transcript":null,"suggested_fork_name":null},"renamed_to":null,"family":[],"resumable":false,)"
       R"("permissions":null,"utc_offset_seconds":null,"cost":null,"context":null})"},
      {R"({"channel":"c","utc_offset_seconds":3600})",
       R"({"channel":"c","session":null,"fork":null,"renamed_to":null,"family":null,"permissions":null,)"
       R"("utc_offset_seconds":3600,"cost":null,"context":null})"},
      {R"(["c",null,null,"d",[]])",
       R"({"channel":"c","session":null,"fork":null,"renamed_to":"d","family":[],"permissions":null,)"
       R"("utc_offset_seconds":null,"cost":null,"context":null})"},
      {R"(["c",null,null,null,null,"p",true,[],false,-18000,null,null])",
       R"({"channel":"c","session":null,"fork":null,"renamed_to":null,"family":null,"parent_id":"p",)"
       R"("resumable":true,"permissions":[],"can_answer":false,"utc_offset_seconds":-18000,"cost":null,)"
       R"("context":null})"},
      {"{}", nullptr},
      {"[]", nullptr},
      {R"(["c",null,null,null,null,null,null,null,null,null,null,null,null])", nullptr},
      {R"({"Channel":"c"})", nullptr},
      {R"({"channel":"c","channel":"c"})", nullptr},
      {R"({"channel":"c","utc_offset_seconds":2147483648})", nullptr},
      {R"({"channel":"c","utc_offset_seconds":1.5})", nullptr},
      {R"({"channel":"c","utc_offset_seconds":"3600"})", nullptr},
      {R"({"channel":"c","resumable":1})", nullptr},
      {R"({"channel":"c","family":[{"id":"i"}]})", nullptr},
      {R"({"channel":"c","session":{"channel":"c"}})", nullptr},
      {R"({"channel":"c","fork":"none"})", nullptr},
      {R"({"channel":"c","permissions":[{"request_id":"r"},{"tool_name":"Bash"}]})", nullptr},
      {R"({"channel":"c","permissions":{}})", nullptr},
      {R"({"channel":"c","cost":{"total_usd":1}})", nullptr},
      {R"({"channel":"c","context":{"channel":"c","used":9223372036854775808}})", nullptr},
  });
}

TEST(SessionHead, AFullHeadWritesEveryNestedRecordInOrder) {
  // The top-level keys stand in exactly the reverse of the written order, so a writer that merely
  // echoed its input would fail.
  const std::string in =
      std::string(R"({"context":{"model":"m","measured":true,"window":200000,"used":1234,"channel":"c"},)") +
      R"("cost":{"turn_count":4,"head_total_usd":0.5,"total_usd":1.25,"channel":"c"},"utc_offset_seconds":7200,)"
      R"("can_answer":true,"permissions":[{"request_id":"r1","tool_name":"Bash","input":{"command":"ls","b":[]},)"
      R"("requires_user_interaction":true}],"resumable":true,"parent_id":"p-1",)"
      R"("family":[{"id":"p","channel":"parent"}],"renamed_to":null,)"
      R"("fork":{"transcript_bytes":2048,"has_transcript":true},)"
      R"("session":{"id":"i","channel":"c","status":"running","project_dir":"/p","tags":[]},"channel":"c"})";
  // Nested rows follow the same rules as rows on their own: the session keeps its empty tags list,
  // the family row gets null tags, and neither shows the six optional tail keys. A permission's
  // input is free-form JSON whose keys come out sorted, so command, b becomes b, command.
  const std::string out =
      std::string(R"({"channel":"c","session":{"id":"i","channel":"c","status":"running","project_dir":"/p",)") +
      R"("worktree_path":null,"model":null,"account":null,"created_at":null,"updated_at":null,"tags":[],)"
      R"("pinned_at":null,"parent_channel":null,"fork_turn":null,"last_reply_at":null,"last_prompted_at":null,)"
      R"("last_context_tokens":null,"background":null,"needs_you":null,"activity_at":null,"activity_preview":null},)"
      R"("fork":{"transcript_bytes":2048,"settings_model":null,"has_transcript":true,"suggested_fork_name":null},)"
      R"("renamed_to":null,"family":[{"id":"p","channel":"parent","status":null,"project_dir":null,)"
      R"("worktree_path":null,"model":null,"account":null,"created_at":null,"updated_at":null,"tags":null,)"
      R"("pinned_at":null,"parent_channel":null,"fork_turn":null,"last_reply_at":null,"last_prompted_at":null,)"
      R"("last_context_tokens":null,"background":null,"needs_you":null,"activity_at":null,"activity_preview":null}],)"
      R"("parent_id":"p-1","resumable":true,"permissions":[{"request_id":"r1","tool_name":"Bash","tool_use_id":null,)"
      R"("input":{"b":[],"command":"ls"},"decision_reason":null,"requires_user_interaction":true,"created_at":null,)"
      R"("display_name":null,"description":null,"blocked_path":null,"agent_id":null}],"can_answer":true,)"
      R"("utc_offset_seconds":7200,"cost":{"channel":"c","total_usd":1.25,"head_total_usd":0.5,"turn_count":4},)"
      R"("context":{"channel":"c","used":1234,"window":200000,"measured":true,"model":"m"}})";
  check<SessionHead>({{in.c_str(), out.c_str()}});
}

}  // namespace
