#pragma once

// The Settings window itself: one window labelled "settings" holding the
// shell page settings.html, the scripts the application runs in it, and the
// confirmation before the browser pane's data is cleared.

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"
#include "tessaline_desktop/settings.hpp"

namespace tessaline_desktop {

inline constexpr std::string_view SETTINGS_PAGE = "tessaline-shell://app/settings.html";
inline constexpr std::string_view REFRESH_SCRIPT = "window.settingsPage && settingsPage.refresh()";
inline constexpr std::string_view CLEARED_SCRIPT = "window.settingsPage && settingsPage.cleared()";

struct SettingsWindowParts {
  // Whether a session's agent drives the browser pane now.
  std::function<bool()> driving;
  // Empties the pane's store, then runs `done` (main thread).
  std::function<void(std::function<void()> done)> clear_store;
  // The window the Settings window opens over, centred on it (the main
  // window's label); empty: where the system puts a new window.
  std::string over = {};
};

// Runs a script in the Settings page when the window is open; else drops it.
void tell_settings(platform::Shell& shell, std::string_view script);

// The failure script for a failure line.
std::string failed_script(std::string_view line);

// Acts on the person's answer to the Clear data question (any thread): no
// only logs; yes checks again on the main thread whether an agent drives
// before it clears.
void answered_clear(platform::Shell& shell, const SettingsWindowParts& parts, bool yes);

// Open, refresh and the confirmation, over the shell.
SettingsWindow settings_window(platform::Shell& shell, SettingsWindowParts parts);

}  // namespace tessaline_desktop
