// The frame socket's client side over wss: a TLS front on loopback (a
// certificate of the test authority made at run time) that passes each
// connection's decrypted bytes to the server's WebSocket route. Messages
// and closes both ways, the peer's refusal kept with its status and body,
// certificates that must not be taken, and the one deadline on a manual
// clock.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/router.hpp"
#include "net/server.hpp"
#include "net/tls.hpp"
#include "net/websocket.hpp"
#include "net/websocket_frames.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "script_server.hpp"
#include "server_support.hpp"
#include "test_support/spawned.hpp"

namespace wss_frames {
namespace {

namespace asio = boost::asio;
namespace t = net_client_test;
using net::WsClose;
using net::WsConnectFailure;
using net::WsFrame;

// Runs connect_frame_socket against a real server through a TLS tunnel on loopback, and checks the
// frames or the failure that come back. The client connects to the front, which ends TLS and
// forwards plain bytes to the server's port; echoed messages return the same way. The fixture owns
// the runtime, the manual clock and the server, while each test sets up its own TLS peer, so the
// certificate can vary by case. Coroutines run on the runtime's executor, and the test's thread
// waits for their results through run_on or a future.
constexpr const char* PASS = "Bearer pass-1";

// The server behind the front: echoes text and binary messages, answers
// "bye" with its own close, and refuses an upgrade without the pass.
net::Router wss_echo_router() {
  net::Router r;
  r.get("/talk", [](net::Request request) -> asio::awaitable<net::Response> {
    if (request.header("authorization").value_or("") != PASS) {
      co_return net::Response::json(401, R"({"error":{"code":"unauthorized","message":"no pass"}})");
    }
    net::WebSocketOptions options;
    options.idle_limit = std::chrono::seconds(0);
    co_return net::websocket_upgrade(
        request,
        [](net::WebSocket ws) -> asio::awaitable<void> {
          for (;;) {
            auto message = co_await ws.read();
            if (!message) co_return;
            // Tested before the echo, so the word itself is never sent back; the client sees close
            // code 4001 next.
            if (message->data == "bye") {
              co_await ws.close(4001, "bye from the machine");
              co_return;
            }
            // Passing the binary flag on keeps the message's kind, which the client's frame
            // comparison checks. A failed write ends the session.
            if (!co_await ws.write(message->data, message->binary)) co_return;
          }
        },
        std::move(options));
  });
  return r;
}

std::shared_ptr<net::TlsContext> trusting_test_authority() {
  net::TlsOptions options;
  options.system_trust = false;
  options.ca_pem = t::test_pki().ca_pem;
  return *net::TlsContext::make(options);
}

using Socket = std::shared_ptr<net::FrameSocket>;

// A client socket, held so that its result can cross to the test's thread.
asio::awaitable<std::expected<Socket, WsConnectFailure>> opened(std::string url, net::WsConnectOptions options) {
  // Both parameters are taken by value so that they live in the coroutine's frame. In the deadline
  // test the coroutine is still running after the full expression that made its arguments has
  // ended.
  auto made = co_await net::connect_frame_socket(url, std::move(options));
  if (!made) co_return std::unexpected(made.error());
  co_return std::make_shared<net::FrameSocket>(std::move(*made));
}

class WssTest : public ::testing::Test {
 protected:
  WssTest() {
    server = std::make_unique<net::Server>(rt.executor(), wss_echo_router().handler());
    backend = *server->listen("127.0.0.1");
    server->start();
  }
  ~WssTest() override {
    // Open sessions are ended and connections aborted first, then the count must reach zero before
    // the server is destroyed. The runtime goes last because the server runs on its executor.
    server->end_upgraded();
    server->abort();
    EXPECT_TRUE(net_test::eventually([&] { return server->stats().connections == 0; }));
    server.reset();
    rt.shutdown();
  }

  // A TLS front presenting `cert`, passing every connection on to the
  // server.
  std::unique_ptr<t::ScriptServer> front(const std::string& cert, const std::string& key) {
    const std::uint16_t to = backend;
    return std::make_unique<t::ScriptServer>([to](t::Peer& peer) { return peer.tunnel_to(to); },
                                             t::server_tls(cert, key));
  }

  std::expected<Socket, WsConnectFailure> connect(std::uint16_t port, std::shared_ptr<net::TlsContext> tls,
                                                  std::string pass = PASS) {
    net::WsConnectOptions options;
    options.headers = {{"Authorization", std::move(pass)}};
    options.tls = std::move(tls);
    // Only the deadline test moves this clock, so no time limit measured on it can pass during the
    // other tests.
    options.clock = clock;
    return net_test::run_on(rt.executor(),
                            opened("wss://127.0.0.1:" + std::to_string(port) + "/talk", std::move(options)));
  }

