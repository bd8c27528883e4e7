#pragma once

// The shared error note, its HTML answer and the error toast.

#include <cstdint>
#include <optional>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui::accounts {

// The one way a page shows a failure in place: the person's sentence, and
// the agent line folded away under "Details". Both texts escaped.
markup::Markup error_markup(std::string_view human, std::string_view agent);

// The status a `PortError`'s own HTTP answer carries (500, 503, 504, 403,
// 404, 501 by code).
std::uint16_t error_status(const tessaline_ui_contract::PortError& error);

// An HTML answer: the error note of the error's two texts, with the error's
// own status.
Answer port_error(tessaline_ui_contract::PortError error);

// The accounts pages' error toast: ten seconds on screen, the detail (when
// given) folded under "Details".
markup::Markup error_toast(std::string_view message, std::optional<std::string_view> detail);

}  // namespace tessaline_ui::accounts
