#include "net/server_connection.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "net/server_parser.hpp"

namespace net::server_detail {

void Connection::start_watch() {
  if (!watch_wanted || !in_handler_or_stream() || watching || phase != Phase::handling || !parser ||
      !parser->is_done() || peer_gone)
    return;
  watching = true;
  arm_watch(watch_generation);
}

void Connection::arm_watch(std::uint64_t generation) {
  socket.async_wait(tcp::socket::wait_read,
                    asio::bind_executor(socket.get_executor(), [self = shared_from_this(), generation](error_code ec) {
                      self->on_readable(generation, ec);
                    }));
}

void Connection::queue_watch() {
  if (in_spawn) {
    // The loop runs inside `spawn` (its first steps, from the parked
    // wait): a handler that waits returns there and starts its watch, one
    // that answers at once costs no post (see `spawn`).
    watch_after_spawn = true;
    return;
  }
  if (!on_loop) {
    asio::post(socket.get_executor(), [self = shared_from_this(), at = sequence] {
      if (self->sequence == at) self->start_watch();
    });
    return;
  }
  Connections::Counts& loop = counts;
  watch_queued = true;
  watch_earlier = nullptr;
  watch_later = loop.watch_queue;
  if (watch_later) watch_later->watch_earlier = this;
  loop.watch_queue = this;
  if (loop.watch_turn_posted) return;
  loop.watch_turn_posted = true;
  asio::post(socket.get_executor(), [state = server, &loop] {
    loop.watch_turn_posted = false;
    // Each leaves the queue before its watch starts; a connection is in
    // it only while its handler runs, which keeps it alive.
    while (Connection* c = loop.watch_queue) {
      c->unqueue_watch();
      c->start_watch();
    }
  });
}

void Connection::unqueue_watch() {
  watch_after_spawn = false;
  if (!watch_queued) return;
  watch_queued = false;
  if (watch_earlier) {
    watch_earlier->watch_later = watch_later;
  } else {
    counts.watch_queue = watch_later;
  }
  if (watch_later) watch_later->watch_earlier = watch_earlier;
  watch_earlier = watch_later = nullptr;
}

void Connection::stop_watch() {
  if (!watching) return;
  watching = false;
  // A wait still pending completes later and is ignored.
  ++watch_generation;
}

void Connection::on_readable(std::uint64_t generation, error_code ec) {
  if (!watching || generation != watch_generation) return;
  if (ec == asio::error::operation_aborted) {
    watching = false;
    return;
  }
  std::size_t available = 0;
  if (!ec) available = socket.available(ec);
  if (!ec && available == 0) {
    // Nothing to read: the client closed, or the readiness was stale.
    char probe;
    socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      arm_watch(generation);
      return;
    }
    if (!ec) available = socket.available(ec);
    if (!ec && available == 0) ec = asio::error::eof;
  }
  if (ec) {
    watching = false;
    peer_left();
    return;
  }
  // The client sent more (a pipelined request): keep it for later, up to
  // one header's worth, and go on watching.
  const std::size_t room = buffer.max_size() - buffer.size();
  if (room == 0) {
    watching = false;
    return;
  }
  const std::size_t n = std::min(available, room);
  drained = false;
  const std::size_t got = socket.read_some(buffer.prepare(n), ec);
  buffer.commit(got);
  if (ec) {
    watching = false;
    peer_left();
    return;
  }
  arm_watch(generation);
}

void Connection::peer_left() {
  if (peer_gone) return;
  peer_gone = true;
  counts.cancelled.fetch_add(1, std::memory_order_relaxed);
  stream_waits_end.emit(asio::cancellation_type::terminal);
  cancel_run.emit(asio::cancellation_type::terminal);
}

}  // namespace net::server_detail
