#include "tessaline_ui_contract/ops/flows_editor.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the editor facts, compiled once here.
namespace flows = tessaline_ui_contract::ops::flows;
TESSALINE_JSON_COMPILE(flows::FlowRosterAgent);
TESSALINE_JSON_COMPILE(flows::FlowEditorFacts);
