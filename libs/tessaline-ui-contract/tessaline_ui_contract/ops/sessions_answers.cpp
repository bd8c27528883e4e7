#include "tessaline_ui_contract/ops/sessions_answers.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
TESSALINE_JSON_COMPILE(sessions::SessionEventRead);
TESSALINE_JSON_COMPILE(sessions::SessionImageRead);
TESSALINE_JSON_COMPILE(sessions::SubagentEventRead);
TESSALINE_JSON_COMPILE(sessions::SubagentImageRead);
TESSALINE_JSON_COMPILE(sessions::SessionPrompts);
TESSALINE_JSON_COMPILE(sessions::SessionSeen);
