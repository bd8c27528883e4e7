#pragma once

// The sessions registry pages: what they read of the viewer's request.

#include <cstdint>
#include <optional>

#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::pages::registry {

// The viewer's offset east of UTC in seconds, from the cookie
// `morvane_viewer_utc_offset` (minutes, -840 to 840, written by the first
// page script of every document). The first such pair of the `Cookie`
// headers decides; an unreadable or out-of-range value gives none.
std::optional<std::int32_t> viewer_zone(const RequestView& request);

}  // namespace tessaline_ui::pages::registry
