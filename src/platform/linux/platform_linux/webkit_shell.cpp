/*
 * Builds the state that the shell's parts share, fills it from the options, and releases what it
 * holds when the shell ends. The constructor only stores values; the icon is decoded later by
 * `use_icon`, once GTK can be used. `display_available` can be asked without a shell and also
 * initialises GTK.
 */
#include "platform_linux/webkit_shell.hpp"
#include "platform_linux/webkit_state.hpp"
#include "log_text/log.hpp"

#include <cstdlib>
#include <utility>

namespace tessaline_desktop::platform {

WebKitCore::WebKitCore() : impl_(std::make_unique<WebKitState>()) {}

WebKitCore::~WebKitCore() = default;

void WebKitState::use_icon() {
  // A set `logo` marks the work as done. A failed read leaves it null, so a later call tries
  // again.
  if (icon_png.empty() || logo != nullptr) {
    return;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) {
    return;
  }
  const bool written = gdk_pixbuf_loader_write(
                           loader, reinterpret_cast<const guchar*>(icon_png.data()), icon_png.size(), nullptr) != FALSE;
  // Closed whatever the write gave: a loader is always closed once.
  const bool read = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && written;
  // The pixbuf belongs to the loader, so the loader is released only after the scaled copies are
  // made.
  GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon == nullptr) {
    log_text::warn("tessaline_desktop", "the application's icon could not be read");
    g_object_unref(loader);
    return;
  }
  // Every window's icon at the sizes the desktop asks for (the window list,
  // the task switcher), and the About window's logo.
  GList* sizes = nullptr;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER));
  }
  gtk_window_set_default_icon_list(sizes);
  // GTK keeps its own references to the icons, so the list and ours can go.
  g_list_free_full(sizes, g_object_unref);
  logo = gdk_pixbuf_scale_simple(icon, 128, 128, GDK_INTERP_HYPER);
  g_object_unref(loader);
}

WebKitShell::WebKitShell(std::string app_id) : WebKitShell(std::move(app_id), Options{}) {}

WebKitShell::WebKitShell(std::string app_id, Options options) {
  impl_->mock_capture_devices = options.mock_capture_devices;
  impl_->product = std::move(options.product);
  impl_->version = std::move(options.version);
  impl_->icon_png = std::move(options.icon_png);
  impl_->owner = this;
  impl_->app_id = std::move(app_id);
}

// The base class that owns `impl_` is destroyed after this body, so the state is still whole here.
WebKitShell::~WebKitShell() {
  if (impl_->pane_rest_source != 0) {
    // A pending timer or idle callback would otherwise run on freed state.
    g_source_remove(impl_->pane_rest_source);
  }
  // The desktop's settings outlive the shell: no theme signal of theirs may
  // reach a window's freed state.
  for (const auto& [label, state] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(state->window), state.get());
  }
  for (const auto& [id, filter] : impl_->filters) {
    webkit_user_content_filter_unref(filter);
  }
  if (impl_->filter_store != nullptr) {
    g_object_unref(impl_->filter_store);
  }
  if (impl_->logo != nullptr) {
    g_object_unref(impl_->logo);
  }
  if (impl_->warm_page != nullptr) {
    g_object_unref(impl_->warm_page);
  }
}

bool WebKitShell::display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // An empty variable counts as unset: `DISPLAY=""` with no `WAYLAND_DISPLAY` gives false.
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return false;
  }
  // Unlike `gtk_init`, this returns false instead of ending the process when no display opens.
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

void WebKitShell::quit_from_keyboard() { impl_->quit_from_keyboard(); }

}  // namespace tessaline_desktop::platform
