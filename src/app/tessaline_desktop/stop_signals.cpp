#include "tessaline_desktop/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tessaline_desktop {

namespace {

// The pipe's write end, for the handler; -1 while no watch is set up.
std::atomic<int> signal_pipe{-1};

constexpr char QUIT = 1;
constexpr char END = 0;

extern "C" void on_stop_signal(int) {
  const int fd = signal_pipe.load();
  if (fd < 0) return;
  [[maybe_unused]] auto written = ::write(fd, &QUIT, 1);
}

}  // namespace

struct StopSignals::State {
  int pipe[2] = {-1, -1};
  struct sigaction previous_int {};
  struct sigaction previous_term {};
  std::thread reader;
};

StopSignals::StopSignals(std::function<bool()> quit) : state_(std::make_unique<State>()) {
  if (::pipe2(state_->pipe, O_CLOEXEC) != 0) {
    state_.reset();
    return;
  }
  state_->reader = std::thread([fd = state_->pipe[0], quit = std::move(quit)] {
    char byte = END;
    while (::read(fd, &byte, 1) == 1 && byte == QUIT) {
      if (!quit()) return;
    }
  });
  signal_pipe.store(state_->pipe[1]);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &state_->previous_int);
  sigaction(SIGTERM, &action, &state_->previous_term);
}

StopSignals::~StopSignals() {
  if (!state_) return;
  // The handlers go first, so no signal writes to the pipe once it closes;
  // then the thread is told to end and waited for.
  sigaction(SIGINT, &state_->previous_int, nullptr);
  sigaction(SIGTERM, &state_->previous_term, nullptr);
  signal_pipe.store(-1);
  [[maybe_unused]] auto written = ::write(state_->pipe[1], &END, 1);
  if (state_->reader.joinable()) state_->reader.join();
  ::close(state_->pipe[0]);
  ::close(state_->pipe[1]);
}

bool StopSignals::watching() const { return state_ != nullptr; }

}  // namespace tessaline_desktop
