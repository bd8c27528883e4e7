#pragma once

// The headless shell's loop: posted work runs when a test drains it, or in
// `run`'s own loop (the application's headless form); its folders follow
// the XDG rules under the home it was given.

#include <cstddef>
#include <thread>
#include <utility>

#include "platform/headless_core.hpp"

namespace tessaline_desktop::platform {

class HeadlessLoop : public virtual Loop, public virtual Folders, public virtual HeadlessCore {
 public:
  int run(RunEventHandler handler) override;
  // Makes the calling thread the main thread and sends `ready`; answers
  // false when the handler's set-up asked for an exit that went ahead.
  bool start(RunEventHandler handler);
  bool on_main_thread() const override { return started_ && std::this_thread::get_id() == main_thread_; }

  ShellResult<> post(std::function<void()> work) override { return post_work(std::move(work)); }
  // Runs the work posted so far (and what it posts in turn) on the calling
  // thread, which must be the main thread; answers how many steps ran.
  std::size_t drain();

  void request_exit(int code) override { ask_exit(code); }
  void close_windows() override;

  ShellResult<std::filesystem::path> log_dir() const override;
  ShellResult<std::filesystem::path> data_dir() const override;
};

}  // namespace tessaline_desktop::platform
