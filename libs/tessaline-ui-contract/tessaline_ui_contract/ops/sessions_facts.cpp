/*
 * Provides the single compiled copy of the session fact records' JSON code that other sources link
 * to.
 */
#include "tessaline_ui_contract/ops/sessions_facts.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
// Keep this list matched with the header's TESSALINE_JSON_EXTERN lines: an entry there without one
// here leaves nothing to link to.
TESSALINE_JSON_COMPILE(sessions::ForkRead);
TESSALINE_JSON_COMPILE(sessions::ForkTurnRead);
TESSALINE_JSON_COMPILE(sessions::ForkTurnsRead);
TESSALINE_JSON_COMPILE(sessions::McpFact);
TESSALINE_JSON_COMPILE(sessions::SettingsFile);
TESSALINE_JSON_COMPILE(sessions::HarnessFacts);
TESSALINE_JSON_COMPILE(sessions::InfoFact);
// Nests HarnessFacts and InfoFact, which both hold McpFact lists, so changing McpFact's fields
// changes this record's JSON too.
TESSALINE_JSON_COMPILE(sessions::SessionInfo);
TESSALINE_JSON_COMPILE(sessions::RecapNext);
TESSALINE_JSON_COMPILE(sessions::SessionRecap);
TESSALINE_JSON_COMPILE(sessions::RecapSettings);
TESSALINE_JSON_COMPILE(sessions::SaveRecapSettings);
TESSALINE_JSON_COMPILE(sessions::ComposerFacts);
