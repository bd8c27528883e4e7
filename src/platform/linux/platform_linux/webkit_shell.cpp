#include "platform_linux/webkit_shell.hpp"
#include "platform_linux/context_menu.hpp"
#include "platform_linux/webkit_pane_data.hpp"
#include "platform_linux/webkit_pane_store.hpp"
#include "platform/pane_store.hpp"
#include "log_text/log.hpp"
#include "web_text/ascii.hpp"
#include "web_text/web_url.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <sys/wait.h>

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tessaline_desktop::platform {

namespace {

std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string no_such(std::string_view what, std::string_view label) {
  return fmt::format("no {} labelled {}", what, label);
}

// The page-side entry point of commands: `window.__tessalineInvoke(command,
// args)` answers a promise of the command's reply. Pages that are not the
// shell's own may call it too; the shell refuses them.
constexpr std::string_view INVOKE_SCRIPT =
    "(function(){if(window.__tessalineInvoke)return;"
    "const h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.command;"
    "Object.defineProperty(window,'__tessalineInvoke',{value:function(command,args){"
    "if(!h)return Promise.reject(new Error('no command channel'));"
    "return h.postMessage(JSON.stringify({command:String(command),payload:args===undefined?null:args}));}});"
    "})();";

// Runs in every frame of a pane page, in the agent's script world, where
// the page's own scripts cannot reach: reports the frame's host, its
// origin's host (empty when opaque) and its depth, then every change of
// pointer lock in its document, through the `tessalinePane` channel.
constexpr std::string_view PANE_FRAME_SCRIPT =
    "(function(){"
    "const h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.tessalinePane;"
    "if(!h)return;"
    "const post=function(m){try{h.postMessage(m);}catch(e){}};"
    "let depth=0;"
    "try{for(let w=window;w!==w.parent&&depth<64;w=w.parent)depth++;}catch(e){depth=64;}"
    "let origin='';"
    "try{if(self.origin!=='null')origin=new URL(self.origin).hostname;}catch(e){}"
    "let host='';"
    "try{host=location.hostname;}catch(e){}"
    "post('frame '+depth+' '+(host||'-')+' '+(origin||'-'));"
    "document.addEventListener('pointerlockchange',function(){"
    "post(document.pointerLockElement?'lock on':'lock off');},true);"
    "})();";

constexpr const char* PANE_CHANNEL = "tessalinePane";

}  // namespace

// The commands of the shell's own window plug-in, which title-bar pages send.
constexpr std::string_view START_DRAGGING = "plugin:window|start_dragging";
constexpr std::string_view TOGGLE_MAXIMIZE = "plugin:window|internal_toggle_maximize";

// Marks a title-bar page that stands in a header bar:
// `<html data-in-header-bar>`.
constexpr std::string_view IN_HEADER_BAR_SCRIPT = "document.documentElement.setAttribute('data-in-header-bar', '');";

// The header bar's own look: no room above or below the title-bar view,
// which gives the bar its height.
constexpr std::string_view HEADER_BAR_CSS =
    "headerbar.tessaline-title-bar { min-height: 0; padding-top: 0; padding-bottom: 0; padding-left: 0; }";

struct WindowState {
  WebKitShell::Impl* shell = nullptr;
  std::string label;
  // Windows are numbered in the order they were made.
  std::uint64_t made = 0;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkAccelGroup* accels = nullptr;
  // The header bar standing in for the system's decorations, its primary
  // menu button, and the height of the title-bar view inside it (0 while
  // none is): views below it are placed that much higher in the overlay.
  GtkWidget* header = nullptr;
  GtkWidget* menu_button = nullptr;
  double bar_height = 0;
  // The primary menu's items by id, for enabling and disabling them.
  std::map<std::string, GtkWidget*, std::less<>> menu_items;
  WindowEventHandler handler;
  Size last_size;
  double last_scale = 1;
  bool fullscreen = false;
  // The window's smallest inner size, and whether the person may resize it.
  Size min_inner;
  bool resizable = true;
};

struct ViewState {
  WebKitShell::Impl* shell = nullptr;
  std::string label;
  std::string window;
  GtkWidget* view = nullptr;
  Rect bounds;
  // The view stands in its window's header bar.
  bool in_bar = false;
  // A divider (`add_divider`) rather than a web view.
  bool divider = false;
  DividerHandler drag;
  // A page of the browser pane's tabs.
  bool pane = false;
  // Its engine load events read as page loads: a failed load and the
  // engine's error page for it report no finish.
  LoadReader loads;
  // When its page process last crashed, so that a second crash soon after
  // is not answered with another reload.
  std::optional<std::chrono::steady_clock::time_point> crashed_at;
  // Its tooltip was ended by a new document (`end_tooltip`); the pointer's
  // next move lets it show tooltips again.
  bool tooltip_ended = false;
};

struct WebKitShell::Impl {
  WebKitShell* owner = nullptr;
  std::string app_id;
  bool mock_capture_devices = false;
  std::string product;
  std::string version;
  std::string icon_png;
  // The icon at the About window's size, once the loop runs (null when the
  // application gave none, or its bytes did not read).
  GdkPixbuf* logo = nullptr;
  RunEventHandler handler;
  std::thread::id main_thread;
  std::atomic<bool> running{false};
  std::atomic<bool> gone{false};
  int exit_code = 0;
  bool exiting = false;

  std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows;
  std::uint64_t windows_made = 0;
  std::map<std::string, std::unique_ptr<ViewState>, std::less<>> views;
  std::map<std::string, WindowEventHandler, std::less<>> pending_window_handlers;
  std::map<std::string, NavigationHandler, std::less<>> navigation_handlers;
  std::map<std::string, NavigationHandler, std::less<>> new_window_handlers;
  std::map<std::string, PageLoadHandler, std::less<>> load_handlers;
  std::map<std::string, PageStateHandler, std::less<>> state_handlers;
  std::map<std::string, CaptureHandler, std::less<>> capture_handlers;
  // A capture question of a pane page is before the person.
  bool capture_asking = false;
  ShellPages shell_pages;
  CommandGrants grants;
  CommandHandler command_handler;
  std::vector<MenuItem> menu;
  MenuHandler menu_handler;
  QuitHook quit_hook;
  KeyHandler key_handler;
  // Hardware key codes held down now: a press of one of them again is the
  // key's repeat.
  std::vector<guint16> held_keys;
  WebKitWebContext* context = nullptr;
  // The browser pane's pages: website data and network session of their
  // own, made when the first such page is or the pane's store is first
  // asked for its data (the context's network process starts with it, so
  // a window whose pane never opens runs none).
  WebKitWebContext* pane_context = nullptr;
  // The proxy the network guard gave the pane's store (it holds the
  // guard's credentials: never logged), applied when the context is made
  // if the guard routed the store before that.
  std::optional<std::string> pane_proxy;
  void apply_pane_proxy() const;
  // The store's operations under way, and whether a page of the pane was
  // ever made. Until one is, the context is let go a little after the
  // store's last operation ends (the launch's wipe of the store, a look at
  // its data from the settings), and its network process with it: a window
  // whose pane never opens keeps none running. Once a page was made the
  // context stays, since its network process holds the pages' session
  // cookies.
  int pane_store_uses = 0;
  bool pane_page_made = false;
  guint pane_rest_source = 0;
  WebKitWebsiteDataManager* take_pane_store();
  void let_pane_store_go();
  // The content filter store (made on first use) and the filters compiled
  // into it by id; what the pane's pages report, and who decides on their
  // pointer lock.
  WebKitUserContentFilterStore* filter_store = nullptr;
  std::map<std::string, WebKitUserContentFilter*, std::less<>> filters;
  PaneReportHandler pane_report_handler;
  PointerLockHandler pointer_lock_handler;

  WebKitWebContext* pane_web_context();
  void report(const PaneReport& report) {
    if (pane_report_handler) {
      pane_report_handler(report);
    }
  }
  void handle_exit_request(std::optional<int> code);
  void finish(int code);
  void send_window_event(WindowState& state, const WindowEvent& event) {
    if (state.handler) {
      state.handler(event);
    }
  }
  void add_accelerators(WindowState& state);
  void build_primary_menu(WindowState& state);
  void choose(const std::string& id, MenuRole role);
  void window_command(const ViewState& view, std::string_view command);
  void use_icon();
};

namespace {

// --- Posting ---

struct Posted {
  std::function<void()> work;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  posted->work();
  return G_SOURCE_REMOVE;
}

// --- The shell's own pages ---

void serve_shell_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<WebKitShell::Impl*>(data);
  std::string uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  std::string_view path = uri;
  if (!is_shell_page(path)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of the shell");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  path = path.substr(SHELL_ORIGIN.size());
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  auto found = impl->shell_pages.pages.find(path);
  if (found == impl->shell_pages.pages.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const ShellPage& page = found->second;
  GBytes* bytes = g_bytes_new(page.bytes.data(), page.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", impl->shell_pages.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Window signals ---

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(state->window), &width, &height);
  Size size{static_cast<double>(width), static_cast<double>(height)};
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
  if (fullscreen != state->fullscreen) {
    state->fullscreen = fullscreen;
    state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::resized});
  }
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::scale_factor_changed});
}

