#pragma once

// The URL query form of GET requests (application/x-www-form-urlencoded as
// the URL Standard defines it), driven by the same field lists as JSON.
//
// Writing: pairs in field order; letters, digits and "*-._" as they are,
// space as '+', every other byte as %XX with upper-case hex; an absent
// optional writes no pair. Reading: '+' is a space, percent escapes are
// decoded, invalid UTF-8 becomes U+FFFD; unknown keys are skipped, a repeated
// known key fails, a missing required key fails; a present key always gives
// a value, so an empty number or flag fails.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"

namespace json {

void append_form_encoded(std::string& out, std::string_view text);
// Decodes one name or value: '+' to space, %XX escapes, then UTF-8 with
// replacement of invalid sequences.
std::string form_decode(std::string_view text);
// Splits a query (without '?') into decoded pairs; empty pieces are dropped.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);
// Splits a form body into decoded pairs, each name and value keeping the
// bytes sent (no UTF-8 replacement); empty pieces are dropped.
std::vector<std::pair<std::string, std::string>> parse_form_bytes(std::string_view body);

// Appends the record's pairs to `query` (which may already hold the
// transport's own pairs). A record with no pairs leaves it unchanged.
// Defined in query_impl.hpp; a request record's are compiled in its family's
// source with TESSALINE_JSON_COMPILE_QUERY.
template <IsRecord T>
void append_query(std::string& query, const T& v);

template <IsRecord T>
std::expected<T, ReadError> from_query(std::string_view query);

// The record of an HTML form body (application/x-www-form-urlencoded), read
// by the same rules as a query except that names and values keep the bytes
// sent. Defined in query_impl.hpp; compiled in its family's source with
// TESSALINE_JSON_COMPILE_FORM.
template <IsRecord T>
std::expected<T, ReadError> from_form(std::string_view body);

template <IsRecord T>
std::string to_query(const T& v) {
  std::string query;
  append_query(query, v);
  return query;
}

}  // namespace json
