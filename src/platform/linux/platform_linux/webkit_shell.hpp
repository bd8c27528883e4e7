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
#include "platform_linux/webkit_dialogs.hpp"
#include "platform_linux/webkit_loop.hpp"
#include "platform_linux/webkit_menus.hpp"
#include "platform_linux/webkit_opener.hpp"
#include "platform_linux/webkit_own_pages.hpp"
#include "platform_linux/webkit_page_events.hpp"
#include "platform_linux/webkit_pane_views.hpp"
#include "platform_linux/webkit_web_views.hpp"
#include "platform_linux/webkit_windows.hpp"

namespace tessaline_desktop::platform {

// The shell made of its roles' parts, one file each (`webkit_<role>.cpp`),
// all on one state (`webkit_state.hpp`); the web contexts and the window's
// title bar have files of their own (`webkit_contexts.cpp`,
// `webkit_title_bar.cpp`).
class WebKitShell final : public Shell,
                          public WebKitLoop,
                          public WebKitWindows,
                          public WebKitWebViews,
                          public WebKitPageEvents,
                          public WebKitOwnPages,
                          public WebKitMenus,
                          public WebKitDialogs,
                          public WebKitOpener,
                          public WebKitPaneViews {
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

  // Asks the quit hook, then exits with 0: what Ctrl+Q and SIGINT/SIGTERM do.
  void quit_from_keyboard();

  // The website data store of the browser pane's pages (made on first use).
  std::unique_ptr<PaneData> pane_data();
  // The same store as the pane's network guard routes it.
  std::unique_ptr<PaneStore> pane_store();
};

}  // namespace tessaline_desktop::platform
