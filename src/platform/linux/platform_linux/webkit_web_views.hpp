#pragma once

// The WebKitGTK shell's web views and dividers: made in a window's overlay
// (or its header bar), with the application's context or the pane's
// (`webkit_contexts.cpp`), and their scripts and pictures.

#include "platform_linux/webkit_core.hpp"
#include "platform/web_views.hpp"

namespace tessaline_desktop::platform {

class WebKitWebViews : public virtual WebViews, protected virtual WebKitCore {
 public:
  ShellResult<> add_web_view(std::string_view window, const WebViewSpec& spec, Rect bounds) override;
  ShellResult<> set_bounds(std::string_view view, Rect bounds) override;
  ShellResult<> navigate(std::string_view view, std::string_view url) override;
  ShellResult<> evaluate_script(std::string_view view, std::string_view script) override;
  ShellResult<> focus(std::string_view view) override;
  ShellResult<PageState> page_state(std::string_view view) const override;
  ShellResult<> page_step(std::string_view view, PageStep step) override;
  ShellResult<> call_function(std::string_view view, std::string_view world, std::string_view body,
                              ScriptAnswer answer) override;
  ShellResult<> snapshot(std::string_view view, SnapshotAnswer answer) override;
  ShellResult<> remove_web_view(std::string_view view) override;
  ShellResult<> move_web_view(std::string_view view, std::string_view window) override;
  ShellResult<> set_view_visible(std::string_view view, bool visible) override;
  ShellResult<> add_divider(std::string_view window, std::string_view label, Rect bounds,
                            DividerHandler handler) override;
};

}  // namespace tessaline_desktop::platform
