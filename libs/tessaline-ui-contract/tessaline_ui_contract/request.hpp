#pragma once

// Reading contract requests as the relay router receives them, and answering
// with a record. Every request that cannot be read, whatever the cause, gets
// the same `PortError::invalid_request()`; the reader's own diagnosis never
// reaches the answer, and the port is not called.

#include <cstddef>
#include <string_view>

#include "tessaline_ui_contract/error.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

namespace tessaline_ui_contract {

// The largest request body the router reads.
inline constexpr std::size_t REQUEST_BODY_LIMIT = 10'485'760;

// True for a media type of JSON: "application/json" or "application/...+json",
// in any case, with any parameters.
bool is_json_content_type(std::string_view content_type);

// A GET request from its URL query (without '?'); an absent query is empty.
template <class T>
Result<T> read_query_request(std::string_view query) {
  auto read = json::from_query<T>(query);
  if (!read) return std::unexpected(PortError::invalid_request());
  return std::move(*read);
}

// A POST request from its body: labelled as JSON, within the size limit, one
// value followed only by white space.
template <class T>
Result<T> read_body_request(std::string_view content_type, std::string_view body) {
  if (body.size() > REQUEST_BODY_LIMIT || !is_json_content_type(content_type)) {
    return std::unexpected(PortError::invalid_request());
  }
  auto read = json::from_text<T>(body);
  if (!read) return std::unexpected(PortError::invalid_request());
  return std::move(*read);
}

// The answer to a port call that answers a record: 200 with the record as
// compact JSON, or the failure's own answer.
template <class T>
HttpAnswer json_answer(const Result<T>& result) {
  if (!result) return result.error().http_answer();
  return HttpAnswer{200, "application/json", json::to_text(*result)};
}

}  // namespace tessaline_ui_contract
