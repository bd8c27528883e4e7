/*
 * Trims a WebKit context menu in place, in two passes: the first removes the navigation items, the
 * second the separators this leaves without a purpose. Each pass walks its own copy of the item
 * list, so removing an item cannot upset the walk.
 */
#include "platform_linux/context_menu.hpp"

#include <vector>

#include <webkit2/webkit2.h>

namespace tessaline_desktop::platform {

namespace {

bool navigation(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return true;
    default: return false;
  }
}

// The menu's items now (collected first: the menu's list changes as items go).
std::vector<WebKitContextMenuItem*> items_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> out;
  for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
    out.push_back(static_cast<WebKitContextMenuItem*>(entry->data));
  }
  return out;
}

}  // namespace

bool trim_context_menu(WebKitContextMenu* menu) {
  for (auto* item : items_of(menu)) {
    if (navigation(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  bool after_separator = true;  // the start counts as one
  WebKitContextMenuItem* last = nullptr;
  // Back, separator, Copy, separator, Reload arrives here as separator, Copy, separator: the first
  // is removed at once, the second is kept as last.
  for (auto* item : items_of(menu)) {
    const bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
    if (separator && after_separator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    after_separator = separator;
    last = item;
  }
  // Only now is it known that nothing follows the last kept separator.
  if (last != nullptr && webkit_context_menu_item_is_separator(last) != FALSE) webkit_context_menu_remove(menu, last);
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace tessaline_desktop::platform
