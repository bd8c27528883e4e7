/*
 * Splits the comma-separated `open` text of a summary query into group names, and compiles the
 * JSON code of the session records and the query form of `SummaryWindowQuery`.
 */
#include "tessaline_ui_contract/ops/phone_session_ops.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

namespace tessaline_ui_contract::ops::phone {

std::vector<std::string> SummaryWindowQuery::open_groups() const {
  std::vector<std::string> groups;
  if (!open) return groups;
  std::string_view rest = *open;
  while (true) {
    const std::size_t comma = rest.find(',');
    // With no comma left, `npos` as the length takes the whole rest, so "a,,b" gives "a" and "b".
    std::string_view piece = rest.substr(0, comma);
    if (!piece.empty()) groups.emplace_back(piece);
    // Must come before the step past the comma: `npos + 1` wraps to 0, so `rest` would never
    // shrink.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return groups;
}

}  // namespace tessaline_ui_contract::ops::phone

// The readers and writers of this family's records, compiled once here.
namespace phone = tessaline_ui_contract::ops::phone;
TESSALINE_JSON_COMPILE(phone::PhoneTranscript);
TESSALINE_JSON_COMPILE(phone::PhoneMessageFull);
TESSALINE_JSON_COMPILE(phone::PhoneAccepted);
TESSALINE_JSON_COMPILE(phone::PhoneSeen);
TESSALINE_JSON_COMPILE(phone::PhoneAccess);
TESSALINE_JSON_COMPILE(phone::PhonePrompt);
TESSALINE_JSON_COMPILE(phone::PhoneAnswer);
TESSALINE_JSON_COMPILE_QUERY(phone::SummaryWindowQuery);
