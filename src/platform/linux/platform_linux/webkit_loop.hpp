#pragma once

// The WebKitGTK shell's loop (GTK's main loop) and the application's
// folders under the XDG rules.

#include "platform_linux/webkit_core.hpp"
#include "platform/loop.hpp"

namespace tessaline_desktop::platform {

class WebKitLoop : public virtual Loop, public virtual Folders, protected virtual WebKitCore {
 public:
  int run(RunEventHandler handler) override;
  bool on_main_thread() const override;
  ShellResult<> post(std::function<void()> work) override;
  void request_exit(int code) override;
  void close_windows() override;

  ShellResult<std::filesystem::path> log_dir() const override;
  ShellResult<std::filesystem::path> data_dir() const override;
};

}  // namespace tessaline_desktop::platform
