#pragma once

// The application menu, pop-up menus and the quit hook (a role of
// `Shell`).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_basics.hpp"

namespace tessaline_desktop::platform {

// What one of the shell's own menu items does (it has no id of the
// application's and never reaches the menu handler).
enum class MenuRole : std::uint8_t {
  none,   // an item of the application's, or one the shell carries out by its title
  about,  // the about window: the product's name and version
  quit,   // quit, asking the quit hook first
};

// An item of the application menu: a separator, a plain item, or a submenu.
struct MenuItem {
  std::string id;  // empty for a separator or a submenu
  std::string title;
  std::string accelerator;  // such as "CmdOrCtrl+Q"; may be empty
  bool enabled = true;
  std::vector<MenuItem> children;  // a submenu when not empty
  bool separator = false;
  MenuRole role = MenuRole::none;
  // A check item (pop-up menus), shown checked when `checked`.
  bool check_item = false;
  bool checked = false;
};

using MenuHandler = std::function<void(std::string_view id)>;

// The quit hook: asked before the application quits from its menu or the
// keyboard. Answering false puts the quit off; the hook then finishes it
// later with `request_exit`.
using QuitHook = std::function<bool()>;

class Menus {
 public:
  virtual ~Menus() = default;

  // The platform's default menu, before the application adds its items: on
  // macOS the menu bar's (`standard_menu`); where the window has a header
  // bar (GNOME), what its primary menu holds of the shell's own.
  virtual std::vector<MenuItem> default_menu() const = 0;
  virtual void set_menu(std::vector<MenuItem> menu, MenuHandler handler) = 0;
  // Enables or disables the menu item with this id; fails when there is none.
  virtual ShellResult<> set_menu_enabled(std::string_view id, bool enabled) = 0;
  // Changes the text of the menu item with this id; fails when there is none.
  virtual ShellResult<> set_menu_text(std::string_view id, std::string_view text) = 0;
  // Pops a menu up in the window at `at` (points from its top left). A
  // chosen item's id goes to the menu handler of `set_menu`; `closed` is
  // called once the menu has gone, chosen or dismissed. Fails when the
  // window is missing or the menu cannot be shown (`closed` is then not
  // called). Items' titles carry "&&" for one "&" (`menu_text`).
  virtual ShellResult<> pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                                    std::function<void()> closed) = 0;
  // Fails when a hook is already set (the existing one stays).
  virtual ShellResult<> set_quit_hook(QuitHook hook) = 0;
};

// A text as an item title: every "&" doubled, so that it shows as written
// where "&" marks a menu's keyboard letter.
std::string menu_text(std::string_view text);
// What a menu shows of an item title: "&&" as one "&", nothing else
// changed (a "_" stays as it is: no keyboard letter is marked).
std::string menu_label_shown(std::string_view title);

// The item with this id (not empty) anywhere in the menu, or null.
MenuItem* find_menu_item(std::vector<MenuItem>& menu, std::string_view id);

// The default menu bar of the macOS shell: the application menu (About,
// Services, Hide, Quit), then Edit, View and Window.
std::vector<MenuItem> standard_menu(std::string_view product);

// The default menu of a window with a GNOME header bar: the application
// menu alone, holding About and Quit (Ctrl+Q). Edit, View and Window have
// no place there: text editing lives in the pages' own context menus, and
// the header bar holds the window's buttons.
std::vector<MenuItem> header_bar_menu(std::string_view product);

}  // namespace tessaline_desktop::platform
