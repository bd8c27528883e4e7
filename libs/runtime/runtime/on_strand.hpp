#pragma once

// Work that races waits against each other, run on a strand of its own.
//
// Asio's racing tools (`||` from the awaitable operators, parallel groups)
// cancel the losing wait from the winner's completion. Cancellation slots
// are not thread-safe, and the runtime runs its executor on several
// threads, so two branches of a race must never run at once: a strand
// keeps them apart. Cancellation from the caller reaches the work through
// `co_spawn`, which hands it to the strand as well.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace runtime {

namespace asio = boost::asio;

template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> work) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

}  // namespace runtime
