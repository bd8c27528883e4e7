#include "platform_linux/webkit_web_views.hpp"
#include "platform_linux/webkit_state.hpp"
#include "platform_linux/context_menu.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

namespace {

// --- Dividers ---

gboolean on_divider_draw(GtkWidget* widget, cairo_t* cairo, gpointer) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  gboolean dark = FALSE;
  g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &dark, nullptr);
  if (dark) {
    cairo_set_source_rgb(cairo, 0.196, 0.1864, 0.1882);
  } else {
    cairo_set_source_rgb(cairo, 0.8311, 0.8228, 0.8244);
  }
  cairo_rectangle(cairo, static_cast<double>(width / 2), 0, 1, height);
  cairo_fill(cairo);
  return FALSE;
}

void on_divider_realize(GtkWidget* widget, gpointer) {
  GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), "col-resize");
  if (cursor != nullptr) {
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    g_object_unref(cursor);
  }
}

void send_drag(ViewState& divider, DragPhase phase, double event_x, double event_y) {
  auto found = divider.shell->windows.find(divider.window);
  double x = event_x;
  if (found != divider.shell->windows.end()) {
    int wx = 0;
    int wy = 0;
    if (gtk_widget_translate_coordinates(
            divider.view, found->second->overlay, static_cast<int>(event_x), static_cast<int>(event_y), &wx, &wy)) {
      x = wx;
    }
  }
  if (divider.drag) {
    auto drag = divider.drag;
    drag(DividerDrag{.phase = phase, .x = x});
  }
}

gboolean on_divider_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) {
    return FALSE;
  }
  send_drag(*static_cast<ViewState*>(data), DragPhase::start, event->x, event->y);
  return TRUE;
}

gboolean on_divider_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    return FALSE;
  }
  send_drag(*static_cast<ViewState*>(data), DragPhase::move, event->x, event->y);
  return TRUE;
}

gboolean on_divider_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button != 1) {
    return FALSE;
  }
  send_drag(*static_cast<ViewState*>(data), DragPhase::end, event->x, event->y);
  return TRUE;
}

// Keeps the window's dividers above its web views.
void raise_dividers(WebKitState& impl, const WindowState& state) {
  for (const auto& [label, view] : impl.views) {
    if (view->divider && view->window == state.label) {
      gtk_overlay_reorder_overlay(GTK_OVERLAY(state.overlay), view->view, -1);
    }
  }
}

// --- Context menus ---

// A page's context menu without the engine's navigation; an empty one is not
// shown at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return trim_context_menu(menu) ? FALSE : TRUE;
}

void function_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptAnswer> answer(static_cast<ScriptAnswer*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    std::string reason = error->message != nullptr ? error->message : "the page script failed";
    g_error_free(error);
    (*answer)(std::unexpected(std::move(reason)));
    return;
  }
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    if (value != nullptr) g_object_unref(value);
    (*answer)(std::unexpected(std::string("the page script gave no answer")));
    return;
  }
  if (!jsc_value_is_string(value)) {
    g_object_unref(value);
    (*answer)(std::unexpected(std::string("the page script answered with something other than text")));
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  g_object_unref(value);
  (*answer)(std::move(copy));
}

cairo_status_t png_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void snapshot_taken(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotAnswer> answer(static_cast<SnapshotAnswer*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    std::string reason = error->message != nullptr ? error->message : "the web view gave no picture";
    g_error_free(error);
    (*answer)(std::unexpected(std::move(reason)));
    return;
  }
  if (surface == nullptr) {
    (*answer)(std::unexpected(std::string("the web view gave no picture")));
    return;
  }
  std::string png;
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface, png_bytes, &png);
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS || png.empty()) {
    (*answer)(std::unexpected(std::string("the picture could not be written as PNG")));
    return;
  }
  (*answer)(std::move(png));
}

