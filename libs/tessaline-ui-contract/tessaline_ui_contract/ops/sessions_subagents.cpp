#include "tessaline_ui_contract/ops/sessions_subagents.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
TESSALINE_JSON_COMPILE(sessions::SubagentRow);
TESSALINE_JSON_COMPILE(sessions::TaskRow);
TESSALINE_JSON_COMPILE(sessions::SessionActivity);
TESSALINE_JSON_COMPILE(sessions::SessionSubagents);
TESSALINE_JSON_COMPILE(sessions::SubagentTranscriptRead);
