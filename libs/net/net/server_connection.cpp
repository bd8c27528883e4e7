#include "net/server_connection.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"

namespace net::server_detail {

Connections::Connections(Handler h, ServerOptions o) : handler(std::move(h)), options(std::move(o)) {
  if (!options.clock) options.clock = std::make_shared<runtime::SystemClock>();
  clock = options.clock;
}

void Connections::add(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  c->earlier = newest;
  c->later = nullptr;
  if (newest) newest->later = c.get();
  newest = c.get();
  open.fetch_add(1, std::memory_order_relaxed);
}

bool Connections::unlist(Connection* c) {
  // Only the newest has no later one.
  if (c->later == nullptr && newest != c) return false;
  if (c->earlier) c->earlier->later = c->later;
  if (c->later) {
    c->later->earlier = c->earlier;
  } else {
    newest = c->earlier;
  }
  c->earlier = c->later = nullptr;
  return true;
}

void Connections::remove(Connection* c) {
  bool last = false;
  {
    std::lock_guard lock(mutex);
    if (unlist(c)) open.fetch_sub(1, std::memory_order_relaxed);
    last = newest == nullptr;
  }
  if (last && stopping.load()) last_left();
}

std::shared_ptr<Connection> Connections::one_to_give_way() {
  std::lock_guard lock(mutex);
  std::shared_ptr<Connection> found;
  Connection* oldest = nullptr;
  Connection* oldest_unproven = nullptr;
  for (Connection* c = newest; c != nullptr; c = c->earlier) {
    if (c->giving_way) continue;
    if (!c->asked.load(std::memory_order_relaxed)) {
      oldest = c;
    } else if (!c->proven.load(std::memory_order_relaxed)) {
      oldest_unproven = c;
    }
  }
  if (oldest == nullptr && options.clients_prove_themselves) oldest = oldest_unproven;
  if (oldest == nullptr) return nullptr;
  found = oldest->weak_from_this().lock();
  if (found) found->giving_way = true;
  return found;
}

std::vector<std::shared_ptr<Connection>> Connections::snapshot() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mutex);
  out.reserve(open.load(std::memory_order_relaxed));
  // A connection whose last owner is letting go may still be listed (its
  // destructor unlists it): it is ending and left out.
  for (Connection* c = newest; c != nullptr; c = c->earlier) {
    if (auto kept = c->weak_from_this().lock()) out.push_back(std::move(kept));
  }
  return out;
}

Connection::~Connection() {
  if (finished) return;  // `finish` took it out already
  set_phase(Phase::closed);
  server->remove(this);
}

void Connection::check_deadline() {
  if (finished || deadline.load(std::memory_order_relaxed) > server->clock->now()) return;
  expire();
}

void Connection::expire() {
  timed_out = true;
  unlimit();
  error_code ec;
  if (phase == Phase::waiting) {
    socket.close(ec);
  } else {
    // The waiting read or write fails; the loop answers what it can.
    socket.cancel(ec);
  }
}

std::atomic<std::size_t>* Connection::counter(Phase p) {
  switch (p) {
    case Phase::waiting: return &counts.waiting;
    case Phase::reading_headers: return &counts.reading_headers;
    case Phase::handling: return &counts.handling;
    default: return nullptr;
  }
}

void Connection::set_phase(Phase p) {
  if (p == phase) return;
  if (auto* c = counter(phase)) c->fetch_sub(1, std::memory_order_relaxed);
  if (auto* c = counter(p)) c->fetch_add(1, std::memory_order_relaxed);
  phase = p;
}

void Connection::drain() {
  draining = true;
  if (phase == Phase::waiting) {
    error_code ec;
    socket.close(ec);
  }
}

void Connection::abort() {
  aborted = true;
  error_code ec;
  socket.close(ec);
  // Only a run that is under way is cancelled. One that has not begun sees
  // `aborted` when it does; one that has finished is left alone. Asio's
  // spawn throws a cancellation that reaches it before the coroutine starts
  // or after it ends, outside any handler that could catch it.
  if (run_started && !finished && !parked) {
    stream_waits_end.emit(asio::cancellation_type::terminal);
    cancel_run.emit(asio::cancellation_type::terminal);
  }
}

void Connection::finish() {
  if (finished) return;
  finished = true;
  set_phase(Phase::closed);
  stop_watch();
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
  server->remove(this);
}

void open_connection(const std::shared_ptr<Connections>& server, Connections::Counts& counts, tcp::socket socket,
                     bool on_loop) {
  auto connection = std::make_shared<Connection>(server, counts, std::move(socket));
  connection->on_loop = on_loop;
  error_code ignored;
  if (auto remote = connection->socket.remote_endpoint(ignored); !ignored) {
    connection->peer = PeerAddress{remote.address().to_string(), remote.port()};
  }
  server->add(connection);
  connection->spawn(false);
}

asio::any_io_executor executor_of(const Connection& c) { return const_cast<Connection&>(c).socket.get_executor(); }
void drain_connection(Connection& c) { c.drain(); }
void abort_connection(Connection& c) { c.abort(); }
bool is_upgraded(const Connection& c) { return c.phase == Phase::upgraded; }
Clock::Instant deadline_of(const Connection& c) { return c.deadline.load(std::memory_order_relaxed); }
void check_deadline(Connection& c) { c.check_deadline(); }

}  // namespace net::server_detail
