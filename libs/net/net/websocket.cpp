/*
 * Answers upgrade requests and runs WebSocket sessions over Beast. `websocket_upgrade` checks the
 * request and puts the session into a 101 answer; `run_websocket` later performs the handshake,
 * runs that session and closes what it left open. Handles share one `Impl`, whose `closing` flag
 * keeps `close`, `abort` and the end of the session from starting a second closing handshake. Its
 * `heard` counter is fed by both `read` and the control frame callback.
 */
#include "net/websocket.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "net/server_log.hpp"
#include "net/websocket_impl.hpp"
#include "net/websocket_internal.hpp"
#include "log_text/log.hpp"

namespace net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

// Folds Beast and Asio codes into the few outcomes a session can act on. Both size errors, the
// message limit and a full buffer, become `too_large`; a code not listed here becomes `failed`.
WebSocketError websocket_error_of(const error_code& ec) {
  if (ec == websocket::error::closed) return WebSocketError::closed;
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
    return WebSocketError::too_large;
  if (ec == beast::error::timeout) return WebSocketError::timed_out;
  if (ec == asio::error::operation_aborted) return WebSocketError::cancelled;
  return WebSocketError::failed;
}

std::string_view describe(WebSocketError error) {
  switch (error) {
    case WebSocketError::closed: return "WebSocket closed";
    case WebSocketError::too_large: return "WebSocket message too large";
    case WebSocketError::failed: return "WebSocket failed";
    case WebSocketError::timed_out: return "WebSocket peer stopped answering";
    case WebSocketError::cancelled: return "WebSocket wait cancelled";
  }
  // Reached only by a value outside the enumerators.
  return "WebSocket error";
}

WebSocket::~WebSocket() = default;

asio::awaitable<std::expected<WebSocket::Message, WebSocketError>> WebSocket::read() {
  // The local copy keeps the connection's state alive across the wait, even if this handle is
  // destroyed or reassigned meanwhile. The other coroutines here do the same.
  auto impl = impl_;
  auto [ec, n] = co_await impl->ws.async_read(impl->read_buffer, use_tuple);
  if (ec) co_return std::unexpected(websocket_error_of(ec));
  impl->heard.fetch_add(1, std::memory_order_relaxed);
  Message m{beast::buffers_to_string(impl->read_buffer.data()), !impl->ws.got_text()};
  // The text was copied out above; emptying the buffer keeps this message from being prefixed to
  // the next one.
  impl->read_buffer.consume(impl->read_buffer.size());
  co_return m;
}

asio::awaitable<std::expected<void, WebSocketError>> WebSocket::write(std::string_view data, bool binary) {
  auto impl = impl_;
  // The frame type is a setting of the stream, so it is set before each write. `data` is not
  // copied here: its bytes must stay valid until the write ends.
  impl->ws.binary(binary);
  auto [ec, n] = co_await impl->ws.async_write(asio::buffer(data.data(), data.size()), use_tuple);
  if (ec) co_return std::unexpected(websocket_error_of(ec));
  co_return std::expected<void, WebSocketError>();
}

asio::awaitable<void> WebSocket::close(std::uint16_t code, std::string_view reason) {
  auto impl = impl_;
  if (impl->closing || !impl->ws.is_open()) co_return;
  // Set before the wait, so that a second `close` made meanwhile returns at once.
  impl->closing = true;
  websocket::close_reason why;
  why.code = static_cast<websocket::close_code>(code);
  // A control frame carries at most 125 bytes, two of them the code. Cutting the reason at 120
  // bytes keeps it within that: a reason of 200 bytes loses its last 80.
  why.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), 120));
  co_await impl->ws.async_close(why, use_tuple);
}

std::optional<std::uint16_t> WebSocket::close_code() const {
  const auto& r = impl_->ws.reason();
  // `none` means that no code has come from the peer.
  if (r.code == websocket::close_code::none) return std::nullopt;
  return static_cast<std::uint16_t>(r.code);
}

asio::any_io_executor WebSocket::executor() const { return impl_->ws.get_executor(); }

// Keep-alive run by the session.

asio::awaitable<std::expected<void, WebSocketError>> WebSocket::ping() {
  auto impl = impl_;
  auto [ec] = co_await impl->ws.async_ping({}, use_tuple);
  if (ec) co_return std::unexpected(websocket_error_of(ec));
  co_return std::expected<void, WebSocketError>();
}

// Relaxed order is enough: the count is compared only with itself and guards no other data.
std::uint64_t WebSocket::heard() const { return impl_->heard.load(std::memory_order_relaxed); }

void WebSocket::abort() {
  // Marks the connection as closing first, so that `run_websocket` sends no close frame once the
  // session returns.
  impl_->closing = true;
  error_code ec;
  impl_->ws.next_layer().close(ec);
}