  // The next data or close frame (pings and pongs passed over).
  std::optional<WsFrame> next(net::FrameSocket& socket) {
    for (;;) {
      auto item = net_test::run_on(rt.executor(), socket.next());
      // A read error and the end of the stream both come out as nullopt, so callers can't tell
      // them apart.
      if (!item || !*item) return std::nullopt;
      if ((*item)->kind == WsFrame::Kind::ping || (*item)->kind == WsFrame::Kind::pong) continue;
      return **item;
    }
  }
  void send(net::FrameSocket& socket, WsFrame frame) {
    EXPECT_TRUE(net_test::run_on(rt.executor(), socket.send(std::move(frame))).has_value());
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::unique_ptr<net::Server> server;
  std::uint16_t backend = 0;
};

TEST_F(WssTest, MessagesAndClosesPassBothWaysOverTls) {
  const auto& pki = t::test_pki();
  auto tls_front = front(pki.good_cert_pem, pki.good_key_pem);
  auto socket = connect(tls_front->port(), trusting_test_authority());
  ASSERT_TRUE(socket.has_value()) << static_cast<int>(socket.error().kind);

  send(**socket, WsFrame{WsFrame::Kind::text, "hello", std::nullopt});
  EXPECT_EQ(next(**socket), (WsFrame{WsFrame::Kind::text, "hello", std::nullopt}));
  // The length is explicit because the data starts with a NUL: 3 raw bytes and the 6 of " audio"
  // make 9.
  const std::string audio("\x00\x01\xff audio", 9);
  send(**socket, WsFrame{WsFrame::Kind::binary, audio, std::nullopt});
  EXPECT_EQ(next(**socket), (WsFrame{WsFrame::Kind::binary, audio, std::nullopt}));
  send(**socket, WsFrame{WsFrame::Kind::text, "bye", std::nullopt});
  EXPECT_EQ(next(**socket), (WsFrame{WsFrame::Kind::close, {}, WsClose{4001, "bye from the machine"}}));
  EXPECT_FALSE(next(**socket));
  EXPECT_EQ(tls_front->accepted(), 1u);
}

TEST_F(WssTest, ARefusedUpgradeKeepsThePeersStatusAndBody) {
  const auto& pki = t::test_pki();
  auto tls_front = front(pki.good_cert_pem, pki.good_key_pem);
  auto socket = connect(tls_front->port(), trusting_test_authority(), "Bearer another");
  ASSERT_FALSE(socket.has_value());
  // The kind shows how far the attempt got: handshake means TLS was accepted and the server
  // answered, so a status and body exist; a rejected certificate gives connect instead.
  EXPECT_EQ(socket.error().kind, WsConnectFailure::Kind::handshake);
  EXPECT_EQ(socket.error().status, 401);
  EXPECT_EQ(socket.error().body, R"({"error":{"code":"unauthorized","message":"no pass"}})");
}

TEST_F(WssTest, ACertificateThatIsNotTrustedOrNamesAnotherHostIsRefusedBeforeAnyRequest) {
  const auto& pki = t::test_pki();
  struct Case {
    const char* what;
    const std::string& cert;
    const std::string& key;
    bool test_authority;
  };
  // The first two cases vary the certificate while the client trusts the test authority; the last
  // keeps the good certificate and varies the client's trust.
  const std::vector<Case> cases = {
      {"an authority nobody trusts", pki.stranger_cert_pem, pki.stranger_key_pem, true},
      {"a certificate for another host", pki.other_cert_pem, pki.other_key_pem, true},
      {"the test authority, not in the system's store", pki.good_cert_pem, pki.good_key_pem, false},
  };
  for (const auto& c : cases) {
    auto tls_front = front(c.cert, c.key);
    std::shared_ptr<net::TlsContext> tls;
    if (c.test_authority) {
      tls = trusting_test_authority();
    } else {
      tls = *net::TlsContext::make({});
    }
    auto socket = connect(tls_front->port(), tls);
    ASSERT_FALSE(socket.has_value()) << c.what;
    EXPECT_EQ(socket.error().kind, WsConnectFailure::Kind::connect) << c.what;
    EXPECT_FALSE(socket.error().status) << c.what;
  }
  // One server stands behind all three fronts, so this zero covers every case: no HTTP request got
  // past a failed TLS handshake.
  EXPECT_EQ(server->stats().requests, 0u);
}

TEST_F(WssTest, APeerThatNeverAnswersTheHandshakeIsGivenUpAtTheDeadline) {
  const auto& pki = t::test_pki();
  // TLS is spoken, then nothing more.
  t::ScriptServer silent([](t::Peer& peer) { return peer.wait_closed(); },
                         t::server_tls(pki.good_cert_pem, pki.good_key_pem));
  // Read before the attempt starts; as the clock stands still, the deadline is exactly t0 + 15 s.
  const auto t0 = clock->now();
  net::WsConnectOptions options;
  options.tls = trusting_test_authority();
  options.clock = clock;
  options.limit = std::chrono::seconds(15);
  auto pending = test_support::spawn_future(
      rt.executor(), opened("wss://127.0.0.1:" + std::to_string(silent.port()) + "/talk", std::move(options)));
  // The sleeper must be registered before time moves. Were the clock advanced first, the limit
  // would be counted from the later time and end at t0 + 30 s, which nothing reaches.
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + std::chrono::seconds(15)));
  // An accepted connection shows that the peer was reached, so the timeout is due to its silence.
  ASSERT_TRUE(net_test::eventually([&] { return silent.accepted() == 1; }));
  clock->advance(std::chrono::seconds(15));
  auto socket = test_support::take(std::move(pending));
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().kind, WsConnectFailure::Kind::timed_out);
}

}  // namespace
}  // namespace wss_frames