// The scripts a view's pages run before their own, and the channels they
// send by: the shell's command entry point for its own pages, the frame
// reports for a pane page.
WebKitUserContentManager* page_scripts(const WebViewSpec& spec, bool in_bar) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!spec.pane) {
    // The shell's command entry point belongs to its own pages; a pane page
    // shows the web.
    add_command_script(content);
  }
  if (in_bar) {
    add_header_bar_script(content);
  }
  for (const auto& source : spec.init_scripts) {
    add_top_frame_script(content, source);
  }
  if (!spec.pane) {
    open_command_channel(content);
  } else {
    add_pane_frame_script(content);
  }
  return content;
}

// What a page may do: no file access, no windows opened by script, capture
// devices as its handler allows.
void set_up_page(WebKitSettings* settings, bool pane, bool mock_capture_devices) {
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Pages may ask for capture devices; each view's capture handler decides
  // (a view without one is denied every request).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, mock_capture_devices ? TRUE : FALSE);
  if (pane) {
    // WebRTC's UDP would pass around the pane's network guard.
    webkit_settings_set_enable_webrtc(settings, FALSE);
  } else {
    // The application's own pages are documents (text, no WebGL, no video),
    // so they are drawn without GL compositing: with it, each of their page
    // processes also holds the GL driver's buffers and caches (about 120 MB
    // for the chat view and 40 MB for a shell page with Mesa's software GL,
    // as under Xvfb; bench/window_memory.sh). Drawn so, a view must stand on
    // an opaque ground: each frame is painted over what was there and
    // nothing clears it (the title bar in the header bar gets the bar's own
    // colour, `webkit_title_bar.cpp`). The pane's tabs show the web and
    // keep the engine's default.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

// The page made with the loop goes once the view that took its process has
// committed its first page.
void let_warm_page_go(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) {
    return;
  }
  auto* shell = static_cast<WebKitState*>(data);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(let_warm_page_go), data);
  if (shell->warm_page != nullptr) {
    g_object_unref(shell->warm_page);
    shell->warm_page = nullptr;
  }
}

}  // namespace

void make_warm_page(WebKitState& shell) {
  // Drawn as the application's pages are, from the start: the page that
  // takes its process must find it so.
  WebKitSettings* settings = webkit_settings_new();
  set_up_page(settings, false, shell.mock_capture_devices);
  shell.warm_page = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "settings", settings, nullptr)));
  g_object_unref(settings);
  webkit_web_view_load_uri(shell.warm_page, "about:blank");
}

