#pragma once

// A small, bounded pool of threads for blocking calls (name look-ups, reads
// of the kernel's tables), so that they never hold a thread of the runtime.
//
// The pool never grows: a fixed number of threads take jobs from a queue of
// fixed length, and a job that finds the queue full is refused at once
// instead of waiting. A caller that stops waiting lets the job go on in the
// background; a job that has not started by then may skip its work when
// its turn comes, so a slow call costs queue places, not threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace runtime {

class BlockingPool {
 public:
  BlockingPool(std::size_t threads, std::size_t queue_limit);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job; false when the queue is full or the pool has stopped (the
  // job is then dropped without running).
  bool try_submit(std::function<void()> job);

  // Stops taking jobs, drops the queued ones and joins the threads once the
  // running jobs return. Called again, it does nothing.
  void stop();

  std::size_t thread_count() const { return threads_.size(); }

 private:
  // Shared with the threads, so that a thread left running (see stop) never
  // outlives what it reads.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t queue_limit = 0;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace runtime
