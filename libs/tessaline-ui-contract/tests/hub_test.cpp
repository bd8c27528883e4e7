// Hub frames and windows of older rows: the exact text of every kind, with
// each member's own rule for absence (left out, or written as null).

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"

namespace {

namespace live = tessaline_ui_contract::ops::live;
using namespace tessaline_ui_contract::ops::hub;
using json::ErrorKind;
using record_checks::check;
using record_checks::check_cases;

// Written form of request(): its two set fields, then nine nulls. It has to change together with
// request(), as the approval_pending rows splice it into their expected text.
constexpr const char* BARE_REQUEST =
    R"({"request_id":"r1","tool_name":"Bash","tool_use_id":null,"input":null,"decision_reason":null,)"
    R"("requires_user_interaction":null,"created_at":null,"display_name":null,"description":null,)"
    R"("blocked_path":null,"agent_id":null})";

// The members are deliberately given out of order; a Value sorts them, so rows expect "n", "type",
// "uuid". The array mixes 1 and 2.5 so that an integer and a float both pass through a frame.
json::Value event() { return json::value_of_text(R"({"uuid":"u1","type":"assistant","n":[1,2.5]})").value(); }

// The remaining fields stay absent. Inside the request they are still written as null, whereas the
// enclosing frame leaves out its own absent members.
live::PermissionFact request() {
  live::PermissionFact fact;
  fact.request_id = "r1";
  fact.tool_name = "Bash";
  return fact;
}

// Each row is written and compared with exact text, then read back from that text and from the
// value form, so a kind has to survive both routes.
TEST(HubFrame, WrittenFormOfEachKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Row {
    HubFrame frame;
    std::string text;
    // False for rows whose written text cannot give the frame back; they are checked in the
    // writing direction only.
    bool reads_back = true;
  };
  // An empty {} in a frame's braces is an absent optional, which differs from zero: Status{{},
  // "busy"} has no "position", while Status{0, ""} writes "position":0. JSON has no NaN or
  // infinity, so such a cost is written as null, and "total_usd" refuses null on reading; hence
  // the two rows marked false. A whole-number cost keeps its fraction, 1 becoming 1.0. The
  // extremes 18446744073709551615 and -9223372036854775808 show that "position" is unsigned 64-bit
  // and "used" signed 64-bit.
  const Row rows[] = {
      {{HubFrame::Hello{"c"}}, R"({"type":"hello","channel":"c"})"},
      {{HubFrame::Ready{"c"}}, R"({"type":"ready","channel":"c"})"},
      // A message without position and transcript index has four members.
      {{HubFrame::Message{{}, FrameSource::live_broadcast, {}, event(), "<p>hi</p>"}},
       R"({"type":"message","source":"live_broadcast","event":{"n":[1,2.5],"type":"assistant","uuid":"u1"},)"
       R"("html":"<p>hi</p>"})"},
      {{HubFrame::Message{12, FrameSource::transcript_replay, 3, json::Value{}, "<a href=\"x\">\x1f</a>\n"}},
       R"({"type":"message","position":12,"source":"transcript_replay","transcript_index":3,"event":null,)"
       R"("html":"<a href=\"x\">\u001f</a>\n"})"},
      {{HubFrame::Status{{}, "busy"}}, R"({"type":"status","status":"busy"})"},
      {{HubFrame::Status{0, ""}}, R"({"type":"status","position":0,"status":""})"},
      // "cost" is null when absent, never left out.
      {{HubFrame::Cost{{}, {}}}, R"({"type":"cost","cost":null})"},
      {{HubFrame::Cost{4, HubCost{0.25, 2}}},
       R"({"type":"cost","position":4,"cost":{"total_usd":0.25,"turn_count":2}})"},
      {{HubFrame::Cost{{}, HubCost{1, 0}}}, R"({"type":"cost","cost":{"total_usd":1.0,"turn_count":0}})"},
      {{HubFrame::Cost{{}, HubCost{nan, 3}}}, R"({"type":"cost","cost":{"total_usd":null,"turn_count":3}})", false},
      {{HubFrame::Cost{{}, HubCost{-infinity, 3}}},
       R"({"type":"cost","cost":{"total_usd":null,"turn_count":3}})",
       false},
      // "used" and "window" are null when unknown; "position" is left out.
      {{HubFrame::Context{{}, {}, {}, false}}, R"({"type":"context","used":null,"window":null,"measured":false})"},
      {{HubFrame::Context{8, -5, 200000, true}},
       R"({"type":"context","position":8,"used":-5,"window":200000,"measured":true})"},
      {{HubFrame::Context{{}, std::numeric_limits<std::int64_t>::min(), {}, true}},
       R"({"type":"context","used":-9223372036854775808,"window":null,"measured":true})"},
      {{HubFrame::ReplayComplete{{}, 0}}, R"({"type":"replay_complete","replay_count":0})"},
      {{HubFrame::ReplayComplete{18446744073709551615u, 17}},
       R"({"type":"replay_complete","position":18446744073709551615,"replay_count":17})"},
      {{HubFrame::Boundary{7, 3, BoundaryChange::rebase}},
       R"({"type":"boundary","position":7,"transcript_boundary":3,"change":"rebase"})"},
      {{HubFrame::Boundary{{}, 0, BoundaryChange::advance}},
       R"({"type":"boundary","transcript_boundary":0,"change":"advance"})"},
      {{HubFrame::Boundary{{}, 9, BoundaryChange::reset}},
       R"({"type":"boundary","transcript_boundary":9,"change":"reset"})"},
      // Without the viewer's facts only "type" and "request" remain.
      {{HubFrame::ApprovalPending{request(), {}, {}}},
       std::string(R"({"type":"approval_pending","request":)") + BARE_REQUEST + "}"},
      {{HubFrame::ApprovalPending{request(), false, std::string(ADMIN_MAY_ANSWER)}},
       std::string(R"({"type":"approval_pending","request":)") + BARE_REQUEST +
           R"(,"may_answer":false,"who_can_answer":"an organization admin"})"},
      {{HubFrame::ApprovalResolved{"r1"}}, R"({"type":"approval_resolved","request_id":"r1"})"},
      // "human" before "code".
      {{HubFrame::Notice{std::string(HISTORY_SKIPPED.human), std::string(HISTORY_SKIPPED.code)}},
       R"({"type":"notice","human":"Earlier messages were skipped. Reload or scroll for history.",)"
       R"("code":"history_skipped"})"},
      {{HubFrame::Error{std::string(RESUME_GAP.human), std::string(RESUME_GAP.code)}},
       R"({"type":"error","human":"Your live position is no longer available. Replay the session transcript to )"
       R"(continue.","code":"resume_gap"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(json::to_text(row.frame), row.text);
    if (!row.reads_back) continue;
    // Stops the test on failure, because the next line dereferences the result.
    auto back = json::from_text<HubFrame>(row.text);
    ASSERT_TRUE(back.has_value()) << row.text << ": " << back.error().to_string();
    EXPECT_EQ(*back, row.frame) << row.text;
    // The value form sorts its keys, so the tag need not come first: a cost frame holds "cost"
    // before "type". Reading must therefore find "type" wherever it stands.
    EXPECT_EQ(json::from_value<HubFrame>(json::to_value(row.frame)), row.frame) << row.text;
  }
  // No row above uses these two texts, so their wording is pinned here. The other notices are
  // pinned by the rows, which build frames from the constants but spell out the expected text.
  EXPECT_EQ(PAGE_STREAM_SLOW.human, "Your machine is answering slowly. Live updates will resume when it catches up.");
  EXPECT_EQ(OWNER_OR_ADMIN_MAY_ANSWER, "this session's owner or an organization admin");
}

