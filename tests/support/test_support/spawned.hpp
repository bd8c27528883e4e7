#pragma once

// Starting a test's coroutine on an executor and handing back its result.
// Asio's co_spawn with a future or a callback is a long chain of templates
// per result type, and a test program that starts a hundred kinds of
// operation pays for a hundred chains in every unit that does so. Here the
// chain is made once, in test_spawn's own source, for a coroutine without a
// result; what stays in the caller's unit per result type is one small
// coroutine that moves the result into its place.

#include <concepts>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace test_support {

// What a started coroutine's end reports: the exception that ended it, or
// none.
using Ended = std::function<void(std::exception_ptr)>;

// Starts `work` on `executor` as co_spawn does; `ended` runs once it has
// finished (on the executor, as co_spawn's completion does).
void spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work, Ended ended);
// The same, cancelled when `slot`'s signal is emitted.
void spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work,
           boost::asio::cancellation_slot slot, Ended ended);

// Runs `work` to its end on an io_context of its own, on the calling
// thread; rethrows the exception that ended it. For pieces that do no I/O
// of their own.
void run_alone(boost::asio::awaitable<void> work);

// `work`, with its result moved into `*out` when it has one. The result is
// placed once `work`'s own frame (its parameters too) is gone, as co_spawn
// hands it over.
template <class T>
boost::asio::awaitable<void> into(boost::asio::awaitable<T> work, std::shared_ptr<std::optional<T>> out) {
  T value = co_await boost::asio::awaitable<T>(std::move(work));
  out->emplace(std::move(value));
}

namespace detail {

// Starts `work` on `executor` and blocks until it has ended; rethrows the
// exception that ended it. Work that does not end within WAIT_LIMIT throws
// `Hung`, as `take` does.
void wait_for_end(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work);

}  // namespace detail

// Runs `work` on `executor` and blocks until its result is there, as
// `take(spawn_future(executor, work))` does, but with no promise and future
// per result type: the result is moved into a slot by the one small
// coroutine of `into`, and the wait is compiled once in test_spawn.
template <class T>
T run_to_end(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work) {
  if constexpr (std::is_void_v<T>) {
    detail::wait_for_end(std::move(executor), std::move(work));
  } else {
    auto out = std::make_shared<std::optional<T>>();
    detail::wait_for_end(std::move(executor), into(std::move(work), out));
    return std::move(**out);
  }
}

namespace detail {

// Runs `work` and settles `promise` with its result or with the exception
// that ended it. The result is handed over once `work`'s own frame (its
// parameters too) is gone, as co_spawn hands it over; the promise lives in
// this frame, so a coroutine that never ends breaks it, as co_spawn's does.
template <class T>
boost::asio::awaitable<void> settle(boost::asio::awaitable<T> work, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await boost::asio::awaitable<void>(std::move(work));
      promise.set_value();
    } else {
      T value = co_await boost::asio::awaitable<T>(std::move(work));
      promise.set_value(std::move(value));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}

// The same for a function that makes the coroutine: the function (and so
// what a coroutine lambda captures) lives as long as its coroutine, as with
// co_spawn of a function.
template <class T, class F>
boost::asio::awaitable<void> settle_call(F make, std::promise<T> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await make();
      promise.set_value();
    } else {
      T value = co_await make();
      promise.set_value(std::move(value));
    }
  } catch (...) {
    promise.set_exception(std::current_exception());
  }
}

// Starts a settling coroutine, whose end has nothing more to report.
void spawn_settled(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work);
void spawn_settled(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work,
                   boost::asio::cancellation_slot slot);

}  // namespace detail

// Starts `work` on `executor`; the future holds its result or the exception
// that ended it (co_spawn with use_future, for any result type).
template <class T>
std::future<T> spawn_future(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work) {
  std::promise<T> promise;
  auto future = promise.get_future();
  detail::spawn_settled(std::move(executor), detail::settle(std::move(work), std::move(promise)));
  return future;
}

// The same for a function that makes the coroutine (a coroutine lambda).
template <class F>
requires std::invocable<F&>
auto spawn_future(boost::asio::any_io_executor executor, F make) {
  using T = typename std::invoke_result_t<F&>::value_type;
  std::promise<T> promise;
  auto future = promise.get_future();
  detail::spawn_settled(std::move(executor), detail::settle_call<T>(std::move(make), std::move(promise)));
  return future;
}

// The same, cancelled when `slot`'s signal is emitted.
template <class T>
std::future<T> spawn_future(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work,
                            boost::asio::cancellation_slot slot) {
  std::promise<T> promise;
  auto future = promise.get_future();
  detail::spawn_settled(std::move(executor), detail::settle(std::move(work), std::move(promise)), slot);
  return future;
}

}  // namespace test_support
