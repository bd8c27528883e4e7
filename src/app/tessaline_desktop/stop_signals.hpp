#pragma once

// SIGINT and SIGTERM as a quit, for a shell without a loop of signals (the
// headless one): the handler writes a byte to a pipe (all it may do in a
// signal handler), and a thread reading the pipe calls `quit` for each.
// The watch ends with its value: the handlers before it are put back and
// its thread is joined, so nothing of it outlives what `quit` reaches (the
// shell). One watch at a time in a process.

#include <functional>
#include <memory>

namespace tessaline_desktop {

class StopSignals {
 public:
  // `quit` runs on the watch's thread; false ends the watch (the shell no
  // longer takes work). A watch that could not be set up (no pipe) does
  // nothing.
  explicit StopSignals(std::function<bool()> quit);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether the handlers and the thread are in place.
  bool watching() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaline_desktop
