#include "platform_linux/webkit_menus.hpp"
#include "platform_linux/webkit_state.hpp"
#include "web_text/ascii.hpp"

#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

namespace {

// --- The primary menu ---

struct Chosen {
  WebKitState* shell;
  std::string id;
  MenuRole role;
};

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* chosen = static_cast<Chosen*>(data);
  chosen->shell->choose(chosen->id, chosen->role);
}

void free_chosen(gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }

// --- Menu accelerators ---

struct Accel {
  WebKitState* shell;
  std::string id;
};

gboolean on_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* accel = static_cast<Accel*>(data);
  // A disabled item's key does nothing.
  const auto* item = find_menu_item(accel->shell->menu, accel->id);
  if (item == nullptr || !item->enabled) {
    return TRUE;
  }
  if (accel->shell->menu_handler) {
    accel->shell->menu_handler(accel->id);
  }
  return TRUE;
}

gboolean on_quit_accel(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  static_cast<WebKitState*>(data)->quit_from_keyboard();
  return TRUE;
}

void free_accel(gpointer data, GClosure*) { delete static_cast<Accel*>(data); }

// "CmdOrCtrl+Shift+K" in GTK's form: "<Control><Shift>k".
std::string gtk_accelerator(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    auto plus = text.find('+');
    std::string_view part = text.substr(0, plus);
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    if (plus == std::string_view::npos) {
      // A key that is one character other than a letter or digit goes by
      // its key name ("," is "comma").
      const bool plain = part.size() != 1 || std::isalnum(static_cast<unsigned char>(part[0])) != 0;
      const char* name = plain ? nullptr : gdk_keyval_name(gdk_unicode_to_keyval(static_cast<guint32>(part[0])));
      if (name != nullptr) {
        out += name;
      } else {
        out += web_text::ascii_lowered(part);
      }
    } else if (part == "CmdOrCtrl" || part == "Cmd" || part == "Ctrl" || part == "Control") {
      out += "<Control>";
    } else if (part == "Shift") {
      out += "<Shift>";
    } else if (part == "Alt" || part == "Option") {
      out += "<Alt>";
    }
  }
  return out;
}

void collect_accelerators(const std::vector<MenuItem>& items, std::vector<const MenuItem*>& out) {
  for (const auto& item : items) {
    if (!item.children.empty()) {
      collect_accelerators(item.children, out);
    } else if (!item.separator && !item.accelerator.empty() && !item.id.empty()) {
      out.push_back(&item);
    }
  }
}

// One pop-up menu while it is open: its widget and what its closing calls.
struct PopUpState {
  WebKitState* shell = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void()> closed;
};

struct PopUpItem {
  WebKitState* shell = nullptr;
  std::string id;
};

gboolean finish_pop_up(gpointer data) {
  std::unique_ptr<PopUpState> state(static_cast<PopUpState*>(data));
  if (state->closed) {
    state->closed();
  }
  gtk_widget_destroy(state->menu);
  return G_SOURCE_REMOVE;
}

// The menu goes first, then the chosen item's activation: the closing
// step runs on the loop's next turn, after the choice.
void on_pop_up_deactivate(GtkMenuShell*, gpointer data) { g_idle_add(finish_pop_up, data); }

void on_pop_up_activate(GtkMenuItem*, gpointer data) {
  // GTK lets no disabled item be activated; the id goes to the menu handler as it is.
  auto* item = static_cast<PopUpItem*>(data);
  if (item->shell->menu_handler) {
    item->shell->menu_handler(item->id);
  }
}

void free_pop_up_item(gpointer data, GClosure*) { delete static_cast<PopUpItem*>(data); }

}  // namespace

void WebKitState::make_accel_group(WindowState& state) {
  state.accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(state.window), state.accels);
  gtk_accel_group_connect(state.accels,
                          GDK_KEY_q,
                          GDK_CONTROL_MASK,
                          GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_quit_accel), this, nullptr));
  add_accelerators(state);
}

void WebKitState::add_accelerators(WindowState& state) {
  std::vector<const MenuItem*> items;
  collect_accelerators(menu, items);
  for (const MenuItem* item : items) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(gtk_accelerator(item->accelerator).c_str(), &key, &modifiers);
    if (key == 0) {
      continue;
    }
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_accel), new Accel{this, item->id}, free_accel);
    gtk_accel_group_connect(state.accels, key, modifiers, GTK_ACCEL_VISIBLE, closure);
  }
}

void WebKitState::build_primary_menu(WindowState& state) {
  if (state.menu_button == nullptr) {
    return;
  }
  // The primary menu, in GNOME's order: the application menu's own items
  // by their sections, then each further menu of the menu bar as a section
  // of its own, then the shell's own About and Quit.
  std::vector<std::vector<const MenuItem*>> sections(1);
  std::vector<const MenuItem*> closing;
  const auto add_items = [&](const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
      if (item.separator) {
        sections.emplace_back();
      } else if (item.role != MenuRole::none) {
        closing.push_back(&item);
      } else if (item.children.empty()) {
        sections.back().push_back(&item);
      }
    }
    sections.emplace_back();
  };
  for (const MenuItem& entry : menu) {
    if (!entry.separator && !entry.children.empty()) {
      add_items(entry.children);
    } else if (!entry.separator) {
      sections.back().push_back(&entry);
    }
  }
  sections.push_back(std::move(closing));

  state.menu_items.clear();
  GtkWidget* popup = gtk_menu_new();
  bool first = true;
  for (const auto& section : sections) {
    if (section.empty()) {
      continue;
    }
    if (!first) {
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), gtk_separator_menu_item_new());
    }
    first = false;
    for (const MenuItem* item : section) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item->title.c_str());
      // The shortcut shows beside the title; the window's accelerators carry it out.
      guint key = 0;
      GdkModifierType modifiers{};
      if (!item->accelerator.empty()) {
        gtk_accelerator_parse(gtk_accelerator(item->accelerator).c_str(), &key, &modifiers);
      } else if (item->role == MenuRole::quit) {
        key = GDK_KEY_q;
        modifiers = GDK_CONTROL_MASK;
      }
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
      if (key != 0 && GTK_IS_ACCEL_LABEL(label)) {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
      }
      gtk_widget_set_sensitive(widget, item->enabled ? TRUE : FALSE);
      g_signal_connect_data(widget,
                            "activate",
                            G_CALLBACK(on_menu_item),
                            new Chosen{this, item->id, item->role},
                            free_chosen,
                            static_cast<GConnectFlags>(0));
      if (!item->id.empty()) {
        state.menu_items.insert_or_assign(item->id, widget);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
    }
  }
  gtk_widget_show_all(popup);
  // The button owns the menu; the one it replaces goes with it.
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(state.menu_button), popup);
}

