/*
 * Builds the shell's GTK top-level windows and keeps their states by label in a map reached
 * through `impl_`. create_window sets up the widgets and gives each signal handler a raw pointer
 * to the new state; the handlers turn GTK signals into window events and key presses. A window
 * that closes and one destroyed by a call both end in on_destroy, which cuts the remaining signals
 * before it frees the state. Most other methods look the label up first and return an error if no
 * window has it. Inner sizes count the window's own title bar, while GTK's sizes leave it out.
 */
#include "platform_linux/webkit_windows.hpp"
#include "platform_linux/webkit_state.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

namespace {

// --- Window signals ---

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(state->window), &width, &height);
  Size size{static_cast<double>(width), static_cast<double>(height)};
  // GTK sends one configure signal for both moves and resizes, so the size last seen tells them
  // apart. A change that does both, such as dragging the left edge, is sent as resized only.
  if (size.width != state->last_size.width || size.height != state->last_size.height) {
    state->last_size = size;
    state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::resized});
  } else {
    state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::moved});
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::focused, .focused = true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // A key let go while another window had the keyboard sends no release
  // here: forget every held key, or its next press would read as a repeat.
  state->shell->held_keys.clear();
  state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::focused, .focused = false});
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  bool fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // This signal also comes for maximising, minimising and focus changes, so only a flip of the
  // fullscreen bit is passed on. The flag is stored before the event goes out, so a handler that
  // asks is_fullscreen gets the new value.
  if (fullscreen != state->fullscreen) {
    state->fullscreen = fullscreen;
    state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::resized});
  }
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // The event carries no number: a handler reads the new factor through scale_factor.
  state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::scale_factor_changed});
}

// The desktop's theme (its name, or the dark preference) changed: the
// window's look follows it.
void on_theme(GObject*, GParamSpec*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // A divider draws its line in the theme's colour: drawn again now.
  for (const auto& [label, view] : state->shell->views) {
    // `views` holds the views of all windows, so those of other windows are passed over here.
    if (view->divider && view->window == state->label) {
      gtk_widget_queue_draw(view->view);
    }
  }
  state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::theme_changed});
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // The answer is read as soon as send_window_event returns, so a handler has to decide before it
  // returns. TRUE stops GTK from destroying the window; FALSE lets it go on to on_destroy.
  WindowEvent event{.kind = WindowEventKind::close_requested};
  state->shell->send_window_event(*state, event);
  // The window closes unless the handler keeps it open.
  return event.kept_open() ? TRUE : FALSE;
}

