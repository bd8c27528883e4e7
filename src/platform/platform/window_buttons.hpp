#pragma once

// The window's own buttons (close, minimise, zoom) where the application
// draws its title bar itself: on a system that lets the application move
// them, they are placed inside the 44-point bar, and the placing tells how
// much room they take at its left (the lead, in points).
//
// - `SystemWindowButtons`: the system draws the window's decorations and its
//   buttons (Linux): there is no native window to place buttons in.
// - `HeadlessWindowButtons`: tests say whether a native window exists and
//   what lead a placing gives, and may act while the buttons are placed (a
//   placing that moves the window sends window events of its own).
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_desktop::platform {

class WindowButtons {
 public:
  virtual ~WindowButtons() = default;
  // Whether the window has a native window whose buttons can be placed.
  virtual bool has_native_window(std::string_view window) const = 0;
  // Places the buttons inside the title bar; the lead when they were
  // placed, nothing when there was nothing to place (no standard buttons,
  // full screen).
  virtual std::optional<double> place(std::string_view window) = 0;
};

class SystemWindowButtons final : public WindowButtons {
 public:
  bool has_native_window(std::string_view) const override { return false; }
  std::optional<double> place(std::string_view) override { return std::nullopt; }
};

class HeadlessWindowButtons final : public WindowButtons {
 public:
  bool has_native_window(std::string_view) const override { return native; }
  std::optional<double> place(std::string_view window) override {
    placed.emplace_back(window);
    if (while_placing) {
      while_placing();
    }
    return lead;
  }

  bool native = true;
  std::optional<double> lead = 78;
  // Run inside each placing, before it answers.
  std::function<void()> while_placing;
  // The windows placed, in order.
  std::vector<std::string> placed;
};

}  // namespace tessaline_desktop::platform
