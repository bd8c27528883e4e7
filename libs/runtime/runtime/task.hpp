#pragma once

// `Task<T>`: a coroutine started on a strand of its own, with a handle that
// cancels it and waits for its end.
//
//   auto task = runtime::Task<int>::spawn(executor, work());
//   task.cancel();            // from any thread; does nothing once it ended
//   co_await task.join();     // until it ended, however it ended
//   std::optional<int> got = task.take();  // nothing when it failed or was cancelled
//
// The work runs on a strand, so races inside it (`runtime::on_strand`) run
// in place. Cancelling posts the terminal cancellation to that strand and
// emits it only while the work has not ended, so no signal ever reaches a
// finished coroutine. Dropping the handle lets the work run on; copies of a
// handle name the same task.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/wake.hpp"

namespace runtime {

namespace asio = boost::asio;

template <class T>
class Task {
  struct State {
    explicit State(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), wake(detail::new_wake(executor)) {}

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // touched on the strand only
    std::mutex mutex;
    bool done = false;
    std::optional<T> result;
    std::shared_ptr<detail::WakeChannel> wake;

    void finish(std::optional<T> got) {
      {
        std::lock_guard lock(mutex);
        done = true;
        result = std::move(got);
      }
      wake->close();
    }
  };

 public:
  Task() = default;

  // Starts `work` on a new strand of `executor`.
  static Task spawn(asio::any_io_executor executor, asio::awaitable<T> work) {
    Task task;
    task.state_ = std::make_shared<State>(executor);
    auto state = task.state_;
    asio::co_spawn(state->strand,
                   std::move(work),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error, T value) {
                     if (error) {
                       state->finish(std::nullopt);
                     } else {
                       state->finish(std::optional<T>(std::move(value)));
                     }
                   }));
    return task;
  }

  bool valid() const { return state_ != nullptr; }
  bool done() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Asks the work to stop: its current and later waits end as cancelled.
  void cancel() const {
    if (!state_) return;
    asio::post(state_->strand, [state = state_] {
      bool ended = false;
      {
        std::lock_guard lock(state->mutex);
        ended = state->done;
      }
      if (!ended) state->signal.emit(asio::cancellation_type::terminal);
    });
  }

  // Waits until the work has ended, whether it answered, failed or was
  // cancelled. A cancelled join stops waiting; the work runs on.
  asio::awaitable<void> join() const {
    if (!state_) co_return;
    std::shared_ptr<detail::WakeChannel> wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->done) co_return;
      wake = state_->wake;
    }
    co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }

  // The work's answer once it ended: nothing when it failed, was
  // cancelled before answering, has not ended yet, or was taken before.
  std::optional<T> take() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (!state_->done) return std::nullopt;
    return std::exchange(state_->result, std::nullopt);
  }

 private:
  std::shared_ptr<State> state_;
};

// The handle of work that answers nothing.
using TaskHandle = Task<std::monostate>;

// Starts work that answers nothing.
inline TaskHandle spawn_task(asio::any_io_executor executor, asio::awaitable<void> work) {
  return TaskHandle::spawn(std::move(executor), [](asio::awaitable<void> inner) -> asio::awaitable<std::monostate> {
    co_await std::move(inner);
    co_return std::monostate{};
  }(std::move(work)));
}

}  // namespace runtime
