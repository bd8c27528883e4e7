/*
 * Adds the application's items to a menu given as a tree of MenuItem values, and carries out the
 * item chosen by its id. build_menu works on its own copy and places items by position, so the
 * order of its insertions decides the final order. MenuEvents either runs a callback from
 * MenuActions or sends the chat window to an address; signing out first asks in a dialog and posts
 * only after the first button is pressed.
 */
#include "tessaline_desktop/menu.hpp"

#include <algorithm>

#include "log_text/log.hpp"
#include "tessaline_desktop/app_context.hpp"
#include "platform_words/words.hpp"
#include "web_text/uuid.hpp"

namespace tessaline_desktop {

namespace {

constexpr std::string_view MENU_TARGET = "tessaline_desktop::title";

platform::MenuItem item(std::string_view id, std::string_view title, std::string_view accelerator = {},
                        bool enabled = true) {
  return platform::MenuItem{.id = std::string(id),
                            .title = std::string(title),
                            .accelerator = std::string(accelerator),
                            .enabled = enabled,
                            .children = {},
                            .separator = false};
}

platform::MenuItem separator() {
  platform::MenuItem entry;
  entry.separator = true;
  return entry;
}

platform::MenuItem submenu(std::string_view title, std::vector<platform::MenuItem> children) {
  platform::MenuItem entry;
  entry.title = std::string(title);
  entry.children = std::move(children);
  return entry;
}

// A submenu is known only by its children, so an empty one counts as a plain item.
bool is_submenu(const platform::MenuItem& entry) { return !entry.separator && !entry.children.empty(); }

// Inserts at `position`, or at the end when the submenu is shorter.
void insert_at(std::vector<platform::MenuItem>& items, std::size_t position, platform::MenuItem entry) {
  position = std::min(position, items.size());
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
}

}  // namespace

std::vector<platform::MenuItem> default_menu() { return platform::standard_menu(PRODUCT_NAME); }

std::expected<std::vector<platform::MenuItem>, std::string> build_menu(std::vector<platform::MenuItem> menu) {
  // The application menu is the first top-level entry, and only if it has children. Without it,
  // the update, settings and sign-out items are left out and the View items are still added.
  auto app_menu = [&]() -> platform::MenuItem* {
    return !menu.empty() && is_submenu(menu.front()) ? &menu.front() : nullptr;
  };
  if (auto* first = app_menu()) {
    insert_at(first->children, 1, item(CHECK_FOR_UPDATES, "Check for Updates…"));
    insert_at(first->children, 2, separator());
  }
  if (auto* first = app_menu()) {
    insert_at(first->children, 3, item(OPEN_SETTINGS, "Settings…", "CmdOrCtrl+,"));
    insert_at(first->children, 4, separator());
  }
  // Goes in last, but ends up above Settings: the check item is at 1, so the position is 1 + 2 =
  // 3, just past its separator. A menu that began with About then reads About, Check for Updates,
  // separator, Sign Out, Settings, separator, and the rest.
  if (auto* first = app_menu()) {
    auto& children = first->children;
    auto check = std::ranges::find_if(
        children, [](const platform::MenuItem& entry) { return !entry.separator && entry.id == CHECK_FOR_UPDATES; });
    std::size_t position = check == children.end() ? 1 : static_cast<std::size_t>(check - children.begin()) + 2;
    // The item starts disabled, and nothing in this function enables it.
    insert_at(children, position, item(SIGN_OUT, "Sign Out…", {}, false));
  }
  auto toggle = item(TOGGLE_BROWSER, "Show Browser", "Alt+CmdOrCtrl+B");
  auto window = item(BROWSER_WINDOW, "Move Browser to Its Own Window", "Shift+Alt+CmdOrCtrl+B");
  // Told apart by its title and its empty id, so an item with an id that happens to be called
  // "View" is not taken for the submenu.
  auto view = std::ranges::find_if(menu, [](const platform::MenuItem& entry) {
    return !entry.separator && entry.title == "View" && entry.id.empty();
  });
  if (view != menu.end()) {
    insert_at(view->children, 0, std::move(toggle));
    insert_at(view->children, 1, std::move(window));
    // The separator parts the browser items from those the View menu already had; a View menu made
    // below has no others and needs none.
    insert_at(view->children, 2, separator());
  } else {
    menu.push_back(submenu("View", {std::move(toggle), std::move(window)}));
  }
  return menu;
}

platform::MenuItem* find_item(std::vector<platform::MenuItem>& menu, std::string_view id) {
  return platform::find_menu_item(menu, id);
}

const platform::MenuItem* find_item(const std::vector<platform::MenuItem>& menu, std::string_view id) {
  // Separators and submenus made here have an empty id, so an empty search text must not match one
  // of them.
  if (id.empty()) {
    return nullptr;
  }
  // Depth first: an entry is tried before its children, and the first match wins. The pointer
  // leads into the given menu and is good only until the vectors holding the entry change.
  for (const auto& entry : menu) {
    if (!entry.separator && entry.id == id) {
      return &entry;
    }
    if (const auto* inner = find_item(entry.children, id)) {
      return inner;
    }
  }
  return nullptr;
}

bool is_machine_id(std::string_view text) { return web_text::hyphenated_uuid(text).has_value(); }

MenuEvents::MenuEvents(platform::Shell& shell, std::function<Title*()> title, MenuActions actions)
    : shell_(shell), title_(std::move(title)), actions_(std::move(actions)) {}

// An unknown id does nothing, and neither does an action that was left empty. The title is asked
// for at the moment of use, and a null one is passed on as it is.
void MenuEvents::operator()(std::string_view id) {
  auto run = [](const std::function<void()>& action) {
    if (action) {
      action();
    }
  };
  if (id == CHECK_FOR_UPDATES) {
    run(actions_.check_for_updates);
  } else if (id == OPEN_SETTINGS) {
    run(actions_.open_settings);
  } else if (id == SIGN_OUT) {
    confirm_sign_out();
  } else if (id == TOGGLE_BROWSER) {
    run(actions_.toggle_browser);
  } else if (id == BROWSER_WINDOW) {
    run(actions_.browser_window);
  } else if (id == ALL_MACHINES) {
    open_in_chat(shell_, title_ ? title_() : nullptr, "/tessalines/");
  } else if (id.starts_with(MACHINE_PREFIX)) {
    // What follows the prefix must be a whole machine id; with anything else the choice is
    // ignored.
    auto machine = id.substr(MACHINE_PREFIX.size());
    // Only the machine-id form reaches the address: nothing else of the id does.
    if (is_machine_id(machine)) {
      open_in_chat(shell_, title_ ? title_() : nullptr, "/tessalines/" + std::string(machine) + "/?open=1");
    }
  }
}

platform::MessageDialog sign_out_dialog() {
  // confirm_sign_out goes by position: button 0 must remain "Sign Out".
  return platform::MessageDialog{.kind = platform::DialogKind::warning,
                                 .title = "Sign out of Tessaline?",
                                 .message = "Tessaline forgets your sign-in on " TESSALINE_WORD_THIS_COMPUTER
                                            ". To sign in again, you approve " TESSALINE_WORD_THIS_COMPUTER
                                            " on Morvane’s page in your browser.",
                                 .buttons = {"Sign Out", "Cancel"},
                                 .window = {}};
}

void MenuEvents::confirm_sign_out() {
  // The answer may come after this function has returned and it uses this object, which must
  // therefore outlive the dialog.
  shell_.show_dialog(sign_out_dialog(), [this](std::optional<std::size_t> button) {
    // A dialog closed without a choice gives no value, which also differs from 0, so it counts as
    // Cancel.
    if (button != std::size_t{0}) {
      return;
    }
    log_text::info(MENU_TARGET, "signing out from the Tessaline menu");
    // The person confirmed in the native dialog: the sign-out is posted at
    // once (no page asks a second time, and no GET signs out).
    post_in_chat(shell_, title_ ? title_() : nullptr, "/auth/logout");
  });
}

}  // namespace tessaline_desktop