// Each case gives a text, the kind of error and, for missing or repeated keys, the key named in
// it.
TEST(HubFrame, RefusesWhatItsRulesRefuse) {
  // Close cases get different kinds: 1.5 for an integer is invalid_type, but -3 for an unsigned
  // count is invalid_value, since it is an integer out of range. A missing "event" fails although
  // a null one is a valid value. An error in a nested record names the inner key alone, as with
  // "request_id". Frames have no positional form, so an array is refused by type, not by length.
  // An unclosed object is syntax, while an extra bracket after a complete one is trailing.
  check_cases<HubFrame>({
      {R"({"channel":"c"})", ErrorKind::missing_field, "type"},
      {R"({"type":"Hello","channel":"c"})", ErrorKind::unknown_variant},
      {R"({"type":"hello","type":"hello","channel":"c"})", ErrorKind::duplicate_field, "type"},
      {R"({"type":"hello","channel":"c","channel":"d"})", ErrorKind::duplicate_field, "channel"},
      {R"({"type":"context","used":null,"window":null,"measured":null})", ErrorKind::invalid_type},
      {R"({"type":"context","used":1.5,"window":null,"measured":true})", ErrorKind::invalid_type},
      {R"({"type":"context","used":null,"window":null})", ErrorKind::missing_field, "measured"},
      {R"({"type":"cost","cost":{"total_usd":null,"turn_count":3}})", ErrorKind::invalid_type},
      {R"({"type":"cost","cost":{"total_usd":1.0,"turn_count":-3}})", ErrorKind::invalid_value},
      {R"({"type":"boundary","transcript_boundary":1,"change":"rewind"})", ErrorKind::unknown_variant},
      {R"({"type":"message","source":"live","event":1,"html":""})", ErrorKind::unknown_variant},
      {R"({"type":"message","source":"live_broadcast","html":""})", ErrorKind::missing_field, "event"},
      {R"({"type":"approval_pending","request":{"tool_name":"Bash"}})", ErrorKind::missing_field, "request_id"},
      {R"({"type":"status","position":"1","status":"busy"})", ErrorKind::invalid_type},
      {R"(["hello","c"])", ErrorKind::invalid_type},
      {R"({"type":"notice","human":"h","code":"c")", ErrorKind::syntax},
      {R"({"type":"notice","human":"h","code":"c"}])", ErrorKind::trailing},
  });
}

