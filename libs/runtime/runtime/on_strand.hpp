#pragma once

// Work that races waits against each other, run on a strand.
//
// Asio's racing tools (`||` from the awaitable operators, parallel groups)
// cancel the losing wait from the winner's completion. Cancellation slots
// are not thread-safe, and the runtime runs its executor on several
// threads, so two branches of a race must never run at once: a strand
// keeps them apart.
//
// A caller already on a strand (a server connection's, say), or on an event
// loop that its one thread alone runs (`runtime::Loops`), runs the work in
// place. Any other caller's work runs on a strand of its own, and the
// caller's cancellation is handed to it through a signal both keep alive.
// (`co_spawn`'s own hand-over is not used: it emits through a bare pointer
// to the spawned work's signal after a dispatch to the strand, and when the
// work ends first the pointer dangles.)

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/serial.hpp"

namespace runtime {

namespace asio = boost::asio;

template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> work) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (is_serial(executor)) co_return co_await std::move(work);

  auto strand = asio::make_strand(executor);
  auto relay = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  // Emitted on the strand only, so never beside the work's own steps; the
  // lambda's copy keeps the signal alive however late it runs. A caller
  // that cannot be cancelled has no slot to listen on.
  if (auto slot = state.slot(); slot.is_connected()) {
    slot.assign(
        [relay, strand](asio::cancellation_type type) { asio::post(strand, [relay, type] { relay->emit(type); }); });
  }
  co_return co_await asio::co_spawn(
      strand, std::move(work), asio::bind_cancellation_slot(relay->slot(), asio::use_awaitable));
}

}  // namespace runtime
