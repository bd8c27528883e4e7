#include "tessaline_ui_contract/ops/sessions_queries.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
TESSALINE_JSON_COMPILE(sessions::SessionReadQuery);
TESSALINE_JSON_COMPILE(sessions::SessionTranscriptRequest);
TESSALINE_JSON_COMPILE(sessions::RawWindowRequest);
TESSALINE_JSON_COMPILE_QUERY(sessions::SessionReadQuery);
TESSALINE_JSON_COMPILE_QUERY(sessions::SessionTranscriptRequest);
TESSALINE_JSON_COMPILE_QUERY(sessions::RawWindowRequest);
