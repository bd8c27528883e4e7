#pragma once

// A person's prompt as a row of the session log, under a turn rule that
// tells the time, the turn number, how long the agent's turn took and how
// many tools it used; and the pictures a tool handed back to the agent,
// which rows show as buttons that load them on demand.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.hpp"
#include "tessaline_ui/events/log_context.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// The prompt row: `<li class="event event--user_prompt" …>` with the turn
// rule, the prompt (voice instruction removed, addresses linked) or
// "(empty prompt)", the seen-from line and the joined note.
::markup::Markup render_user_prompt_inner(std::uint64_t seq, std::uint64_t turn, std::string_view time_text,
                                          std::string_view prompt, const std::optional<TurnMeta>& turn_meta,
                                          const std::optional<SeenFrom>& seen_from);

// One picture inside a transcript event.
struct PictureRef {
  // The event's "uuid".
  std::string id;
  // The index of the "tool_result" block in the event's content list.
  std::uint64_t block = 0;
  // The index of the picture in that block's "content" list.
  std::uint64_t item = 0;

  // "events/{id}/image?block={block}&item={item}", relative to the
  // session's page; the id as one encoded path segment.
  std::string href() const;

  friend bool operator==(const PictureRef&, const PictureRef&) = default;
};

// The media type of a picture item ("image/png", "image/jpeg", "image/gif"
// or "image/webp", kept on the machine or given as base64 data), or none.
std::optional<std::string_view> picture_media(const json::Value& item);

// The pictures of a "user" event with a uuid, in content order.
std::vector<PictureRef> picture_refs(const json::Value& event);

// `<button … data-show-picture="{href}">Show picture</button>`; the page
// script loads the picture in its place.
::markup::Markup picture_button(const PictureRef& picture);
// The buttons of all the event's pictures, one after another.
::markup::Markup picture_buttons(const json::Value& event);

}  // namespace tessaline_ui::events
