#include "tessaline_ui_contract/ops/flows_graph.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the graph records and the save body, compiled
// once here.
namespace flows = tessaline_ui_contract::ops::flows;
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(flows::FlowPoint);
TESSALINE_JSON_COMPILE(flows::FlowSize);
TESSALINE_JSON_COMPILE(flows::FlowNodeRead);
TESSALINE_JSON_COMPILE(flows::FlowEdgeRead);
TESSALINE_JSON_COMPILE(machine::FlowSaveRequest);
