#pragma once

// The main window's event handler: keeps the title bar's buttons and the
// inset of its text (the lead) right while the window is resized, moves to
// a screen of another scale or changes its appearance, and tells the
// title-bar page when the window gains or loses focus, so that it dims its
// title in the background. Set-up registers it on the main window alone.
//
// Called on the main thread, one event at a time; it returns nothing and
// drops every failure. Events that come before the title bar's state exists
// change nothing.

#include <functional>
#include <optional>

#include "platform/shell.hpp"
#include "platform/window_buttons.hpp"
#include "tessaline_desktop/lights.hpp"
#include "tessaline_desktop/title.hpp"

namespace tessaline_desktop {

// The title bar is told a new lead only when it moved by more than this.
inline constexpr double LEAD_STEP = 0.5;
// The lead in full screen, where the window has no buttons to leave room for.
inline constexpr double FULL_SCREEN_LEAD = 16;

class WindowEvents {
 public:
  // `title`: the title bar's state, or null while set-up has not made it.
  WindowEvents(platform::Shell& shell, platform::WindowButtons& buttons, std::function<Title*()> title);

  void operator()(const platform::WindowEvent& event);

 private:
  void lights_and_lead();
  void focus(bool on);

  platform::Shell& shell_;
  platform::WindowButtons& buttons_;
  std::function<Title*()> title_;
};

}  // namespace tessaline_desktop
