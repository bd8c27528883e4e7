#include "net/server_listener.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log_text/log.hpp"
#include "net/server_connections.hpp"
#include "net/server_state.hpp"

namespace net::server_detail {

using boost::system::error_code;

namespace {

// Connections accepted in a row before the strand's other work gets a turn.
constexpr int ACCEPTED_BEFORE_A_TURN = 16;

// What one accept attempt came to.
enum class Accepted : std::uint8_t { connection, none_waiting, failed, ended };

// Accepts one waiting connection, if any, straight onto the loop whose turn
// it is and starts it there; on `strand`. Under `handoff`, so that a server
// released from its loops never touches one again.
Accepted accept_one(const std::shared_ptr<ServerState>& state, tcp::acceptor& acceptor) {
  std::lock_guard lock(state->handoff);
  if (state->loops_released || state->stopping.load() || !acceptor.is_open()) return Accepted::ended;
  auto place = state->connection_placement();
  error_code ec;
  // The acceptor does not block (see `listen`): nothing waiting is
  // `would_block`.
  tcp::socket socket = acceptor.accept(place.executor, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return Accepted::none_waiting;
  // The client reset the connection before it was taken: take the next.
  if (ec == asio::error::connection_aborted) return Accepted::connection;
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return Accepted::ended;
  if (ec) {
    log_text::warn("net::server", fmt::format("accept failed: {}", ec.message()));
    return Accepted::failed;
  }
  state->taken();
  error_code ignored;
  if (state->open.load(std::memory_order_relaxed) >= state->options.connection_limit) {
    // Full: the oldest connection that never sent a request gives way, or
    // one whose client never proved itself (its close is posted to its own
    // loop; the count drops once it has ended). Without one, every open
    // connection is serving a client, and the new one is closed.
    auto idle = state->one_to_give_way();
    if (!idle) {
      socket.close(ignored);
      return Accepted::connection;
    }
    asio::post(executor_of(*idle), [idle] { abort_connection(*idle); });
  }
  socket.set_option(tcp::no_delay(true), ignored);
  // Reads that must not wait (taking bytes that already arrived) rely on it.
  socket.non_blocking(true, ignored);
  open_connection(state, *place.counts, std::move(socket), !state->options.loops.empty());
  return Accepted::connection;
}

}  // namespace

// Waits for the acceptor to be readable, then takes what is waiting. The
// wait holds nothing of any connection's loop: an accept operation left
// pending would hold its new socket, already made on the loop it was meant
// for, and a server torn down after its loops would destroy that socket
// with its own executor, long after the loop it belongs to had gone. (A
// readiness wait re-arms the acceptor's epoll entry, so connections already
// waiting when it starts are reported at once.)
asio::awaitable<void> accept_loop(std::shared_ptr<ServerState> state, tcp::acceptor* acceptor) {
  for (;;) {
    auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (state->stopping.load() || !acceptor->is_open() || ec == asio::error::operation_aborted) co_return;
    int in_a_row = 0;
    auto result = Accepted::connection;
    while (result == Accepted::connection) {
      // A burst of connections gives the strand's other work a turn now
      // and then.
      if (++in_a_row > ACCEPTED_BEFORE_A_TURN) {
        in_a_row = 0;
        co_await asio::post(state->strand, asio::use_awaitable);
      }
      result = accept_one(state, *acceptor);
    }
    if (result == Accepted::ended) co_return;
    if (result == Accepted::failed || ec) {
      // Out of descriptors and the like: pause briefly instead of spinning.
      asio::steady_timer pause(state->strand, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace net::server_detail
