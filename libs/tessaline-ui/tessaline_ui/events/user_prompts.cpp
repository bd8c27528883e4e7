/*
 * Builds two kinds of markup for the session log: the row of a person's prompt, and buttons for
 * pictures found in tool results. For a prompt, the text is cleaned for display while its marks
 * and arrival time are read from the raw text. For pictures, picture_refs walks a user event's
 * result blocks and keeps the items picture_media accepts, and each reference yields the address
 * its button carries.
 */
#include "tessaline_ui/events/user_prompts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "markup/builder.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/event_fields.hpp"
#include "tessaline_ui/events/render.hpp"
#include "web_text/unicode_text.hpp"

namespace tessaline_ui::events {

namespace {

using json::Value;

constexpr std::array<std::string_view, 4> PICTURE_MEDIA = {"image/png", "image/jpeg", "image/gif", "image/webp"};

// The words after the clock on a turn rule: turn number, duration, tools.
std::string turn_rule_words(std::uint64_t turn, const std::optional<TurnMeta>& meta) {
  // Each part brings its own leading separator, so any of them can be absent: turn 3 with one tool
  // and no duration gives " · turn 3 · 1 tool". Turn 0 and a count of 0 add nothing.
  std::string out;
  if (turn != 0) out += fmt::format(" \u00B7 turn {}", turn);
  if (meta && meta->duration_ms) out += " \u00B7 " + fmt_duration_ms(*meta->duration_ms);
  if (meta && meta->tool_calls == 1) out += " \u00B7 1 tool";
  if (meta && meta->tool_calls > 1) out += fmt::format(" \u00B7 {} tools", meta->tool_calls);
  return out;
}

}  // namespace

::markup::Markup render_user_prompt_inner(std::uint64_t seq, std::uint64_t turn, std::string_view time_text,
                                          std::string_view prompt, const std::optional<TurnMeta>& turn_meta,
                                          const std::optional<SeenFrom>& seen_from) {
  const std::string shown = spoken::strip_voice_instruction(web_text::unicode_trimmed(prompt));
  // The mark and the joined messages are read from the prompt as given, not from `shown`, which
  // has already lost its voice instruction.
  const std::optional<spoken::TalkMark> mark = spoken::talk_mark(prompt);
  std::optional<std::chrono::sys_seconds> arrival;
  // The first message's time stands for the whole prompt; a prompt that does not split leaves
  // arrival empty.
  if (const auto messages = joined::split(prompt)) arrival = messages->front().at;

  return ::markup::build([&](::markup::Builder& b) {
    const std::optional<std::string_view> talk_turn = mark ? std::optional(mark->turn) : std::nullopt;
    const std::optional<std::string_view> replaces = mark ? mark->replaces : std::nullopt;
    b.el("li")
        .cls("event")
        .cls("event--user_prompt")
        .attr("data-seq", seq)
        .attr("data-turn", turn)
        .attr("data-talk-turn", talk_turn)
        .attr("data-replaces", replaces)
        .body([&] {
          b.el("div").cls("event__turn-rule").attr("aria-hidden", "true").body([&] {
            // Without a time the whole label is left out, turn words included, and only the line
            // is drawn.
            if (!time_text.empty()) {
              b.el("span")
                  .cls("event__turn-rule-label")
                  .attr("title", time_text)
                  .text(timestamp_label(time_text) + turn_rule_words(turn, turn_meta));
            }
            b.el("span").cls("event__turn-rule-line").end();
          });
          b.el("span").cls("xkr-visually-hidden").text("You said:");
          if (!shown.empty()) {
            b.el("pre").cls("event__body").cls("event__body--user").html(render::linkify_plain(shown));
          } else {
            b.el("span").cls("event__body").cls("event__body--muted").text("(empty prompt)");
          }
          b.html(seen::seen_line(seen_from));
          b.html(joined::note(arrival));
        });
  });
}

std::optional<std::string_view> picture_media(const Value& item) {
  if (item.as_object() == nullptr || !fields::string_equals(item, "type", "image")) return std::nullopt;
  const Value* source = item.find("source");
  if (source == nullptr || source->as_object() == nullptr) return std::nullopt;
  const std::string* media = fields::string_at(*source, "media_type");
  if (media == nullptr) return std::nullopt;
  // The match is exact, and the returned view points into PICTURE_MEDIA rather than into the item,
  // so it stays valid after the item is gone.
  const auto known = std::ranges::find(PICTURE_MEDIA, *media);
  if (known == PICTURE_MEDIA.end()) return std::nullopt;
  // A "machine" source is accepted without looking for data; a base64 source needs non-empty data.
  // Any other source type yields none.
  if (fields::string_equals(*source, "type", "machine")) return *known;
  if (fields::string_equals(*source, "type", "base64") && !fields::text_or_empty(*source, "data").empty()) {
    return *known;
  }
  return std::nullopt;
}

std::vector<PictureRef> picture_refs(const Value& event) {
  std::vector<PictureRef> out;
  const std::string* uuid = fields::string_at(event, "uuid");
  if (!fields::string_equals(event, "type", "user") || uuid == nullptr || uuid->empty()) return out;
  const Value* content = fields::message_content(event);
  const Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
  if (blocks == nullptr) return out;
  for (std::size_t b = 0; b < blocks->size(); ++b) {
    const Value& block = (*blocks)[b];
    if (!fields::string_equals(block, "type", "tool_result")) continue;
    const Value::Array* items = fields::array_at(block, "content");
    if (items == nullptr) continue;
    for (std::size_t i = 0; i < items->size(); ++i) {
      // Both indexes count every entry, not just results or pictures: a content list of a text
      // block and a result holding a text and a PNG gives block 1, item 1.
      if (picture_media((*items)[i])) out.push_back(PictureRef{*uuid, b, i});
    }
  }
  return out;
}

std::string PictureRef::href() const {
  // The id is encoded so that a slash or question mark in it cannot change the path.
  return fmt::format("events/{}/image?block={}&item={}", base::form_segment(id), block, item);
}

::markup::Markup picture_button(const PictureRef& picture) {
  return ::markup::build([&](::markup::Builder& b) {
    b.el("button")
        .attr("type", "button")
        .cls("xkr-message__action")
        .cls("chat-picture")
        .attr("data-show-picture", picture.href())
        .text("Show picture");
  });
}

::markup::Markup picture_buttons(const Value& event) {
  ::markup::Markup out;
  for (const PictureRef& picture : picture_refs(event)) out += picture_button(picture);
  return out;
}

}  // namespace tessaline_ui::events
