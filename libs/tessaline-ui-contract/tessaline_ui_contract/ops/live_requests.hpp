#pragma once

// Reading the live requests as the contract relay router receives them.

#include <string_view>

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace tessaline_ui_contract::ops::live {

// Each reader gives the request record, or `PortError::invalid_request()`
// for anything it cannot read: a query value that does not parse, a missing
// or repeated key, a body that is not labelled as JSON, is not JSON, does not
// read as the record or is over the body limit. The reader's own diagnosis
// never reaches the answer. An absent query counts as the empty query.

Result<LiveResume> read_live_resume_query(std::string_view query);
Result<ObserveResume> read_observe_resume_query(std::string_view query);
// Also reads the one-key `SessionTarget` query of the session reads.
Result<LiveTarget> read_live_target_query(std::string_view query);
Result<LiveTarget> read_live_target_body(std::string_view content_type, std::string_view body);
Result<LivePrompt> read_live_prompt_body(std::string_view content_type, std::string_view body);
Result<LiveAnswer> read_live_answer_body(std::string_view content_type, std::string_view body);

}  // namespace tessaline_ui_contract::ops::live
