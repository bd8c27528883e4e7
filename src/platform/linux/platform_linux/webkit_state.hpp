#pragma once

// What the parts of the WebKitGTK shell share (inside `platform_linux`
// only): the state of each window and view, the shell's state, and the
// helpers one part lends another, grouped by the file that defines them.
// Everything here lives on the main thread but `running` and `gone`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell.hpp"
#include "platform_linux/webkit_core.hpp"

namespace tessaline_desktop::platform {

// The commands of the shell's own window plug-in, which title-bar pages send.
inline constexpr std::string_view START_DRAGGING = "plugin:window|start_dragging";
inline constexpr std::string_view TOGGLE_MAXIMIZE = "plugin:window|internal_toggle_maximize";

inline std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

inline std::string no_such(std::string_view what, std::string_view label) {
  return fmt::format("no {} labelled {}", what, label);
}

struct WindowState {
  WebKitState* shell = nullptr;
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
  WebKitState* shell = nullptr;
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

struct WebKitState {
  // The shell as a whole, for what one role asks of another.
  Shell* owner = nullptr;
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
  // A page of the application's context made as the loop starts, showing
  // nothing, so that a page process runs while the application makes its
  // host and its window: the first web view of a page from the host (the
  // chat view) is made beside it and takes that process; the page is let
  // go once that view's first page is committed (a page process left with
  // no page ends, under the view's feet). Null once let go, or in a shell
  // that made none.
  WebKitWebView* warm_page = nullptr;
  bool warm_page_taken = false;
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
  // Asks the quit hook, then exits with 0: what Ctrl+Q, the menu's Quit
  // and SIGINT/SIGTERM do.
  void quit_from_keyboard();
  void handle_exit_request(std::optional<int> code);
  void finish(int code);
  void send_window_event(WindowState& state, const WindowEvent& event) {
    if (state.handler) {
      state.handler(event);
    }
  }
  // The window's keyboard accelerators: Ctrl+Q and the menu's shortcuts.
  void make_accel_group(WindowState& state);
  void add_accelerators(WindowState& state);
  void build_primary_menu(WindowState& state);
  void choose(const std::string& id, MenuRole role);
  void window_command(const ViewState& view, std::string_view command);
  void use_icon();
};

// --- webkit_web_views.cpp ---

// Adds a script run in each page of the top frame, before the page's own.
void add_top_frame_script(WebKitUserContentManager* content, std::string_view source);
// Makes the shell's `warm_page` in its application context and starts its
// page process (webkit_web_views.cpp, beside the views that take it).
void make_warm_page(WebKitState& shell);

// --- webkit_title_bar.cpp ---

// Gives a window that asks for its own title bar a header bar in place of
// the system's decorations, with the primary menu's button; every other
// window a plain header bar with its title and close button.
void make_title_bar(WebKitState& shell, WindowState& state, const WindowSpec& spec);
// Whether a title-bar view added now stands in the window's header bar.
bool stands_in_header_bar(const WindowState& state, const WebViewSpec& spec);
// Marks the page of a title-bar view that stands in a header bar.
void add_header_bar_script(WebKitUserContentManager* content);
// Puts the title-bar view in the header bar, at the height it was given.
void place_in_header_bar(WindowState& state, ViewState& view, Rect bounds);
// The header bars' own look, for every window of the screen (once).
void style_header_bars();

// --- webkit_own_pages.cpp ---

// Serves the shell's own pages under `SHELL_SCHEME`.
void serve_shell_request(WebKitURISchemeRequest* request, gpointer data);
// The shell's command entry point in a page of its own: the script that
// defines it, and the channel its messages come by.
void add_command_script(WebKitUserContentManager* content);
void open_command_channel(WebKitUserContentManager* content);
void connect_commands(WebKitUserContentManager* content, ViewState* view);

// --- webkit_page_events.cpp ---

// Connects what a view's engine asks and tells (navigations, loads, the
// page's state, permissions, new windows) to the view's handlers.
void connect_page_events(ViewState* view);

// --- webkit_pane_views.cpp ---

// The script every frame of a pane page runs in the agent's world, and
// what it and the page's requests report.
void add_pane_frame_script(WebKitUserContentManager* content);
void connect_pane_reports(WebKitUserContentManager* content, ViewState* view);

// --- webkit_contexts.cpp ---

// Makes the context of the application's own pages and serves the shell's
// pages in it.
void make_application_context(WebKitState& shell);

}  // namespace tessaline_desktop::platform
