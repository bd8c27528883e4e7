// Schedules, their runs, costs and previews, and the schedule requests in
// their query and body forms.

#include <string>

#include <gtest/gtest.h>

#include "form_checks.hpp"
#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/schedules.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using namespace tessaline_ui_contract::ops::schedules;
using form_checks::check_array_edges;
using form_checks::check_presence;
using form_checks::Rule;
using record_checks::check;
using record_checks::check_query;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::read_body_request;
using tessaline_ui_contract::read_query_request;

// The golden text of a ScheduleRead read from an id and a name alone: 26 keys in declaration
// order, the other 24 as null. It is compared byte for byte, so adding, removing or moving a field
// changes this text and the 26 in the array check below.
constexpr const char* THIN_SCHEDULE =
    R"({"id":"s1","name":"Nightly","enabled":null,"trigger_type":null,"cron_expr":null,"once_at":null,)"
    R"("event_source":null,"chain_after":null,"prompt":null,"session_strategy":null,"channel":null,)"
    R"("project_dir":null,"settings_json":null,"max_cost_usd":null,"timeout_secs":null,"skip_if_no_change":null,)"
    R"("condition":null,"overlap":null,"reuse_or_recreate":null,"persona":null,"result_actions":null,)"
    R"("last_run_at":null,"next_run_at":null,"run_count":null,"created_at":null,"updated_at":null})";
// The same for a run, where the id alone is enough: 14 keys, 13 of them null. It is spliced into
// the larger golden texts as a list element.
constexpr const char* THIN_SCHEDULE_RUN =
    R"({"id":"x1","schedule_id":null,"channel":null,"status":null,"output":null,"error":null,"reason":null,)"
    R"("tokens_in":null,"tokens_out":null,"cost_usd":null,"duration_ms":null,"started_at":null,)"
    R"("completed_at":null,"created_at":null})";
// A cost row has no required key, so this nine-key text is what an empty object reads and writes
// back to.
constexpr const char* EMPTY_COST =
    R"({"schedule_id":null,"schedule_name":null,"total_cost_usd":null,"total_tokens_in":null,)"
    R"("total_tokens_out":null,"run_count":null,"completed_count":null,"failed_count":null,"last_run_at":null})";

// Returns a temporary string, and Case holds bare pointers. Calling c_str() on the result works
// inside a check({...}) call because temporaries live until that whole statement ends; a Case kept
// in a named variable would be left pointing at freed text.
std::string with_schedule(const char* head, const char* tail) { return std::string(head) + THIN_SCHEDULE + tail; }

// The two numbers are the fewest and the most values an array form may hold, followed by JSON
// values for the leading required places. Trailing optional values may be left off: a schedule
// reads from 2 values up to 26.
TEST(ScheduleRecords, PositionalFormsTakeExactlyTheirDeclaredLengths) {
  check_array_edges<ScheduleRead>({2, 26, {R"("s1")", R"("Nightly")"}});
  check_array_edges<ScheduleRunRead>({1, 14, {R"("x1")"}});
  check_array_edges<ScheduleCostRead>({0, 9, {}});
  check_array_edges<SchedulesList>({0, 3, {}});
  check_array_edges<ScheduleRunsRead>({0, 4, {}});
  check_array_edges<CronPreviewRead>({0, 4, {}});
  // The id must be there, while offset and limit may be cut from the end. Their order matters: a
  // second value is the offset, not the limit.
  check_array_edges<ScheduleRunsRequest>({1, 3, {R"("s1")"}});
  check_array_edges<CronPreviewRequest>({1, 1, {R"("0 * * * *")"}});
  // Fewest and most are both six here, so the last two values must be spelled out as null in an
  // array, although the object form may leave those keys out.
  check_array_edges<ScheduleCreateRequest>({6, 6, {R"("n")", R"("0 2 * * *")", R"("/p")", R"("go")", "null", "null"}});
}

// ---------------------------------------------------------------------------
// Answers

