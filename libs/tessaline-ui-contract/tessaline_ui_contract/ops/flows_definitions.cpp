#include "tessaline_ui_contract/ops/flows_definitions.hpp"

#include "json/record_impl.hpp"

// The readers and writers of flow definitions, the flow read answer and the
// create body, compiled once here.
namespace flows = tessaline_ui_contract::ops::flows;
TESSALINE_JSON_COMPILE(flows::FlowSettingsRead);
TESSALINE_JSON_COMPILE(flows::FlowViewportRead);
TESSALINE_JSON_COMPILE(flows::FlowDefinition);
TESSALINE_JSON_COMPILE(flows::FlowName);
TESSALINE_JSON_COMPILE(flows::FlowPaletteEntry);
TESSALINE_JSON_COMPILE(flows::FlowRead);
TESSALINE_JSON_COMPILE(flows::FlowCreateRequest);
