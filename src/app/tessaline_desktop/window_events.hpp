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

#include <array>
#include <functional>
#include <optional>

#include "platform/shell.hpp"
#include "platform/window_buttons.hpp"
#include "tessaline_desktop/title.hpp"

namespace tessaline_desktop {

// The title bar is told a new lead only when it moved by more than this.
inline constexpr double LEAD_STEP = 0.5;
// The lead in full screen, where the window has no buttons to leave room for.
inline constexpr double FULL_SCREEN_LEAD = 16;

// Whether the main thread is placing the window's buttons now: window
// events that the placing itself causes place nothing again.
bool placing_lights();

// Places the buttons unless a placing is already under way on this thread;
// the lead that placing gave, or nothing (nothing placed, or no lead).
std::optional<double> place_lights_once(platform::WindowButtons& buttons, std::string_view window);

// The placement of a window's three buttons (close, minimise, zoom) inside
// the 44-point row, as a plain calculation: the window's facts in, what to
// move and the lead out. Where the system lets the application move the
// buttons (macOS), the platform layer measures, calls this and applies the
// answer; where the system draws the window's frame and its buttons
// (Linux, GNOME's header bar), there is nothing to place, and
// `SystemWindowButtons` answers no lead.
struct LightsFrame {
  // The window's frame height, in points (y grows upwards, from the bottom).
  double window_height = 0;
  bool full_screen = false;
  // The frame of the buttons' title container, when there is one.
  std::optional<platform::Rect> container;
  // Each button's frame in window coordinates; none when the window lacks it.
  std::array<std::optional<platform::Rect>, 3> buttons;
};

struct LightsPlan {
  // The container's new frame, when it was lower than 43.9 points.
  std::optional<platform::Rect> container;
  // The new origin (x, y in window coordinates, in a Rect's x and y) of each
  // button that is off its place by more than 0.25 point.
  std::array<std::optional<platform::Rect>, 3> moves;
  // The distance from one button's origin to the next, kept for later placements.
  double spacing = 0;
  // Where the row's content may start.
  double lead = 0;
};

inline constexpr double TITLE_ROW = 44;

// `spacing`: what earlier placements measured (0 at first). None when a
// button is missing or the window is in full screen.
std::optional<LightsPlan> plan_lights(const LightsFrame& frame, double spacing);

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