void add_top_frame_script(WebKitUserContentManager* content, std::string_view source) {
  WebKitUserScript* script = webkit_user_script_new(std::string(source).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    nullptr,
                                                    nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

ShellResult<> WebKitWebViews::add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  if (impl_->views.contains(spec.label)) {
    return std::unexpected(fmt::format("a web view labelled {} already exists", spec.label));
  }
  WindowState& state = *found->second;
  const bool in_bar = stands_in_header_bar(state, spec);
  WebKitUserContentManager* content = page_scripts(spec, in_bar);

  auto view = std::make_unique<ViewState>();
  view->pane = spec.pane;
  view->shell = impl_.get();
  view->label = spec.label;
  view->window = std::string(window);
  view->bounds = bounds;
  WebKitWebContext* context = spec.pane ? impl_->pane_web_context() : impl_->context;
  impl_->pane_page_made = impl_->pane_page_made || spec.pane;
  // The first view of a page from the host takes the page process started
  // with the loop (the page made then is related to it and lets it go): its
  // own scripts, settings and handlers are set as for any other view.
  const bool takes_warm =
      !spec.pane && !in_bar && impl_->warm_page != nullptr && !impl_->warm_page_taken && spec.url.starts_with("http:");
  if (takes_warm) {
    // A related view has its related view's context. Its settings are
    // given as it is made: the engine ends a shared page process whose new
    // page changes how it is drawn after the fact.
    WebKitSettings* settings = webkit_settings_new();
    set_up_page(settings, false, impl_->mock_capture_devices);
    view->view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                         "related-view",
                                         impl_->warm_page,
                                         "user-content-manager",
                                         content,
                                         "settings",
                                         settings,
                                         nullptr));
    g_object_unref(settings);
    impl_->warm_page_taken = true;
    g_signal_connect(view->view, "load-changed", G_CALLBACK(let_warm_page_go), impl_.get());
  } else {
    view->view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  }
  g_object_unref(content);
  if (!takes_warm) {
    set_up_page(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view->view)), spec.pane, impl_->mock_capture_devices);
  }

  ViewState* raw = view.get();
  g_signal_connect(view->view, "context-menu", G_CALLBACK(on_context_menu), raw);
  connect_commands(content, raw);
  if (spec.pane) {
    connect_pane_reports(content, raw);
  }
  connect_page_events(raw);
  if (in_bar) {
    place_in_header_bar(state, *raw, bounds);
  } else {
    gtk_overlay_add_overlay(GTK_OVERLAY(state.overlay), view->view);
  }
  impl_->views.emplace(spec.label, std::move(view));
  raise_dividers(*impl_, state);
  gtk_widget_show(raw->view);
  if (spec.pane) {
    // Before the first load: what the page must carry from its first
    // request on goes on now.
    impl_->report(PaneReport::of(spec.label, PaneReportKind::made));
    if (!impl_->views.contains(spec.label)) {
      return {};
    }
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(raw->view), spec.url.c_str());
  return {};
}

ShellResult<> WebKitWebViews::set_bounds(std::string_view view, Rect bounds) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end()) {
    return std::unexpected(no_such("web view", view));
  }
  found->second->bounds = bounds;
  if (found->second->in_bar) {
    gtk_widget_set_size_request(found->second->view, -1, std::max(1, static_cast<int>(bounds.height)));
  }
  gtk_widget_queue_resize(found->second->view);
  return {};
}

ShellResult<> WebKitWebViews::navigate(std::string_view view, std::string_view url) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(found->second->view), std::string(url).c_str());
  return {};
}

ShellResult<> WebKitWebViews::evaluate_script(std::string_view view, std::string_view script) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(found->second->view),
                                      script.data(),
                                      static_cast<gssize>(script.size()),
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr);
  return {};
}

ShellResult<> WebKitWebViews::call_function(std::string_view view, std::string_view world, std::string_view body,
                                            ScriptAnswer answer) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  const std::string world_name(world);
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(found->second->view),
                                                 body.data(),
                                                 static_cast<gssize>(body.size()),
                                                 nullptr,
                                                 world_name.c_str(),
                                                 nullptr,
                                                 nullptr,
                                                 function_answered,
                                                 new ScriptAnswer(std::move(answer)));
  return {};
}

ShellResult<> WebKitWebViews::snapshot(std::string_view view, SnapshotAnswer answer) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(found->second->view),
                               WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr,
                               snapshot_taken,
                               new SnapshotAnswer(std::move(answer)));
  return {};
}

ShellResult<> WebKitWebViews::focus(std::string_view view) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  gtk_widget_grab_focus(found->second->view);
  return {};
}

ShellResult<PageState> WebKitWebViews::page_state(std::string_view view) const {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  auto* web_view = WEBKIT_WEB_VIEW(found->second->view);
  return PageState{.url = text_or_empty(webkit_web_view_get_uri(web_view)),
                   .title = text_or_empty(webkit_web_view_get_title(web_view)),
                   .loading = webkit_web_view_is_loading(web_view) != FALSE,
                   .progress = webkit_web_view_get_estimated_load_progress(web_view),
                   .back = webkit_web_view_can_go_back(web_view) != FALSE,
                   .forward = webkit_web_view_can_go_forward(web_view) != FALSE};
}