// The desktop's theme (its name, or the dark preference) changed: the
// window's look follows it.
void on_theme(GObject*, GParamSpec*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // A divider draws its line in the theme's colour: drawn again now.
  for (const auto& [label, view] : state->shell->views) {
    if (view->divider && view->window == state->label) {
      gtk_widget_queue_draw(view->view);
    }
  }
  state->shell->send_window_event(*state, WindowEvent{.kind = WindowEventKind::theme_changed});
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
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
  const bool repeat = std::ranges::find(impl->held_keys, event->hardware_keycode) != impl->held_keys.end();
  if (!repeat) {
    impl->held_keys.push_back(event->hardware_keycode);
  }
  if (!impl->key_handler) {
    return FALSE;
  }
  KeyPress press;
  press.window = state->label;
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
  press.control = false;
  if (gunichar code = gdk_keyval_to_unicode(event->keyval); code != 0) {
    char text[8] = {};
    const int length = g_unichar_to_utf8(code, text);
    press.characters.assign(text, static_cast<std::size_t>(length));
  }
  press.key_code = mac_key_code(event->hardware_keycode);
  press.repeat = repeat;
  auto handler = impl->key_handler;
  return handler(press) ? TRUE : FALSE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  std::erase(state->shell->held_keys, event->hardware_keycode);
  return FALSE;
}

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
void raise_dividers(WebKitShell::Impl& impl, const WindowState& state) {
  for (const auto& [label, view] : impl.views) {
    if (view->divider && view->window == state.label) {
      gtk_overlay_reorder_overlay(GTK_OVERLAY(state.overlay), view->view, -1);
    }
  }
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  auto* impl = state->shell;
  std::string label = state->label;
  impl->send_window_event(*state, WindowEvent{.kind = WindowEventKind::destroyed});
  // The views go with their window: no signal of theirs may reach a freed state.
  for (const auto& [view_label, view] : impl->views) {
    if (view->window == label) {
      g_signal_handlers_disconnect_by_data(view->view, view.get());
      if (!view->divider) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view->view)),
                                             view.get());
      }
    }
  }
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
  g_signal_handlers_disconnect_by_data(state->overlay, state);
  g_signal_handlers_disconnect_by_data(gtk_widget_get_settings(state->window), state);
  impl->windows.erase(label);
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

// --- Web view signals ---

// A navigation's policy decision, held until its handler answers. The first
// answer counts; dropped unanswered, it denies. Made on the main thread.
class KeptDecision {
 public:
  explicit KeptDecision(WebKitPolicyDecision* decision)
      : decision_(WEBKIT_POLICY_DECISION(g_object_ref(decision))), main_(std::this_thread::get_id()) {}
  ~KeptDecision() {
    if (decision_ == nullptr) return;
    if (std::this_thread::get_id() == main_) {
      give(Decision::deny);
      return;
    }
    // The last holder let go on another thread (an answer that could not be
    // posted, checks dropped on a runtime thread). WebKit is only called on
    // the main thread, so the denial goes there as an idle job. When the
    // main loop has already ended the job never runs and the decision is
    // leaked on purpose: unreferencing it here could finalise WebKit objects
    // off the main thread, and the process is ending anyway.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* decision = WEBKIT_POLICY_DECISION(data);
          webkit_policy_decision_ignore(decision);
          g_object_unref(decision);
          return G_SOURCE_REMOVE;
        },
        std::exchange(decision_, nullptr));
  }
  KeptDecision(const KeptDecision&) = delete;
  KeptDecision& operator=(const KeptDecision&) = delete;

  void give(Decision answer) {
    if (decision_ == nullptr) return;
    if (answer == Decision::allow) {
      webkit_policy_decision_use(decision_);
    } else {
      webkit_policy_decision_ignore(decision_);
    }
    g_object_unref(decision_);
    decision_ = nullptr;
  }

 private:
  WebKitPolicyDecision* decision_;
  std::thread::id main_;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(action_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // WebKitGTK names the frame only of a response, never of a navigation
  // action: which frame navigates is read from the facts it does give.
  NavigationRequest asked{.view = view->label,
                          .url = text_or_empty(webkit_uri_request_get_uri(request)),
                          .main_frame = main_frame_of(
                              NavigationFacts{.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                              .target = text_or_empty(webkit_navigation_action_get_frame_name(action)),
                                              .user_gesture = webkit_navigation_action_is_user_gesture(action) != 0}),
                          .answer = {}};
  auto& handlers =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? impl->new_window_handlers : impl->navigation_handlers;
  auto found = handlers.find(view->label);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (found != handlers.end() && found->second) {
      (void)found->second(asked);
    }
    // No view ever opens a window of its own; the handler decides what
    // happens to the address instead.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The decision is kept until the handler answers: only this navigation
  // waits; an answer dropped uncalled denies it.
  auto kept = std::make_shared<KeptDecision>(decision);
  asked.answer = [kept](Decision given) { kept->give(given); };
  Decision answer = Decision::allow;
  if (found != handlers.end() && found->second) {
    answer = found->second(asked);
  }
  if (answer != Decision::later) {
    kept->give(answer);
  }
  return TRUE;
}

void report_load(ViewState* view, PageLoad load, const std::string& url) {
  auto* impl = view->shell;
  auto found = impl->load_handlers.find(view->label);
  if (found == impl->load_handlers.end() || !found->second) {
    return;
  }
  found->second(view->label, load, url);
}

