// The ordered stop: the stop signal ends every open stream and upgraded
// connection, so a stop with pages open does not wait out the drain. The
// host runs on a manual clock that never moves here: if the stop returns,
// nothing in it waited for a time limit.

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"

namespace host_test {
namespace {

std::string stream_request(const Host& host) {
  return fmt::format(
      "GET /tessalines/stream HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n\r\n", host.host_value(), host.cookie());
}

std::string upgrade_request(const Host& host) {
  return fmt::format(
      "GET /tessalines/ws HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      host.host_value(),
      host.cookie());
}

TEST(Stop, OpenStreamsAndSocketsEndAtTheSignal) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  host.start();
  std::vector<std::unique_ptr<OpenSocket>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<OpenSocket>(host.port()));
    streams.back()->send(stream_request(host));
    ASSERT_TRUE(streams.back()->read_until("data: first")) << streams.back()->got();
  }
  OpenSocket socket(host.port());
  socket.send(upgrade_request(host));
  ASSERT_TRUE(socket.read_until("\r\n\r\n"));
  ASSERT_TRUE(socket.got().starts_with("HTTP/1.1 101")) << socket.got();

  test_support::LogCapture logs;
  // The running host is gone after the stop: its port is read before.
  const auto port = host.port();
  host.stop();  // returns without the clock moving: no limit was waited out
  for (auto& s : streams) {
    EXPECT_TRUE(s->read_to_end());
    EXPECT_TRUE(s->got().ends_with("0\r\n\r\n")) << "the stream ended cleanly";
  }
  EXPECT_TRUE(socket.read_to_end());
  EXPECT_EQ(logs.text().find("shutdown deadline"), std::string::npos);
  // The port is closed.
  EXPECT_FALSE(OpenSocket(port).connected() && !raw_exchange(port, "GET / HTTP/1.1\r\n\r\n").raw.empty());
}

TEST(Stop, AStopRightAfterTheStartReturnsAtOnce) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  host.start();
  const auto port = host.port();
  host.stop();
  EXPECT_TRUE(raw_exchange(port, "GET / HTTP/1.1\r\n\r\n").raw.empty());
}

TEST(Stop, ADroppedHostStopsInTheSameOrder) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  host.start();
  OpenSocket stream(host.port());
  stream.send(stream_request(host));
  ASSERT_TRUE(stream.read_until("data: first"));
  host.running.reset();
  EXPECT_TRUE(stream.read_to_end());
  EXPECT_TRUE(stream.got().ends_with("0\r\n\r\n"));
}

TEST(Stop, AnAnswerStillRunningTenSecondsAfterTheSignalIsGivenUp) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  auto gate = std::make_shared<runtime::Broadcast<bool>>(host.rt.executor());
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  auto options = host.options();
  auto pages = options.pages;
  options.pages = [pages, gate, arrived](
                      auto core, auto auth, auto remembered) -> std::expected<net::Router, std::string> {
    auto router = pages(core, auth, remembered);
    if (!router) return router;
    net::Router slow;
    slow.get("/tessalines/slow", [gate, arrived](net::Request) -> asio::awaitable<net::Response> {
      arrived->store(true);
      co_await gate->wait();
      co_return net::Response::text(200, "late\n");
    });
    slow.merge(*router);
    return slow;
  };
  host.start(std::move(options));
  OpenSocket slow(host.port());
  slow.send(
      fmt::format("GET /tessalines/slow HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n\r\n", host.host_value(), host.cookie()));
  ASSERT_TRUE(test_support::eventually([&] { return arrived->load(); }));
  // The connection's own limits count from its start; the stop's from two
  // seconds later, so the test waits for the stop's own deadline.
  clock->advance(std::chrono::seconds(2));
  test_support::LogCapture logs;
  auto stopped = test_support::spawn_future(host.rt.executor(), host.running->stop());
  const auto deadline = clock->now() + std::chrono::seconds(10);
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock->advance(std::chrono::seconds(10));
  test_support::take(stopped);
  EXPECT_NE(logs.text().find("tessaline HTTP drain reached its 10 s shutdown deadline"), std::string::npos);
  gate->set(true);
  host.running.reset();
}

}  // namespace
}  // namespace host_test
