/*
 * Looks operations up in a machine's capabilities by contract name, the `Op` overloads all ending
 * in the one string search, and checks an eligibility request's channel.
 */
#include "tessaline_ui_contract/ops/slice.hpp"

#include <algorithm>

#include "tessaline_ui_contract/attention.hpp"
#include "tessaline_ui_contract/op.hpp"

namespace tessaline_ui_contract::ops::slice {

bool Capabilities::offers(std::string_view contract_name) const {
  // Absent `ops` must be caught here, before the search dereferences it.
  if (!ops) return false;
  return std::find(ops->begin(), ops->end(), contract_name) != ops->end();
}

bool Capabilities::offers(Op op) const { return offers(name(op)); }

bool Capabilities::offers_all(std::span<const Op> needed) const {
  return std::all_of(needed.begin(), needed.end(), [&](Op op) { return offers(op); });
}

const char* check_eligibility_channel(const std::string& channel) {
  if (channel.size() > 200 || attention::blank(channel)) {
    return "channel must be non-blank and at most 200 UTF-8 bytes";
  }
  return nullptr;
}

}  // namespace tessaline_ui_contract::ops::slice
