#include "tessaline_ui_contract/ops/flows_runs.hpp"

#include "json/record_impl.hpp"

// The readers and writers of runs, node results, events, their answers and
// the launch body, compiled once here.
namespace flows = tessaline_ui_contract::ops::flows;
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(flows::FlowRunRead);
TESSALINE_JSON_COMPILE(flows::FlowNodeResultRead);
TESSALINE_JSON_COMPILE(flows::FlowEventRead);
TESSALINE_JSON_COMPILE(flows::FlowRunsRead);
TESSALINE_JSON_COMPILE(flows::FlowRunDetail);
TESSALINE_JSON_COMPILE(flows::FlowEventsRead);
TESSALINE_JSON_COMPILE(machine::FlowLaunchRequest);
