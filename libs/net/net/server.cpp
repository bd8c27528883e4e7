#include "net/server.hpp"

#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/server_connections.hpp"
#include "net/server_listener.hpp"
#include "net/server_state.hpp"
#include "runtime/clock.hpp"

namespace net {

using server_detail::abort_connection;
using server_detail::accept_loop;
using server_detail::drain_connection;
using server_detail::executor_of;
using server_detail::is_upgraded;
using server_detail::ServerState;
using server_detail::sweep_deadlines;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = runtime::Clock;

std::string_view describe(ListenError error) {
  switch (error) {
    case ListenError::bad_address: return "not an IP address";
    case ListenError::not_loopback: return "not a loopback address";
    case ListenError::bind_failed: return "could not bind the address";
    case ListenError::already_started: return "the server has already started";
  }
  return "listen failed";
}

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

Server::Server(asio::any_io_executor executor, Handler handler, ServerOptions options)
    : state_(std::make_shared<ServerState>(std::move(executor), std::move(handler), std::move(options))) {}

Server::~Server() { abort(); }

std::expected<std::uint16_t, ListenError> Server::listen(std::string_view address, std::uint16_t port) {
  if (state_->started) return std::unexpected(ListenError::already_started);
  error_code ec;
  auto ip = asio::ip::make_address(std::string(address), ec);
  if (ec) return std::unexpected(ListenError::bad_address);
  if (!ip.is_loopback() && !state_->options.allow_non_loopback) return std::unexpected(ListenError::not_loopback);
  auto acceptor = std::make_unique<tcp::acceptor>(state_->strand);
  const tcp::endpoint endpoint(ip, port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  // `accept_loop` waits for readiness and then takes connections without
  // waiting.
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) return std::unexpected(ListenError::bind_failed);
  const auto bound = acceptor->local_endpoint(ec).port();
  if (ec) return std::unexpected(ListenError::bind_failed);
  state_->acceptors.push_back(std::move(acceptor));
  return bound;
}

std::uint16_t Server::port() const {
  if (state_->acceptors.empty()) return 0;
  error_code ec;
  auto endpoint = state_->acceptors.front()->local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void Server::start() {
  if (state_->started) return;
  state_->started = true;
  for (auto& a : state_->acceptors) {
    asio::co_spawn(state_->strand, accept_loop(state_, a.get()), asio::detached);
  }
  asio::co_spawn(state_->strand,
                 sweep_deadlines(state_),
                 asio::bind_cancellation_slot(state_->cancel_sweep.slot(), [keep = state_](std::exception_ptr) {}));
}

namespace {

asio::awaitable<void> stop_on_strand(std::shared_ptr<ServerState> state) {
  using namespace asio::experimental::awaitable_operators;
  state->close_acceptors();
  for (auto& c : state->snapshot()) state->post_to(c, [c] { drain_connection(*c); });
  // Let answers in flight finish within the drain limit.
  const auto until = state->clock->now() + state->options.drain_limit;
  while (state->open.load() > 0 && state->clock->now() < until) {
    co_await (state->clock->sleep_until(until) || state->done_timer.async_wait(use_tuple));
  }
  // Close what is left: handlers are cancelled with their connections.
  for (auto& c : state->snapshot()) state->post_to(c, [c] { abort_connection(*c); });
  while (state->open.load() > 0) {
    co_await state->done_timer.async_wait(use_tuple);
    if (state->open.load() > 0) state->done_timer.expires_at(Clock::Instant::max());
  }
  state->end_sweep();
}

}  // namespace

asio::awaitable<void> Server::stop() {
  auto state = state_;
  if (state->stopping.exchange(true)) co_return;
  // Everything that touches the acceptors and the done timer runs on the
  // server's strand.
  co_await asio::co_spawn(state->strand, stop_on_strand(state), asio::use_awaitable);
}

void Server::end_upgraded() {
  for (auto& c : state_->snapshot()) {
    state_->post_to(c, [c] {
      if (is_upgraded(*c)) abort_connection(*c);
    });
  }
}

void Server::abort() {
  auto state = state_;
  state->stopping.store(true);
  asio::post(state->strand, [state] {
    state->close_acceptors();
    if (state->open.load() == 0) state->end_sweep();
  });
  // The last posts of the server to the connections' loops: the release
  // comes with them, under the same lock, so that nothing is handed to a
  // loop after them.
  std::lock_guard lock(state->handoff);
  for (auto& c : state->snapshot()) asio::post(executor_of(*c), [c] { abort_connection(*c); });
  state->loops_released = true;
}

asio::awaitable<void> Server::abort_and_close() {
  auto state = state_;
  abort();
  // The strand runs its work in order, so once this post comes back the
  // acceptors closed by `abort` are closed.
  co_await asio::post(state->strand, asio::use_awaitable);
  // Each connection's close was posted to its own executor, which runs its
  // work in order: once a post there comes back, that socket is closed too,
  // and a client holding a pooled connection to it reads the end at once
  // instead of sending a request into a socket about to close.
  for (auto& c : state->snapshot()) co_await asio::post(executor_of(*c), asio::use_awaitable);
}

ServerStats Server::stats() const {
  ServerStats s;
  s.connections = state_->open.load(std::memory_order_relaxed);
  using Counts = ServerState::Counts;
  s.waiting = static_cast<std::size_t>(state_->total(&Counts::waiting));
  s.reading_headers = static_cast<std::size_t>(state_->total(&Counts::reading_headers));
  s.handling = static_cast<std::size_t>(state_->total(&Counts::handling));
  s.requests = state_->total(&Counts::requests);
  s.handler_failures = state_->total(&Counts::failures);
  s.cancelled = state_->total(&Counts::cancelled);
  return s;
}

}  // namespace net
