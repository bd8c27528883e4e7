// Flow runs, node results, run events, their answers, the run's value form
// for the flow pages, and the launch body.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "form_checks.hpp"
#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/flows.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using namespace tessaline_ui_contract::ops::flows;
using form_checks::check_array_edges;
using form_checks::check_presence;
using form_checks::Rule;
using record_checks::check;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::read_body_request;

// A run read from its id alone, with its keys in writer order. The test of an infinite cost
// compares against it too, since that cost is written as the same null.
constexpr const char* THIN_RUN =
    R"({"id":"r1","flow_id":null,"flow_name":null,"status":null,"flow_snapshot":null,"variables":null,)"
    R"("total_cost_usd":null,"total_tokens_in":null,"total_tokens_out":null,"error":null,"started_at":null,)"
    R"("completed_at":null,"created_at":null})";
constexpr const char* THIN_RESULT =
    R"({"id":"x1","run_id":null,"node_id":null,"node_key":null,"node_type":null,"status":null,"level":null,)"
    R"("output":null,"error":null,"cost_usd":null,"tokens_in":null,"tokens_out":null,"duration_ms":null,)"
    R"("channel":null,"agent_name":null,"started_at":null,"completed_at":null})";
// Events have no required key, so even one without run_id or seq is a valid record.
constexpr const char* EMPTY_EVENT =
    R"({"run_id":null,"seq":null,"at":null,"event_type":null,"node_id":null,"payload":null})";

TEST(FlowRunRecords, PositionalFormsTakeExactlyTheirDeclaredLengths) {
  check_array_edges<FlowRunRead>({1, 13, {R"("r1")"}});
  check_array_edges<FlowNodeResultRead>({1, 17, {R"("x1")"}});
  check_array_edges<FlowEventRead>({0, 6, {}});
  check_array_edges<FlowRunsRead>({0, 1, {}});
  check_array_edges<FlowRunDetail>({0, 2, {}});
  check_array_edges<FlowEventsRead>({0, 2, {}});
  // One value is enough, since variables may be left out. FlowSaveRequest differs there: its
  // second place is required.
  check_array_edges<FlowLaunchRequest>({1, 2, {R"("f1")"}});
}

TEST(FlowRunRead, PresenceOfEachKey) {
  // total_tokens_in takes the largest signed 64-bit value; a detour through double would round it
  // to 9223372036854775808. flow_snapshot and variables are free JSON: object keys are sorted, 1
  // stays an integer and 1e3 becomes 1000.0.
  check_presence<FlowRunRead>(
      {{"id", R"("r1")"}},
      {
          {"id", Rule::required, R"("")", R"("")"},
          {"flow_id", Rule::null_if_absent, R"("f1")", R"("f1")"},
          {"flow_name", Rule::null_if_absent, R"("Build")", R"("Build")"},
          {"status", Rule::null_if_absent, R"("paused")", R"("paused")"},  // any word is carried
          {"flow_snapshot", Rule::null_if_absent, R"({"nodes":[],"id":"f1"})", R"({"id":"f1","nodes":[]})"},
          {"variables", Rule::null_if_absent, "[1,1e3]", "[1,1000.0]"},
          {"total_cost_usd", Rule::null_if_absent, "2", "2.0"},
          {"total_tokens_in", Rule::null_if_absent, "9223372036854775807", "9223372036854775807"},
          {"total_tokens_out", Rule::null_if_absent, "-1", "-1"},
          {"error", Rule::null_if_absent, R"("boom")", R"("boom")"},
          {"started_at", Rule::null_if_absent, R"("2025-01-01T00:00:00Z")", R"("2025-01-01T00:00:00Z")"},
          {"completed_at", Rule::null_if_absent, R"("t")", R"("t")"},
          {"created_at", Rule::null_if_absent, R"("t")", R"("t")"},
      });
  // Not every key has a row here; the others are pinned by name and order in THIN_RESULT.
  check_presence<FlowNodeResultRead>({{"id", R"("x1")"}},
                                     {
                                         {"id", Rule::required, R"("x2")", R"("x2")"},
                                         {"level", Rule::null_if_absent, "-1", "-1"},
                                         {"output", Rule::null_if_absent, R"("text")", R"("text")"},
                                         {"cost_usd", Rule::null_if_absent, "0.5", "0.5"},
                                         {"duration_ms", Rule::null_if_absent, "1200", "1200"},
                                         {"channel", Rule::null_if_absent, R"("c")", R"("c")"},
                                         {"agent_name", Rule::null_if_absent, R"("Builder")", R"("Builder")"},
                                     });
  // The payload false must come back as false. Testing the value for truth instead of presence
  // would turn it into null.
  check_presence<FlowEventRead>({},
                                {
                                    {"run_id", Rule::null_if_absent, R"("r1")", R"("r1")"},
                                    {"seq", Rule::null_if_absent, "-3", "-3"},
                                    {"payload", Rule::null_if_absent, "false", "false"},
                                });
  check_presence<FlowEventsRead>({},
                                 {
                                     {"events", Rule::null_if_absent, "[]", "[]"},
                                     {"next_after", Rule::null_if_absent, "42", "42"},
                                 });
}