TEST(HubOlder, WrittenFormAndReadBack) {
  // An empty window still writes "rows" as []; the key is required on reading, as the first
  // refused case below shows.
  EXPECT_EQ(json::to_text(HubOlder{"c", 0, 0, {}}), R"({"channel":"c","start":0,"end":0,"rows":[]})");
  // The rows carry transcript indexes 40 and 41 for start 40 and end 42, so "end" is one past the
  // last row and end - start equals the row count. Neither row has a position, so that key is
  // missing from their text.
  const HubOlder older{
      "c",
      40,
      42,
      {HubFrame{HubFrame::Message{{}, FrameSource::transcript_replay, 40, json::Value{"a"}, "<p>a</p>"}},
       HubFrame{HubFrame::Message{{}, FrameSource::transcript_replay, 41, json::Value{1}, "<p>b</p>"}}}};
  const char* text =
      R"({"channel":"c","start":40,"end":42,"rows":[)"
      R"({"type":"message","source":"transcript_replay","transcript_index":40,"event":"a","html":"<p>a</p>"},)"
      R"({"type":"message","source":"transcript_replay","transcript_index":41,"event":1,"html":"<p>b</p>"}]})";
  EXPECT_EQ(json::to_text(older), text);
  // The same text serves as input and as expected output, so reading and writing again must change
  // nothing.
  check<HubOlder>({{text, text}});
  // Errors inside a row surface as the window's own: the bare hello frame is reported as a missing
  // "channel".
  check_cases<HubOlder>({
      {R"({"channel":"c","start":0,"end":0})", ErrorKind::missing_field, "rows"},
      {R"({"channel":"c","start":0,"end":0,"rows":[{"type":"hello"}]})", ErrorKind::missing_field, "channel"},
      {R"({"channel":"c","start":0,"end":0,"rows":{}})", ErrorKind::invalid_type},
      {R"({"channel":"c","start":-1,"end":0,"rows":[]})", ErrorKind::invalid_value},
      {R"({"channel":"c","start":0,"start":0,"end":0,"rows":[]})", ErrorKind::duplicate_field, "start"},
      {R"({"channel":"c","start":0,"end":0,"rows":[)", ErrorKind::syntax},
  });
}

}  // namespace
