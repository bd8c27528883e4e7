#include "runtime/blocking_pool.hpp"

#include <utility>

namespace runtime {

BlockingPool::BlockingPool(std::size_t threads, std::size_t queue_limit) : state_(std::make_shared<State>()) {
  state_->queue_limit = queue_limit;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([state = state_] { work(state); });
}

BlockingPool::~BlockingPool() { stop(); }

bool BlockingPool::try_submit(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping || state_->queue.size() >= state_->queue_limit) return false;
    state_->queue.push_back(std::move(job));
  }
  state_->wake.notify_one();
  return true;
}

void BlockingPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  dropped.clear();  // outside the lock: a dropped job tells its waiter
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // When the pool's owner is let go by a job on one of these threads, that
    // thread cannot wait for itself; it ends on its own after the job.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void BlockingPool::work(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    job();
  }
}

}  // namespace runtime
