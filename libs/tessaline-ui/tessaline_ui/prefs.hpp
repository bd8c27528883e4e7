#pragma once

// The person's message-box preferences as the page scripts read them: two
// meta elements in the head, and the Enter-key choice.

#include <cstdint>
#include <optional>
#include <string_view>

#include "markup/markup.hpp"

namespace tessaline_ui::prefs {

// The key that sends from the message box.
struct EnterKey {
  enum Value : std::uint8_t { Enter, Mod, Alt };
  Value value = Enter;

  // "enter", "mod" or "alt" once trimmed, exact case; anything else is none.
  static std::optional<EnterKey> parse(std::string_view text);
  // "enter", "mod" or "alt".
  std::string_view word() const;

  bool operator==(const EnterKey&) const = default;
};

// `<meta name="tessaline-enter-key" content="…"><meta
// name="tessaline-cache-alert" content="…">` with the preferences as the
// machine gave them (escaped), "unknown" for a missing one. Needs a
// rendering scope.
markup::Markup head();

}  // namespace tessaline_ui::prefs
