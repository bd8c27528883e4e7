#pragma once

// The shell's loop and the application's folders (roles of `Shell`).
//
// Threads: the shell owns the thread that calls `run` (the main thread).
// `post`, `on_main_thread` and `request_exit` may be called from any
// thread; everything else of the shell is called on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/shell_basics.hpp"

namespace tessaline_desktop::platform {

// The application's run events.
enum class RunEventKind : std::uint8_t {
  ready,           // the loop runs: set-up time
  exit_requested,  // a quit was asked for: the last window closed, or `request_exit`
  exit,            // the loop is about to end
};

class RunEvent {
 public:
  RunEventKind kind = RunEventKind::ready;
  // For `exit_requested`: the code asked for, or nothing when the shell
  // itself asked (the last window closed).
  std::optional<int> code;

  // For `exit_requested`: keeps the application running this time.
  void prevent_exit() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

using RunEventHandler = std::function<void(RunEvent&)>;

// Sends a run event of `kind` (with the exit code asked for, if any) to
// `handler`, when there is one; answers false when the handler kept the
// application running (`prevent_exit`).
bool send_run_event(const RunEventHandler& handler, RunEventKind kind, std::optional<int> code = std::nullopt);

class Loop {
 public:
  virtual ~Loop() = default;

  // The loop. `run` makes the calling thread the main thread, sends
  // `ready`, serves the loop until an exit goes ahead, sends `exit`, and
  // answers the exit code.
  virtual int run(RunEventHandler handler) = 0;
  virtual bool on_main_thread() const = 0;
  // Hands `work` to the main thread; never waits. Fails once the loop is gone.
  virtual ShellResult<> post(std::function<void()> work) = 0;
  // Asks the loop to end with `code` (any thread); an exit request with
  // that code goes to the run-event handler first.
  virtual void request_exit(int code) = 0;
  // Closes every window; when the last one is gone the shell makes an exit
  // request without a code, as a person closing it would.
  virtual void close_windows() = 0;
};

// The application's folders.
class Folders {
 public:
  virtual ~Folders() = default;

  // The application's folders; failures when `HOME` is unset.
  virtual ShellResult<std::filesystem::path> log_dir() const = 0;
  virtual ShellResult<std::filesystem::path> data_dir() const = 0;
};

// The application's folders under `home`, after the XDG rules: the data
// folder from `XDG_DATA_HOME` when it is an absolute path, else
// `home/.local/share`; the log folder is `logs` inside the state folder
// (`XDG_STATE_HOME` or `home/.local/state`); both end in `app_id`.
std::filesystem::path data_dir_under(const std::filesystem::path& home, std::string_view xdg_data_home,
                                     std::string_view app_id);
std::filesystem::path log_dir_under(const std::filesystem::path& home, std::string_view xdg_state_home,
                                    std::string_view app_id);

}  // namespace tessaline_desktop::platform
