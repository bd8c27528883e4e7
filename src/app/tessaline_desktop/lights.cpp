/*
 * Plans where the window's three buttons belong and keeps the work of placing them from
 * re-entering itself. place_lights_once raises a per-thread flag around the platform's placing, so
 * a nested call on that thread returns nothing at once. plan_lights is arithmetic on the frame it
 * is given and touches neither the flag nor the window.
 */
#include "tessaline_desktop/lights.hpp"

#include <cmath>

namespace tessaline_desktop {

namespace {

thread_local bool placing = false;

// Sets the flag for the length of one placing.
class Placing {
 public:
  Placing() { placing = true; }
  ~Placing() { placing = false; }
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;
};

}  // namespace

bool placing_lights() { return placing; }

std::optional<double> place_lights_once(platform::WindowButtons& buttons, std::string_view window) {
  if (placing) {
    return std::nullopt;
  }
  Placing scope;
  return buttons.place(window);
}

std::optional<LightsPlan> plan_lights(const LightsFrame& frame, double spacing) {
  if (!frame.buttons[0] || !frame.buttons[1] || !frame.buttons[2] || frame.full_screen) {
    return std::nullopt;
  }
  LightsPlan plan;
  if (frame.container && frame.container->height < 43.9) {
    plan.container =
        platform::Rect{frame.container->x, frame.window_height - TITLE_ROW, frame.container->width, TITLE_ROW};
  }
  const auto& close = *frame.buttons[0];
  const double bw = close.width;
  const double bh = close.height;
  // A spacing of 0 means not measured yet. With buttons 14 wide, a measured step of 20 is kept,
  // while one of 50 is outside 14 to 42 and gives 14 + 6 = 20.
  if (!(spacing > bw)) {
    const double d = frame.buttons[1]->x - close.x;
    spacing = bw < d && d < 3 * bw ? d : bw + 6;
  }
  plan.spacing = spacing;
  const double pad = std::round((TITLE_ROW - bh) / 2);
  // The y axis grows upwards: in a window 800 high with buttons 14 high, pad is 15 and wy is 800 -
  // 15 - 14 = 771.
  const double wy = frame.window_height - pad - bh;
  for (std::size_t i = 0; i < 3; ++i) {
    const double x = pad + static_cast<double>(i) * spacing;
    const auto& now = *frame.buttons[i];
    if (std::abs(now.x - x) > 0.25 || std::abs(now.y - wy) > 0.25) {
      plan.moves[i] = platform::Rect{x, wy, bw, bh};
    }
  }
  // With pad 15, spacing 20 and width 14 this is 15 + 40 + 14 + 12 = 81.
  plan.lead = std::round(pad + 2 * spacing + bw + 12);
  return plan;
}

}  // namespace tessaline_desktop
