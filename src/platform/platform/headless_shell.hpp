#pragma once

// A shell with no window system behind it. It keeps the windows and views it
// was asked for as plain records, logs every call as one line of text
// (`calls()`), and lets the caller play the window system: window events,
// navigations, page loads, capture requests, commands from pages, menu
// clicks, dialog answers and a quit from the keyboard.
//
// Tests drive it step by step (`start`, then `drain` after each injected
// event); the application's headless form runs it as its loop (`run`), where
// it serves posted work until an exit goes ahead.
//
// It is made of one part a role, each with what a test plays of that role
// beside it: `headless_loop.hpp`, `headless_windows.hpp`,
// `headless_web_views.hpp`, `headless_page_events.hpp`,
// `headless_own_pages.hpp`, `headless_menus.hpp`, `headless_dialogs.hpp`,
// `headless_opener.hpp` and `headless_pane_views.hpp`, all on one record
// (`headless_core.hpp`).

#include <filesystem>
#include <optional>
#include <string>

#include "platform/headless_dialogs.hpp"
#include "platform/headless_loop.hpp"
#include "platform/headless_menus.hpp"
#include "platform/headless_opener.hpp"
#include "platform/headless_own_pages.hpp"
#include "platform/headless_page_events.hpp"
#include "platform/headless_pane_views.hpp"
#include "platform/headless_web_views.hpp"
#include "platform/headless_windows.hpp"
#include "platform/shell.hpp"

namespace tessaline_desktop::platform {

class HeadlessShell final : public Shell,
                            public HeadlessLoop,
                            public HeadlessWindows,
                            public HeadlessWebViews,
                            public HeadlessPageEvents,
                            public HeadlessOwnPages,
                            public HeadlessMenus,
                            public HeadlessDialogs,
                            public HeadlessOpener,
                            public HeadlessPaneViews {
 public:
  // `home`: the folder the log and data folders go under (none: `HOME`
  // unset); `app_id` names them.
  HeadlessShell(std::optional<std::filesystem::path> home, std::string app_id);
};

}  // namespace tessaline_desktop::platform