// The engine keeps the tooltip of the element last under the pointer until
// the pointer moves, even once another document stands there: a button
// pressed through the accessibility tree (no press of the pointer or a key,
// which end a tooltip themselves) whose page loads leaves its tooltip over
// the page that replaced it. A new document ends it, and the view shows no
// tooltip until the pointer moves, when the engine has looked again at what
// lies under it.
void end_tooltip(ViewState& view) {
  if (!gtk_widget_get_has_tooltip(view.view)) return;
  gtk_widget_set_has_tooltip(view.view, FALSE);
  gtk_widget_trigger_tooltip_query(view.view);
  view.tooltip_ended = true;
}

gboolean on_view_motion(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  if (view->tooltip_ended) {
    view->tooltip_ended = false;
    gtk_widget_set_has_tooltip(widget, TRUE);
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  if (event == WEBKIT_LOAD_COMMITTED) end_tooltip(*view);
  // A load counts as started when it commits: the view's address is then
  // the page's, not the one asked for before redirects.
  EngineLoad engine = EngineLoad::started;
  switch (event) {
    case WEBKIT_LOAD_STARTED: engine = EngineLoad::started; break;
    case WEBKIT_LOAD_COMMITTED: engine = EngineLoad::committed; break;
    case WEBKIT_LOAD_FINISHED: engine = EngineLoad::finished; break;
    case WEBKIT_LOAD_REDIRECTED: return;
  }
  const std::string url = text_or_empty(webkit_web_view_get_uri(web_view));
  const auto load = view->loads.event(engine, url);
  if (event == WEBKIT_LOAD_COMMITTED && view->pane) {
    // A new document, the engine's error page included: what the page
    // holds and asks for counts from here.
    const std::string label = view->label;
    impl->report(PaneReport::of(label, PaneReportKind::committed, url));
    // The report's handler may have removed the view.
    if (!impl->views.contains(label)) {
      return;
    }
  }
  if (load) {
    report_load(view, *load, url);
  }
}

// The engine's process behind a view ended. A view of the application's
// own pages (the chat view, the title bar, the pane's tool bar) loads its
// page again, which redraws what it showed (each page restores its state on
// load); a crash again within a few seconds of the last is left blank, so
// that a page that crashes at once does not restart its process without
// end. A tab of the browser pane holds another site's page and is left as
// it is: the person reloads it.
constexpr auto RELOAD_AFTER_CRASH_GAP = std::chrono::seconds(10);

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  const char* why = "it crashed";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = "it went over its memory limit";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) why = "the application ended it";
  const auto now = std::chrono::steady_clock::now();
  const bool again_soon = view->crashed_at && now - *view->crashed_at < RELOAD_AFTER_CRASH_GAP;
  const bool reload = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !view->pane && !again_soon;
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) view->crashed_at = now;
  log_text::warn(
      "tessaline_desktop",
      reload ? "a web view's page process ended; the view loads its page again" : "a web view's page process ended",
      {{"view", view->label}, {"why", why}});
  if (!reload) return;
  // The page loads again from the main loop, after this signal: the view
  // is held until then, since it may be removed first. It is opened anew
  // at its address rather than reloaded: the engine's reload after a crash
  // goes out without the window's cookie, which the host then refuses.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer held) -> gboolean {
        auto* again = WEBKIT_WEB_VIEW(held);
        // The view's own address is gone with its process; its history
        // still holds the page it showed.
        auto* item = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(again));
        const std::string address = item != nullptr ? text_or_empty(webkit_back_forward_list_item_get_uri(item)) : "";
        if (!address.empty()) webkit_web_view_load_uri(again, address.c_str());
        return G_SOURCE_REMOVE;
      },
      g_object_ref(web_view),
      g_object_unref);
}

// A load failed, before or after its commit. WebKit ends it with a
// finished event all the same, and, unless it was only stopped or replaced
// by another load, shows its own error page at the address (the default
// handler, after this one); neither is the address loading.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  const bool error_page =
      error == nullptr ||
      !(g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD));
  const std::string url = text_or_empty(failing_uri);
  if (auto load = view->loads.failed(url, error_page)) {
    report_load(view, *load, url);
  }
  return FALSE;
}

// What the page shows may have changed: its address, title, loading flag,
// progress, or its history.
void page_state_changed(ViewState* view) {
  auto* impl = view->shell;
  auto found = impl->state_handlers.find(view->label);
  if (found != impl->state_handlers.end() && found->second) {
    found->second(view->label);
  }
}

void on_page_notify(GObject*, GParamSpec*, gpointer data) { page_state_changed(static_cast<ViewState*>(data)); }

void on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data) {
  page_state_changed(static_cast<ViewState*>(data));
}

// The site a capture question names: the page's host, with its port when
// it is not the scheme's default, parsed as a browser parses the address (so
// a user name written before the host is never shown as the site). Nothing
// for an address without a host.
std::optional<std::string> site_shown(std::string_view address) {
  auto parsed = web_text::web_url::parse(address);
  if (!parsed || !parsed->host || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::nullopt;
  }
  std::string site = web_text::url_host::serialize(*parsed->host);
  if (parsed->port) {
    site += ":" + std::to_string(*parsed->port);
  }
  return site;
}

gboolean on_permission(WebKitWebView* web_view, WebKitPermissionRequest* request, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    // Only a pane page may take the pointer, and only when its handler says so.
    const bool allow =
        view->pane && impl->pointer_lock_handler && impl->pointer_lock_handler(view->label) == Decision::allow;
    if (allow) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  CaptureRequest asked{.view = view->label, .origin = text_or_empty(webkit_web_view_get_uri(web_view))};
  if (webkit_user_media_permission_is_for_display_device(media)) {
    asked.kind = CaptureKind::display;
  } else if (webkit_user_media_permission_is_for_video_device(media)) {
    asked.kind = CaptureKind::camera;
  } else {
    asked.kind = CaptureKind::microphone;
  }
  auto found = impl->capture_handlers.find(view->label);
  Decision answer = Decision::deny;
  if (found != impl->capture_handlers.end() && found->second) {
    answer = found->second(asked);
  }
  if (answer == Decision::allow && view->pane && asked.kind != CaptureKind::display) {
    // A pane page's camera or microphone goes to the person first, naming
    // the site and the device; the request waits for the answer. A request
    // for both names both, since Allow grants both.
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
    const std::string device =
        asked.kind == CaptureKind::camera ? (audio ? "camera and microphone" : "camera") : "microphone";
    auto site = site_shown(asked.origin);
    if (!site) {
      // A page without a host to name (a data or blob page, an opaque
      // origin) cannot be put to the person truthfully.
      log_text::info("tessaline_desktop::pane", "a page without a host asked for a capture device; denied");
      webkit_permission_request_deny(request);
      return TRUE;
    }
    if (impl->capture_asking) {
      // One question at a time over all the pane's pages: pages that keep
      // asking get no stack of dialogs, only refusals until the person has
      // answered.
      log_text::info("tessaline_desktop::pane", "a page asked for a capture device while one is asked; denied");
      webkit_permission_request_deny(request);
      return TRUE;
    }
    impl->capture_asking = true;
    g_object_ref(request);
    impl->owner->show_dialog(
        MessageDialog{.kind = DialogKind::warning,
                      .title = fmt::format("Allow {} to use your {}?", *site, device),
                      .message = fmt::format("The page at {} in the browser asks to use your {}.", *site, device),
                      .buttons = {"Don't Allow", "Allow"},
                      .window = view->window},
        [impl, asked, request](std::optional<std::size_t> button) {
          impl->capture_asking = false;
          bool allow = button == 1U;
          if (allow) {
            // Things may have changed while the dialog was up (an agent
            // started driving, the page went): the view's handler is asked
            // again and only a second allow lets the page capture.
            auto found = impl->capture_handlers.find(asked.view);
            allow = impl->views.contains(asked.view) && found != impl->capture_handlers.end() && found->second &&
                    found->second(asked) == Decision::allow;
          }
          if (allow) {
            webkit_permission_request_allow(request);
          } else {
            webkit_permission_request_deny(request);
          }
          g_object_unref(request);
        });
    return TRUE;
  }
  if (answer == Decision::allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The pane downloads nothing: a download is cancelled as it starts, before
// a destination is chosen, so no byte reaches the disk.
void on_pane_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
  log_text::info("tessaline_desktop::pane",
                 "the browser pane does not download files; open the page in your browser for that");
}

// A script's `window.open` comes here without a new-window policy decision
// before it (a link with a target comes to `on_decide_policy`): the view's
// new-window handler decides what happens to the address, and no window is
// made either way.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest asked{
      .view = view->label, .url = text_or_empty(webkit_uri_request_get_uri(request)), .main_frame = true, .answer = {}};
  auto found = impl->new_window_handlers.find(view->label);
  if (found != impl->new_window_handlers.end() && found->second) {
    (void)found->second(asked);
  }
  return nullptr;  // no view opens a window of its own
}

