#pragma once

// The WebKitGTK shell's menus: the header bar's primary menu, the menu's
// keyboard accelerators, pop-up menus, the About window and the quit hook.

#include "platform_linux/webkit_core.hpp"
#include "platform/menus.hpp"

namespace tessaline_desktop::platform {

class WebKitMenus : public virtual Menus, protected virtual WebKitCore {
 public:
  std::vector<MenuItem> default_menu() const override;
  void set_menu(std::vector<MenuItem> menu, MenuHandler handler) override;
  ShellResult<> set_menu_enabled(std::string_view id, bool enabled) override;
  ShellResult<> set_menu_text(std::string_view id, std::string_view text) override;
  ShellResult<> pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                            std::function<void()> closed) override;
  ShellResult<> set_quit_hook(QuitHook hook) override;
};

}  // namespace tessaline_desktop::platform
