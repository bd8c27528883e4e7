#pragma once

// What every part of the headless shell shares: the windows and views it
// keeps as plain records, the log of its calls, its queue of posted work
// and its exit. Each role's part (`HeadlessWindows`, `HeadlessDialogs`,
// ...) works on it through this base, which the shell holds once.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/loop.hpp"
#include "platform/pane_views.hpp"
#include "platform/web_views.hpp"
#include "platform/windows.hpp"

namespace tessaline_desktop::platform {

// One web view as the headless shell keeps it.
struct HeadlessView {
  std::string window;
  WebViewSpec spec;
  Rect bounds;
  std::string url;                   // the current address
  std::string title;                 // the page's title
  bool loading = false;              // between a load's start and its end
  std::vector<PageStep> steps;       // page steps taken, in order
  std::vector<std::string> scripts;  // scripts evaluated, in order
  bool focused = false;
  bool visible = true;
  // A divider (`add_divider`) rather than a web view, with its handler.
  bool divider = false;
  DividerHandler drag;
  // The content filters put on it, in order (one entry per add).
  std::vector<std::string> filters;
  // The page's capture now; a page that `keeps_capture` ignores the end.
  CaptureStates capture;
  bool keeps_capture = false;
};

// One window as the headless shell keeps it.
struct HeadlessWindow {
  WindowSpec spec;
  Size inner;
  double scale = 1.0;
  bool fullscreen = false;
  std::string title;  // the window's title now
  bool visible = true;
  // Its frame on the screen and the screen's work area (points, top left).
  Rect frame{100, 100, 0, 0};
  Rect area{0, 0, 1440, 875};
};

class HeadlessCore {
 public:
  HeadlessCore(const HeadlessCore&) = delete;
  HeadlessCore& operator=(const HeadlessCore&) = delete;

  // --- What it was asked ---

  std::vector<std::string> calls() const;
  const std::map<std::string, HeadlessWindow, std::less<>>& windows() const { return windows_; }
  const std::map<std::string, HeadlessView, std::less<>>& views() const { return views_; }
  const HeadlessView* view(std::string_view label) const;
  // Whether an exit went ahead, and its code.
  std::optional<int> exited() const;

  // Makes `post` fail, as a loop that is gone would.
  bool refuse_posts = false;
  // Makes `create_window` and `add_web_view` fail.
  bool refuse_windows = false;

 protected:
  HeadlessCore() = default;
  ~HeadlessCore() = default;

  void record(std::string line);
  // Hands `work` to the main thread (`Loop::post`).
  ShellResult<> post_work(std::function<void()> work);
  // An exit request with `code` (any thread), handled on the main thread.
  void ask_exit(int code);
  void handle_exit_request(std::optional<int> code);
  void finish(int code);
  // Tells the pane's report handler, if any.
  void report(const PaneReport& report);

  // Records `line`, then changes the window's (or the view's) record, or
  // fails when there is no such window (view).
  template <typename Change>
  ShellResult<> change_window(std::string line, std::string_view window, Change change) {
    return change_record(std::move(line), windows_, "window", window, change);
  }
  template <typename Change>
  ShellResult<> change_view(std::string line, std::string_view view, Change change) {
    return change_record(std::move(line), views_, "web view", view, change);
  }
  template <typename Record, typename Change>
  ShellResult<> change_record(std::string line, std::map<std::string, Record, std::less<>>& records,
                              std::string_view what, std::string_view label, Change change) {
    record(std::move(line));
    auto* found = find_in(records, label);
    if (found == nullptr) {
      return std::unexpected(no_such(what, label));
    }
    change(*found);
    return {};
  }

  template <typename Map>
  static auto find_in(Map& map, std::string_view key) -> decltype(&map.begin()->second) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
  }
  static std::string no_such(std::string_view what, std::string_view label) {
    return fmt::format("no {} labelled {}", what, label);
  }

  std::optional<std::filesystem::path> home_;
  std::string app_id_;
  RunEventHandler handler_;
  std::thread::id main_thread_;
  bool started_ = false;

  mutable std::mutex mutex_;  // guards what other threads touch: the queue, the calls, the exit, the opened
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> calls_;
  std::optional<int> exited_;

  std::map<std::string, HeadlessWindow, std::less<>> windows_;
  std::map<std::string, HeadlessView, std::less<>> views_;
  std::map<std::string, WindowEventHandler, std::less<>> window_handlers_;
  PaneReportHandler pane_report_handler_;
};

}  // namespace tessaline_desktop::platform