TEST(FlowRunRead, WrittenForms) {
  // Serves as input and expected output at once, so it has to stay in written form, with the keys
  // in record order and no spaces between them.
  const char* full =
      R"({"id":"r1","flow_id":"f1","flow_name":"Build","status":"completed","flow_snapshot":{"id":"f1"},)"
      R"("variables":{"a":1},"total_cost_usd":0.125,"total_tokens_in":1200,"total_tokens_out":340,"error":null,)"
      R"("started_at":"2025-01-01T00:00:00Z","completed_at":"2025-01-01T00:05:00Z",)"
      R"("created_at":"2025-01-01T00:00:00Z"})";
  // Numbers in quotes aren't converted, and a fraction isn't rounded to fit an integer field: each
  // refuses the run. An unlisted key such as owner is merely dropped, but a listed key given twice
  // is an error.
  check<FlowRunRead>({
      {R"({"id":"r1"})", THIN_RUN},
      {R"(["r1"])", THIN_RUN},
      {R"({"id":"r1","flow_snapshot":null,"owner":"x"})", THIN_RUN},
      {full, full},
      {"[]", nullptr},
      {R"({"status":"queued"})", nullptr},
      {R"({"id":"r1","status":"a","status":"a"})", nullptr},
      {R"({"id":"r1","total_tokens_in":1.5})", nullptr},
      {R"({"id":"r1","total_tokens_in":"12"})", nullptr},
      {R"({"id":"r1","total_cost_usd":"1"})", nullptr},
  });
  // level is a signed 32-bit integer: -1 is carried, and 2147483648, one past the maximum, is
  // refused and not wrapped round.
  check<FlowNodeResultRead>({
      {R"({"id":"x1"})", THIN_RESULT},
      {R"({"id":"x1","level":-1})",
       R"({"id":"x1","run_id":null,"node_id":null,"node_key":null,"node_type":null,"status":null,"level":-1,)"
       R"("output":null,"error":null,"cost_usd":null,"tokens_in":null,"tokens_out":null,"duration_ms":null,)"
       R"("channel":null,"agent_name":null,"started_at":null,"completed_at":null})"},
      {R"({"id":"x1","level":2147483648})", nullptr},
      {R"({"node_id":"n"})", nullptr},
  });
  // seq is a signed 64-bit integer, and 9223372036854775808 is one past its maximum. Inside the
  // payload a null value keeps its key, so {"b":1,"a":null} is sorted but loses nothing.
  check<FlowEventRead>({
      {"{}", EMPTY_EVENT},
      {"[]", EMPTY_EVENT},
      {R"(["r1",7,"t","node_done","n",{"b":1,"a":null}])",
       R"({"run_id":"r1","seq":7,"at":"t","event_type":"node_done","node_id":"n","payload":{"a":null,"b":1}})"},
      {R"({"seq":9223372036854775808})", nullptr},
  });

  // A cost that is not finite is written as null.
  FlowRunRead run;
  run.id = "r1";
  run.total_cost_usd = std::numeric_limits<double>::infinity();
  // The result equals the thin text, so after reading it back the cost can't be told from one that
  // was never set.
  EXPECT_EQ(json::to_text(run), THIN_RUN);
}

TEST(FlowRunAnswers, ListsAndTheOptionalRun) {
  // In the last row {} has no id, and that one bad entry refuses the whole list, the good r1
  // included.
  check<FlowRunsRead>({
      {"{}", R"({"runs":null})"},
      {R"({"runs":null})", R"({"runs":null})"},
      {R"({"runs":[]})", R"({"runs":[]})"},
      {R"({"runs":[["r1"]]})", (std::string(R"({"runs":[)") + THIN_RUN + "]}").c_str()},
      {R"({"runs":{}})", nullptr},
      {R"({"runs":[{"id":"r1"},{}]})", nullptr},
  });
  // The two keys are independent: results may come without a run and a run without results, with
  // null written for the missing side. A bare id string doesn't stand in for a run.
  check<FlowRunDetail>({
      {"{}", R"({"run":null,"results":null})"},
      {R"({"run":null,"results":[{"id":"x1"}]})",
       (std::string(R"({"run":null,"results":[)") + THIN_RESULT + "]}").c_str()},
      {R"({"run":{"id":"r1"}})", (std::string(R"({"run":)") + THIN_RUN + R"(,"results":null})").c_str()},
      {R"({"run":{"id":"r1"},"results":[{"id":"x1"},{"status":"failed"}]})", nullptr},
      {R"({"run":"r1"})", nullptr},
  });
  // next_after goes by spelling: 1.0 is refused although its value is whole, while -1 passes. The
  // list [{}] is accepted here, unlike under runs, because events have no required key.
  check<FlowEventsRead>({
      {"{}", R"({"events":null,"next_after":null})"},
      {R"({"events":[{}],"next_after":-1})",
       (std::string(R"({"events":[)") + EMPTY_EVENT + R"(],"next_after":-1})").c_str()},
      {R"({"events":[],"next_after":1.0})", nullptr},
      {R"({"events":"none"})", nullptr},
  });
  // Runs keep their order.
  auto runs = json::from_text<FlowRunsRead>(R"({"runs":[{"id":"b"},{"id":"a"},{"id":"c"}]})");
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(runs->runs->at(0).id, "b");
  EXPECT_EQ(runs->runs->at(1).id, "a");
  EXPECT_EQ(runs->runs->at(2).id, "c");
}

