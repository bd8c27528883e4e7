#pragma once

// The WebKitGTK shell's message dialogs: GTK message dialogs, modal over
// the window that asks.

#include "platform_linux/webkit_core.hpp"
#include "platform/dialogs.hpp"

namespace tessaline_desktop::platform {

class WebKitDialogs : public virtual Dialogs, protected virtual WebKitCore {
 public:
  void show_dialog(const MessageDialog& dialog, DialogAnswer answer) override;
};

}  // namespace tessaline_desktop::platform
