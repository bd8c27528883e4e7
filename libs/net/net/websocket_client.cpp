/*
 * Implements a plain TCP WebSocket client as coroutines over one Beast stream. `connect` opens the
 * socket, performs the upgrade and hands the finished stream to the client object; `read`, `write`
 * and `close` then work on that stream. Each of these three copies the shared pointer first, so
 * the stream and its buffer outlive a client destroyed during a wait. Failures come back as
 * values, with stream errors mapped by `client_error`.
 */
#include "net/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace net {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

WebSocketError client_error(const error_code& ec) {
  if (ec == websocket::error::closed) return WebSocketError::closed;
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
    return WebSocketError::too_large;
  if (ec == asio::error::operation_aborted) return WebSocketError::cancelled;
  return WebSocketError::failed;
}
}  // namespace

struct WebSocketClient::Impl {
  explicit Impl(asio::any_io_executor executor) : ws(asio::make_strand(executor)) {}
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
};

WebSocketClient::~WebSocketClient() = default;

asio::awaitable<std::expected<WebSocketClient, WebSocketRefusal>> WebSocketClient::connect(
    asio::any_io_executor executor, WebSocketTarget target) {
  auto impl = std::make_shared<Impl>(executor);
  error_code ec;
  const auto address = asio::ip::make_address(target.host, ec);
  // `make_address` parses literals only and looks nothing up, so a host name ends here with status
  // 0.
  if (ec) co_return std::unexpected(WebSocketRefusal{0, "bad address: " + ec.message()});
  auto& socket = impl->ws.next_layer();
  // The socket is opened by hand because the receive buffer has to be set before connecting: TCP
  // settles its window scaling in the opening handshake.
  socket.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
  if (!ec && target.receive_buffer)
    socket.set_option(asio::socket_base::receive_buffer_size(*target.receive_buffer), ec);
  if (ec) co_return std::unexpected(WebSocketRefusal{0, ec.message()});
  auto [connected] = co_await socket.async_connect(tcp::endpoint(address, target.port), use_tuple);
  if (connected) co_return std::unexpected(WebSocketRefusal{0, connected.message()});

  impl->ws.read_message_max(target.message_limit);
  // Runs while the handshake builds its request, on its own copy of the headers. `set` replaces a
  // field of the same name, so of two entries with one name the later stays.
  impl->ws.set_option(websocket::stream_base::decorator([headers = target.headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type answer;
  const std::string host = target.host + ":" + std::to_string(target.port);
  auto [refused] = co_await impl->ws.async_handshake(answer, host, target.target, use_tuple);
  if (refused) {
    co_return std::unexpected(WebSocketRefusal{static_cast<std::uint16_t>(answer.result_int()), answer.body()});
  }
  co_return WebSocketClient(std::move(impl));
}

asio::awaitable<std::expected<WebSocket::Message, WebSocketError>> WebSocketClient::read() {
  auto impl = impl_;
  auto [ec, n] = co_await impl->ws.async_read(impl->buffer, use_tuple);
  if (ec) co_return std::unexpected(client_error(ec));
  WebSocket::Message m{beast::buffers_to_string(impl->buffer.data()), !impl->ws.got_text()};
  // The text was copied out above; without this the next message would be appended to this one.
  impl->buffer.consume(impl->buffer.size());
  co_return m;
}

asio::awaitable<std::expected<void, WebSocketError>> WebSocketClient::write(std::string data, bool binary) {
  auto impl = impl_;
  // The setting stays on the stream until changed, so it is made anew for each message. `data`
  // lives in the coroutine's frame, which keeps the buffer below valid until the write ends.
  impl->ws.binary(binary);
  auto [ec, n] = co_await impl->ws.async_write(asio::buffer(data), use_tuple);
  if (ec) co_return std::unexpected(client_error(ec));
  co_return std::expected<void, WebSocketError>();
}

asio::awaitable<void> WebSocketClient::close(std::uint16_t code) {
  auto impl = impl_;
  if (!impl->ws.is_open()) co_return;
  // The resulting error is dropped: the caller learns only that the closing is over.
  co_await impl->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)), use_tuple);
}

std::optional<std::pair<std::uint16_t, std::string>> WebSocketClient::closed_with() const {
  const auto& r = impl_->ws.reason();
  // The code stays `none` until a close frame with a code has been read.
  if (r.code == websocket::close_code::none) return std::nullopt;
  return std::pair<std::uint16_t, std::string>(static_cast<std::uint16_t>(r.code),
                                               std::string(r.reason.data(), r.reason.size()));
}

void WebSocketClient::drop() {
  error_code ec;
  impl_->ws.next_layer().close(ec);
}

void WebSocketClient::reset() {
  error_code ec;
  // No time to linger: the close sends a reset.
  impl_->ws.next_layer().set_option(asio::socket_base::linger(true, 0), ec);
  impl_->ws.next_layer().close(ec);
}

}  // namespace net
