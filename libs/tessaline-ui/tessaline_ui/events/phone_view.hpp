#pragma once

// One transcript event as one line of the phone app's transcript, or
// nothing. It starts from the person view (so nothing the person view drops
// reaches the phone) and reduces the event to plain words: the person's
// prompt, the agent's reply, a notice with a short code, or a pending
// approval.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaline_ui_contract/ops/person.hpp"
#include "json/value.hpp"

namespace tessaline_ui::events {

// The line of the event. `index` is its place in a transcript window,
// `position` its place in a live stream journal; either may be absent.
std::optional<tessaline_ui_contract::ops::phone::PersonMessage> person_message(
    const json::Value& event, std::optional<std::uint64_t> index = std::nullopt,
    std::optional<std::uint64_t> position = std::nullopt);

// The texts of "message" → "content": a text whole; of a list, every block's
// non-blank "text", joined with the separator; else empty.
std::string text_blocks(const json::Value& event, std::string_view separator);

// The person's words in a prompt text: after a leading page fence, and of a
// joined prompt its messages' bodies (each after its fence, trimmed) joined
// by a blank line, without their arrival headers.
std::string prompt_words(std::string_view text);

// The first of the members that is a non-blank text, or an object with a
// text "message" (that text, even empty); else empty.
std::string words(const json::Value& event, std::initializer_list<std::string_view> keys);

}  // namespace tessaline_ui::events
