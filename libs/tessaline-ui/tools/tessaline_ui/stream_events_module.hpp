#pragma once

// The page script's list of the session stream's events, written from the
// stream's own list (tessaline_ui/events/stream_events.hpp) as the module
// web/bundles/app/stream-events.mjs. The `stream_events_module` build target
// writes the file; a test holds the file in the tree to this text.

#include <string>
#include <string_view>

namespace tessaline_ui {

// Where the module sits, from the top of the source tree.
inline constexpr std::string_view STREAM_EVENTS_MODULE_PATH = "web/bundles/app/stream-events.mjs";

// The module's text: `STREAM_EVENTS`, the names of every event whose id
// moves the page's resume position, in the list's order, frozen.
std::string stream_events_module();

}  // namespace tessaline_ui
