#pragma once

// Opening an address outside the application with the system's opener
// (a role of `Shell`; `open_outside.hpp` holds the rule of what may leave).

#include <functional>
#include <string_view>

#include "platform/shell_basics.hpp"

namespace tessaline_desktop::platform {

class Opener {
 public:
  virtual ~Opener() = default;

  // Opens an address outside the application (the person's browser); never
  // waits for it. Any thread; fails when the opener cannot be started, and
  // `ended` is then never called. Otherwise `ended` (which may be empty)
  // runs once, on the main thread, when the opener has ended: with nothing
  // when it opened the address (its exit status 0), or why it did not (no
  // program for such addresses, or the program failed: any other status).
  virtual ShellResult<> open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) = 0;
};

}  // namespace tessaline_desktop::platform
