/*
 * Runs queued work one step at a time, either until the queue is empty (drain) or until an exit is
 * recorded (run). Both take a step out under the mutex and run it with the mutex released, so a
 * step can post more work without locking it twice.
 */
#include "platform/headless_loop.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

bool HeadlessLoop::start(RunEventHandler handler) {
  handler_ = std::move(handler);
  main_thread_ = std::this_thread::get_id();
  started_ = true;
  record("run");
  send_run_event(handler_, RunEventKind::ready);
  return !exited().has_value();
}

std::size_t HeadlessLoop::drain() {
  std::size_t ran = 0;
  // Checked before each step: once a step leads to an exit, the work still queued is left unrun.
  while (!exited()) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        break;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran;
  }
  return ran;
}

int HeadlessLoop::run(RunEventHandler handler) {
  if (!start(std::move(handler))) {
    return *exited();
  }
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      // The condition covers work queued before the wait began as well as spurious wakes. The exit
      // is tested first afterwards, so it wins over waiting work.
      wake_.wait(lock, [&] { return exited_.has_value() || !queue_.empty(); });
      if (exited_) {
        return *exited_;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void HeadlessLoop::close_windows() {
  record("close_windows");
  bool had_windows = !windows_.empty();
  for (auto& [label, window] : windows_) {
    if (auto* handler = find_in(window_handlers_, label); handler && *handler) {
      (*handler)(WindowEvent{.kind = WindowEventKind::destroyed});
    }
  }
  windows_.clear();
  views_.clear();
  if (had_windows) {
    // The last window is gone: an exit request without a code.
    std::lock_guard lock(mutex_);
    // Queued rather than called, so the exit request is handled in a later turn, after the windows
    // and views are cleared. A second call finds no windows and asks nothing.
    queue_.push_back([this] { handle_exit_request(std::nullopt); });
    wake_.notify_one();
  }
}

ShellResult<std::filesystem::path> HeadlessLoop::log_dir() const {
  if (!home_) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return log_dir_under(*home_, "", app_id_);
}

ShellResult<std::filesystem::path> HeadlessLoop::data_dir() const {
  if (!home_) {
    return std::unexpected(std::string("HOME is not set"));
  }
  return data_dir_under(*home_, "", app_id_);
}

}  // namespace tessaline_desktop::platform
