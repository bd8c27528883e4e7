#include "tessaline_ui_contract/ops/schedules.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

// The readers and writers of the schedule records, and the query forms of
// the two read requests, compiled once here.
namespace schedules = tessaline_ui_contract::ops::schedules;
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(schedules::ScheduleRead);
TESSALINE_JSON_COMPILE(schedules::ScheduleRunRead);
TESSALINE_JSON_COMPILE(schedules::ScheduleCostRead);
TESSALINE_JSON_COMPILE(schedules::SchedulesList);
TESSALINE_JSON_COMPILE(schedules::ScheduleRunsRead);
TESSALINE_JSON_COMPILE(schedules::CronPreviewRead);
TESSALINE_JSON_COMPILE(schedules::ScheduleRunsRequest);
TESSALINE_JSON_COMPILE(machine::CronPreviewRequest);
TESSALINE_JSON_COMPILE(machine::ScheduleCreateRequest);
TESSALINE_JSON_COMPILE_QUERY(schedules::ScheduleRunsRequest);
TESSALINE_JSON_COMPILE_QUERY(machine::CronPreviewRequest);
