/*
 * Holds the one compiled copy of the JSON code for the session write requests, which other sources
 * link to.
 */
#include "tessaline_ui_contract/ops/sessions_writes.hpp"

#include "json/record_impl.hpp"

// The readers and writers of this family's records, compiled once here.
namespace sessions = tessaline_ui_contract::ops::sessions;
// Each record here needs its TESSALINE_JSON_EXTERN line in the header; one declared there but
// missing here fails at link time.
TESSALINE_JSON_COMPILE(sessions::SessionCreateRequest);
TESSALINE_JSON_COMPILE(sessions::SessionAdoptRequest);
TESSALINE_JSON_COMPILE(sessions::SessionForkRequest);
TESSALINE_JSON_COMPILE(sessions::SessionRenameRequest);
TESSALINE_JSON_COMPILE(sessions::SessionPinRequest);
TESSALINE_JSON_COMPILE(sessions::SessionTagsEditRequest);
TESSALINE_JSON_COMPILE(sessions::HeldCancelRequest);
// The `images` elements rely on the PromptImage code compiled in shared_facts.cpp.
TESSALINE_JSON_COMPILE(sessions::ComposerSendRequest);
