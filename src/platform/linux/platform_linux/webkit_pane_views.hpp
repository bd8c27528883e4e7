#pragma once

// The agent's control of the pane's pages in the WebKitGTK shell: content
// filters, what the pages report (their frames and requests), pointer lock
// and capture.

#include "platform_linux/webkit_core.hpp"
#include "platform/pane_views.hpp"

namespace tessaline_desktop::platform {

class WebKitPaneViews : public virtual PaneViews, protected virtual WebKitCore {
 public:
  ShellResult<> compile_content_filter(std::string_view id, std::string json,
                                       std::function<void(ShellResult<> compiled)> done) override;
  ShellResult<> add_content_filter(std::string_view view, std::string_view id) override;
  ShellResult<> remove_content_filter(std::string_view view, std::string_view id) override;
  ShellResult<> round_trip(std::string_view view, std::function<void()> done) override;
  // Every pane page's requests are reported (`resource-load-started`, and
  // `sent-request` for redirections).
  bool watches_requests() const override { return true; }
  void on_pane_reports(PaneReportHandler handler) override;
  void on_pointer_lock(PointerLockHandler handler) override;
  ShellResult<CaptureStates> capture_states(std::string_view view) const override;
  bool controls_display_capture() const override { return true; }
  ShellResult<> end_capture(std::string_view view, std::function<void()> confirmed) override;
};

}  // namespace tessaline_desktop::platform