// A message of the script every frame of a pane page runs in the agent's
// world; its reply is empty.
gboolean on_frame_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    auto report = read_pane_message(view->label, text);
    g_free(text);
    if (report) {
      impl->report(*report);
    }
  }
  JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, done);
  g_object_unref(done);
  return TRUE;
}

// Which view a resource of a pane page belongs to: kept by label, so a
// resource that outlives its view reports nothing.
struct ResourceOwner {
  WebKitShell::Impl* impl = nullptr;
  std::string label;
};

void free_resource_owner(gpointer data, GClosure*) { delete static_cast<ResourceOwner*>(data); }

void report_request(WebKitShell::Impl& impl, const std::string& label, WebKitURIRequest* request) {
  if (!impl.views.contains(label)) {
    return;
  }
  impl.report(PaneReport::of(label, PaneReportKind::request, text_or_empty(webkit_uri_request_get_uri(request))));
}

// The new request of a redirection.
void on_resource_sent(WebKitWebResource*, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer data) {
  if (redirected == nullptr) {
    return;
  }
  auto* owner = static_cast<ResourceOwner*>(data);
  report_request(*owner->impl, owner->label, request);
}

void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  const std::string label = view->label;
  g_signal_connect_data(resource,
                        "sent-request",
                        G_CALLBACK(on_resource_sent),
                        new ResourceOwner{.impl = impl, .label = label},
                        free_resource_owner,
                        GConnectFlags{});
  report_request(*impl, label, request);
}

// A command from a page: `{"command": ..., "payload": ...}` as JSON text.
gboolean on_command_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto* view = static_cast<ViewState*>(data);
  auto* impl = view->shell;
  CommandCall call{.view = view->label,
                   .page_url = text_or_empty(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view->view))),
                   .command = {},
                   .payload = {}};
  JSCContext* context = jsc_value_get_context(value);
  bool readable = false;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    JSCValue* parsed = jsc_value_new_from_json(context, text);
    g_free(text);
    if (parsed != nullptr && jsc_value_is_object(parsed)) {
      JSCValue* command = jsc_value_object_get_property(parsed, "command");
      JSCValue* payload = jsc_value_object_get_property(parsed, "payload");
      if (jsc_value_is_string(command)) {
        char* command_text = jsc_value_to_string(command);
        call.command = command_text;
        g_free(command_text);
        char* payload_json = jsc_value_to_json(payload, 0);
        call.payload = payload_json == nullptr ? "null" : payload_json;
        g_free(payload_json);
        readable = true;
      }
      g_object_unref(command);
      g_object_unref(payload);
    }
    if (parsed != nullptr) {
      g_object_unref(parsed);
    }
  }
  if (!readable) {
    webkit_script_message_reply_return_error_message(reply, "unreadable command");
    return TRUE;
  }
  // The window plug-in's commands are the shell's own, behind the same grants.
  if ((call.command == START_DRAGGING || call.command == TOGGLE_MAXIMIZE) && command_allowed(impl->grants, call)) {
    impl->window_command(*view, call.command);
    JSCValue* done = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return TRUE;
  }
  if (!command_allowed(impl->grants, call) || !impl->command_handler) {
    webkit_script_message_reply_return_error_message(reply, fmt::format("{} not allowed", call.command).c_str());
    return TRUE;
  }
  auto answer = impl->command_handler(call);
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    return TRUE;
  }
  JSCValue* result = jsc_value_new_from_json(context, answer->c_str());
  if (result == nullptr) {
    result = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

// --- Context menus ---

// A page's context menu without the engine's navigation; an empty one is not
// shown at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return trim_context_menu(menu) ? FALSE : TRUE;
}

// --- The primary menu ---

struct Chosen {
  WebKitShell::Impl* shell;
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
  WebKitShell::Impl* shell;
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
  static_cast<WebKitShell::Impl*>(data)->owner->quit_from_keyboard();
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

// --- Signals of the process ---

gboolean on_stop_signal(gpointer data) {
  static_cast<WebKitShell::Impl*>(data)->owner->quit_from_keyboard();
  return G_SOURCE_CONTINUE;
}

// A message dialog while it is open: the shell, the label of the window it
// belongs to, and its answer.
struct DialogState {
  WebKitShell::Impl* shell = nullptr;
  std::string window;
  DialogAnswer answer;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // The window that asked is in front again: without this, the window
  // manager (or, without one, nothing) may leave another of the
  // application's windows above it once its dialog goes.
  if (auto owner = state->shell->windows.find(state->window); owner != state->shell->windows.end()) {
    gtk_window_present(GTK_WINDOW(owner->second->window));
  }
  if (state->answer) {
    state->answer(response >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(response)) : std::nullopt);
  }
}

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(home);
}

std::string_view env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

