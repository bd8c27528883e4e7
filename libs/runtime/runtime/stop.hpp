#pragma once

// `Stop`: a one-time stop that many long-lived readers end their waits at,
// each wait bound to a signal of the reader's own rather than raced against
// a wait on the stop (a race is two coroutines, a group operation and a
// cancelled receive for every wait; this is one spawned coroutine).
//
// A reader takes a `Listener` for the executor its waits run on, which must
// run one step at a time (`runtime::is_serial`: a strand, or the event loop
// the calling thread alone runs), and runs each wait through it (`run`).
// `request` marks the stop and, on each listener's executor, cancels the
// wait under way (terminal). A wait that starts after the stop was asked is
// the reader's to refuse: it checks `requested` (or `Listener::stopped`)
// first, on its executor, and a stop asked after that check reaches the
// wait, since the stop's cancel runs after the reader's step on the same
// executor.
//
//   auto stop = std::make_shared<runtime::Stop>();
//   auto ear = stop->listen(co_await asio::this_coro::executor);  // null once stopped
//   if (ear && !ear->stopped()) piece = co_await ear->run(source.next_piece());
//   stop->request();  // from any thread

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

namespace asio = boost::asio;

class Stop {
 public:
  // One reader's hold on the stop, on one serial executor. Everything but
  // the constructor runs on that executor.
  class Listener {
   public:
    explicit Listener(asio::any_io_executor executor) : executor_(std::move(executor)) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const asio::any_io_executor& executor() const { return executor_; }
    // The stop has reached this listener.
    bool stopped() const { return stopped_; }

    // Runs `work` on the listener's executor, from a coroutine on it,
    // cancelled (terminal) by the stop; the caller's own cancellation
    // reaches it too. One wait at a time. What `work` answers or throws
    // is answered or thrown.
    template <class T>
    asio::awaitable<T> run(asio::awaitable<T> work) {
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      asio::cancellation_slot caller = state.slot();
      // What reaches the caller's slot has passed its filter: it goes on.
      if (caller.is_connected()) {
        caller.assign([this](asio::cancellation_type type) {
          if (waiting_) cancel_.emit(type);
        });
      }
      struct Done {
        Listener& listener;
        asio::cancellation_slot caller;
        ~Done() {
          listener.waiting_ = false;
          if (caller.is_connected()) caller.clear();
        }
      } done{*this, caller};
      waiting_ = true;
      co_return co_await asio::co_spawn(
          executor_, std::move(work), asio::bind_cancellation_slot(cancel_.slot(), asio::use_awaitable));
    }

   private:
    friend class Stop;
    // On the executor: marks the stop and ends the wait under way.
    void stop();

    const asio::any_io_executor executor_;
    asio::cancellation_signal cancel_;
    bool waiting_ = false;
    bool stopped_ = false;
  };

  Stop() = default;
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Marks the stop and ends every listener's wait on its own executor. From
  // any thread; a second call changes nothing.
  void request();
  bool requested() const;

  // A listener for waits on `executor` (serial); null once the stop was
  // asked.
  std::shared_ptr<Listener> listen(asio::any_io_executor executor);

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  // Listeners enlisted; those gone are dropped now and then.
  std::vector<std::weak_ptr<Listener>> listeners_;
  std::size_t prune_at_ = 64;
};

}  // namespace runtime
