#include "tessaline_ui_contract/ops/sessions_rows.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
TESSALINE_JSON_COMPILE(sessions::SessionRow);
TESSALINE_JSON_COMPILE(sessions::SessionListRequest);
TESSALINE_JSON_COMPILE(sessions::SessionRows);
TESSALINE_JSON_COMPILE(sessions::SessionTarget);
TESSALINE_JSON_COMPILE(sessions::SessionAction);
TESSALINE_JSON_COMPILE_QUERY(sessions::SessionListRequest);
TESSALINE_JSON_COMPILE_QUERY(sessions::SessionTarget);
