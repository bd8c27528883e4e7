#pragma once

// The headless shell's windows as records, and the window system's events
// a test plays on them.

#include <algorithm>
#include <utility>

#include "platform/headless_core.hpp"

namespace tessaline_desktop::platform {

class HeadlessWindows : public virtual Windows, public virtual WindowPlacement, public virtual HeadlessCore {
 public:
  ShellResult<> create_window(const WindowSpec& spec) override;
  ShellResult<> destroy_window(std::string_view window) override;
  // Like the window system, never smaller than the window's minimum.
  ShellResult<> set_inner_size(std::string_view window, Size inner) override {
    return change_window(
        fmt::format("set_inner_size {} {}x{}", window, inner.width, inner.height), window, [&](HeadlessWindow& found) {
          found.inner = Size{std::max(inner.width, found.spec.min_inner.width),
                             std::max(inner.height, found.spec.min_inner.height)};
        });
  }
  ShellResult<Size> inner_size(std::string_view window) const override { return field(window, &HeadlessWindow::inner); }
  // The window system resizes the window: the handler hears of it.
  void resize(std::string_view window, Size inner);
  ShellResult<double> scale_factor(std::string_view window) const override {
    return field(window, &HeadlessWindow::scale);
  }
  ShellResult<bool> is_fullscreen(std::string_view window) const override {
    return field(window, &HeadlessWindow::fullscreen);
  }
  void set_fullscreen(std::string_view window, bool fullscreen);
  ShellResult<std::string> window_title(std::string_view window) const override {
    return field(window, &HeadlessWindow::title);
  }
  ShellResult<> set_window_title(std::string_view window, std::string_view title) override {
    return change_window(fmt::format("set_window_title {} \"{}\"", window, title), window, [&](HeadlessWindow& found) {
      found.title = std::string(title);
    });
  }

  void on_window_event(std::string_view window, WindowEventHandler handler) override {
    record(fmt::format("on_window_event {}", window));
    window_handlers_.insert_or_assign(std::string(window), std::move(handler));
  }
  // Answers whether the handler kept the window open (for a close request).
  bool window_event(std::string_view window, const WindowEvent& event);
  // A close request, as the window's close button makes one: the window is
  // destroyed unless the handler keeps it open; answers whether it stays.
  bool request_close(std::string_view window);

  // Showing, hiding and bringing forward only change whether it is shown.
  ShellResult<> show_window(std::string_view window) override {
    return change_window(
        fmt::format("show_window {}", window), window, [](HeadlessWindow& found) { found.visible = true; });
  }
  ShellResult<> hide_window(std::string_view window) override {
    return change_window(
        fmt::format("hide_window {}", window), window, [](HeadlessWindow& found) { found.visible = false; });
  }
  ShellResult<> front_window(std::string_view window) override {
    return change_window(
        fmt::format("front_window {}", window), window, [](HeadlessWindow& found) { found.visible = true; });
  }
  ShellResult<bool> window_visible(std::string_view window) const override {
    return field(window, &HeadlessWindow::visible);
  }

  void on_key(KeyHandler handler) override {
    record("on_key");
    key_handler_ = std::move(handler);
  }
  // A key press, answering whether the handler consumed it (false without
  // a handler).
  bool press_key(const KeyPress& press);

  ShellResult<Rect> window_frame(std::string_view window) const override;
  ShellResult<Rect> work_area(std::string_view window) const override { return field(window, &HeadlessWindow::area); }
  ShellResult<> move_window(std::string_view window, double x, double y) override {
    return change_window(fmt::format("move_window {} {},{}", window, x, y), window, [&](HeadlessWindow& found) {
      found.frame.x = x;
      found.frame.y = y;
    });
  }

 private:
  // A field of the window's record, or a failure when there is no such window.
  template <typename T>
  ShellResult<T> field(std::string_view window, T HeadlessWindow::*member) const {
    auto found = windows_.find(window);
    if (found == windows_.end()) {
      return std::unexpected(no_such("window", window));
    }
    return found->second.*member;
  }

  KeyHandler key_handler_;
};

}  // namespace tessaline_desktop::platform
