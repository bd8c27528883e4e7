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
#include "tessaline_ui/pages/subagents/subagent_facts.hpp"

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

// The place a word names: "info", "line", anything else the gutter.
Place place_of(std::string_view word);

// The status pill of a subagent or task.
markup::Markup state(ItemStatus status);
// How long before the facts' moment `when` was: "just now" under a minute
// (and for a time after it), else "{n}m ago", "{n}h ago", "{n}d ago" or
// "{n}mo ago" (30-day months); "unknown" without a time.
std::string ago(const std::optional<events::OffsetDateTime>& when, const Facts& facts);
// `when` at the machine's offset, "%Y-%m-%d %H:%M:%S"; "unknown" without a
// time.
std::string exact(const std::optional<events::OffsetDateTime>& when, std::int32_t offset);

// The Subagents and Background tasks groups. Row links carry the channel
// and the subagent id each as one encoded path segment. Needs a rendering
// scope.
markup::Markup list(std::string_view channel, const Facts& facts);
// The section around `content`: the info card or the gutter section (the
// line form has no frame).
markup::Markup frame(Place place, const markup::Markup& content);
// The container's content for `place`: what `render_section_when` wraps
// and the activity route answers. Needs a rendering scope.
markup::Markup section_body(std::string_view channel, const Facts& facts, Place place);

}  // namespace tessaline_ui::pages::subagents
