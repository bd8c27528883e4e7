#include "tessaline_desktop/window_events.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tessaline_desktop {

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
    if (!buttons_.has_native_window(window) || placing_lights()) {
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
