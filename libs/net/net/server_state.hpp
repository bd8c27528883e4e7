#pragma once

// The server's side of its connections: its executor and strand, the bound
// acceptors, where the next accepted connection runs, the one sweep of the
// connections' deadlines, and the hand-off to the connections' event loops
// that `abort` ends. Shared by the server, its listener and its
// connections (which see it as the `Connections` it is).

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "net/layer.hpp"
#include "net/server_connections.hpp"
#include "net/server_options.hpp"

namespace net::server_detail {

struct ServerState final : Connections, std::enable_shared_from_this<ServerState> {
  ServerState(asio::any_io_executor ex, Handler h, ServerOptions o);

  asio::any_io_executor executor;
  asio::strand<asio::any_io_executor> strand;
  ServerOptions::Duration tick;

  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;  // touched on `strand` once started
  std::size_t next_loop = 0;                              // on `strand`: the loop the next connection goes to
  bool started = false;

  // The server's side (the acceptors, the sweep, `stop`) reaches a
  // connection's event loop only under `handoff`, and not at all once
  // `loops_released` is set: `abort` (and so the Server's destructor) sets
  // it, so that once the Server is gone nothing on its executor builds a
  // socket on a loop, hands a connection to one or posts to one, and the
  // loops can end before that executor does.
  std::mutex handoff;
  bool loops_released = false;  // under `handoff`

  asio::steady_timer done_timer;  // on `strand`; expires at once when the last connection leaves a stopping server

  // The one sweep of the connections' deadlines (see `sweep_deadlines`), on
  // `strand`: whether it runs, whether it was told to end, and its cancel.
  bool sweep_running = false;
  bool sweep_ended = false;
  asio::cancellation_signal cancel_sweep;

  void close_acceptors();
  // On `strand`, under `handoff`: where the next accepted connection runs.
  // `taken` moves the turn on once a connection went there.
  struct Placement {
    asio::any_io_executor executor;
    Counts* counts;
  };
  Placement connection_placement() {
    if (options.loops.empty()) return {asio::make_strand(executor), &counts[0]};
    const std::size_t at = next_loop % options.loops.size();
    return {options.loops[at], &counts[at]};
  }
  void taken() { ++next_loop; }
  // Posts `work` to the executor of connection `c` unless the loops were
  // released (see `handoff`).
  template <class Work>
  void post_to(const std::shared_ptr<Connection>& c, Work work) {
    std::lock_guard lock(handoff);
    if (!loops_released) asio::post(executor_of(*c), std::move(work));
  }
  // On `strand`: ends the sweep (once every connection has gone, or at an abort).
  void end_sweep();

 private:
  void last_left() override;
};

// The time limits of every connection, kept by one sweep on the server's
// strand rather than a coroutine and a timer per connection: each wake it
// hands the connections whose deadline has passed to their own executors and
// sleeps until the nearest deadline, or one tick (the shortest limit) at
// most. A deadline set while it sleeps is at least one tick away, so it is
// seen no later than it would be by a timer of its own woken on the tick.
asio::awaitable<void> sweep_deadlines(std::shared_ptr<ServerState> state);

}  // namespace net::server_detail
