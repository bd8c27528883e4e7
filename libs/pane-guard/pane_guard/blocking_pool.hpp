#pragma once

// A small, bounded pool of threads for blocking calls (name look-ups), and
// the awaitable form of one look-up on it within a deadline.
//
// The pool never grows: a fixed number of threads take jobs from a queue of
// fixed length, and a job that finds the queue full is refused at once
// instead of waiting. A caller that stops waiting (its deadline passed) lets
// the job go on in the background; a job that has not started by then is
// skipped when its turn comes, so a slow resolver costs queue places, not
// threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "pane_guard/address.hpp"
#include "runtime/clock.hpp"

namespace pane_guard {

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

// Why a look-up on the pool gave no list of addresses.
struct LookupFailure {
  enum class Kind : std::uint8_t {
    failed,     // the resolver answered with an error (in `error`)
    busy,       // the pool's queue was full: the look-up never started
    timed_out,  // no answer before the deadline
    lost,       // the job was dropped without answering (the pool stopped)
  };
  Kind kind = Kind::failed;
  std::error_code error;
  bool operator==(const LookupFailure&) const = default;
};

using LookupAnswer = std::expected<Addresses, LookupFailure>;

// Runs `lookup` on `pool` and waits for its answer until `deadline` on
// `clock`. Must be awaited on an executor the clock's sleeps can run on.
boost::asio::awaitable<LookupAnswer> look_up_within(BlockingPool& pool, runtime::Clock& clock,
                                                    runtime::Clock::Instant deadline,
                                                    std::function<LookupResult()> lookup);

}  // namespace pane_guard
