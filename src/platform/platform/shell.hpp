#pragma once

// The window shell: what the application asks of the operating system's
// windows and web views, as one interface made of roles, each a small
// interface of its own with two implementations.
//
// - `WebKitShell` (`platform_linux`): GTK 3 windows with WebKitGTK 4.1 web
//   views, the real thing on Linux (`webkit_<role>.cpp`);
// - `HeadlessShell` (`platform/headless_shell.hpp`): no window at all; it
//   records every call and lets tests (and the application's headless form)
//   inject the events a window system would send (`headless_<role>.cpp`).
//
// The roles: the loop and the folders (`loop.hpp`), windows and their
// place (`windows.hpp`), web views and dividers (`web_views.hpp`), what
// their pages ask and tell (`page_events.hpp`), the shell's own pages and
// commands (`own_pages.hpp`), menus and the quit hook (`menus.hpp`),
// dialogs (`dialogs.hpp`), the opener (`opener.hpp`) and the agent's
// control of the pane's pages (`pane_views.hpp`). A caller that needs one
// role takes that role.
//
// Threads: the shell owns the thread that calls `run` (the main thread).
// Every call is made on it, except `post`, `on_main_thread`,
// `request_exit` and `open_outside`, which any thread may call. Handlers
// are called on the main thread, one at a time.
//
// Sizes and positions are in points (the window's pixels divided by its
// scale factor). Failures are short texts for the log; nothing throws.

#include "platform/dialogs.hpp"
#include "platform/loop.hpp"
#include "platform/menus.hpp"
#include "platform/opener.hpp"
#include "platform/own_pages.hpp"
#include "platform/page_events.hpp"
#include "platform/pane_views.hpp"
#include "platform/shell_basics.hpp"
#include "platform/web_views.hpp"
#include "platform/windows.hpp"

namespace tessaline_desktop::platform {

// Every role at once: what the application's window is made of. The roles
// are virtual bases, so that an implementation is made of one part a role
// (`WebKitWindows`, `HeadlessDialogs`, ...).
class Shell : public virtual Loop,
              public virtual Folders,
              public virtual Windows,
              public virtual WindowPlacement,
              public virtual WebViews,
              public virtual PageEvents,
              public virtual OwnPages,
              public virtual Menus,
              public virtual Dialogs,
              public virtual Opener,
              public virtual PaneViews {
 public:
  ~Shell() override = default;
};

}  // namespace tessaline_desktop::platform
