#pragma once

// The pane's two keys: Command-T opens a new tab and Command-W closes the
// front tab while the keyboard is in the pane (Ctrl stands for Command where
// the system has no Command key). The monitor sees every key press first;
// it hands a pane key to the pane's handler and consumes it when the pane
// took it, and lets everything else through.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/shell.hpp"

namespace tessaline_desktop::pane::keys {

enum class Key : std::uint8_t { NewTab, CloseTab };

// The key's name, as logged.
std::string_view name(Key key);

// The pane key a press stands for: Command alone of Shift, Control, Option
// and Command; then the first character when it is an ASCII letter ("t" or
// "w", either case), else the key code (17 or 13), so a layout of another
// script keeps the keys where a US layout has them.
std::optional<Key> classify(const platform::KeyPress& press);

// The monitor's state: whether the last first press of a pane key was
// taken, so that its repeats are consumed too.
class Monitor {
 public:
  // `pressed`: the pane's handler; true when the pane took the key.
  using Pressed = std::function<bool(Key key, const platform::KeyPress& press)>;

  explicit Monitor(Pressed pressed) : pressed_(std::move(pressed)) {}

  // Answers true to consume the press.
  bool operator()(const platform::KeyPress& press);

  bool taken() const { return taken_; }

 private:
  Pressed pressed_;
  bool taken_ = false;
};

}  // namespace tessaline_desktop::pane::keys
