/*
 * Keeps a log of calls, a queue of work and the exit state for a shell without a screen. Posted
 * work and exit requests both go through the queue. The mutex guards the log, the queue and the
 * exit code, and is not held while handlers run, so they can call back in.
 */
#include "platform/headless_core.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace tessaline_desktop::platform {

void HeadlessCore::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

std::vector<std::string> HeadlessCore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<int> HeadlessCore::exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

ShellResult<> HeadlessCore::post_work(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // After the exit, work is refused rather than queued.
  if (refuse_posts || exited_) {
    return std::unexpected(std::string("the event loop is gone"));
  }
  queue_.push_back(std::move(work));
  wake_.notify_one();
  return {};
}

void HeadlessCore::ask_exit(int code) {
  record(fmt::format("request_exit {}", code));
  // The request is handled on the main thread, as the loop would.
  std::lock_guard lock(mutex_);
  if (exited_) {
    return;
  }
  queue_.push_back([this, code] { handle_exit_request(code); });
  wake_.notify_one();
}

void HeadlessCore::handle_exit_request(std::optional<int> code) {
  if (exited()) {
    return;
  }
  if (!send_run_event(handler_, RunEventKind::exit_requested, code)) {
    record("exit prevented");
    return;
  }
  // A request without a code, such as one for the last window closing, ends with 0.
  finish(code.value_or(0));
}

void HeadlessCore::finish(int code) {
  // Sent before `exited_` is set, so work posted by this handler can still be accepted, but the
  // clear below drops it.
  send_run_event(handler_, RunEventKind::exit);
  record(fmt::format("exit {}", code));
  std::lock_guard lock(mutex_);
  exited_ = code;
  queue_.clear();
  wake_.notify_all();
}

void HeadlessCore::report(const PaneReport& report) {
  if (pane_report_handler_) {
    pane_report_handler_(report);
  }
}

const HeadlessView* HeadlessCore::view(std::string_view label) const {
  auto found = views_.find(label);
  return found == views_.end() ? nullptr : &found->second;
}

}  // namespace tessaline_desktop::platform
