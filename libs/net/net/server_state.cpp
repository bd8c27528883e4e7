#include "net/server_state.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

namespace net::server_detail {

ServerState::ServerState(asio::any_io_executor ex, Handler h, ServerOptions o)
    : Connections(std::move(h), std::move(o)),
      executor(ex),
      strand(asio::make_strand(ex)),
      done_timer(strand, Clock::Instant::max()) {
  tick = std::min({options.idle_limit, options.header_time_limit, options.body_time_limit, options.write_time_limit});
  tick = std::max<ServerOptions::Duration>(tick, std::chrono::milliseconds(1));
}

void ServerState::last_left() {
  asio::post(strand, [self = shared_from_this()] {
    self->done_timer.expires_at(Clock::Instant::min());
    self->end_sweep();
  });
}

void ServerState::end_sweep() {
  if (sweep_ended) return;
  sweep_ended = true;
  // Only a sweep under way is cancelled (as with a connection's run: Asio's
  // spawn throws a cancellation that reaches it before it starts).
  if (sweep_running) cancel_sweep.emit(asio::cancellation_type::terminal);
}

void ServerState::close_acceptors() {
  for (auto& a : acceptors) {
    boost::system::error_code ec;
    a->close(ec);
  }
}

asio::awaitable<void> sweep_deadlines(std::shared_ptr<ServerState> state) {
  state->sweep_running = true;
  Clock& clock = *state->clock;
  while (!state->sweep_ended) {
    const auto now = clock.now();
    auto next = now + state->tick;
    for (auto& c : state->snapshot()) {
      const auto at = deadline_of(*c);
      if (at <= now) {
        state->post_to(c, [c] { check_deadline(*c); });
      } else {
        next = std::min(next, at);
      }
    }
    if (!co_await clock.sleep_until(next)) break;
  }
  state->sweep_running = false;
  // The last step of a coroutine spawned with a cancellation slot: once its
  // work is done, a cancellation that arrived must no longer be thrown.
  // Asio's spawn posts once more before it calls the completion handler, and
  // that post throws when the slot was emitted, outside any handler that
  // could catch it.
  co_await asio::this_coro::throw_if_cancelled(false);
}

}  // namespace net::server_detail
