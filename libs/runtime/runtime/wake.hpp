#pragma once

// The wake-up shared by the watch value and the fan-out: one channel that
// is never sent on, only closed. Every waiter of the current round waits on
// the same channel; a change puts a fresh channel in its place and closes
// the old one, which wakes all of them at once. A receive that starts on a
// channel already closed completes at once, so a waiter that took the
// channel before the change and starts waiting after it misses nothing.
// Closing and receiving are safe from any thread (a concurrent channel), and
// a cancelled receive loses nothing, since nothing is ever sent.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace runtime::detail {

namespace asio = boost::asio;

using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

inline std::shared_ptr<WakeChannel> new_wake(const asio::any_io_executor& executor) {
  return std::make_shared<WakeChannel>(executor, 0);
}

// Waits until `wake` is closed (or the wait is cancelled).
inline asio::awaitable<void> wait_wake(std::shared_ptr<WakeChannel> wake) {
  co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace runtime::detail
