// The pages' event streams as WebSockets (`link::event_socket`), on
// loopback: a route that answers an event stream, wrapped as the web host
// wraps its stream routes, reached by the WebSocket client. The socket
// carries the stream's text piece by piece; only this host's own pages may
// open it; a route's refusal is the handshake's answer; a page that leaves
// stops the stream's producer.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/router.hpp"
#include "net/server.hpp"
#include "net/sse.hpp"
#include "net/websocket_client.hpp"
#include "tessaline_web/link/event_socket.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
namespace link = tessaline_web::link;

// The two events the stream route writes, each as one piece.
const std::vector<std::string> PIECES = {
    "event: hello\ndata: {\"channel\":\"docs\"}\n\n",
    "id: 7\nevent: stream\ndata: <li class=\"row\">first</li>\n\n",
};

class EventSocketTest : public ::testing::Test {
 protected:
  EventSocketTest() : work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); }) {
    net::Router r;
    r.get("/m/sessions/{channel}/events/stream", [this](net::Request request) {
      return link::event_socket([this](net::Request asked) { return stream(std::move(asked)); }, std::move(request));
    });
    router_ = r;
    server_ = std::make_unique<net::Server>(io_.get_executor(), r.handler());
    port_ = *server_->listen("127.0.0.1");
    server_->start();
  }

  ~EventSocketTest() override {
    test_support::run_to_end(io_.get_executor(), server_->abort_and_close());
    server_.reset();
    work_.reset();
    io_.stop();
    worker_.join();
  }

  // The stream route: "missing" is refused as a route refuses; "endless"
  // writes its pieces and then holds the stream until the page leaves;
  // any other channel writes its pieces and ends.
  asio::awaitable<net::Response> stream(net::Request request) {
    ++asked_;
    const std::string channel(request.find_param("channel").value_or(""));
    if (channel == "missing") co_return net::Response::text(404, "That chat is not available.\n");
    auto made = net::sse_stream(io_.get_executor(), 4);
    asio::co_spawn(io_.get_executor(), produce(std::move(made.writer), channel == "endless"), asio::detached);
    co_return std::move(made.response);
  }

  asio::awaitable<void> produce(net::StreamWriter writer, bool hold) {
    for (const std::string& piece : PIECES) {
      if (!co_await writer.write(piece)) co_return;
    }
    if (hold) {
      co_await writer.reader_gone();
      producer_stopped_ = true;
      co_return;
    }
    co_await writer.finish();
  }

  std::expected<net::WebSocketClient, net::WebSocketRefusal> open(std::string channel,
                                                                  std::optional<std::string> origin) {
    net::WebSocketTarget target;
    target.port = port_;
    target.target = "/m/sessions/" + channel + "/events/stream?after=3";
    if (origin) target.headers.emplace_back("Origin", *origin);
    return test_support::run_to_end(io_.get_executor(), net::WebSocketClient::connect(io_.get_executor(), target));
  }

  // What the socket carries until it ends: its text messages, then "<end>".
  std::vector<std::string> read_all(net::WebSocketClient& ws, std::size_t at_most) {
    std::vector<std::string> got;
    while (got.size() < at_most) {
      auto message = test_support::run_to_end(io_.get_executor(), ws.read());
      if (!message) {
        got.push_back("<end>");
        break;
      }
      got.push_back(message->binary ? "<binary>" : message->data);
    }
    return got;
  }

  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread worker_;
  net::Router router_;
  std::unique_ptr<net::Server> server_;
  std::uint16_t port_ = 0;
  std::atomic<int> asked_{0};
  std::atomic<bool> producer_stopped_{false};
};

TEST_F(EventSocketTest, TheSocketCarriesTheStreamsTextPieceByPieceAndEndsWithIt) {
  auto ws = open("docs", own_origin());
  ASSERT_TRUE(ws.has_value()) << ws.error().status << " " << ws.error().body;
  std::vector<std::string> expected = PIECES;
  expected.push_back("<end>");
  EXPECT_EQ(read_all(*ws, 8), expected);
  EXPECT_EQ(asked_, 1);
}

TEST_F(EventSocketTest, APlainGetIsTheRoutesOwnEventStream) {
  net::Request request(net::Method::get, "/m/sessions/docs/events/stream");
  auto answer = test_support::run_to_end(io_.get_executor(), router_.call(std::move(request)));
  EXPECT_EQ(answer.status(), 200);
  EXPECT_TRUE(answer.is_stream());
  EXPECT_EQ(answer.headers().get("content-type").value_or(""), "text/event-stream");
}

// A WebSocket is not held to the browser's same-origin rule: any site could
// otherwise read a signed-in person's streams. The route is never asked.
TEST_F(EventSocketTest, OnlyThisHostsOwnPagesMayOpenTheSocket) {
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt,
      std::string("http://elsewhere.test"),
      std::string("http://127.0.0.1:1"),
      std::string("null"),
  };
  for (const auto& origin : refused) {
    auto ws = open("docs", origin);
    ASSERT_FALSE(ws.has_value()) << origin.value_or("(none)");
    EXPECT_EQ(ws.error().status, 403) << origin.value_or("(none)");
    EXPECT_NE(ws.error().body.find("\"code\":\"link_origin_refused\""), std::string::npos) << ws.error().body;
  }
  EXPECT_EQ(asked_, 0);
}

TEST_F(EventSocketTest, ARoutesRefusalIsTheHandshakesAnswer) {
  auto ws = open("missing", own_origin());
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error().status, 404);
  EXPECT_EQ(ws.error().body, "That chat is not available.\n");
}

TEST_F(EventSocketTest, APageThatLeavesStopsTheStreamsProducer) {
  auto ws = open("endless", own_origin());
  ASSERT_TRUE(ws.has_value());
  EXPECT_EQ(read_all(*ws, 2), PIECES);
  EXPECT_FALSE(producer_stopped_);
  test_support::run_to_end(io_.get_executor(), ws->close());
  EXPECT_TRUE(test_support::eventually([&] { return producer_stopped_.load(); }));
}

}  // namespace