void WebKitShell::Impl::add_accelerators(WindowState& state) {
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

void WebKitShell::Impl::build_primary_menu(WindowState& state) {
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

void WebKitShell::Impl::use_icon() {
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
  g_list_free_full(sizes, g_object_unref);
  logo = gdk_pixbuf_scale_simple(icon, 128, 128, GDK_INTERP_HYPER);
  g_object_unref(loader);
}

void WebKitShell::Impl::choose(const std::string& id, MenuRole role) {
  switch (role) {
    case MenuRole::quit: owner->quit_from_keyboard(); return;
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

void WebKitShell::Impl::window_command(const ViewState& view, std::string_view command) {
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

void WebKitShell::Impl::handle_exit_request(std::optional<int> code) {
  if (exiting) {
    return;
  }
  RunEvent event;
  event.kind = RunEventKind::exit_requested;
  event.code = code;
  if (handler) {
    handler(event);
  }
  if (event.prevented()) {
    return;
  }
  finish(code.value_or(0));
}

void WebKitShell::Impl::finish(int code) {
  if (exiting) {
    return;
  }
  exiting = true;
  exit_code = code;
  RunEvent event;
  event.kind = RunEventKind::exit;
  if (handler) {
    handler(event);
  }
  gone = true;
  gtk_main_quit();
}

WebKitShell::WebKitShell(std::string app_id) : WebKitShell(std::move(app_id), Options{}) {}

WebKitShell::WebKitShell(std::string app_id, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->mock_capture_devices = options.mock_capture_devices;
  impl_->product = std::move(options.product);
  impl_->version = std::move(options.version);
  impl_->icon_png = std::move(options.icon_png);
  impl_->owner = this;
  impl_->app_id = std::move(app_id);
}

WebKitShell::~WebKitShell() {
  if (impl_->pane_rest_source != 0) {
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
}

bool WebKitShell::display_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return false;
  }
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

namespace {

// The context of the application's own pages (the chat view and the shell
// pages), made with a memory bound for their page processes. Each chat
// swapped into the chat view leaves memory held by the engine (the page's
// own DOM, listeners and storage stay level), in use until the engine is
// told to release memory, which with its defaults happens only near the
// machine's whole memory: the chat view's process grew from 60 to 185 MB
// over twenty chats without levelling off (bench/window_memory_walk.sh).
// With these settings the engine measures each page process every
// POLL_SECONDS; above CONSERVATIVE of the limit it drops what it can
// rebuild, above STRICT it also collects and trims at once. The limit sits
// well above what one chat holds (about 60 MB, a shell page 27), so a
// process at rest is not made to release again and again, and no process
// is ever ended for its size. What the release does not give back on a
// long road of picks from the rail (no page load between them) is
// measured by `ROAD=rail bench/window_memory_walk.sh`. The pane's tabs
// keep their own context. Each measure reads the process's whole
// /proc/self/smaps, 20-30 ms of CPU for a page process, so it is taken
// every 30 s (the engine's own default) rather than every few: at every
// 2 s the measures alone kept the window at 2 % of a core at rest
// (bench/window_idle_cpu.sh).
constexpr guint PAGE_MEMORY_LIMIT_MB = 200;
constexpr double CONSERVATIVE = 0.5;
constexpr double STRICT = 0.6;
constexpr double POLL_SECONDS = 30.0;

WebKitWebContext* application_web_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, PAGE_MEMORY_LIMIT_MB);
  // The engine takes a conservative threshold only below the strict one it
  // holds (0.5 when new) and a strict one only above the conservative one:
  // the strict threshold goes first, or the conservative one is refused and
  // stays at its default.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, STRICT);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, CONSERVATIVE);
  webkit_memory_pressure_settings_set_poll_interval(pressure, POLL_SECONDS);
  // The setting is fixed when a context is made, so the application's
  // pages have a context of their own rather than the engine's default one
  // (which nothing else here uses); like the default, it lives as long as
  // the process.
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace

int WebKitShell::run(RunEventHandler handler) {
  impl_->handler = std::move(handler);
  impl_->main_thread = std::this_thread::get_id();
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return 1;
  }
  impl_->running = true;

  impl_->context = application_web_context();
  // This context serves only the application's own pages (the chat
  // view's pages of the local host and the shell pages; the pane's tabs
  // have a context of their own): they come from this computer, so the
  // engine keeps no pages in its back-forward cache and no large memory or
  // disk cache for them.
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      impl_->context, std::string(SHELL_SCHEME).c_str(), serve_shell_request, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(SHELL_SCHEME).c_str());

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, HEADER_BAR_CSS.data(), static_cast<gssize>(HEADER_BAR_CSS.size()), nullptr);
  gtk_style_context_add_provider_for_screen(
      gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  g_unix_signal_add(SIGINT, on_stop_signal, impl_.get());
  g_unix_signal_add(SIGTERM, on_stop_signal, impl_.get());
  impl_->use_icon();

  post([this] {
    RunEvent ready;
    ready.kind = RunEventKind::ready;
    if (impl_->handler) {
      impl_->handler(ready);
    }
  });
  gtk_main();
  impl_->gone = true;
  return impl_->exit_code;
}

bool WebKitShell::on_main_thread() const { return impl_->running && std::this_thread::get_id() == impl_->main_thread; }

ShellResult<> WebKitShell::post(std::function<void()> work) {
  if (impl_->gone) {
    return std::unexpected(std::string("the event loop is gone"));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, nullptr);
  return {};
}

void WebKitShell::request_exit(int code) {
  (void)post([this, code] { impl_->handle_exit_request(code); });
}

void WebKitShell::close_windows() {
  std::vector<GtkWidget*> windows;
  for (const auto& [label, state] : impl_->windows) {
    windows.push_back(state->window);
  }
  for (GtkWidget* window : windows) {
    gtk_widget_destroy(window);
  }
}

void WebKitShell::quit_from_keyboard() {
  if (impl_->quit_hook && !impl_->quit_hook()) {
    return;
  }
  request_exit(0);
}

namespace {

// The window's size hints: at least its minimum; a window the person may not
// resize is held at `inner` (a non-resizable GTK window takes its size from
// these hints, so the app's own resizes move them first).
void fix_size_hints(WindowState& state, Size inner) {
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(state.min_inner.width);
  geometry.min_height = static_cast<int>(state.min_inner.height);
  auto hints = GDK_HINT_MIN_SIZE;
  if (!state.resizable) {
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

ShellResult<> WebKitShell::create_window(const WindowSpec& spec) {
  if (impl_->windows.contains(spec.label)) {
    return std::unexpected(fmt::format("a window labelled {} already exists", spec.label));
  }
  auto state = std::make_unique<WindowState>();
  state->shell = impl_.get();
  state->label = spec.label;
  state->made = ++impl_->windows_made;
  state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(state->window), spec.title.c_str());
  gtk_window_set_default_size(
      GTK_WINDOW(state->window), static_cast<int>(spec.inner.width), static_cast<int>(spec.inner.height));
  state->min_inner = spec.min_inner;
  state->resizable = spec.resizable;
  fix_size_hints(*state, spec.inner);
  state->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(state->overlay), gtk_event_box_new());
  gtk_container_add(GTK_CONTAINER(state->window), state->overlay);
  if (spec.full_size_content) {
    // GNOME's form of the window's own title bar: a header bar instead of
    // the system's decorations, with the window's buttons and the primary
    // menu at its end; the title-bar view stands in it once it is added.
    state->header = gtk_header_bar_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(state->header), "tessaline-title-bar");
    gtk_header_bar_set_title(GTK_HEADER_BAR(state->header), spec.title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(state->header), TRUE);
    state->menu_button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(state->menu_button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(state->menu_button, "Main Menu");
    atk_object_set_name(gtk_widget_get_accessible(state->menu_button), "Main Menu");
    gtk_widget_set_valign(state->menu_button, GTK_ALIGN_CENTER);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(state->header), state->menu_button);
    gtk_window_set_titlebar(GTK_WINDOW(state->window), state->header);
    impl_->build_primary_menu(*state);
  } else {
    // Every other window (Settings, the browser's own window) gets the same
    // header bar with its title and close button, as GNOME draws them:
    // without a window manager around it, it can still be read and closed.
    // The title follows the window's (`gtk_window_set_title` updates it).
    GtkWidget* plain = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(plain), spec.title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(plain), TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(state->window), plain);
  }
  // A window that belongs to another opens centred over it and stays above
  // it, under a window manager (which places a transient window on its
  // parent) and without one (GTK places it itself).
  if (!spec.over.empty()) {
    if (auto parent = impl_->windows.find(spec.over); parent != impl_->windows.end()) {
      gtk_window_set_transient_for(GTK_WINDOW(state->window), GTK_WINDOW(parent->second->window));
      gtk_window_set_position(GTK_WINDOW(state->window), GTK_WIN_POS_CENTER_ON_PARENT);
    }
  }
  state->accels = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(state->window), state->accels);
  gtk_accel_group_connect(state->accels,
                          GDK_KEY_q,
                          GDK_CONTROL_MASK,
                          GTK_ACCEL_VISIBLE,
                          g_cclosure_new(G_CALLBACK(on_quit_accel), impl_.get(), nullptr));
  impl_->add_accelerators(*state);
  state->last_size = spec.inner;
  if (auto pending = impl_->pending_window_handlers.find(spec.label); pending != impl_->pending_window_handlers.end()) {
    state->handler = std::move(pending->second);
    impl_->pending_window_handlers.erase(pending);
  }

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
  impl_->windows.emplace(spec.label, std::move(state));
  gtk_widget_show_all(raw->window);
  return {};
}

ShellResult<Size> WebKitShell::inner_size(std::string_view window) const {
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

ShellResult<double> WebKitShell::scale_factor(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  return static_cast<double>(gtk_widget_get_scale_factor(found->second->window));
}

ShellResult<bool> WebKitShell::is_fullscreen(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  return found->second->fullscreen;
}

ShellResult<> WebKitShell::set_inner_size(std::string_view window, Size inner) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  fix_size_hints(*found->second, inner);
  gtk_window_resize(GTK_WINDOW(found->second->window),
                    std::max(1, static_cast<int>(inner.width)),
                    std::max(1, static_cast<int>(inner.height - found->second->bar_height)));
  return {};
}

ShellResult<std::string> WebKitShell::window_title(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  return text_or_empty(gtk_window_get_title(GTK_WINDOW(found->second->window)));
}

ShellResult<> WebKitShell::set_window_title(std::string_view window, std::string_view title) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  std::string text(title);
  gtk_window_set_title(GTK_WINDOW(found->second->window), text.c_str());
  return {};
}

