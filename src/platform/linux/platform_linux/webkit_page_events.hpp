#pragma once

// What the WebKitGTK shell's pages ask and tell: policy decisions, loads,
// a crashed page process, permission requests, new windows.

#include "platform_linux/webkit_core.hpp"
#include "platform/page_events.hpp"

namespace tessaline_desktop::platform {

class WebKitPageEvents : public virtual PageEvents, protected virtual WebKitCore {
 public:
  void on_navigation(std::string_view view, NavigationHandler handler) override;
  void on_new_window(std::string_view view, NavigationHandler handler) override;
  void on_page_load(std::string_view view, PageLoadHandler handler) override;
  void on_page_state(std::string_view view, PageStateHandler handler) override;
  void on_capture(std::string_view view, CaptureHandler handler) override;
};

}  // namespace tessaline_desktop::platform
