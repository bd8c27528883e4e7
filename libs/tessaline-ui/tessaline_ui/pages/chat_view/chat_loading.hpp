#pragma once

// The chat page's loading placeholder: what the chat route draws where the
// conversation would be when its reads were late. The island
// "islands/part-load.js" then asks for the pane again without a reload.

#include <optional>
#include <string_view>

#include "markup/markup.hpp"

namespace tessaline_ui::pages::chat_view {

// How long the island waits before asking again when the machine said it is
// still reading the conversation (milliseconds, written as `data-part-wait`).
inline constexpr int PART_WAIT_MS = 3000;

// The page's title: the channel and " · chat".
std::string loading_title(std::string_view channel);

// The session head (`head`, the drawn session head when the head read
// arrived, else a heading with the channel), the pane with its loading
// lines and the island's script. `wait` marks an answer that the machine is
// still reading: the "Still loading" line shows at once and the island asks
// after `PART_WAIT_MS`. Needs a rendering scope; the caller wraps it in the
// rail's shell.
markup::Markup loading_body(std::string_view channel, const std::optional<markup::Markup>& head, bool wait);

}  // namespace tessaline_ui::pages::chat_view
