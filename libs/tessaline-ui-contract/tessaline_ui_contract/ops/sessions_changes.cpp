#include "tessaline_ui_contract/ops/sessions_changes.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
TESSALINE_JSON_COMPILE(sessions::GitFile);
TESSALINE_JSON_COMPILE(sessions::TouchPayloadRead);
TESSALINE_JSON_COMPILE(sessions::TouchedFileRead);
TESSALINE_JSON_COMPILE(sessions::SessionChanges);
