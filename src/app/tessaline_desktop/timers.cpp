/*
 * Runs delayed work as tasks that share one State with the Timers value. Each task sleeps until
 * its instant, takes the mutex and runs its work only if open is still true. cancel clears open
 * under the same mutex, which makes it wait for work in progress.
 */
#include "tessaline_desktop/timers.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace tessaline_desktop {

struct Timers::State {
  // Held while a work runs, so that `cancel` returns only after it ended.
  std::mutex mutex;
  bool open = true;
  std::vector<runtime::Task<bool>> tasks;
};

namespace {

boost::asio::awaitable<bool> wait_then(std::shared_ptr<runtime::Clock> clock, runtime::Clock::Instant at,
                                       std::shared_ptr<Timers::State> state, std::function<void()> work) {
  if (!co_await clock->sleep_until(at)) co_return false;
  std::lock_guard lock(state->mutex);
  if (!state->open) co_return false;
  // The mutex is held here and is not recursive, so work must not call after, waiting or cancel on
  // the same Timers.
  work();
  co_return true;
}

}  // namespace

Timers::Timers(boost::asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock)
    : executor_(std::move(executor)), clock_(std::move(clock)), state_(std::make_shared<State>()) {}

Timers::~Timers() { cancel(); }

void Timers::after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(state_->mutex);
  if (!state_->open) return;
  std::erase_if(state_->tasks, [](const runtime::Task<bool>& task) { return task.done(); });
  state_->tasks.push_back(
      runtime::Task<bool>::spawn(executor_, wait_then(clock_, clock_->now() + delay, state_, std::move(work))));
}

void Timers::cancel() {
  std::vector<runtime::Task<bool>> tasks;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return;
    state_->open = false;
    tasks = std::move(state_->tasks);
  }
  // Done outside the lock on tasks moved out of the state, so cancelling cannot block on the
  // mutex.
  for (const auto& task : tasks) task.cancel();
}

std::size_t Timers::waiting() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& task : state_->tasks) n += task.done() ? 0 : 1;
  return n;
}

}  // namespace tessaline_desktop
