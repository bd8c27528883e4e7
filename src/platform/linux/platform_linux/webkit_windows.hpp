#pragma once

// The WebKitGTK shell's windows: GTK top-level windows, each an overlay
// that places its views at their bounds; their events and keys. The header
// bar of a window's own title bar is made in `webkit_title_bar.cpp`.

#include "platform_linux/webkit_core.hpp"
#include "platform/windows.hpp"

namespace tessaline_desktop::platform {

class WebKitWindows : public virtual Windows, public virtual WindowPlacement, protected virtual WebKitCore {
 public:
  ShellResult<> create_window(const WindowSpec& spec) override;
  ShellResult<Size> inner_size(std::string_view window) const override;
  ShellResult<double> scale_factor(std::string_view window) const override;
  ShellResult<bool> is_fullscreen(std::string_view window) const override;
  ShellResult<> set_inner_size(std::string_view window, Size inner) override;
  ShellResult<std::string> window_title(std::string_view window) const override;
  ShellResult<> set_window_title(std::string_view window, std::string_view title) override;
  void on_window_event(std::string_view window, WindowEventHandler handler) override;
  ShellResult<> show_window(std::string_view window) override;
  ShellResult<> hide_window(std::string_view window) override;
  ShellResult<> front_window(std::string_view window) override;
  ShellResult<> destroy_window(std::string_view window) override;
  ShellResult<bool> window_visible(std::string_view window) const override;
  void on_key(KeyHandler handler) override;

  ShellResult<Rect> window_frame(std::string_view window) const override;
  ShellResult<Rect> work_area(std::string_view window) const override;
  ShellResult<> move_window(std::string_view window, double x, double y) override;
};

}  // namespace tessaline_desktop::platform
