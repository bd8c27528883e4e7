#pragma once

// The headless shell's opener: it records each address and opens nothing.

#include "platform/headless_core.hpp"
#include "platform/opener.hpp"

namespace tessaline_desktop::platform {

class HeadlessOpener : public virtual Opener, public virtual HeadlessCore {
 public:
  // Makes `open_outside` fail (the application's headless form sets it: no
  // window system here to open an address with). Set before other threads
  // may open.
  bool refuse_open = false;
  // Makes a started opener end without opening anything (an opener with
  // no program for the address): `open_outside`'s `ended` is told so.
  bool open_fails_later = false;
  ShellResult<> open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) override;
  // Every address it was asked to open, in order.
  std::vector<std::string> opened_outside() const;

 private:
  std::vector<std::string> opened_outside_;  // under the core's mutex
};

}  // namespace tessaline_desktop::platform
