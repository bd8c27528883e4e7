#include "tessaline_ui_contract/ops/flows_lists.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the flow list, compiled once here.
namespace flows = tessaline_ui_contract::ops::flows;
TESSALINE_JSON_COMPILE(flows::FlowListRow);
TESSALINE_JSON_COMPILE(flows::FlowsList);
