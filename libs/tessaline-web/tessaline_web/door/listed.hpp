#pragma once

// `Listed`: a machine's session list as the organisation's hosted door
// gave it, the door client's answer and the Sessions overview's input.

#include <cstdint>
#include <optional>
#include <vector>

#include "tessaline_ui_contract/ops/phone_api.hpp"

namespace tessaline_web::door {

// A machine's session list as the door gave it.
struct Listed {
  // The door's `total`, as sent.
  std::optional<std::uint64_t> total;
  // The door's rows in its order, `channel` and `model` masked.
  std::vector<tessaline_ui_contract::ops::phone::PhoneSession> sessions;

  bool operator==(const Listed&) const = default;
};

}  // namespace tessaline_web::door
