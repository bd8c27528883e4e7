#pragma once

// The notices that form posts answer with (`error_toast`, `success_toast`),
// and the session recap: its placeholder on the chat page and the recap line
// drawn from the machine's `sessions/recap` answer.

#include <cstdint>
#include <optional>
#include <string_view>

#include "markup/markup.hpp"
#include "tessaline_ui_contract/ops/sessions_facts.hpp"

namespace tessaline_ui::pages::recap {

// The error toast, shown 5 seconds; the folded details only when given (a
// failure's agent line). Nothing precedes its `div`, so page scripts can
// tell it from other answers.
markup::Markup error_toast(std::string_view message, std::optional<std::string_view> details = std::nullopt);

// The success toast, shown 3 seconds.
// `duration_ms`: how long it shows before it fades; 0 keeps it until closed.
markup::Markup success_toast(std::string_view message, std::uint32_t duration_ms = 3000);

// The recap placeholder: empty until htmx fills it 1200 ms after load and on
// `tessaline:recap-return`. Needs a rendering scope (the link base).
markup::Markup slot(std::string_view channel);

// The recap line for a "shown" recap from a known source with a text, the
// failure line for a "failed" one, else nothing.
markup::Markup render(const tessaline_ui_contract::ops::sessions::SessionRecap& recap);

// The cross of the dismiss button.
markup::Markup dismiss_icon();

}  // namespace tessaline_ui::pages::recap
