#pragma once

// What the browser pane's start is given. The application fills it in at
// set-up (`app.hpp`) and the pane reads it (`window_pane.hpp`); it sits
// apart so that neither includes the other for it.

#include <cstdint>
#include <string>

namespace tessaline_desktop {

// What the browser pane's start is given: the main window, its views and
// the web host's port.
struct PaneStart {
  std::string window;
  std::string chat_view;
  std::string title_bar;
  std::uint16_t port = 0;
  // Keep cookies, as read at start: the launch wipe takes only the
  // platform's data when it is on, everything when it is off.
  bool keep_cookies = true;
};

}  // namespace tessaline_desktop
