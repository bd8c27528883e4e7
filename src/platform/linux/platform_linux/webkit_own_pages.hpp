#pragma once

// The WebKitGTK shell's own pages (its URI scheme) and their commands (a
// script message channel with replies).

#include "platform_linux/webkit_core.hpp"
#include "platform/own_pages.hpp"

namespace tessaline_desktop::platform {

class WebKitOwnPages : public virtual OwnPages, protected virtual WebKitCore {
 public:
  void serve_shell_pages(ShellPages pages) override;
  void on_command(CommandGrants grants, CommandHandler handler) override;
};

}  // namespace tessaline_desktop::platform
