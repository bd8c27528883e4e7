// WebSocket hand-off over a real loopback connection, with Beast's client.

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/router.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "runtime/runtime.hpp"
#include "server_support.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using net::Request;
using net::Response;

// Drives the server's WebSocket route with a blocking Beast client on the test's thread while the
// server runs on the runtime's executor. A request passes the origin layer first, then the route
// hands the connection to a session that sends a greeting before it echoes. After a successful
// handshake a client must therefore read "joined" and the room name before any reply of its own.
// The fixture starts a fresh server for each test; connect() only opens TCP, and the test performs
// the handshake.
net::Router echo_router() {
  net::Router r;
  r.get("/_hub/{room}", [](Request req) -> asio::awaitable<Response> {
    std::string room(req.param("room"));
    co_return net::websocket_upgrade(
        req,
        [room](net::WebSocket ws) -> asio::awaitable<void> {
          if (!co_await ws.write("joined " + room)) co_return;
          for (;;) {
            auto message = co_await ws.read();
            if (!message) co_return;
            if (message->data == "bye") {
              co_await ws.close(1000, "bye");
              co_return;
            }
            if (!co_await ws.write(message->data, message->binary)) co_return;
          }
        },
        net::WebSocketOptions{
            .message_limit = 1024, .idle_limit = std::chrono::seconds(60), .subprotocol = "tessaline"});
  });
  // The layers see the upgrade request like any other and may refuse it.
  r.layer([](Request req, net::Next next) -> asio::awaitable<Response> {
    // A request without an Origin passes, as it reads as an empty string. Returning without next
    // means the route never runs, so no upgrade takes place.
    if (req.header("Origin").value_or("") == "http://elsewhere") co_return Response::text(403, "wrong origin\n");
    co_return co_await next(std::move(req));
  });
  return r;
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<net::Server>(runtime.executor(), echo_router().handler());
    port = *server->listen("127.0.0.1");
    server->start();
  }
  void TearDown() override {
    server->abort();
    // Connections may still be winding down when abort() returns, so the count is awaited before
    // the server is destroyed.
    EXPECT_TRUE(net_test::eventually([&] { return server->stats().connections == 0; }));
    server.reset();
  }

  websocket::stream<tcp::socket> connect(std::string_view origin = "http://127.0.0.1") {
    websocket::stream<tcp::socket> ws(client);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Beast calls the decorator later, during the handshake, so it owns a copy of the origin and
    // not a view.
    ws.set_option(websocket::stream_base::decorator([origin = std::string(origin)](websocket::request_type& req) {
      req.set(beast::http::field::origin, origin);
      req.set(beast::http::field::sec_websocket_protocol, "other, tessaline");
    }));
    return ws;
  }

  runtime::Runtime runtime{2};
  asio::io_context client;
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
};

TEST_F(WebSocketTest, EchoesTextAndBinaryMessages) {
  auto ws = connect();
  websocket::response_type answer;
  ws.handshake(answer, "127.0.0.1", "/_hub/r1");
  // The client offers "other" first, yet the answer carries the one the route was set up with.
  EXPECT_EQ(answer[beast::http::field::sec_websocket_protocol], "tessaline");
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "joined r1");
  // Beast appends to the buffer, so what was read is consumed, or the next comparison would see
  // both messages.
  buffer.consume(buffer.size());

  ws.text(true);
  ws.write(asio::buffer(std::string("hello")));
  ws.read(buffer);
  EXPECT_TRUE(ws.got_text());
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "hello");
  buffer.consume(buffer.size());

  ws.binary(true);
  // Length 3 is given because a plain C string would stop at the leading NUL and be empty.
  const std::string bytes("\x00\x01\xff", 3);
  ws.write(asio::buffer(bytes));
  ws.read(buffer);
  EXPECT_TRUE(ws.got_binary());
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), bytes);
  buffer.consume(buffer.size());

  // The session closes on "bye"; the client sees its close frame.
  ws.text(true);
  ws.write(asio::buffer(std::string("bye")));
  boost::system::error_code ec;
  ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, websocket::close_code::normal);
}

TEST_F(WebSocketTest, DropsAMessageOverTheLimit) {
  auto ws = connect();
  ws.handshake("127.0.0.1", "/_hub/r2");
  beast::flat_buffer buffer;
  ws.read(buffer);
  buffer.consume(buffer.size());
  // 4096 bytes against the route's limit of 1024. The greeting is already read, so the next read
  // can't succeed on it.
  ws.write(asio::buffer(std::string(4096, 'x')));
  boost::system::error_code ec;
  ws.read(buffer, ec);
  EXPECT_TRUE(ec);  // the server closed the socket (too big)
}

TEST_F(WebSocketTest, LayersCanRefuseTheUpgrade) {
  auto ws = connect("http://elsewhere");
  websocket::response_type answer;
  boost::system::error_code ec;
  ws.handshake(answer, "127.0.0.1", "/_hub/r3", ec);
  // Beast still fills in the answer when an upgrade is declined, which lets the 403 be checked.
  EXPECT_EQ(ec, websocket::error::upgrade_declined);
  EXPECT_EQ(answer.result_int(), 403);
}

TEST_F(WebSocketTest, AnAbortedServerClosesOpenSockets) {
  auto ws = connect();
  ws.handshake("127.0.0.1", "/_hub/r4");
  beast::flat_buffer buffer;
  ws.read(buffer);
  ASSERT_TRUE(net_test::eventually([&] { return server->stats().connections == 1; }));
  // TearDown aborts again, so abort() has to bear a second call.
  server->abort();
  boost::system::error_code ec;
  buffer.consume(buffer.size());
  ws.read(buffer, ec);
  EXPECT_TRUE(ec);
}

}  // namespace
