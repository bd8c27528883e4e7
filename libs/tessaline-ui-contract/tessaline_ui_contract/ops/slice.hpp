#pragma once

// Records of the handshake, summary, account, usage, preference and
// subscription operations, and the two small records they share.

#include <cstdint>
#include <optional>
#include <string>

#include "tessaline_ui_contract/json/record.hpp"

namespace tessaline_ui_contract::ops::slice {

// The request of every operation that takes no argument. As JSON it is any
// object (keys ignored) or an empty array; as a query it carries no pairs and
// never fails to read.
struct Read {
  bool operator==(const Read&) const = default;

  static constexpr auto json_record() { return json::record<Read>("Read", json::all_elements); }
};

// A short failure notice: a reason code, two texts and since when it holds
// (whole seconds since 1970-01-01 UTC). Every field may be unknown; an empty
// notice is still a notice.
struct Notice {
  std::optional<std::string> code;
  std::optional<std::string> human;
  std::optional<std::string> detail;
  std::optional<std::int64_t> since;

  bool operator==(const Notice&) const = default;

  static constexpr auto json_record() {
    return json::record<Notice>("Notice", json::any_length,
                                json::field("code", &Notice::code, json::optional),
                                json::field("human", &Notice::human, json::optional),
                                json::field("detail", &Notice::detail, json::optional),
                                json::field("since", &Notice::since, json::optional));
  }
};

}  // namespace tessaline_ui_contract::ops::slice
