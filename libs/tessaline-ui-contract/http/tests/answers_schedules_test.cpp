// The schedule answers as `HttpPort` reads them: every key optional, arrays
// up to the field count and not one more, an empty list distinct from none,
// texts taken unchecked, unsigned counts, repeated keys, and a fault inside a
// nested schedule, run or cost failing the whole answer.

#include <gtest/gtest.h>

#include "answer_cases.hpp"
#include "tessaline_ui_contract/ops/schedules.hpp"

namespace {

using answer_cases::check;
using tessaline_ui_contract::Op;
namespace schedules = tessaline_ui_contract::ops::schedules;

// The second text of each pair is what the read record is written back as, and `nullptr` marks a
// body that must be refused. Null and a missing key both leave the field out, so
// `{"schedules":null}` comes back as `{}`, while an empty list is written back as one.
TEST(SchedulesListAnswer, SchedulesCostsAndLatestRuns) {
  // The array form fills fields by position, so `[[],[],[]]` sets schedules, costs and latest
  // runs; a fourth element fails even when it is null. A schedule with an id but no name is
  // refused, and so is a fractional `run_count`. Repeating `costs` fails although both values are
  // the same empty list.
  check<schedules::SchedulesList>(
      Op::SchedulesList,
      {
          {R"({"schedules":[{"id":"s","name":"S","enabled":true}],"costs":[{"schedule_id":"s","total_cost_usd":1.5}],)"
           R"("latest_runs":[{"id":"r","schedule_id":"s"}]})",
           R"({"schedules":[{"id":"s","name":"S","enabled":true}],"costs":[{"schedule_id":"s","total_cost_usd":1.5}],)"
           R"("latest_runs":[{"id":"r","schedule_id":"s"}]})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {R"({"schedules":[]})", R"({"schedules":[]})"},
          {R"({"schedules":null})", "{}"},
          {"[[],[],[]]", R"({"schedules":[],"costs":[],"latest_runs":[]})"},
          {"[[],[],[],null]", nullptr},
          {R"({"schedules":{}})", nullptr},
          {R"({"schedules":[null]})", nullptr},
          {R"({"schedules":[{"id":"s"}]})", nullptr},
          {R"({"costs":[{"run_count":1.5}]})", nullptr},
          {R"({"latest_runs":[{}]})", nullptr},
          {R"({"costs":[],"costs":[]})", nullptr},
      });
}

// No text is parsed here: `soon` passes as a run time. What is refused is a wrong JSON type, such
// as the number 5 or a list around the text.
TEST(CronPreviewReadAnswer, FourTextsTakenUnchecked) {
  // An array of one text sets `normalized` alone. An empty fourth text is kept as `"error":""`,
  // which a reader can tell from an error that never came.
  check<schedules::CronPreviewRead>(
      Op::SchedulesPreview,
      {
          {R"({"error":"bad field"})", R"({"error":"bad field"})"},
          {R"({"next_run_at":"soon"})", R"({"next_run_at":"soon"})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {R"(["0 * * * *"])", R"({"normalized":"0 * * * *"})"},
          {R"(["0 * * * *","hourly","2026-01-01T00:00:00Z",""])",
           R"({"normalized":"0 * * * *","description":"hourly","next_run_at":"2026-01-01T00:00:00Z","error":""})"},
          {R"(["0 * * * *","hourly",null,null,null])", nullptr},
          {R"({"description":5})", nullptr},
          {R"({"next_run_at":["2026"]})", nullptr},
      });
}

// Null holds a place in the array form: `[null,null,12]` passes over the schedule and the runs and
// sets `total` to 12, and the offset that is not there stays absent.
TEST(ScheduleRunsReadAnswer, ScheduleRunsAndCounts) {
  // Counts must be written as plain integers: `12.0` and `1e1` are refused although their values
  // are whole. One bad run is enough to lose the answer, as in the list whose first run has an id
  // and whose second has not.
  check<schedules::ScheduleRunsRead>(
      Op::SchedulesRuns,
      {
          {R"({"schedule":{"id":"s","name":"S"},"runs":[{"id":"r","cost_usd":0.25}],"total":12,"next_offset":0})",
           R"({"schedule":{"id":"s","name":"S"},"runs":[{"id":"r","cost_usd":0.25}],"total":12,"next_offset":0})"},
          {"{}", "{}"},
          {"[]", "{}"},
          {"[null,null,12]", R"({"total":12})"},
          {"[null,[],12,20]", R"({"runs":[],"total":12,"next_offset":20})"},
          {"[null,[],12,20,null]", nullptr},
          {R"({"total":12.0})", nullptr},
          {R"({"total":-1})", nullptr},
          {R"({"total":"12"})", nullptr},
          {R"({"next_offset":1e1})", nullptr},
          {R"({"runs":[null]})", nullptr},
          {R"({"runs":[{"id":"r"},{"status":"no id"}]})", nullptr},
          {R"({"schedule":{"id":"s"}})", nullptr},
      });
}

}  // namespace