// The flow pages hold a run as a JSON value: the same keys and values as the
// written record, in byte order of the keys.
TEST(FlowRunRead, ValueFormHasItsKeysInByteOrder) {
  FlowRunRead run;
  run.id = "r1";
  run.status = "running";
  // JSON has no NaN, so the value form must hold null at this key. If it kept the NaN, the
  // comparison at the end of the test would fail as well.
  run.total_cost_usd = std::numeric_limits<double>::quiet_NaN();
  run.total_tokens_in = 5;
  // z is given before a to show that nested objects are sorted too.
  run.variables = json::Value::object({{"z", 1}, {"a", 2.5}});
  // The record's own text starts with id; here completed_at comes first and id sits after
  // flow_snapshot. Unset fields stay in as null.
  EXPECT_EQ(json::to_text(json::to_value(run)),
            R"({"completed_at":null,"created_at":null,"error":null,"flow_id":null,"flow_name":null,)"
            R"("flow_snapshot":null,"id":"r1","started_at":null,"status":"running","total_cost_usd":null,)"
            R"("total_tokens_in":5,"total_tokens_out":null,"variables":{"a":2.5,"z":1}})");
  // Converting the record directly and parsing its written text must give equal values, although
  // the text has its keys in another order.
  EXPECT_EQ(json::to_value(run), json::value_of_text(json::to_text(run)).value());
}

TEST(FlowLaunchRequest, VariablesArePlainJsonAndTheIdIsChecked) {
  // Under missing_is_null, a missing key and an explicit null both read as JSON null, because
  // variables is a plain JSON value and not an optional. In a save, by contrast, a missing changes
  // key is refused.
  check_presence<FlowLaunchRequest>({{"id", R"("f1")"}},
                                    {
                                        {"id", Rule::required, R"(" f1 ")", R"(" f1 ")"},
                                        {"variables", Rule::missing_is_null, R"({"b":2,"a":1})", R"({"a":1,"b":2})"},
                                    });
  // variables takes any JSON, even the string "x", and {} stays {} instead of being folded into
  // null.
  check<FlowLaunchRequest>({
      {R"({"id":"f1"})", R"({"id":"f1","variables":null})"},
      {R"({"id":"f1","variables":null})", R"({"id":"f1","variables":null})"},
      {R"(["f1"])", R"({"id":"f1","variables":null})"},
      {R"(["f1",{}])", R"({"id":"f1","variables":{}})"},
      {R"({"id":"f1","variables":"x","extra":[]})", R"({"id":"f1","variables":"x"})"},
      {R"({"variables":{}})", nullptr},
      {R"({"id":null})", nullptr},
      {"[]", nullptr},
  });
  // The Run form sends an empty object.
  EXPECT_EQ(json::to_text(FlowLaunchRequest{"f1", json::Value::object({})}), R"({"id":"f1","variables":{}})");

  auto read = read_body_request<FlowLaunchRequest>("application/json", R"({"id":"f1"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->variables.is_null());
  const auto refused = std::unexpected(PortError::invalid_request());
  EXPECT_EQ(read_body_request<FlowLaunchRequest>("application/json", R"({"variables":{}})"), refused);
  // Three spaces are blank and 201 characters are one over the limit, so the identifier rule
  // refuses both. The trailing x and the wrong content type below are refused although the record
  // itself would be valid.
  EXPECT_EQ(read_body_request<FlowLaunchRequest>("application/json", R"({"id":"   "})"), refused);
  EXPECT_EQ(read_body_request<FlowLaunchRequest>("application/json", R"({"id":")" + std::string(201, 'f') + "\"}"),
            refused);
  EXPECT_EQ(read_body_request<FlowLaunchRequest>("application/json", R"({"id":"f1"}x)"), refused);
  EXPECT_EQ(read_body_request<FlowLaunchRequest>("text/plain", R"({"id":"f1"})"), refused);
}

}  // namespace