void WebKitState::choose(const std::string& id, MenuRole role) {
  switch (role) {
    case MenuRole::quit: quit_from_keyboard(); return;
    case MenuRole::about: {
      GtkWindow* parent = windows.empty() ? nullptr : GTK_WINDOW(windows.begin()->second->window);
      // With no logo of its own the dialog would draw the window's icon by
      // its name, which no icon theme holds until the application is
      // installed: a broken picture.
      gtk_show_about_dialog(parent,
                            "program-name",
                            product.c_str(),
                            "version",
                            version.c_str(),
                            "comments",
                            "Watch and steer the coding-agent sessions on your machines.",
                            "logo",
                            logo,
                            nullptr);
      return;
    }
    case MenuRole::none: break;
  }
  // A disabled item cannot be chosen, whatever asked.
  const auto* item = find_menu_item(menu, id);
  if (item == nullptr || !item->enabled || !menu_handler) {
    return;
  }
  menu_handler(id);
}

std::vector<MenuItem> WebKitMenus::default_menu() const { return header_bar_menu(impl_->product); }

void WebKitMenus::set_menu(std::vector<MenuItem> menu, MenuHandler handler) {
  impl_->menu = std::move(menu);
  impl_->menu_handler = std::move(handler);
  for (auto& [label, state] : impl_->windows) {
    impl_->add_accelerators(*state);
    impl_->build_primary_menu(*state);
  }
}

ShellResult<> WebKitMenus::set_menu_enabled(std::string_view id, bool enabled) {
  auto* item = find_menu_item(impl_->menu, id);
  if (item == nullptr) {
    return std::unexpected(fmt::format("no menu item {}", id));
  }
  item->enabled = enabled;
  for (auto& [label, state] : impl_->windows) {
    if (auto widget = state->menu_items.find(id); widget != state->menu_items.end()) {
      gtk_widget_set_sensitive(widget->second, enabled ? TRUE : FALSE);
    }
  }
  return {};
}

ShellResult<> WebKitMenus::pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                                       std::function<void()> closed) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  WindowState& state = *found->second;
  GdkWindow* surface = gtk_widget_get_window(state.window);
  if (surface == nullptr) {
    return std::unexpected(std::string("the window is not shown"));
  }
  // The point is in the window's points from the top left of its content,
  // which starts at the header bar where there is one.
  GtkWidget* top = state.header != nullptr ? state.header : state.overlay;
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(top, state.window, static_cast<int>(at.x), static_cast<int>(at.y), &x, &y)) {
    return std::unexpected(std::string("the window has no place for the menu"));
  }
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(menu), state.window, nullptr);
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      // Plain labels: "_" marks no keyboard letter, and "&&" shows as "&".
      const std::string label = menu_label_shown(item.title);
      if (item.check_item) {
        widget = gtk_check_menu_item_new_with_label(label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
      } else {
        widget = gtk_menu_item_new_with_label(label.c_str());
      }
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      if (!item.id.empty()) {
        g_signal_connect_data(widget,
                              "activate",
                              G_CALLBACK(on_pop_up_activate),
                              new PopUpItem{impl_.get(), item.id},
                              free_pop_up_item,
                              static_cast<GConnectFlags>(0));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  auto* pop_up = new PopUpState{impl_.get(), menu, std::move(closed)};
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_pop_up_deactivate), pop_up);
  GdkRectangle rect{x, y, 1, 1};
  // The press that asked for the menu reached the page, not GTK: the menu
  // is given a press of the pointer's own to take its grab from.
  GdkEvent* trigger = gtk_get_current_event();
  if (trigger == nullptr) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 1;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    if (seat != nullptr) gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

ShellResult<> WebKitMenus::set_menu_text(std::string_view id, std::string_view text) {
  auto* item = find_menu_item(impl_->menu, id);
  if (item == nullptr) {
    return std::unexpected(fmt::format("no menu item {}", id));
  }
  item->title = std::string(text);
  const std::string label = menu_label_shown(item->title);
  for (auto& [window, state] : impl_->windows) {
    if (auto widget = state->menu_items.find(id); widget != state->menu_items.end()) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget->second), label.c_str());
    }
  }
  return {};
}

ShellResult<> WebKitMenus::set_quit_hook(QuitHook hook) {
  if (impl_->quit_hook) {
    return std::unexpected(std::string("a quit hook is already set"));
  }
  impl_->quit_hook = std::move(hook);
  return {};
}

}  // namespace tessaline_desktop::platform
