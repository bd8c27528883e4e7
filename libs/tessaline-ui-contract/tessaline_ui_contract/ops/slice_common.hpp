#pragma once

// Records shared by many operations: `Read`, the request of every
// operation that takes no argument, and `Notice`, a short failure notice.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::slice {

// The request of every operation that takes no argument. As JSON it is any
// object (keys ignored) or an empty array; as a query it carries no pairs and
// never fails to read.
struct Read {
  bool operator==(const Read&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Read;
    return json::record<R>("Read", json::array_with_all_fields);
  }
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

  template <class = void>
  static constexpr auto json_record() {
    using R = Notice;
    return json::record<R>("Notice",
                           json::array_any_length,
                           json::field("code", &R::code, json::null_if_absent),
                           json::field("human", &R::human, json::null_if_absent),
                           json::field("detail", &R::detail, json::null_if_absent),
                           json::field("since", &R::since, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::slice

// Compiled once, in slice_common.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Read);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::slice::Notice);