// The Mac's key code of a letter key, from the X keycode of the US layout
// (evdev), so that a shortcut keeps its key on a layout of another script.
std::optional<std::uint16_t> mac_key_code(guint16 x_code) {
  struct Code {
    guint16 x;
    std::uint16_t mac;
  };
  static constexpr Code codes[] = {{38, 0},  {39, 1},  {40, 2},  {41, 3},  {43, 4},  {42, 5},  {52, 6},
                                   {53, 7},  {54, 8},  {55, 9},  {56, 11}, {24, 12}, {25, 13}, {26, 14},
                                   {27, 15}, {29, 16}, {28, 17}, {32, 31}, {30, 32}, {31, 34}, {33, 35},
                                   {46, 37}, {44, 38}, {45, 40}, {57, 45}, {58, 46}};
  // Keycode 38 gives 0 and 24 gives 12. Since 0 is a real key code, callers must test whether
  // there is a value, not whether it is zero. A key outside the table gives nothing.
  for (const auto& code : codes) {
    if (code.x == x_code) {
      return code.mac;
    }
  }
  return std::nullopt;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto* impl = state->shell;
  // The key event has no repeat flag in GTK 3, so a press counts as a repeat when its keycode is
  // still in the held list. The list is kept up even with no key handler set, so a handler set
  // while a key is down sees its next press as a repeat.
  const bool repeat = std::ranges::find(impl->held_keys, event->hardware_keycode) != impl->held_keys.end();
  if (!repeat) {
    impl->held_keys.push_back(event->hardware_keycode);
  }
  if (!impl->key_handler) {
    return FALSE;
  }
  KeyPress press;
  press.window = state->label;
  // The focused widget may be the view itself or a widget inside it, so both are tried. When the
  // focus lies in none of this window's views, `press.view` keeps its default.
  if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget)); focus != nullptr) {
    for (const auto& [label, view] : impl->views) {
      if (view->window == state->label && (view->view == focus || gtk_widget_is_ancestor(focus, view->view))) {
        press.view = label;
        break;
      }
    }
  }
  // Ctrl stands for the Mac's Command here; Alt for Option.
  press.command = (event->state & GDK_CONTROL_MASK) != 0;
  press.shift = (event->state & GDK_SHIFT_MASK) != 0;
  press.option = (event->state & GDK_MOD1_MASK) != 0;
  // Ctrl has already been given as `command`; setting this too would make one held key count as
  // two modifiers.
  press.control = false;
  // Keys without a character, such as the arrows, give 0 and leave `characters` as it was.
  // g_unichar_to_utf8 writes at most six bytes and no terminator, so the text is taken by its
  // length.
  if (gunichar code = gdk_keyval_to_unicode(event->keyval); code != 0) {
    char text[8] = {};
    const int length = g_unichar_to_utf8(code, text);
    press.characters.assign(text, static_cast<std::size_t>(length));
  }
  press.key_code = mac_key_code(event->hardware_keycode);
  press.repeat = repeat;
  // The handler is copied because it may call on_key and replace the stored one while it is still
  // running. A true answer ends the key here: this runs before the window's own key handling, so
  // the focused view does not get the press.
  auto handler = impl->key_handler;
  return handler(press) ? TRUE : FALSE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  std::erase(state->shell->held_keys, event->hardware_keycode);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto* impl = state->shell;
  // A copy, because the label is still needed after the state that owns it has been erased.
  std::string label = state->label;
  // Sent first, while the window and its views are still in their maps, so the handler can still
  // look them up.
  impl->send_window_event(*state, WindowEvent{.kind = WindowEventKind::destroyed});
  // The views go with their window: no signal of theirs may reach a freed state.
  for (const auto& [view_label, view] : impl->views) {
    if (view->window == label) {
      g_signal_handlers_disconnect_by_data(view->view, view.get());
      // A web view's content manager is an object of its own, with its own signals to cut. A
      // divider is not a web view and has none.
      if (!view->divider) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view->view)),
                                             view.get());
      }
    }
  }
  // The labels are gathered before the erase, which frees the entries, and reported after it, so
  // whoever hears that a pane is gone no longer finds it in `views`.
  std::vector<std::string> pane_views;
  for (const auto& [view_label, view] : impl->views) {
    if (view->window == label && view->pane) {
      pane_views.push_back(view_label);
    }
  }
  std::erase_if(impl->views, [&](const auto& entry) { return entry.second->window == label; });
  for (const auto& view_label : pane_views) {
    impl->report(PaneReport::of(view_label, PaneReportKind::gone));
  }
  // These signals hold the state's address, so they must be cut before the erase below frees it.
  // After that erase only `label` and `impl` may be used.
  g_signal_handlers_disconnect_by_data(state->overlay, state);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(state->window), state);
  impl->windows.erase(label);
  // While an exit is already under way, losing the last window must not ask for another.
  if (impl->windows.empty() && !impl->exiting) {
    // The last window is gone: an exit request without a code.
    impl->handle_exit_request(std::nullopt);
  }
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::drag_drop});
  return FALSE;
}

// Places each view at its own bounds inside the overlay.
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // The widget pointer alone identifies the view. With a bar 40 high, a view at y 100 is placed at
  // 60 in the overlay. Fractions are cut off and a negative width or height becomes 0. FALSE
  // leaves an unknown child to the overlay's default placement.
  for (const auto& [label, view] : state->shell->views) {
    if (view->view == widget) {
      allocation->x = static_cast<int>(view->bounds.x);
      // The window's coordinates count from the top of its title bar; the
      // overlay starts below the header bar.
      allocation->y = static_cast<int>(view->bounds.y - state->bar_height);
      allocation->width = std::max(0, static_cast<int>(view->bounds.width));
      allocation->height = std::max(0, static_cast<int>(view->bounds.height));
      return TRUE;
    }
  }
  return FALSE;
}