TEST(ScheduleRead, PresenceOfEachKey) {
  // Rows give a key, what happens when it is absent, a value to read and its written form. The
  // last two differ where reading normalises: a cost of 5 is a float and comes back as 5.0, and
  // the free-form condition comes back with its members sorted. Cron text, dates and a negative
  // timeout pass unjudged, and settings_json stays a string with its inner quotes escaped.
  check_presence<ScheduleRead>(
      {{"id", R"("s1")"}, {"name", R"("Nightly")"}},
      {
          {"id", Rule::required, R"(" ")", R"(" ")"},  // the router checks no schedule id here
          {"name", Rule::required, R"("")", R"("")"},
          {"enabled", Rule::null_if_absent, "false", "false"},
          {"trigger_type", Rule::null_if_absent, R"("chain")", R"("chain")"},
          {"cron_expr", Rule::null_if_absent, R"("not cron")", R"("not cron")"},
          {"once_at", Rule::null_if_absent, R"("2025-01-01T00:00:00Z")", R"("2025-01-01T00:00:00Z")"},
          {"event_source", Rule::null_if_absent, R"("git")", R"("git")"},
          {"chain_after", Rule::null_if_absent, R"("s0")", R"("s0")"},
          {"prompt", Rule::null_if_absent, R"("go")", R"("go")"},
          {"session_strategy", Rule::null_if_absent, R"("resume")", R"("resume")"},
          {"channel", Rule::null_if_absent, R"("c")", R"("c")"},
          {"project_dir", Rule::null_if_absent, R"("/p")", R"("/p")"},
          {"settings_json", Rule::null_if_absent, R"("{\"model\":\"x\"}")", R"("{\"model\":\"x\"}")"},
          {"max_cost_usd", Rule::null_if_absent, "5", "5.0"},
          {"timeout_secs", Rule::null_if_absent, "-60", "-60"},
          {"skip_if_no_change", Rule::null_if_absent, "true", "true"},
          {"condition", Rule::null_if_absent, R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
          {"overlap", Rule::null_if_absent, R"("skip")", R"("skip")"},
          {"reuse_or_recreate", Rule::null_if_absent, "false", "false"},
          {"persona", Rule::null_if_absent, R"("terse")", R"("terse")"},
          {"result_actions", Rule::null_if_absent, R"([{"kind":"notify"}])", R"([{"kind":"notify"}])"},
          {"last_run_at", Rule::null_if_absent, R"("t1")", R"("t1")"},
          {"next_run_at", Rule::null_if_absent, R"("t2")", R"("t2")"},
          {"run_count", Rule::null_if_absent, "12", "12"},
          {"created_at", Rule::null_if_absent, R"("t3")", R"("t3")"},
          {"updated_at", Rule::null_if_absent, R"("t4")", R"("t4")"},
      });
  // A sample of the run's keys, picked by kind of value. A whole-number cost of 0 is written as
  // 0.0, while the integer duration_ms takes -1 and keeps it.
  check_presence<ScheduleRunRead>({{"id", R"("x1")"}},
                                  {
                                      {"id", Rule::required, R"("x2")", R"("x2")"},
                                      {"schedule_id", Rule::null_if_absent, R"("s1")", R"("s1")"},
                                      {"reason", Rule::null_if_absent, R"("overlap")", R"("overlap")"},
                                      {"tokens_in", Rule::null_if_absent, "10", "10"},
                                      {"cost_usd", Rule::null_if_absent, "0", "0.0"},
                                      {"duration_ms", Rule::null_if_absent, "-1", "-1"},
                                  });
  // The base object is empty since nothing is required. A failed_count of 0 is written as 0, so a
  // counted zero stays distinct from a null that means absent.
  check_presence<ScheduleCostRead>({},
                                   {
                                       {"schedule_id", Rule::null_if_absent, R"("s1")", R"("s1")"},
                                       {"total_cost_usd", Rule::null_if_absent, "1.5", "1.5"},
                                       {"failed_count", Rule::null_if_absent, "0", "0"},
                                   });
  // Neither key depends on the other: a normalized expression reads without an error, and an error
  // reads without a normalized expression.
  check_presence<CronPreviewRead>({},
                                  {
                                      {"normalized", Rule::null_if_absent, R"("0 2 * * *")", R"("0 2 * * *")"},
                                      {"error", Rule::null_if_absent, R"("bad field")", R"("bad field")"},
                                  });
}

TEST(ScheduleRead, WrittenForms) {
  // Object and array forms end in the same text, an explicit null counts as absent, and the
  // unknown key owner is dropped. The refusals show that nothing is coerced: 1.5 is no integer,
  // "true" is no boolean, "3" is no count, and an object is not taken for the settings string. A
  // repeated name is refused even when both values are the same.
  check<ScheduleRead>({
      {R"({"id":"s1","name":"Nightly"})", THIN_SCHEDULE},
      {R"(["s1","Nightly"])", THIN_SCHEDULE},
      {R"({"id":"s1","name":"Nightly","condition":null,"enabled":null,"owner":{}})", THIN_SCHEDULE},
      {R"(["s1"])", nullptr},
      {R"({"id":"s1"})", nullptr},
      {R"({"id":"s1","name":"a","name":"a"})", nullptr},
      {R"({"id":"s1","name":"Nightly","settings_json":{"model":"x"}})", nullptr},
      {R"({"id":"s1","name":"Nightly","timeout_secs":1.5})", nullptr},
      {R"({"id":"s1","name":"Nightly","enabled":"true"})", nullptr},
      {R"({"id":"s1","name":"Nightly","run_count":"3"})", nullptr},
  });
  // The free values keep their JSON kind and are written with sorted members.
  auto read = json::from_text<ScheduleRead>(
      R"({"id":"s","name":"n","condition":{"b":1,"a":2},"persona":"terse","result_actions":[1e3,{"z":0,"y":1}]})");
  // Stops the test here on a failed read, since the lines below dereference the record and its
  // optional fields.
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(json::to_text(*read->condition), R"({"a":2,"b":1})");
  EXPECT_EQ(json::to_text(*read->persona), R"("terse")");
  // Sorting applies to object members and not to array elements, which keep their places. A number
  // written with an exponent is held as a float, so 1e3 comes back as 1000.0.
  EXPECT_EQ(json::to_text(*read->result_actions), R"([1000.0,{"y":1,"z":0}])");
}

TEST(SchedulesList, LatestRunsAreLeftOutWhenAbsent) {
  // Null and absent latest_runs both leave the key out, but an empty list is written as []. The
  // nested array row holds one schedule, one cost and one run in their shortest forms, which
  // expand to the three golden texts. One bad element refuses the whole list, as with the second
  // schedule that lacks a name.
  check<SchedulesList>({
      {"{}", R"({"schedules":null,"costs":null})"},
      {R"({"latest_runs":null})", R"({"schedules":null,"costs":null})"},
      {R"({"latest_runs":[]})", R"({"schedules":null,"costs":null,"latest_runs":[]})"},
      {R"([[["s1","Nightly"]],[{}],[["x1"]]])",
       with_schedule(
           R"({"schedules":[)",
           (std::string(R"(],"costs":[)") + EMPTY_COST + R"(],"latest_runs":[)" + THIN_SCHEDULE_RUN + "]}").c_str())
           .c_str()},
      {R"({"schedules":[{"id":"s1","name":"a"},{"id":"s2"}]})", nullptr},
      {R"({"costs":[{"run_count":1.5}]})", nullptr},
      {R"({"latest_runs":[{"status":"ok"}]})", nullptr},
      {R"({"latest_runs":{}})", nullptr},
  });
  // The two rules differ in the written form: schedules and costs turn into null when absent,
  // while latest_runs disappears.
  check_presence<SchedulesList>({},
                                {
                                    {"schedules", Rule::null_if_absent, "[]", "[]"},
                                    {"costs", Rule::null_if_absent, "[]", "[]"},
                                    {"latest_runs", Rule::omit_if_absent, "[]", "[]"},
                                });
}

TEST(ScheduleRunsRead, TotalAndNextOffsetAreLeftOutWhenAbsent) {
  // Both counts are unsigned 64-bit integers: 18446744073709551615, the largest, must come back
  // digit for digit, which a detour through a double would break, and -1 is refused. The
  // three-value array stops before next_offset, so that key is left out. A nested schedule keeps
  // its own rules and fails without a name.
  check<ScheduleRunsRead>({
      {"{}", R"({"schedule":null,"runs":null})"},
      {R"({"schedule":{"id":"s1","name":"Nightly"},"runs":[]})",
       with_schedule(R"({"schedule":)", R"(,"runs":[]})").c_str()},
      {R"({"runs":[{"id":"x1"}],"total":41,"next_offset":20})",
       (std::string(R"({"schedule":null,"runs":[)") + THIN_SCHEDULE_RUN + R"(],"total":41,"next_offset":20})").c_str()},
      {R"([null,null,18446744073709551615])", R"({"schedule":null,"runs":null,"total":18446744073709551615})"},
      {R"({"total":-1})", nullptr},
      {R"({"next_offset":1.5})", nullptr},
      {R"({"schedule":{"id":"s1"}})", nullptr},
  });
  // The schedule goes in as a two-value array and comes out as the full object, so an array form
  // is accepted on reading but is not what gets written.
  check_presence<ScheduleRunsRead>({},
                                   {
                                       {"schedule", Rule::null_if_absent, R"(["s1","Nightly"])", THIN_SCHEDULE},
                                       {"runs", Rule::null_if_absent, "[]", "[]"},
                                       {"total", Rule::omit_if_absent, "0", "0"},
                                       {"next_offset", Rule::omit_if_absent, "20", "20"},
                                   });
}

TEST(CronPreviewRead, OneNextFiringOrAnError) {
  // All four keys are written whichever side is filled: a failure leaves the other three null, and
  // a three-value array leaves error null. The next firing is a single string, so a list of times
  // is refused.
  check<CronPreviewRead>({
      {R"({"error":"expected 5 fields"})",
       R"({"normalized":null,"description":null,"next_run_at":null,"error":"expected 5 fields"})"},
      {R"(["0 2 * * *","At 02:00","2025-01-02T02:00:00Z"])",
       R"({"normalized":"0 2 * * *","description":"At 02:00","next_run_at":"2025-01-02T02:00:00Z","error":null})"},
      {R"({"next_run_at":["t1","t2"]})", nullptr},
  });
}

// ---------------------------------------------------------------------------
// Requests

TEST(ScheduleRunsRequest, QueryAndJsonForms) {
  // Pairs may come in any order but are written as id, offset, limit, and the unknown x is
  // dropped. An empty id passes, yet an empty offset is a bad number and not an absent one. The
  // limit 18446744073709551616 is one past the unsigned 64-bit range. In the id, + stands for a
  // space and %26 for an ampersand, which unescaped would end the value.
  check_query<ScheduleRunsRequest>({
      {"id=s1&limit=20", "id=s1&limit=20"},
      {"limit=20&x=1&offset=0&id=s1", "id=s1&offset=0&limit=20"},
      {"id=", "id="},  // no identifier rule: the machine judges the id
      {"id=a+b%26c", "id=a+b%26c"},
      {"id=s1&limit=-1", nullptr},
      {"id=s1&offset=1.5", nullptr},
      {"id=s1&offset=", nullptr},
      {"id=s1&limit=18446744073709551616", nullptr},
      {"limit=20", nullptr},
      {"id=a&id=b", nullptr},
      {"", nullptr},
  });
  auto read = json::from_query<ScheduleRunsRequest>("id=s1&limit=20");
  ASSERT_TRUE(read.has_value());
  // The middle member is the offset, so a query with just a limit must leave it empty rather than
  // shift 20 into its place.
  EXPECT_EQ(*read, (ScheduleRunsRequest{"s1", std::nullopt, 20}));
  // A query leaves absent values out, unlike the JSON form below, which writes them as null. The
  // id is written even when empty because it is required.
  EXPECT_EQ(json::to_query(ScheduleRunsRequest{"", std::nullopt, std::nullopt}), "id=");
  EXPECT_EQ(json::from_query<ScheduleRunsRequest>("id=" + std::string(201, 's'))->id, std::string(201, 's'));

  // Here the absent offset and limit are written as null. An offset of 0 is a real value and must
  // not be folded into null.
  check<ScheduleRunsRequest>({
      {R"({"id":"s1","limit":20})", R"({"id":"s1","offset":null,"limit":20})"},
      {R"(["s1",0])", R"({"id":"s1","offset":0,"limit":null})"},
      {R"({"id":""})", R"({"id":"","offset":null,"limit":null})"},
      {R"({"limit":20})", nullptr},
      {R"({"id":"s1","offset":-1})", nullptr},
  });
  // Going through a held value sorts the keys, so limit comes before offset; writing the record
  // straight to text keeps declaration order.
  EXPECT_EQ(json::to_text(json::to_value(ScheduleRunsRequest{"s1", 40, 20})), R"({"id":"s1","limit":20,"offset":40})");

  // The request reader folds different read errors into one invalid_request: a negative limit, a
  // missing id and a repeated id come out the same, so a caller cannot tell them apart.
  const auto refused = std::unexpected(PortError::invalid_request());
  EXPECT_EQ(read_query_request<ScheduleRunsRequest>("id=s1&limit=-1"), refused);
  EXPECT_EQ(read_query_request<ScheduleRunsRequest>("limit=20"), refused);
  EXPECT_EQ(read_query_request<ScheduleRunsRequest>("id=s1&id=s1"), refused);
}

TEST(CronPreviewRequest, QueryAndJsonForms) {
  // The written query must match the given escapes exactly: spaces as +, the slash as %2F and the
  // star left bare. An empty expression reads, but a missing or repeated one is refused.
  check_query<CronPreviewRequest>({
      {"cron_expr=0+*%2F5+*+*+*", "cron_expr=0+*%2F5+*+*+*"},
      {"k=1&cron_expr=", "cron_expr="},  // the expression is not checked here
      {"", nullptr},
      {"cron_expr=a&cron_expr=b", nullptr},
  });
  // Checks the decoded text itself, because a round trip alone would also pass if the escapes were
  // kept undecoded.
  EXPECT_EQ(json::from_query<CronPreviewRequest>("cron_expr=0+*%2F5+*+*+*")->cron_expr, "0 */5 * * *");
  check<CronPreviewRequest>({
      {R"({"cron_expr":"@daily"})", R"({"cron_expr":"@daily"})"},
      {R"(["@daily"])", R"({"cron_expr":"@daily"})"},
      {"{}", nullptr},
  });
  EXPECT_EQ(read_query_request<CronPreviewRequest>("x=1"), std::unexpected(PortError::invalid_request()));
}

TEST(ScheduleCreateRequest, SixKeysAlwaysWritten) {
  // The base holds the four required keys. An empty name and a malformed cron expression still
  // read: being required is about presence, not content.
  check_presence<ScheduleCreateRequest>(
      {{"name", R"("n")"}, {"cron_expr", R"("0 2 * * *")"}, {"project_dir", R"("/p")"}, {"prompt", R"("go")"}},
      {
          {"name", Rule::required, R"("")", R"("")"},
          {"cron_expr", Rule::required, R"("not cron")", R"("not cron")"},
          {"project_dir", Rule::required, R"("/q")", R"("/q")"},
          {"prompt", Rule::required, R"("run tests")", R"("run tests")"},
          {"session_strategy", Rule::null_if_absent, R"("resume")", R"("resume")"},
          {"channel", Rule::null_if_absent, R"("c")", R"("c")"},
      });
  // The same four values read as an object but are refused as an array, which has to carry six. In
  // both accepted rows the two optional keys are written.
  check<ScheduleCreateRequest>({
      {R"({"name":"n","cron_expr":"0 2 * * *","project_dir":"/p","prompt":"go"})",
       R"({"name":"n","cron_expr":"0 2 * * *","project_dir":"/p","prompt":"go","session_strategy":null,)"
       R"("channel":null})"},
      {R"(["n","0 2 * * *","/p","go","resume","c"])",
       R"({"name":"n","cron_expr":"0 2 * * *","project_dir":"/p","prompt":"go","session_strategy":"resume",)"
       R"("channel":"c"})"},
      {R"(["n","0 2 * * *","/p","go"])", nullptr},
  });
  EXPECT_EQ(json::to_text(ScheduleCreateRequest{"Nightly", "0 2 * * *", "/p", "go", "fresh", std::nullopt}),
            R"({"name":"Nightly","cron_expr":"0 2 * * *","project_dir":"/p","prompt":"go","session_strategy":"fresh",)"
            R"("channel":null})");

  // The absent session_strategy and the explicit null channel both end up as empty optionals.
  EXPECT_EQ(read_body_request<ScheduleCreateRequest>(
                "application/json", R"({"name":"n","cron_expr":"c","project_dir":"/p","prompt":"go","channel":null})"),
            (ScheduleCreateRequest{"n", "c", "/p", "go", std::nullopt, std::nullopt}));
  // Three different causes give this one answer: a missing prompt, a good body sent as text/plain,
  // and a stray bracket after a complete object. The last shows that the body must end where the
  // object does.
  const auto refused = std::unexpected(PortError::invalid_request());
  EXPECT_EQ(read_body_request<ScheduleCreateRequest>("application/json",
                                                     R"({"name":"n","cron_expr":"c","project_dir":"/p"})"),
            refused);
  EXPECT_EQ(read_body_request<ScheduleCreateRequest>(
                "text/plain", R"({"name":"n","cron_expr":"c","project_dir":"/p","prompt":"go"})"),
            refused);
  EXPECT_EQ(read_body_request<ScheduleCreateRequest>(
                "application/json", R"({"name":"n","cron_expr":"c","project_dir":"/p","prompt":"go"}])"),
            refused);
}

}  // namespace
