/*
 * Builds the shell's default menus as trees of items, finds items in such trees by id, and
 * converts ampersands in titles. The shell's own items are built without an id, so a search never
 * returns them; a role or the title tells them apart.
 */
#include "platform/menus.hpp"

#include <utility>

namespace tessaline_desktop::platform {

MenuItem* find_menu_item(std::vector<MenuItem>& menu, std::string_view id) {
  // Submenus, separators and the shell's own items have empty ids, so an empty search would
  // otherwise match the first of them.
  if (id.empty()) {
    return nullptr;
  }
  for (auto& item : menu) {
    if (!item.separator && item.id == id) {
      return &item;
    }
    // An item's children are searched before its next sibling, and the first match wins when ids
    // repeat. The pointer leads into the caller's vectors, so adding or removing items can
    // invalidate it.
    if (auto* inner = find_menu_item(item.children, id)) {
      return inner;
    }
  }
  return nullptr;
}

namespace {

// With the role left at none, the title is what identifies the item to the shell, so rewording one
// is more than a change of text.
MenuItem shell_item(std::string title, std::string accelerator = {}, MenuRole role = MenuRole::none) {
  MenuItem entry;
  entry.title = std::move(title);
  entry.accelerator = std::move(accelerator);
  entry.role = role;
  return entry;
}

MenuItem separator() {
  MenuItem entry;
  entry.separator = true;
  return entry;
}

MenuItem submenu(std::string title, std::vector<MenuItem> children) {
  MenuItem entry;
  entry.title = std::move(title);
  entry.children = std::move(children);
  return entry;
}

}  // namespace

std::vector<MenuItem> standard_menu(std::string_view product) {
  const std::string name(product);
  return {
      submenu(name,
              {shell_item("About " + name, {}, MenuRole::about),
               separator(),
               shell_item("Services"),
               separator(),
               shell_item("Hide " + name, "CmdOrCtrl+H"),
               shell_item("Hide Others", "Alt+CmdOrCtrl+H"),
               shell_item("Show All"),
               separator(),
               shell_item("Quit " + name, "CmdOrCtrl+Q", MenuRole::quit)}),
      submenu("Edit",
              {shell_item("Undo", "CmdOrCtrl+Z"),
               shell_item("Redo", "Shift+CmdOrCtrl+Z"),
               separator(),
               shell_item("Cut", "CmdOrCtrl+X"),
               shell_item("Copy", "CmdOrCtrl+C"),
               shell_item("Paste", "CmdOrCtrl+V"),
               shell_item("Select All", "CmdOrCtrl+A")}),
      submenu("View", {shell_item("Toggle Full Screen", "Ctrl+CmdOrCtrl+F")}),
      submenu("Window",
              {shell_item("Minimize", "CmdOrCtrl+M"),
               shell_item("Zoom"),
               separator(),
               shell_item("Close Window", "CmdOrCtrl+W")}),
  };
}

std::vector<MenuItem> header_bar_menu(std::string_view product) {
  const std::string name(product);
  return {submenu(name,
                  {shell_item("About " + name, {}, MenuRole::about),
                   separator(),
                   shell_item("Quit " + name, "CmdOrCtrl+Q", MenuRole::quit)})};
}

std::string menu_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    // "R&D" becomes "R&&D". Applying this twice doubles again, so a title should pass through
    // once.
    if (c == '&') out += '&';
  }
  return out;
}

std::string menu_label_shown(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    out += title[i];
    // Skips the second "&" of a pair, so "a&&&b" shows as "a&&b": the first two collapse and the
    // third stands alone. The length check keeps a trailing "&" from looking past the end.
    if (title[i] == '&' && i + 1 < title.size() && title[i + 1] == '&') ++i;
  }
  return out;
}

}  // namespace tessaline_desktop::platform
