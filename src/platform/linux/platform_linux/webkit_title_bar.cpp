#include "platform_linux/webkit_state.hpp"

#include <algorithm>
#include <cstdint>

namespace tessaline_desktop::platform {

namespace {

// Marks a title-bar page that stands in a header bar:
// `<html data-in-header-bar>`.
constexpr std::string_view IN_HEADER_BAR_SCRIPT = "document.documentElement.setAttribute('data-in-header-bar', '');";

// The header bar's own look: no room above or below the title-bar view,
// which gives the bar its height.
constexpr std::string_view HEADER_BAR_CSS =
    "headerbar.tessaline-title-bar { min-height: 0; padding-top: 0; padding-bottom: 0; padding-left: 0; }";

// The header bar's ground at its middle row, as the theme draws it now
// (over white, so the colour is opaque).
GdkRGBA header_ground(GtkWidget* header) {
  const int width = std::max(1, gtk_widget_get_allocated_width(header));
  const int height = std::max(2, gtk_widget_get_allocated_height(header));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_translate(cr, 0, -(height / 2));
  gtk_render_background(gtk_widget_get_style_context(header), cr, 0, 0, width, height);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const auto pixel = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
  cairo_surface_destroy(surface);
  return GdkRGBA{((pixel >> 16) & 0xff) / 255.0, ((pixel >> 8) & 0xff) / 255.0, (pixel & 0xff) / 255.0, 1.0};
}

// Gives the view in the header bar the bar's ground as the bar is drawn:
// its style is then the one of its state now (the window's focus, the
// theme), where a change of its state flags is told before its style
// follows.
void show_header_ground(GtkWidget* view, GtkWidget* header) {
  const GdkRGBA ground = header_ground(header);
  GdkRGBA shown{};
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &shown);
  if (gdk_rgba_equal(&shown, &ground) == FALSE) {
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &ground);
  }
}

gboolean header_drawn(GtkWidget* view, cairo_t*, GtkWidget* header) {
  show_header_ground(view, header);
  return FALSE;
}

}  // namespace

void make_title_bar(WebKitState& shell, WindowState& state, const WindowSpec& spec) {
  if (spec.full_size_content) {
    // GNOME's form of the window's own title bar: a header bar instead of
    // the system's decorations, with the window's buttons and the primary
    // menu at its end; the title-bar view stands in it once it is added.
    state.header = gtk_header_bar_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(state.header), "tessaline-title-bar");
    gtk_header_bar_set_title(GTK_HEADER_BAR(state.header), spec.title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(state.header), TRUE);
    state.menu_button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(state.menu_button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(state.menu_button, "Main Menu");
    atk_object_set_name(gtk_widget_get_accessible(state.menu_button), "Main Menu");
    gtk_widget_set_valign(state.menu_button, GTK_ALIGN_CENTER);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(state.header), state.menu_button);
    gtk_window_set_titlebar(GTK_WINDOW(state.window), state.header);
    shell.build_primary_menu(state);
  } else {
    // Every other window (Settings, the browser's own window) gets the same
    // header bar with its title and close button, as GNOME draws them:
    // without a window manager around it, it can still be read and closed.
    // The title follows the window's (`gtk_window_set_title` updates it).
    GtkWidget* plain = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(plain), spec.title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(plain), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(state.window), plain);
  }
}

bool stands_in_header_bar(const WindowState& state, const WebViewSpec& spec) {
  return spec.title_bar && state.header != nullptr && state.bar_height == 0;
}

void add_header_bar_script(WebKitUserContentManager* content) {
  // The page learns that it stands in a header bar, whose own background
  // shows through it, so the bar reads as one with the window's buttons.
  add_top_frame_script(content, IN_HEADER_BAR_SCRIPT);
}

void place_in_header_bar(WindowState& state, ViewState& view, Rect bounds) {
  // The page lets its view's ground show through, and the view's ground
  // is the header bar's as the theme draws it now: a clear view drawn
  // without GL compositing would keep every earlier title under the new
  // one, on black. The ground follows the bar's colour as the window
  // gains and loses the focus and as the theme changes.
  show_header_ground(view.view, state.header);
  g_signal_connect_object(state.header, "draw", G_CALLBACK(header_drawn), view.view, G_CONNECT_SWAPPED);
  // The title bar stands in the header bar, across what its buttons leave,
  // at the height the application gave it; the window keeps its inner
  // size, the bar now part of it.
  view.in_bar = true;
  gtk_widget_set_hexpand(view.view, TRUE);
  gtk_widget_set_size_request(view.view, -1, std::max(1, static_cast<int>(bounds.height)));
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(state.header), view.view);
  state.bar_height = bounds.height;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(state.window), &width, &height);
  gtk_window_resize(
      GTK_WINDOW(state.window), std::max(1, width), std::max(1, height - static_cast<int>(bounds.height)));
}

void style_header_bars() {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, HEADER_BAR_CSS.data(), static_cast<gssize>(HEADER_BAR_CSS.size()), nullptr);
  gtk_style_context_add_provider_for_screen(
      gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void WebKitState::window_command(const ViewState& view, std::string_view command) {
  auto found = windows.find(view.window);
  if (found == windows.end()) {
    return;
  }
  GtkWindow* window = GTK_WINDOW(found->second->window);
  if (command == TOGGLE_MAXIMIZE) {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return;
  }
  // The page asked while its button is held: the window moves with the
  // pointer from where it is now.
  GdkWindow* surface = gtk_widget_get_window(found->second->window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(found->second->window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (surface == nullptr || pointer == nullptr) {
    return;
  }
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_begin_move_drag_for_device(surface, pointer, 1, x, y, gtk_get_current_event_time());
}

}  // namespace tessaline_desktop::platform
