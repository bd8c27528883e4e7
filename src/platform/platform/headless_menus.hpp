#pragma once

// The headless shell's menus as records: the application menu, the open
// pop-up menu and the quit hook, and the person's choices in them as a test
// plays them.

#include "platform/headless_core.hpp"
#include "platform/menus.hpp"

#include <optional>
#include <utility>

namespace tessaline_desktop::platform {

class HeadlessMenus : public virtual Menus, public virtual HeadlessCore {
 public:
  // The default menu it plays: the macOS shell's, unless a test gives another.
  std::vector<MenuItem> menu_base = standard_menu("Tessaline");
  std::vector<MenuItem> default_menu() const override { return menu_base; }
  void set_menu(std::vector<MenuItem> menu, MenuHandler handler) override {
    record(fmt::format("set_menu {}", menu.size()));
    menu_ = std::move(menu);
    menu_handler_ = std::move(handler);
  }
  const std::vector<MenuItem>& menu() const { return menu_; }
  // A menu item chosen by id; a disabled item of the menu is not chosen.
  void click_menu(std::string_view id);
  ShellResult<> set_menu_enabled(std::string_view id, bool enabled) override;
  ShellResult<> set_menu_text(std::string_view id, std::string_view text) override;

  ShellResult<> pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                            std::function<void()> closed) override;
  // The pop-up menu open now: its items and where it opened.
  struct PopUp {
    std::string window;
    std::vector<MenuItem> items;
    Rect at;
  };
  const std::optional<PopUp>& pop_up() const { return pop_up_; }
  // Chooses an item of the open pop-up menu by id (a disabled item or a
  // separator is not chosen), or dismisses it (nothing); either way it closes.
  void choose_pop_up(std::optional<std::string_view> id);
  // Makes `pop_up_menu` fail.
  bool refuse_pop_ups = false;

  ShellResult<> set_quit_hook(QuitHook hook) override;
  bool has_quit_hook() const { return static_cast<bool>(quit_hook_); }
  // A quit from the menu or the keyboard: asks the quit hook, then exits with 0.
  void quit_from_keyboard();

 private:
  std::vector<MenuItem> menu_;
  MenuHandler menu_handler_;
  std::optional<PopUp> pop_up_;
  std::function<void()> pop_up_closed_;
  QuitHook quit_hook_;
};

}  // namespace tessaline_desktop::platform
