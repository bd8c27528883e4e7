#pragma once

// A session's status as the session rail and the chat page know it: one of
// seven words, read byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaline_ui::pages::rail {

enum class Status : std::uint8_t { Starting, Running, Busy, Sleeping, Closed, Observing, Historical };

inline constexpr std::array<std::string_view, 7> STATUS_WORDS{
    "starting", "running", "busy", "sleeping", "closed", "observing", "historical"};

constexpr std::string_view word_of(Status status) { return STATUS_WORDS[static_cast<std::size_t>(status)]; }

// The status whose word equals `text` exactly (no trimming, no change of
// case), or none.
constexpr std::optional<Status> parse_status(std::string_view text) {
  for (std::size_t i = 0; i < STATUS_WORDS.size(); ++i) {
    if (STATUS_WORDS[i] == text) return static_cast<Status>(i);
  }
  return std::nullopt;
}

}  // namespace tessaline_ui::pages::rail