void WebKitShell::on_window_event(std::string_view window, WindowEventHandler handler) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    impl_->pending_window_handlers.insert_or_assign(std::string(window), std::move(handler));
    return;
  }
  found->second->handler = std::move(handler);
}

WebKitWebContext* WebKitShell::Impl::pane_web_context() {
  if (pane_context != nullptr) {
    return pane_context;
  }
  WebKitWebsiteDataManager* data = nullptr;
  if (auto folder = owner->data_dir()) {
    const auto base = *folder / std::string(PANE_STORE_ID);
    data = webkit_website_data_manager_new(
        "base-data-directory", (base / "data").c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
    // The pane's cookies are kept on disk with the rest of its data: they
    // outlive a quit unless Keep cookies is off.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 (base / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  pane_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_signal_connect(pane_context, "download-started", G_CALLBACK(on_pane_download), nullptr);
  // Before any page of the pane is made: its first connection already goes
  // through the guard.
  apply_pane_proxy();
  return pane_context;
}

WebKitWebsiteDataManager* WebKitShell::Impl::take_pane_store() {
  ++pane_store_uses;
  return webkit_web_context_get_website_data_manager(pane_web_context());
}

void WebKitShell::Impl::let_pane_store_go() {
  pane_store_uses = std::max(0, pane_store_uses - 1);
  if (pane_store_uses > 0 || pane_page_made || pane_rest_source != 0) {
    return;
  }
  // A little later, not at once: the store's steps often follow one
  // another through the main loop (the launch's wipe lists, removes, then
  // sweeps cookies), and each would start the network process again.
  pane_rest_source = g_timeout_add(
      2000,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->pane_rest_source = 0;
        if (impl->pane_store_uses == 0 && !impl->pane_page_made && impl->pane_context != nullptr) {
          g_object_unref(impl->pane_context);
          impl->pane_context = nullptr;
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebKitShell::Impl::apply_pane_proxy() const {
  if (pane_context == nullptr || !pane_proxy) {
    return;
  }
  // No host is left out of the proxy: loopback and private addresses go
  // through the guard too, which judges them.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(pane_proxy->c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(pane_context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

std::unique_ptr<PaneData> WebKitShell::pane_data() {
  // The pane's context is made on the store's first operation, not here:
  // the application asks for its store at start-up.
  return webkit_pane_data({.take = [impl = impl_.get()] { return impl->take_pane_store(); },
                           .let_go = [impl = impl_.get()] { impl->let_pane_store_go(); }});
}

// --- The agent's control of the pane's pages ---

namespace {

struct Compiling {
  WebKitShell::Impl* impl = nullptr;
  std::string id;
  std::function<void(ShellResult<> compiled)> done;
};

void filter_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Compiling> compiling(static_cast<Compiling*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter == nullptr) {
    std::string why = error != nullptr ? text_or_empty(error->message) : std::string();
    if (error != nullptr) {
      g_error_free(error);
    }
    compiling->done(std::unexpected(std::move(why)));
    return;
  }
  auto& filters = compiling->impl->filters;
  if (auto old = filters.find(compiling->id); old != filters.end()) {
    webkit_user_content_filter_unref(old->second);
    filters.erase(old);
  }
  filters.emplace(compiling->id, filter);
  compiling->done({});
}

// The view of a pane page, or null.
WebKitWebView* pane_view(const WebKitShell::Impl& impl, std::string_view label) {
  auto found = impl.views.find(label);
  if (found == impl.views.end() || found->second->divider || !found->second->pane) {
    return nullptr;
  }
  return WEBKIT_WEB_VIEW(found->second->view);
}

struct RoundTrip {
  WebKitShell::Impl* impl = nullptr;
  std::string label;
  std::function<void()> done;
};

void round_trip_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RoundTrip> trip(static_cast<RoundTrip*>(data));
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) {
    g_object_unref(value);
  }
  // Whatever the script gave, the page's process has answered; a view
  // removed meanwhile answers nothing.
  if (trip->impl->views.contains(trip->label)) {
    trip->done();
  }
}

}  // namespace

ShellResult<> WebKitShell::compile_content_filter(std::string_view id, std::string json,
                                                  std::function<void(ShellResult<> compiled)> done) {
  if (impl_->filter_store == nullptr) {
    auto folder = data_dir();
    if (!folder) {
      return std::unexpected(folder.error());
    }
    const auto path = *folder / "content-filters";
    impl_->filter_store = webkit_user_content_filter_store_new(path.c_str());
    if (impl_->filter_store == nullptr) {
      return std::unexpected(std::string("the content filter store could not be made"));
    }
  }
  GBytes* source = g_bytes_new(json.data(), json.size());
  webkit_user_content_filter_store_save(
      impl_->filter_store,
      std::string(id).c_str(),
      source,
      nullptr,
      filter_compiled,
      new Compiling{.impl = impl_.get(), .id = std::string(id), .done = std::move(done)});
  g_bytes_unref(source);
  return {};
}

ShellResult<> WebKitShell::add_content_filter(std::string_view view, std::string_view id) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  auto filter = impl_->filters.find(id);
  if (filter == impl_->filters.end()) {
    return std::unexpected(fmt::format("no filter compiled as {}", id));
  }
  webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(page), filter->second);
  return {};
}

ShellResult<> WebKitShell::remove_content_filter(std::string_view view, std::string_view id) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  webkit_user_content_manager_remove_filter_by_id(webkit_web_view_get_user_content_manager(page),
                                                  std::string(id).c_str());
  return {};
}

