#pragma once

// The window shell on Linux: GTK 3 windows holding WebKitGTK 4.1 web views.
//
// Why GTK 3 with WebKitGTK 4.1 rather than GTK 4 with 6.0: the window lays
// its views out at exact points (a title bar 44 points high over the chat
// view), which GTK 3's overlay does with one signal and no custom widget
// class; GTK 3 renders in software under Xvfb without a GL stack, which the
// end-to-end tests and CI rely on; and Debian 12 ships the same WebKit
// engine (2.50) for both, so nothing of the web side is given up.
//
// The window follows GNOME's conventions. A window that asks for its own
// title bar (`full_size_content`) gets a header bar in place of the
// system's decorations, so it has one title bar: the view marked
// `title_bar` stands in it, and at its end are the primary menu button,
// which holds the application menu's items with their shortcuts, and the
// window's buttons as the desktop lays them out. The title-bar page moves
// the window and maximises it through the shell's window commands. Other
// windows keep the system's decorations. The menu's shortcuts are keyboard
// accelerators of every window (no menu bar takes room from the views);
// Ctrl+Q is the quit from the keyboard and asks the quit hook first. The
// web views' context menus keep text editing and leave out the engine's
// own navigation (Back, Forward, Stop, Reload).

#include <memory>

#include "platform/pane_data.hpp"
#include "platform/pane_store.hpp"
#include "platform/shell.hpp"

namespace tessaline_desktop::platform {

class WebKitShell final : public Shell {
 public:
  struct Options {
    // Web views see stand-in cameras and microphones instead of the
    // system's devices (for tests under a virtual display, which has none).
    bool mock_capture_devices = false;
    // The product's name and version, for the menu's About window.
    std::string product = "Tessaline";
    std::string version;
    // The application's icon, as PNG bytes (square; 256 pixels serve every
    // size): every window's icon and the About window's logo. Empty: none.
    std::string icon_png;
  };

  // `app_id` names the data and log folders and the web views' data store.
  explicit WebKitShell(std::string app_id);
  WebKitShell(std::string app_id, Options options);
  ~WebKitShell() override;

  WebKitShell(const WebKitShell&) = delete;
  WebKitShell& operator=(const WebKitShell&) = delete;

  // Whether a display can be opened (`DISPLAY` or `WAYLAND_DISPLAY` reaches
  // a server); call before `run`.
  static bool display_available();

  int run(RunEventHandler handler) override;
  bool on_main_thread() const override;
  ShellResult<> post(std::function<void()> work) override;
  void request_exit(int code) override;
  void close_windows() override;

  ShellResult<> create_window(const WindowSpec& spec) override;
  ShellResult<Size> inner_size(std::string_view window) const override;
  ShellResult<double> scale_factor(std::string_view window) const override;
  ShellResult<bool> is_fullscreen(std::string_view window) const override;
  ShellResult<> set_inner_size(std::string_view window, Size inner) override;
  ShellResult<std::string> window_title(std::string_view window) const override;
  ShellResult<> set_window_title(std::string_view window, std::string_view title) override;
  void on_window_event(std::string_view window, WindowEventHandler handler) override;
  ShellResult<> show_window(std::string_view window) override;
  ShellResult<> hide_window(std::string_view window) override;
  ShellResult<> front_window(std::string_view window) override;
  ShellResult<> destroy_window(std::string_view window) override;
  ShellResult<bool> window_visible(std::string_view window) const override;
  ShellResult<Rect> window_frame(std::string_view window) const override;
  ShellResult<Rect> work_area(std::string_view window) const override;
  ShellResult<> move_window(std::string_view window, double x, double y) override;

  ShellResult<> add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) override;
  ShellResult<> set_bounds(std::string_view view, Rect bounds) override;
  ShellResult<> navigate(std::string_view view, std::string_view url) override;
  ShellResult<> evaluate_script(std::string_view view, std::string_view script) override;
  ShellResult<> focus(std::string_view view) override;
  void on_navigation(std::string_view view, NavigationHandler handler) override;
  void on_new_window(std::string_view view, NavigationHandler handler) override;
  void on_page_load(std::string_view view, PageLoadHandler handler) override;
  void on_page_state(std::string_view view, PageStateHandler handler) override;
  void on_capture(std::string_view view, CaptureHandler handler) override;
  ShellResult<PageState> page_state(std::string_view view) const override;
  ShellResult<> page_step(std::string_view view, PageStep step) override;
  ShellResult<> call_function(std::string_view view, std::string_view world, std::string_view body,
                              ScriptAnswer answer) override;
  ShellResult<> snapshot(std::string_view view, SnapshotAnswer answer) override;
  ShellResult<> remove_web_view(std::string_view view) override;
  ShellResult<> move_web_view(std::string_view view, std::string_view window) override;
  ShellResult<> set_view_visible(std::string_view view, bool visible) override;
  ShellResult<> add_divider(std::string_view window, std::string_view label, Rect bounds,
                            DividerHandler handler) override;
  void on_key(KeyHandler handler) override;

  void serve_shell_pages(ShellPages pages) override;
  void on_command(CommandGrants grants, CommandHandler handler) override;

  std::vector<MenuItem> default_menu() const override;
  void set_menu(std::vector<MenuItem> menu, MenuHandler handler) override;
  ShellResult<> set_menu_enabled(std::string_view id, bool enabled) override;
  ShellResult<> set_menu_text(std::string_view id, std::string_view text) override;
  void show_dialog(const MessageDialog& dialog, DialogAnswer answer) override;
  ShellResult<> pop_up_menu(std::string_view window, std::vector<MenuItem> items, Rect at,
                            std::function<void()> closed) override;
  ShellResult<> set_quit_hook(QuitHook hook) override;

  ShellResult<> compile_content_filter(std::string_view id, std::string json,
                                       std::function<void(ShellResult<> compiled)> done) override;
  ShellResult<> add_content_filter(std::string_view view, std::string_view id) override;
  ShellResult<> remove_content_filter(std::string_view view, std::string_view id) override;
  ShellResult<> round_trip(std::string_view view, std::function<void()> done) override;
  // Every pane page's requests are reported (`resource-load-started`, and
  // `sent-request` for redirections).
  bool watches_requests() const override { return true; }
  void on_pane_reports(PaneReportHandler handler) override;
  void on_pointer_lock(PointerLockHandler handler) override;
  ShellResult<CaptureStates> capture_states(std::string_view view) const override;
  bool controls_display_capture() const override { return true; }
  ShellResult<> end_capture(std::string_view view, std::function<void()> confirmed) override;

  ShellResult<> open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) override;
  ShellResult<std::filesystem::path> log_dir() const override;
  ShellResult<std::filesystem::path> data_dir() const override;

  // Asks the quit hook, then exits with 0: what Ctrl+Q and SIGINT/SIGTERM do.
  void quit_from_keyboard();

  // The website data store of the browser pane's pages (made on first use).
  std::unique_ptr<PaneData> pane_data();
  // The same store as the pane's network guard routes it.
  std::unique_ptr<PaneStore> pane_store();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaline_desktop::platform
