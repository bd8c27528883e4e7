#pragma once

// The application menu: the shell's default menu with the application's own
// items added (checking for updates, Sign Out…, Settings… in the
// application menu; showing the browser and moving it to its own window in
// View), and the handler of every chosen item, from the menu bar and from
// the title bar's machine menu alike.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "tessaline_desktop/title.hpp"

namespace tessaline_desktop {

// The ids of the application's items (the title bar's machine menu sends
// its own: `title.hpp`).
inline constexpr std::string_view CHECK_FOR_UPDATES = "check-for-updates";
inline constexpr std::string_view SIGN_OUT = "sign-out";
inline constexpr std::string_view OPEN_SETTINGS = "open-settings";
inline constexpr std::string_view TOGGLE_BROWSER = "toggle-browser";
inline constexpr std::string_view BROWSER_WINDOW = "browser-window";

// The macOS shell's default menu: the application menu first (About,
// Services, Hide, Quit), then Edit, View and Window. The application builds
// on its shell's own (`Shell::default_menu`).
std::vector<platform::MenuItem> default_menu();

// The menu builder: `base` (the default menu) with the application's items
// inserted at their places. Fails only when an item cannot be made.
std::expected<std::vector<platform::MenuItem>, std::string> build_menu(std::vector<platform::MenuItem> base);

// An item found by id anywhere in the menu.
platform::MenuItem* find_item(std::vector<platform::MenuItem>& menu, std::string_view id);
const platform::MenuItem* find_item(const std::vector<platform::MenuItem>& menu, std::string_view id);

// Whether `text` is a machine id: 36 characters, hexadecimal digits of
// either case with "-" at positions 9, 14, 19 and 24 (8-4-4-4-12).
bool is_machine_id(std::string_view text);

// What the chosen items start; each part logs its own failures.
struct MenuActions {
  // One update check, asked by the person.
  std::function<void()> check_for_updates;
  // Opens the Settings window, or brings it forward.
  std::function<void()> open_settings;
  // The browser pane's toggle and move steps.
  std::function<void()> toggle_browser;
  std::function<void()> browser_window;
};

class MenuEvents {
 public:
  MenuEvents(platform::Shell& shell, std::function<Title*()> title, MenuActions actions);

  void operator()(std::string_view id);

 private:
  void confirm_sign_out();

  platform::Shell& shell_;
  std::function<Title*()> title_;
  MenuActions actions_;
};

// The sign-out confirmation dialog.
platform::MessageDialog sign_out_dialog();

}  // namespace tessaline_desktop
