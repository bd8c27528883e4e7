/*
 * Compiles the JSON code of the account choice records and defines the check attached to the
 * eligibility request's `channel` field.
 */
#include "tessaline_ui_contract/ops/slice_account_choice.hpp"

#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

#include "tessaline_ui_contract/attention.hpp"

namespace tessaline_ui_contract::ops::slice {

const char* check_eligibility_channel(const std::string& channel) {
  // size() counts bytes: 100 two-byte letters pass, 101 make 202 bytes and are refused.
  if (channel.size() > 200 || attention::blank(channel)) {
    return "channel must be non-blank and at most 200 UTF-8 bytes";
  }
  return nullptr;
}

}  // namespace tessaline_ui_contract::ops::slice

// The readers and writers of this family's records, compiled once here.
namespace slice = tessaline_ui_contract::ops::slice;
TESSALINE_JSON_COMPILE(slice::SetAccount);
TESSALINE_JSON_COMPILE(slice::AccountSet);
TESSALINE_JSON_COMPILE(slice::AccountEligibilityRequest);
TESSALINE_JSON_COMPILE(slice::AccountEligibility);
// This request alone travels as a query, so it needs query code too.
TESSALINE_JSON_COMPILE_QUERY(slice::AccountEligibilityRequest);
