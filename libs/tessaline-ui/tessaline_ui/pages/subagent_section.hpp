#pragma once

// The container of a session's "Subagents & background tasks" section, with
// the island that keeps it fresh (`islands/subagents-refresh.js`): it
// refetches the content from the container's `data-src` when a live event
// arrives (places that follow live events) and polls while the content
// holds an element with `data-sa-poll`.
//
// The channel enters `data-src` as one encoded path segment
// (`base::form_segment`, the spelling of every session address), so a
// session name holding "/", "?", "#", "%", ".." or a space can never point
// the fetch at another address; the activity route decodes the segment.

#include <cstdint>
#include <optional>
#include <string_view>

#include "markup/markup.hpp"

namespace tessaline_ui::pages::subagents {

// Where the section stands.
enum class Place : std::uint8_t {
  Gutter,  // "gutter": #session-activity, follows live events
  Info,    // "info": #session-activity on the Session info tab; polls only
  Line,    // "line": #session-activity-line above the chat, follows live events
};

// The place's word ("gutter", "info", "line").
std::string_view place_word(Place place);

// The island's script element, then the container
// `<div id="…" class="sa sa--{word}" data-src="…" [data-follow="1"] [data-when="…"]>`
// around `body`, the section's content drawn for this place. `when` is a CSS
// media query under which the container counts as shown. Needs a rendering
// scope.
markup::Markup render_section_when(std::string_view channel, const markup::Markup& body, Place place,
                                   std::optional<std::string_view> when);

}  // namespace tessaline_ui::pages::subagents