ShellResult<> WebKitWebViews::page_step(std::string_view view, PageStep step) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  auto* web_view = WEBKIT_WEB_VIEW(found->second->view);
  switch (step) {
    case PageStep::back: webkit_web_view_go_back(web_view); break;
    case PageStep::forward: webkit_web_view_go_forward(web_view); break;
    case PageStep::reload: webkit_web_view_reload(web_view); break;
    case PageStep::stop: webkit_web_view_stop_loading(web_view); break;
  }
  return {};
}

ShellResult<> WebKitWebViews::remove_web_view(std::string_view view) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end()) {
    return std::unexpected(no_such("web view", view));
  }
  ViewState* state = found->second.get();
  // No signal of the view may reach its state once it is freed.
  g_signal_handlers_disconnect_by_data(state->view, state);
  if (!state->divider) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(state->view)), state);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(state->view)), state);
  }
  if (GtkWidget* parent = gtk_widget_get_parent(state->view)) {
    gtk_container_remove(GTK_CONTAINER(parent), state->view);
  }
  const bool pane = state->pane;
  const std::string label = state->label;
  impl_->views.erase(found);
  if (pane) {
    impl_->report(PaneReport::of(label, PaneReportKind::gone));
  }
  return {};
}

ShellResult<> WebKitWebViews::move_web_view(std::string_view view, std::string_view window) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end()) {
    return std::unexpected(no_such("web view", view));
  }
  auto target = impl_->windows.find(window);
  if (target == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  ViewState& moved = *found->second;
  if (moved.in_bar) {
    return std::unexpected(fmt::format("the web view {} stands in its window's title bar", view));
  }
  if (moved.window == window) {
    return {};
  }
  auto source = impl_->windows.find(moved.window);
  if (source == impl_->windows.end()) {
    return std::unexpected(no_such("window", moved.window));
  }
  // Held while it has no parent, so the page goes on as it was.
  g_object_ref(moved.view);
  gtk_container_remove(GTK_CONTAINER(source->second->overlay), moved.view);
  gtk_overlay_add_overlay(GTK_OVERLAY(target->second->overlay), moved.view);
  g_object_unref(moved.view);
  moved.window = std::string(window);
  raise_dividers(*impl_, *target->second);
  return {};
}

ShellResult<> WebKitWebViews::set_view_visible(std::string_view view, bool visible) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end()) {
    return std::unexpected(no_such("web view", view));
  }
  gtk_widget_set_visible(found->second->view, visible ? TRUE : FALSE);
  return {};
}

ShellResult<> WebKitWebViews::add_divider(std::string_view window, std::string_view label, Rect bounds,
                                          DividerHandler handler) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  if (impl_->views.contains(label)) {
    return std::unexpected(fmt::format("a view labelled {} already exists", label));
  }
  auto divider = std::make_unique<ViewState>();
  divider->shell = impl_.get();
  divider->label = std::string(label);
  divider->window = std::string(window);
  divider->bounds = bounds;
  divider->divider = true;
  divider->drag = std::move(handler);
  divider->view = gtk_drawing_area_new();
  gtk_widget_add_events(divider->view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  ViewState* raw = divider.get();
  g_signal_connect(raw->view, "draw", G_CALLBACK(on_divider_draw), raw);
  g_signal_connect(raw->view, "realize", G_CALLBACK(on_divider_realize), raw);
  g_signal_connect(raw->view, "button-press-event", G_CALLBACK(on_divider_press), raw);
  g_signal_connect(raw->view, "motion-notify-event", G_CALLBACK(on_divider_motion), raw);
  g_signal_connect(raw->view, "button-release-event", G_CALLBACK(on_divider_release), raw);
  gtk_overlay_add_overlay(GTK_OVERLAY(found->second->overlay), raw->view);
  impl_->views.emplace(std::string(label), std::move(divider));
  gtk_widget_show(raw->view);
  return {};
}

}  // namespace tessaline_desktop::platform