// The window's size hints: at least its minimum; a window the person may not
// resize is held at `inner` (a non-resizable GTK window takes its size from
// these hints, so the app's own resizes move them first).
void fix_size_hints(WindowState& state, Size inner) {
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(state.min_inner.width);
  geometry.min_height = static_cast<int>(state.min_inner.height);
  auto hints = GDK_HINT_MIN_SIZE;
  if (!state.resizable) {
    // Minimum and maximum are made equal, which pins the size. With a minimum of 400x300, an inner
    // size of 800x600 and a bar of 40, both become 800x560. An inner size below the minimum is
    // held at the minimum.
    geometry.min_width = std::max(geometry.min_width, static_cast<int>(inner.width));
    geometry.min_height = std::max(geometry.min_height, static_cast<int>(inner.height - state.bar_height));
    geometry.max_width = geometry.min_width;
    geometry.max_height = geometry.min_height;
    hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(state.window), nullptr, &geometry, hints);
  gtk_window_set_resizable(GTK_WINDOW(state.window), state.resizable ? TRUE : FALSE);
}

}  // namespace

ShellResult<> WebKitWindows::create_window(const WindowSpec& spec) {
  // Checked before any widget is made: the emplace further down keeps an existing entry and would
  // free the new state while GTK's signals still point to it.
  if (impl_->windows.contains(spec.label)) {
    return std::unexpected(fmt::format("a window labelled {} already exists", spec.label));
  }
  auto state = std::make_unique<WindowState>();
  state->shell = impl_.get();
  state->label = spec.label;
  // Counts up with each window, so of two windows the one made earlier has the lower number.
  state->made = ++impl_->windows_made;
  state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(state->window), spec.title.c_str());
  gtk_window_set_default_size(
      GTK_WINDOW(state->window), static_cast<int>(spec.inner.width), static_cast<int>(spec.inner.height));
  state->min_inner = spec.min_inner;
  state->resizable = spec.resizable;
  fix_size_hints(*state, spec.inner);
  state->overlay = gtk_overlay_new();
  // The empty event box is the overlay's main child, the base layer; on_child_position is asked
  // only about children added on top of it.
  gtk_container_add(GTK_CONTAINER(state->overlay), gtk_event_box_new());
  gtk_container_add(GTK_CONTAINER(state->window), state->overlay);
  make_title_bar(*impl_, *state, spec);
  // A window that belongs to another opens centred over it and stays above
  // it, under a window manager (which places a transient window on its
  // parent) and without one (GTK places it itself).
  if (!spec.over.empty()) {
    // A label that matches no window is ignored, and the new window opens as an independent one.
    if (auto parent = impl_->windows.find(spec.over); parent != impl_->windows.end()) {
      gtk_window_set_transient_for(GTK_WINDOW(state->window), GTK_WINDOW(parent->second->window));
      gtk_window_set_position(GTK_WINDOW(state->window), GTK_WIN_POS_CENTER_ON_PARENT);
    }
  }
  impl_->make_accel_group(*state);
  // The first configure signal is compared with the size asked for, so it counts as a resize only
  // if GTK gave another one.
  state->last_size = spec.inner;
  // A handler registered before its window existed is taken over here, ahead of the signals and
  // the showing, so it misses none of the window's events.
  if (auto pending = impl_->pending_window_handlers.find(spec.label); pending != impl_->pending_window_handlers.end()) {
    state->handler = std::move(pending->second);
    impl_->pending_window_handlers.erase(pending);
  }

  // Moving the unique_ptr into the map does not move the state itself, so this address stays good
  // until on_destroy erases the entry.
  WindowState* raw = state.get();
  g_signal_connect(state->overlay, "get-child-position", G_CALLBACK(on_child_position), raw);
  g_signal_connect(state->window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(state->window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(state->window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  g_signal_connect(state->window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(state->window, "notify::scale-factor", G_CALLBACK(on_scale), raw);
  g_signal_connect(state->window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(state->window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(state->window, "drag-drop", G_CALLBACK(on_drag_drop), raw);
  g_signal_connect(state->window, "key-press-event", G_CALLBACK(on_key_press), raw);
  g_signal_connect(state->window, "key-release-event", G_CALLBACK(on_key_release), raw);
  // The settings outlive the window: its destroy handler disconnects these.
  GtkSettings* settings = gtk_widget_get_settings(state->window);
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), raw);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), raw);
  // Stored before it is shown, so code that runs during the showing finds the window by its label.
  impl_->windows.emplace(spec.label, std::move(state));
  gtk_widget_show_all(raw->window);
  return {};
}

// Adds back what set_inner_size takes off: with a bar of 40, a GTK size of 800x560 is given as
// 800x600.
ShellResult<Size> WebKitWindows::inner_size(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(found->second->window), &width, &height);
  // GTK counts in points already: the scale factor multiplies them into
  // pixels. Its size leaves the header bar out; the window's own title bar
  // is part of the inner area the application lays out.
  return Size{static_cast<double>(width), static_cast<double>(height) + found->second->bar_height};
}

