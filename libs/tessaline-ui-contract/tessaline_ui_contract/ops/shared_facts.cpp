#include "tessaline_ui_contract/ops/shared_facts.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the shared facts, compiled once here.
namespace live = tessaline_ui_contract::ops::live;
TESSALINE_JSON_COMPILE(live::LiveCost);
TESSALINE_JSON_COMPILE(live::LiveContext);
TESSALINE_JSON_COMPILE(live::PermissionFact);
TESSALINE_JSON_COMPILE(live::PromptImage);
TESSALINE_JSON_COMPILE(tessaline_ui_contract::ops::sessions::GoalFact);
