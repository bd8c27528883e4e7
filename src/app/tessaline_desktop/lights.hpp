#pragma once

// The window's three buttons (close, minimise, zoom): placing them once at a
// time, and where they go in the title row. The window's event handler
// (`window_events.hpp`) and the title bar (`title.hpp`) both place them.

#include <array>
#include <optional>
#include <string_view>

#include "platform/shell.hpp"
#include "platform/window_buttons.hpp"

namespace tessaline_desktop {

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

}  // namespace tessaline_desktop
