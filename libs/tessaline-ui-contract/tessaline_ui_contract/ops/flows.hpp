#pragma once

// Records of the flow operations, by family: the graph and the save body,
// definitions with the flow read answer and the create body, runs with
// their results, events and the launch body, the flow list, and the editor's
// facts. The flow targets (`MachineTarget`, `FlowRunTarget`) are in
// machine_ids.hpp.

#include "tessaline_ui_contract/ops/flows_definitions.hpp"
#include "tessaline_ui_contract/ops/flows_editor.hpp"
#include "tessaline_ui_contract/ops/flows_graph.hpp"
#include "tessaline_ui_contract/ops/flows_lists.hpp"
#include "tessaline_ui_contract/ops/flows_runs.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"