bool is_websocket_request(const Request& request) {
  const auto version = request.header("Sec-WebSocket-Version");
  const auto key = request.header("Sec-WebSocket-Key");
  // Version 11 stands for HTTP/1.1. The key only has to be present and not empty here.
  return request.method() == Method::get && request.version() >= 11 &&
         request.headers().has_token("Connection", "upgrade") && request.headers().has_token("Upgrade", "websocket") &&
         key && !key->empty() && version && *version == "13";
}

Response websocket_upgrade(const Request& request, WebSocketSession session, WebSocketOptions options) {
  if (!request.headers().has_token("Upgrade", "websocket")) {
    Response r = Response::text(426, "This address takes a WebSocket connection.\n");
    r.headers().add("Upgrade", "websocket");
    return r;
  }
  const auto version = request.header("Sec-WebSocket-Version");
  // Only a version that is present and wrong gets this answer: "8" leads to 426 naming 13, while a
  // missing header falls through to the 400 below.
  if (version && *version != "13") {
    Response r = Response::text(426, "Only WebSocket version 13 is spoken here.\n");
    r.headers().add("Sec-WebSocket-Version", "13");
    return r;
  }
  if (!is_websocket_request(request)) return Response::text(400, "The WebSocket upgrade request is incomplete.\n");
  Response r(101);
  r.set_upgrade(std::make_shared<WebSocketUpgrade>(std::move(session), std::move(options)));
  return r;
}

namespace detail {

asio::awaitable<void> run_websocket(tcp::socket& socket, const std::string& target, const Headers& headers,
                                    WebSocketUpgrade& upgrade, std::shared_ptr<void> keep_alive) {
  // Shared with every handle the session copies, so a copy that outlives this coroutine still
  // finds its state.
  auto impl = std::make_shared<WebSocket::Impl>(socket, std::move(keep_alive));
  // Beast's accept takes a request message of its own, so one is rebuilt from the parts already
  // parsed. `insert` keeps repeated fields, where `set` would replace them.
  http::request<http::empty_body> req;
  req.method(http::verb::get);
  req.target(target);
  req.version(11);
  for (const auto& f : headers) req.insert(f.name, f.value);

  websocket::stream_base::timeout limits;
  // Beast applies this limit to the closing handshake too, so a peer that never answers a close
  // frame cannot hold the coroutine for good.
  limits.handshake_timeout = std::chrono::seconds(30);
  // An idle limit of zero leaves keeping the peer alive to the session.
  const bool idle_checked = upgrade.options.idle_limit.count() > 0;
  limits.idle_timeout =
      idle_checked ? websocket::stream_base::duration(upgrade.options.idle_limit) : websocket::stream_base::none();
  limits.keep_alive_pings = idle_checked;
  impl->ws.set_option(limits);
  impl->ws.read_message_max(upgrade.options.message_limit);
  const auto offered = headers.get("Sec-WebSocket-Protocol");
  std::string agreed;
  if (!upgrade.options.subprotocol.empty() && offered) {
    Headers probe;
    // Puts the offer under a throwaway name to reuse `has_token`: an offer of "a, b" matches the
    // subprotocol "b". Without a match `agreed` stays empty and the handshake goes on with no
    // subprotocol header.
    probe.add("p", std::string(*offered));
    if (probe.has_token("p", upgrade.options.subprotocol)) agreed = upgrade.options.subprotocol;
  }
  impl->ws.set_option(websocket::stream_base::decorator([agreed](websocket::response_type& res) {
    if (!agreed.empty()) res.set(http::field::sec_websocket_protocol, agreed);
  }));

  // The callback is stored inside the stream that `impl` owns; a shared pointer here would keep
  // `impl` alive through itself.
  impl->ws.control_callback([raw = impl.get()](websocket::frame_type, beast::string_view) {
    raw->heard.fetch_add(1, std::memory_order_relaxed);
  });

  auto [ec] = co_await impl->ws.async_accept(req, use_tuple);
  if (ec) {
    log_text::debug("net::websocket", fmt::format("handshake failed: {}", ec.message()));
    co_return;
  }
  // An exception from the session is logged and goes no further, so the close below still runs.
  // The log takes the target only up to '?': "/hub?x=1" is written as "/hub".
  try {
    co_await upgrade.session(WebSocket(impl));
  } catch (const std::exception& e) {
    log_text::error("net::websocket",
                    fmt::format("{} session failed: {}", target.substr(0, target.find('?')), e.what()));
  }
  // Skipped when the session already closed or aborted the connection, or the peer ended it.
  if (impl->ws.is_open() && !impl->closing) {
    impl->closing = true;
    co_await impl->ws.async_close(websocket::close_code::normal, use_tuple);
  }
}

}  // namespace detail

}  // namespace net
