#pragma once

// What every role of the window shell speaks: results, sizes and places,
// and a handler's decision.

#include <cstdint>
#include <expected>
#include <string>

namespace tessaline_desktop::platform {

template <typename T = void>
using ShellResult = std::expected<T, std::string>;

// A width and height in points.
struct Size {
  double width = 0;
  double height = 0;

  bool operator==(const Size&) const = default;
};

// A view's place inside its window, in points from the window's top left.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// A navigation handler's answer. `later` (a page's own navigation only):
// the handler keeps the request's `answer` and calls it once, on the main
// thread, when it knows; the navigation waits for it and nothing else
// does. An answer dropped uncalled denies the navigation.
enum class Decision : std::uint8_t { allow, deny, later };

}  // namespace tessaline_desktop::platform
