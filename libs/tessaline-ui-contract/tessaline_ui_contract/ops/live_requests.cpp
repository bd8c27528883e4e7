/*
 * Turns the raw query strings and bodies of live requests into typed records by passing each to
 * one of two shared templates, chosen by where the data arrives. The functions add no checks and
 * keep no state, so the record type given as template argument settles what is read.
 */
#include "tessaline_ui_contract/ops/live_requests.hpp"

#include "json/query_impl.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace tessaline_ui_contract::ops::live {

Result<LiveResume> read_live_resume_query(std::string_view query) { return read_query_request<LiveResume>(query); }

Result<ObserveResume> read_observe_resume_query(std::string_view query) {
  return read_query_request<ObserveResume>(query);
}

Result<LiveTarget> read_live_target_query(std::string_view query) { return read_query_request<LiveTarget>(query); }

// LiveTarget is the one record here read both from a query and from a body.
Result<LiveTarget> read_live_target_body(std::string_view content_type, std::string_view body) {
  return read_body_request<LiveTarget>(content_type, body);
}

Result<LivePrompt> read_live_prompt_body(std::string_view content_type, std::string_view body) {
  return read_body_request<LivePrompt>(content_type, body);
}

Result<LiveAnswer> read_live_answer_body(std::string_view content_type, std::string_view body) {
  return read_body_request<LiveAnswer>(content_type, body);
}

}  // namespace tessaline_ui_contract::ops::live

// The query forms of the live requests, compiled once here.
namespace live = tessaline_ui_contract::ops::live;
TESSALINE_JSON_COMPILE_QUERY(live::LiveResume);
TESSALINE_JSON_COMPILE_QUERY(live::ObserveResume);
// LivePrompt and LiveAnswer have no such line because they are read from bodies only.
TESSALINE_JSON_COMPILE_QUERY(live::LiveTarget);
