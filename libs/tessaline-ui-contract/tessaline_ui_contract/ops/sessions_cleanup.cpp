#include "tessaline_ui_contract/ops/sessions_cleanup.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
TESSALINE_JSON_COMPILE(sessions::DiscoveredRow);
TESSALINE_JSON_COMPILE(sessions::SessionDiscovery);
TESSALINE_JSON_COMPILE(sessions::SessionCleanupRequest);
TESSALINE_JSON_COMPILE(sessions::CleanupSkip);
TESSALINE_JSON_COMPILE(sessions::SessionCleanup);
