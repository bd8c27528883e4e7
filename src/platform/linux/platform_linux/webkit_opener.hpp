#pragma once

// The WebKitGTK shell's opener: `xdg-open`, watched until it ends.

#include "platform_linux/webkit_core.hpp"
#include "platform/opener.hpp"

namespace tessaline_desktop::platform {

class WebKitOpener : public virtual Opener, protected virtual WebKitCore {
 public:
  ShellResult<> open_outside(std::string_view url, std::function<void(ShellResult<> opened)> ended) override;
};

}  // namespace tessaline_desktop::platform
