// Fuzz target: a hostile WebSocket peer against every socket that reads
// one. On the server's side, the message socket the page link reads
// (`WebSocket::read`) and the frame socket Talk's relay reads from the tab
// (`FrameSocket::adopt`, then `next`): a client on loopback opens the
// socket with a fixed handshake, sends the input's bytes as its frames (a
// client's frames are masked; the mask is the input's), ends its side and
// reads until the server ends the connection. On the client's side, the
// frame socket Talk's relay opens to the machine (`connect_frame_socket`):
// a hostile machine answers the handshake with the input's bytes, or
// accepts it and sends the input's bytes as its frames. Each reader must
// end (with the items, a failure or a close) and hand out nothing after
// its end; the sanitizers judge the rest. The first byte picks the side,
// the socket and the message limit.
//
// Built with g++ under the address and undefined-behaviour sanitizers and
// libFuzzer by scripts/fuzz-parsers.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/router.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "net/websocket_frames.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// What the input asks of the sockets for this connection.
struct Ask {
  bool frames = false;  // the frame socket, else the message socket
  std::size_t limit = 1024 * 1024;
};

// Which side of the connection the input plays.
enum class Side : std::uint8_t {
  client,          // a client against the server's sockets
  machine,         // a machine that accepts the handshake, then sends frames
  machine_answer,  // a machine whose whole answer to the handshake is the input
};

struct Rig {
  asio::io_context context;
  Ask ask;
  bool session_done = false;
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
  // The hostile machine's listening socket.
  tcp::acceptor machine{context, {asio::ip::make_address("127.0.0.1"), 0}};

  Rig() {
    net::Router router;
    router.get("/ws", [this](net::Request request) -> asio::awaitable<net::Response> {
      net::WebSocketOptions options;
      options.idle_limit = std::chrono::seconds(0);
      options.message_limit = ask.limit;
      const bool frames = ask.frames;
      co_return net::websocket_upgrade(
          request,
          [this, frames](net::WebSocket ws) -> asio::awaitable<void> {
            if (frames) {
              co_await read_frames(net::FrameSocket::adopt(std::move(ws)));
            } else {
              co_await read_messages(std::move(ws));
            }
            session_done = true;
          },
          std::move(options));
    });
    server = std::make_unique<net::Server>(context.get_executor(), router.handler());
    port = *server->listen("127.0.0.1");
    server->start();
  }

  static asio::awaitable<void> read_messages(net::WebSocket ws) {
    for (int i = 0; i < 100000; ++i) {
      auto message = co_await ws.read();
      if (!message) co_return;
    }
    fail("the message socket never ended");
  }

  static asio::awaitable<void> read_frames(net::FrameSocket socket) { co_await read_all(socket); }

  static asio::awaitable<void> read_all(net::FrameSocket& socket) {
    for (int i = 0; i < 100000; ++i) {
      auto item = co_await socket.next();
      if (!item) {
        // After the end nothing more is handed out.
        if (co_await socket.next()) fail("the frame socket handed out an item after its end");
        co_return;
      }
      if (!*item) co_return;
      if ((*item)->kind == net::WsFrame::Kind::close) {
        if (co_await socket.next()) fail("the frame socket handed out an item after a close");
        co_return;
      }
    }
    fail("the frame socket never ended");
  }
};

Rig& rig() {
  static Rig* made = new Rig();
  return *made;
}

constexpr std::string_view HANDSHAKE =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Reads and drops what the other side sends until it ends the connection,
// then closes without leaving a TIME_WAIT behind for the many connections
// of a run.
asio::awaitable<void> drain(tcp::socket& socket) {
  std::array<char, 4096> sink;
  for (;;) {
    auto [e, got] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
    if (e) break;
  }
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// The hostile machine: takes one connection, answers its handshake (or
// sends the input as the whole answer), sends the input's bytes, ends its
// side and reads until the client goes.
asio::awaitable<void> machine(tcp::acceptor& acceptor, Side side, std::string bytes, bool& done) {
  auto [accept_error, socket] = co_await acceptor.async_accept(use_tuple);
  if (accept_error) fail("the fuzz machine took no connection");
  boost::system::error_code ignored;
  if (side == Side::machine_answer) {
    asio::streambuf request;
    auto [read_error, n] = co_await asio::async_read_until(socket, request, "\r\n\r\n", use_tuple);
    if (read_error) fail("the client sent no handshake");
    co_await asio::async_write(socket, asio::buffer(bytes), use_tuple);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await drain(socket);
  } else {
    boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
    auto [handshake_error] = co_await ws.async_accept(use_tuple);
    if (handshake_error) fail("the fuzz machine could not accept the client's handshake");
    // The frames go out raw, past the stream's own framing (a machine's
    // frames are not masked; the input may mask them anyway).
    co_await asio::async_write(ws.next_layer(), asio::buffer(bytes), use_tuple);
    ws.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
    co_await drain(ws.next_layer());
  }
  done = true;
}

// The relay's side of a Talk connection to a machine: opens the socket and
// reads every item until the socket ends, then lets it go.
asio::awaitable<void> relay(std::uint16_t port, std::size_t limit, bool& done) {
  net::WsConnectOptions options;
  options.message_limit = limit;
  options.body_limit = 1024;
  auto opened = co_await net::connect_frame_socket("ws://127.0.0.1:" + std::to_string(port) + "/talk", options);
  if (opened) {
    co_await Rig::read_all(*opened);
    opened->abort();
  }
  done = true;
}

asio::awaitable<void> peer(std::uint16_t port, std::string frames, bool& done) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [connect_error] = co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, use_tuple);
  if (connect_error) fail("the fuzz server could not be reached");
  co_await asio::async_write(socket, asio::buffer(HANDSHAKE), asio::use_awaitable);
  asio::streambuf answer;
  auto [read_error, n] = co_await asio::async_read_until(socket, answer, "\r\n\r\n", use_tuple);
  if (read_error) fail("the fuzz server answered no handshake");
  const std::string head(asio::buffers_begin(answer.data()), asio::buffers_begin(answer.data()) + n);
  if (!head.starts_with("HTTP/1.1 101")) fail("the fuzz server refused the handshake");
  // Whatever the server sent and does send is read and dropped until it
  // ends the connection, while the frames go out.
  co_await asio::async_write(socket, asio::buffer(frames), use_tuple);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_await drain(socket);
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Rig& r = rig();
  const Side side = (data[0] & 0x80) == 0 ? Side::client : (data[0] & 0x40) == 0 ? Side::machine : Side::machine_answer;
  r.ask.frames = (data[0] & 1) != 0;
  // A small limit now and then, so that too large messages and frames are
  // met as often as whole ones.
  r.ask.limit = (data[0] & 2) != 0 ? 1 + ((data[0] >> 2) & 0x0f) * 16 : 1024 * 1024;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  bool peer_done = false;
  if (side == Side::client) {
    r.session_done = false;
    asio::co_spawn(r.context, peer(r.port, std::move(bytes), peer_done), rethrow);
    while (!(peer_done && r.session_done)) r.context.run_one();
  } else {
    bool relay_done = false;
    asio::co_spawn(r.context, machine(r.machine, side, std::move(bytes), peer_done), rethrow);
    asio::co_spawn(r.context, relay(r.machine.local_endpoint().port(), r.ask.limit, relay_done), rethrow);
    while (!(peer_done && relay_done)) r.context.run_one();
  }
  return 0;
}
