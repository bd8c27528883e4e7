#include "tessaline_desktop/window_events.hpp"

#include <cmath>

#include <fmt/format.h>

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
  if (!(spacing > bw)) {
    const double d = frame.buttons[1]->x - close.x;
    spacing = bw < d && d < 3 * bw ? d : bw + 6;
  }
  plan.spacing = spacing;
  const double pad = std::round((TITLE_ROW - bh) / 2);
  const double wy = frame.window_height - pad - bh;
  for (std::size_t i = 0; i < 3; ++i) {
    const double x = pad + static_cast<double>(i) * spacing;
    const auto& now = *frame.buttons[i];
    if (std::abs(now.x - x) > 0.25 || std::abs(now.y - wy) > 0.25) {
      plan.moves[i] = platform::Rect{x, wy, bw, bh};
    }
  }
  plan.lead = std::round(pad + 2 * spacing + bw + 12);
  return plan;
}

WindowEvents::WindowEvents(platform::Shell& shell, platform::WindowButtons& buttons, std::function<Title*()> title)
    : shell_(shell), buttons_(buttons), title_(std::move(title)) {}

void WindowEvents::operator()(const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::resized:
    case Kind::scale_factor_changed:
    case Kind::theme_changed: lights_and_lead(); break;
    case Kind::focused: focus(event.focused); break;
    // Moving, closing, destroying and dropping files are not this handler's:
    // a close request in particular is neither held nor refused here.
    case Kind::moved:
    case Kind::close_requested:
    case Kind::destroyed:
    case Kind::drag_drop: break;
  }
}

void WindowEvents::lights_and_lead() {
  Title* title = title_ ? title_() : nullptr;
  if (title == nullptr) {
    return;
  }
  const auto window = title->copy().window;
  double lead = FULL_SCREEN_LEAD;
  // A failed question counts as a window that is not in full screen.
  if (!shell_.is_fullscreen(window).value_or(false)) {
    if (!buttons_.has_native_window(window) || placing) {
      return;
    }
    auto placed = place_lights_once(buttons_, window);
    if (!placed) {
      return;
    }
    lead = *placed;
  }
  // The comparison and the store are two holds of the lock; the page is
  // told after it is released.
  bool moved = title->with([&](const TitleState& state) { return std::abs(state.lead - lead) > LEAD_STEP; });
  if (!moved) {
    return;
  }
  title->with([&](TitleState& state) { state.lead = lead; });
  title->send(shell_);
}

void WindowEvents::focus(bool on) {
  Title* title = title_ ? title_() : nullptr;
  if (title == nullptr) {
    return;
  }
  auto state = title->copy();
  // Before the page defines `window.titleBar` the script does nothing.
  (void)shell_.evaluate_script(state.view,
                               fmt::format("window.titleBar && titleBar.active({})", on ? "true" : "false"));
  if (buttons_.has_native_window(state.window)) {
    (void)place_lights_once(buttons_, state.window);
  }
}

}  // namespace tessaline_desktop
