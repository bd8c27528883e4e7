#pragma once

// The one state every part of the WebKitGTK shell works on (`WebKitState`,
// `webkit_state.hpp`): each role's part (`WebKitWindows`, `WebKitDialogs`,
// ...) reaches it through this base, which the shell holds once.

#include <memory>

namespace tessaline_desktop::platform {

struct WebKitState;

class WebKitCore {
 public:
  WebKitCore(const WebKitCore&) = delete;
  WebKitCore& operator=(const WebKitCore&) = delete;

 protected:
  WebKitCore();
  ~WebKitCore();

  std::unique_ptr<WebKitState> impl_;
};

}  // namespace tessaline_desktop::platform