ShellResult<> WebKitShell::round_trip(std::string_view view, std::function<void()> done) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  webkit_web_view_evaluate_javascript(
      page,
      "0",
      1,
      std::string(AGENT_WORLD).c_str(),
      nullptr,
      nullptr,
      round_trip_answered,
      new RoundTrip{.impl = impl_.get(), .label = std::string(view), .done = std::move(done)});
  return {};
}

void WebKitShell::on_pane_reports(PaneReportHandler handler) { impl_->pane_report_handler = std::move(handler); }

void WebKitShell::on_pointer_lock(PointerLockHandler handler) { impl_->pointer_lock_handler = std::move(handler); }

ShellResult<CaptureStates> WebKitShell::capture_states(std::string_view view) const {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  return CaptureStates{
      .microphone = webkit_web_view_get_microphone_capture_state(page) != WEBKIT_MEDIA_CAPTURE_STATE_NONE,
      .camera = webkit_web_view_get_camera_capture_state(page) != WEBKIT_MEDIA_CAPTURE_STATE_NONE,
      .display = webkit_web_view_get_display_capture_state(page) != WEBKIT_MEDIA_CAPTURE_STATE_NONE};
}

ShellResult<> WebKitShell::end_capture(std::string_view view, std::function<void()> confirmed) {
  WebKitWebView* page = pane_view(*impl_, view);
  if (page == nullptr) {
    return std::unexpected(no_such("pane page", view));
  }
  // The view takes each state at once (a state set to none stays none);
  // the confirmation comes in a later turn of the loop, as WebKit's own
  // completions do.
  webkit_web_view_set_microphone_capture_state(page, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  webkit_web_view_set_camera_capture_state(page, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  webkit_web_view_set_display_capture_state(page, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
  return post(std::move(confirmed));
}

std::unique_ptr<PaneStore> WebKitShell::pane_store() {
  return webkit_pane_store(
      [impl = impl_.get()](std::string proxy) {
        impl->pane_proxy = std::move(proxy);
        impl->apply_pane_proxy();
      },
      [this] { return on_main_thread(); });
}

namespace {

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

ShellResult<> WebKitShell::add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  if (impl_->views.contains(spec.label)) {
    return std::unexpected(fmt::format("a web view labelled {} already exists", spec.label));
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_script = [&](std::string_view source) {
    WebKitUserScript* script = webkit_user_script_new(std::string(source).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  if (!spec.pane) {
    // The shell's command entry point belongs to its own pages; a pane page
    // shows the web.
    add_script(INVOKE_SCRIPT);
  }
  const bool in_bar = spec.title_bar && found->second->header != nullptr && found->second->bar_height == 0;
  if (in_bar) {
    // The page learns that it stands in a header bar, whose own background
    // shows through it, so the bar reads as one with the window's buttons.
    add_script(IN_HEADER_BAR_SCRIPT);
  }
  for (const auto& source : spec.init_scripts) {
    add_script(source);
  }
  if (!spec.pane) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "command", nullptr);
  } else {
    WebKitUserScript* frames = webkit_user_script_new_for_world(std::string(PANE_FRAME_SCRIPT).c_str(),
                                                                WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                std::string(AGENT_WORLD).c_str(),
                                                                nullptr,
                                                                nullptr);
    webkit_user_content_manager_add_script(content, frames);
    webkit_user_script_unref(frames);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, PANE_CHANNEL, std::string(AGENT_WORLD).c_str());
  }

  auto view = std::make_unique<ViewState>();
  view->pane = spec.pane;
  view->shell = impl_.get();
  view->label = spec.label;
  view->window = std::string(window);
  view->bounds = bounds;
  WebKitWebContext* context = spec.pane ? impl_->pane_web_context() : impl_->context;
  impl_->pane_page_made = impl_->pane_page_made || spec.pane;
  view->view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view->view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Pages may ask for capture devices; each view's capture handler decides
  // (a view without one is denied every request).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, impl_->mock_capture_devices ? TRUE : FALSE);
  if (spec.pane) {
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
    // colour, below). The pane's tabs show the web and keep the engine's
    // default.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  ViewState* raw = view.get();
  WindowState& state = *found->second;
  g_signal_connect(view->view, "context-menu", G_CALLBACK(on_context_menu), raw);
  g_signal_connect(content, "script-message-with-reply-received::command", G_CALLBACK(on_command_message), raw);
  if (spec.pane) {
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + PANE_CHANNEL).c_str(),
                     G_CALLBACK(on_frame_message),
                     raw);
    g_signal_connect(view->view, "resource-load-started", G_CALLBACK(on_resource_load_started), raw);
  }
  g_signal_connect(view->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view->view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view->view, "motion-notify-event", G_CALLBACK(on_view_motion), raw);
  g_signal_connect(view->view, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(view->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  for (const char* property :
       {"notify::uri", "notify::title", "notify::is-loading", "notify::estimated-load-progress"}) {
    g_signal_connect(view->view, property, G_CALLBACK(on_page_notify), raw);
  }
  g_signal_connect(webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(view->view)),
                   "changed",
                   G_CALLBACK(on_history_changed),
                   raw);
  g_signal_connect(view->view, "permission-request", G_CALLBACK(on_permission), raw);
  g_signal_connect(view->view, "create", G_CALLBACK(on_create), raw);
  if (in_bar) {
    // The page lets its view's ground show through, and the view's ground
    // is the header bar's as the theme draws it now: a clear view drawn
    // without GL compositing would keep every earlier title under the new
    // one, on black. The ground follows the bar's colour as the window
    // gains and loses the focus and as the theme changes.
    show_header_ground(raw->view, state.header);
    g_signal_connect_object(state.header, "draw", G_CALLBACK(header_drawn), raw->view, G_CONNECT_SWAPPED);
    // The title bar stands in the header bar, across what its buttons leave,
    // at the height the application gave it; the window keeps its inner
    // size, the bar now part of it.
    raw->in_bar = true;
    gtk_widget_set_hexpand(raw->view, TRUE);
    gtk_widget_set_size_request(raw->view, -1, std::max(1, static_cast<int>(bounds.height)));
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(state.header), raw->view);
    state.bar_height = bounds.height;
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(state.window), &width, &height);
    gtk_window_resize(
        GTK_WINDOW(state.window), std::max(1, width), std::max(1, height - static_cast<int>(bounds.height)));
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

ShellResult<> WebKitShell::set_bounds(std::string_view view, Rect bounds) {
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

ShellResult<> WebKitShell::navigate(std::string_view view, std::string_view url) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(found->second->view), std::string(url).c_str());
  return {};
}

ShellResult<> WebKitShell::evaluate_script(std::string_view view, std::string_view script) {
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

namespace {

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

}  // namespace

ShellResult<> WebKitShell::call_function(std::string_view view, std::string_view world, std::string_view body,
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

ShellResult<> WebKitShell::snapshot(std::string_view view, SnapshotAnswer answer) {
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

ShellResult<> WebKitShell::focus(std::string_view view) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end() || found->second->divider) {
    return std::unexpected(no_such("web view", view));
  }
  gtk_widget_grab_focus(found->second->view);
  return {};
}

void WebKitShell::on_navigation(std::string_view view, NavigationHandler handler) {
  impl_->navigation_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitShell::on_new_window(std::string_view view, NavigationHandler handler) {
  impl_->new_window_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitShell::on_page_load(std::string_view view, PageLoadHandler handler) {
  impl_->load_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitShell::on_page_state(std::string_view view, PageStateHandler handler) {
  impl_->state_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitShell::on_capture(std::string_view view, CaptureHandler handler) {
  impl_->capture_handlers.insert_or_assign(std::string(view), std::move(handler));
}

void WebKitShell::serve_shell_pages(ShellPages pages) { impl_->shell_pages = std::move(pages); }

void WebKitShell::on_command(CommandGrants grants, CommandHandler handler) {
  impl_->grants = std::move(grants);
  impl_->command_handler = std::move(handler);
}

std::vector<MenuItem> WebKitShell::default_menu() const { return header_bar_menu(impl_->product); }

void WebKitShell::set_menu(std::vector<MenuItem> menu, MenuHandler handler) {
  impl_->menu = std::move(menu);
  impl_->menu_handler = std::move(handler);
  for (auto& [label, state] : impl_->windows) {
    impl_->add_accelerators(*state);
    impl_->build_primary_menu(*state);
  }
}

ShellResult<> WebKitShell::set_menu_enabled(std::string_view id, bool enabled) {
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

void WebKitShell::show_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  GtkMessageType type = dialog.kind == DialogKind::error     ? GTK_MESSAGE_ERROR
                        : dialog.kind == DialogKind::warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  auto owner = impl_->windows.find(dialog.window);
  if (owner == impl_->windows.end()) {
    owner = std::ranges::min_element(impl_->windows, {}, [](const auto& entry) { return entry.second->made; });
  }
  GtkWindow* parent = owner == impl_->windows.end() ? nullptr : GTK_WINDOW(owner->second->window);
  GtkWidget* widget = gtk_message_dialog_new(
      parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
  gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
  std::vector<std::string> buttons = dialog.buttons.empty() ? std::vector<std::string>{"OK"} : dialog.buttons;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
  auto* state = new DialogState{.shell = impl_.get(),
                                .window = owner == impl_->windows.end() ? std::string() : owner->first,
                                .answer = std::move(answer)};
  g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response), state);
  // The question takes the keyboard while it is asked, with or without a
  // window manager: modal, the window's keys (Escape among them) go to it
  // and not to the page below; presented, it holds the focus (without a
  // window manager nothing else would give it).
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));
}

namespace {

// One pop-up menu while it is open: its widget and what its closing calls.
struct PopUpState {
  WebKitShell::Impl* shell = nullptr;
  GtkWidget* menu = nullptr;
  std::function<void()> closed;
};

struct PopUpItem {
  WebKitShell::Impl* shell = nullptr;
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

ShellResult<> WebKitShell::pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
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

ShellResult<> WebKitShell::set_menu_text(std::string_view id, std::string_view text) {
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

ShellResult<> WebKitShell::show_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  gtk_widget_show(found->second->window);
  return {};
}

ShellResult<> WebKitShell::hide_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  gtk_widget_hide(found->second->window);
  return {};
}

ShellResult<> WebKitShell::front_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  gtk_window_deiconify(GTK_WINDOW(found->second->window));
  gtk_window_present(GTK_WINDOW(found->second->window));
  return {};
}

ShellResult<> WebKitShell::destroy_window(std::string_view window) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  // The destroy handler forgets the window and its views.
  gtk_widget_destroy(found->second->window);
  return {};
}

ShellResult<bool> WebKitShell::window_visible(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  return gtk_widget_get_visible(found->second->window) != FALSE;
}

ShellResult<Rect> WebKitShell::window_frame(std::string_view window) const {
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
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)};
}

ShellResult<Rect> WebKitShell::work_area(std::string_view window) const {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  GdkDisplay* display = gtk_widget_get_display(found->second->window);
  GdkWindow* native = gtk_widget_get_window(found->second->window);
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

ShellResult<> WebKitShell::move_window(std::string_view window, double x, double y) {
  auto found = impl_->windows.find(window);
  if (found == impl_->windows.end()) {
    return std::unexpected(no_such("window", window));
  }
  gtk_window_move(GTK_WINDOW(found->second->window), static_cast<int>(x), static_cast<int>(y));
  return {};
}

ShellResult<PageState> WebKitShell::page_state(std::string_view view) const {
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

ShellResult<> WebKitShell::page_step(std::string_view view, PageStep step) {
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

ShellResult<> WebKitShell::remove_web_view(std::string_view view) {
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

ShellResult<> WebKitShell::move_web_view(std::string_view view, std::string_view window) {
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

ShellResult<> WebKitShell::set_view_visible(std::string_view view, bool visible) {
  auto found = impl_->views.find(view);
  if (found == impl_->views.end()) {
    return std::unexpected(no_such("web view", view));
  }
  gtk_widget_set_visible(found->second->view, visible ? TRUE : FALSE);
  return {};
}

ShellResult<> WebKitShell::add_divider(std::string_view window, std::string_view label, Rect bounds,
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

void WebKitShell::on_key(KeyHandler handler) { impl_->key_handler = std::move(handler); }

ShellResult<> WebKitShell::set_quit_hook(QuitHook hook) {
  if (impl_->quit_hook) {
    return std::unexpected(std::string("a quit hook is already set"));
  }
  impl_->quit_hook = std::move(hook);
  return {};
}

namespace {

// The end of an opener: its exit status read, the process reaped, the
// caller told.
void opener_ended(GPid pid, gint status, gpointer data) {
  auto* ended = static_cast<std::function<void(ShellResult<>)>*>(data);
  g_spawn_close_pid(pid);
  ShellResult<> opened;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    opened = std::unexpected(fmt::format("xdg-open ended with status {}", WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    opened = std::unexpected(fmt::format("xdg-open was ended by signal {}", WTERMSIG(status)));
  }
  if (*ended) {
    (*ended)(std::move(opened));
  }
}

void forget_opener(gpointer data) { delete static_cast<std::function<void(ShellResult<>)>*>(data); }

}  // namespace

ShellResult<> WebKitShell::open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) {
  std::string address(url);
  const char* argv[] = {"xdg-open", address.c_str(), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // The opener is not waited for: its end is watched on the main loop
  // (which reaps it), since only its exit status tells whether anything
  // opened (xdg-open ends with 3 or 4 when no program takes the address).
  gboolean started = g_spawn_async(nullptr,
                                   const_cast<char**>(argv),
                                   nullptr,
                                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                            G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                   nullptr,
                                   nullptr,
                                   &pid,
                                   &error);
  if (!started) {
    std::string reason = error != nullptr ? error->message : "could not start xdg-open";
    if (error != nullptr) {
      g_error_free(error);
    }
    return std::unexpected(reason);
  }
  // The watch belongs to the main loop's context, whichever thread asked.
  auto* told = new std::function<void(ShellResult<>)>(std::move(ended));
  g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, opener_ended, told, forget_opener);
  return {};
}

ShellResult<std::filesystem::path> WebKitShell::log_dir() const {
  auto home = home_folder();
  if (!home) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return log_dir_under(*home, env_or_empty("XDG_STATE_HOME"), impl_->app_id);
}

ShellResult<std::filesystem::path> WebKitShell::data_dir() const {
  auto home = home_folder();
  if (!home) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return data_dir_under(*home, env_or_empty("XDG_DATA_HOME"), impl_->app_id);
}

}  // namespace tessaline_desktop::platform
