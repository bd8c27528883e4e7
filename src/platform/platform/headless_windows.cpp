/*
 * Keeps windows as records keyed by label and plays the window system's side of them. Events reach
 * a window's handler through `window_event`, whose answer decides in `request_close` whether the
 * window stays. Destroying a window takes its views and handler with it, and destroying the last
 * one queues an exit request for the loop.
 */
#include "platform/headless_windows.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

ShellResult<> HeadlessWindows::create_window(const WindowSpec& spec) {
  record(fmt::format("create_window {} \"{}\" {}x{} min {}x{}",
                     spec.label,
                     spec.title,
                     spec.inner.width,
                     spec.inner.height,
                     spec.min_inner.width,
                     spec.min_inner.height));
  if (refuse_windows) {
    return std::unexpected(std::string("the window system refused the window"));
  }
  if (windows_.contains(spec.label)) {
    return std::unexpected(fmt::format("a window labelled {} already exists", spec.label));
  }
  HeadlessWindow made;
  // Size and title are copied out of the spec because they change later, while `set_inner_size`
  // still reads the minimum from the spec.
  made.spec = spec;
  made.inner = spec.inner;
  made.title = spec.title;
  windows_.emplace(spec.label, std::move(made));
  return {};
}

bool HeadlessWindows::window_event(std::string_view window, const WindowEvent& event) {
  if (auto* handler = find_in(window_handlers_, window); handler && *handler) {
    // A copy: the handler may replace itself.
    auto call = *handler;
    call(event);
  }
  // Read after the handler has run, since the handler is what marks the event as kept open.
  return event.kept_open();
}

bool HeadlessWindows::request_close(std::string_view window) {
  if (!windows_.contains(window)) {
    return false;
  }
  if (window_event(window, WindowEvent{.kind = WindowEventKind::close_requested})) {
    return true;
  }
  (void)destroy_window(window);
  return false;
}

bool HeadlessWindows::press_key(const KeyPress& press) {
  if (!key_handler_) {
    return false;
  }
  // Run from a copy, so the handler may call `on_key` and replace itself.
  auto handler = key_handler_;
  return handler(press);
}

ShellResult<> HeadlessWindows::destroy_window(std::string_view window) {
  record(fmt::format("destroy_window {}", window));
  if (!windows_.contains(window)) {
    return std::unexpected(no_such("window", window));
  }
  // An own copy, so the label outlives whatever the caller's view points into during the erasing
  // below.
  const std::string label(window);
  // Sent first, while the record, views and handler still exist; erasing the handler earlier would
  // silence this event.
  window_event(label, WindowEvent{.kind = WindowEventKind::destroyed});
  std::erase_if(views_, [&](const auto& entry) { return entry.second.window == label; });
  windows_.erase(label);
  window_handlers_.erase(label);
  if (windows_.empty()) {
    std::lock_guard lock(mutex_);
    // No code marks the request as the shell's own. Queuing it lets this call return before the
    // exit is handled.
    queue_.push_back([this] { handle_exit_request(std::nullopt); });
    wake_.notify_one();
  }
  return {};
}

ShellResult<Rect> HeadlessWindows::window_frame(std::string_view window) const {
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    return std::unexpected(no_such("window", window));
  }
  // The stored frame supplies only the position. A window moved to 40,30 with an inner size of
  // 800x600 answers 40,30 800x600.
  Rect frame = found->second.frame;
  frame.width = found->second.inner.width;
  frame.height = found->second.inner.height;
  return frame;
}

void HeadlessWindows::resize(std::string_view window, Size inner) {
  if (auto* found = find_in(windows_, window)) {
    // Changed before the event goes out, so a handler that asks for `inner_size` gets the new
    // value.
    found->inner = inner;
  }
  window_event(window, WindowEvent{.kind = WindowEventKind::resized});
}

void HeadlessWindows::set_fullscreen(std::string_view window, bool fullscreen) {
  if (auto* found = find_in(windows_, window)) {
    found->fullscreen = fullscreen;
  }
  // Fullscreen has no event kind of its own here; a handler learns of it by asking `is_fullscreen`
  // on a resize.
  window_event(window, WindowEvent{.kind = WindowEventKind::resized});
}

}  // namespace tessaline_desktop::platform
