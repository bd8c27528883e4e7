/*
 * Plays menu choices against stored records. The enabled flag of an item decides whether a choice
 * goes on to the handler given to set_menu, which serves the application menu and the pop-up
 * alike. A quit goes through the hook first and becomes an exit request only if the hook lets it.
 */
#include "platform/headless_menus.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

ShellResult<> HeadlessMenus::set_menu_enabled(std::string_view id, bool enabled) {
  record(fmt::format("set_menu_enabled {} {}", id, enabled));
  auto* item = find_menu_item(menu_, id);
  if (item == nullptr) {
    return std::unexpected(fmt::format("no menu item {}", id));
  }
  item->enabled = enabled;
  return {};
}

ShellResult<> HeadlessMenus::pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                                         std::function<void()> closed) {
  record(fmt::format("pop_up_menu {} {} {}", window, at.x, at.y));
  // Both refusals come before any state changes, so a failed call leaves an open pop-up as it was
  // and does not keep the closed callback.
  if (refuse_pop_ups) {
    return std::unexpected(std::string("the menu cannot be shown"));
  }
  if (find_in(windows_, window) == nullptr) {
    return std::unexpected(no_such("window", window));
  }
  pop_up_ = PopUp{.window = std::string(window), .items = std::move(items), .at = at};
  pop_up_closed_ = std::move(closed);
  return {};
}

void HeadlessMenus::choose_pop_up(std::optional<std::string_view> id) {
  if (!pop_up_) {
    return;
  }
  // The items and the callback are moved out and the members reset before anything is called, so
  // the handler or the callback can open a new pop-up without this call wiping it.
  auto items = std::move(pop_up_->items);
  pop_up_.reset();
  auto closed = std::move(pop_up_closed_);
  pop_up_closed_ = nullptr;
  if (id) {
    auto* item = find_menu_item(items, *id);
    if (item != nullptr && item->enabled && menu_handler_) {
      menu_handler_(*id);
    }
  }
  // Comes after the handler, and also when the id was unknown, disabled or not given.
  if (closed) {
    closed();
  }
}

ShellResult<> HeadlessMenus::set_quit_hook(QuitHook hook) {
  record("set_quit_hook");
  // The first hook stays in place; a later one is refused, not swapped in.
  if (quit_hook_) {
    return std::unexpected(std::string("a quit hook is already set"));
  }
  quit_hook_ = std::move(hook);
  return {};
}

ShellResult<> HeadlessMenus::set_menu_text(std::string_view id, std::string_view text) {
  record(fmt::format("set_menu_text {} \"{}\"", id, text));
  auto* item = find_menu_item(menu_, id);
  if (item == nullptr) {
    return std::unexpected(fmt::format("no menu item {}", id));
  }
  item->title = std::string(text);
  return {};
}

void HeadlessMenus::click_menu(std::string_view id) {
  // A disabled item cannot be chosen; ids the menu does not hold (the title
  // bar's machine menu) still reach the handler.
  if (const auto* item = find_menu_item(menu_, id); item != nullptr && !item->enabled) {
    return;
  }
  if (menu_handler_) {
    menu_handler_(id);
  }
}

void HeadlessMenus::quit_from_keyboard() {
  record("quit_from_keyboard");
  // With no hook the quit goes straight to the exit request.
  if (quit_hook_ && !quit_hook_()) {
    record("quit put off");
    return;
  }
  ask_exit(0);
}

}  // namespace tessaline_desktop::platform