ShellResult<double> WebKitWindows::scale_factor(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  // GTK 3 knows whole factors only, so the result can be 1.0 or 2.0 but not 1.5.
  return static_cast<double>(gtk_widget_get_scale_factor(found->second->window));
}

ShellResult<bool> WebKitWindows::is_fullscreen(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second->fullscreen;
}

ShellResult<> WebKitWindows::set_inner_size(std::string_view window, Size inner) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  fix_size_hints(*found->second, inner);
  // gtk_window_resize accepts only sizes above zero. With a bar of 40, an inner height of 30 would
  // come to -10 and is raised to 1.
  gtk_window_resize(GTK_WINDOW(found->second->window),
                    std::max(1, static_cast<int>(inner.width)),
                    std::max(1, static_cast<int>(inner.height - found->second->bar_height)));
  return {};
}

ShellResult<std::string> WebKitWindows::window_title(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  return text_or_empty(gtk_window_get_title(GTK_WINDOW(found->second->window)));
}

ShellResult<> WebKitWindows::set_window_title(std::string_view window, std::string_view title) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  // A string_view need not end in a zero byte, which GTK's call relies on; the copy supplies it.
  std::string text(title);
  gtk_window_set_title(GTK_WINDOW(found->second->window), text.c_str());
  return {};
}

void WebKitWindows::on_window_event(std::string_view window, WindowEventHandler handler) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    // Kept until create_window makes a window with this label; a second handler for the same label
    // replaces the first. Once used, it goes away with its window, so a later window of that label
    // needs a new one.
    impl_->pending_window_handlers.insert_or_assign(std::string(window), std::move(handler));
    return;
  }
  found->second->handler = std::move(handler);
}

ShellResult<> WebKitWindows::show_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  gtk_widget_show(found->second->window);
  return {};
}

ShellResult<> WebKitWindows::hide_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  // Hiding keeps the window and its state in the map, so hiding the last window does not ask for
  // an exit.
  gtk_widget_hide(found->second->window);
  return {};
}

ShellResult<> WebKitWindows::front_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  // Presenting raises the window and also shows it if it was hidden.
  gtk_window_deiconify(GTK_WINDOW(found->second->window));
  gtk_window_present(GTK_WINDOW(found->second->window));
  return {};
}

// Goes straight to destruction: the handler gets no close_requested event and cannot keep the
// window open, but it does get destroyed.
ShellResult<> WebKitWindows::destroy_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  // The destroy handler forgets the window and its views.
  gtk_widget_destroy(found->second->window);
  // on_destroy has run by now, so `found` points to an erased entry and must not be used.
  return {};
}

ShellResult<bool> WebKitWindows::window_visible(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  // Tells whether the window is set to be shown; a minimised or covered one still counts as
  // visible.
  return gtk_widget_get_visible(found->second->window) != FALSE;
}

ShellResult<Rect> WebKitWindows::window_frame(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(GTK_WINDOW(found->second->window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(found->second->window), &width, &height);
  // The height is GTK's own and does not include the `bar_height` that inner_size adds.
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)};
}

ShellResult<Rect> WebKitWindows::work_area(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  GdkDisplay* display = gtk_widget_get_display(found->second->window);
  GdkWindow* native = gtk_widget_get_window(found->second->window);
  // A window not yet realised has no GdkWindow, so the primary monitor stands in. A display may
  // name no primary one; then the first monitor is used, and an error is returned only if there is
  // none.
  GdkMonitor* monitor =
      native != nullptr ? gdk_display_get_monitor_at_window(display, native) : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) {
    return std::unexpected(std::string("the display has no monitor"));
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{static_cast<double>(area.x),
              static_cast<double>(area.y),
              static_cast<double>(area.width),
              static_cast<double>(area.height)};
}

ShellResult<> WebKitWindows::move_window(std::string_view window, double x, double y) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  gtk_window_move(GTK_WINDOW(found->second->window), static_cast<int>(x), static_cast<int>(y));
  return {};
}

// One handler serves all windows, and a new one replaces it. An empty one turns key reports off.
void WebKitWindows::on_key(KeyHandler handler) { impl_->key_handler = std::move(handler); }

}  // namespace tessaline_desktop::platform
