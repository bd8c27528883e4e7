// The ordered stop: the stop signal ends every open stream and upgraded
// connection, so a stop with pages open does not wait out the drain. The
// host runs on a manual clock that never moves here: if the stop returns,
// nothing in it waited for a time limit.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"

namespace host_test {
namespace {

// The two kinds of endless stream: a body whose every wait is bound to the
// stop, and a page stream's outbox, whose waits end by the server's signal
// and are watched once for the stream.
constexpr std::array<std::string_view, 2> STREAMS = {"/tessalines/stream", "/tessalines/outbox-stream"};

std::string stream_request(const Host& host, std::string_view path = STREAMS[0]) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n\r\n", path, host.host_value(), host.cookie());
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
  for (int i = 0; i < 6; ++i) {
    streams.push_back(std::make_unique<OpenSocket>(host.port()));
    streams.back()->send(stream_request(host, STREAMS[i % 2]));
    ASSERT_TRUE(streams.back()->read_until("data: first")) << streams.back()->got();
  }
  // A page stream's later pieces are read in the server's own coroutine
  // through the stop's wrapper: one of bytes of its own, one of bytes
  // shared with other streams, each as it was put.
  {
    std::lock_guard lock(host.pages.mutex);
    for (const auto& outbox : host.pages.outboxes) {
      EXPECT_EQ(outbox->try_put("data: second\n\n"), tessaline_web::stream::Outbox::Put::queued);
      EXPECT_EQ(outbox->try_put(std::make_shared<const std::string>("data: shared\n\n")),
                tessaline_web::stream::Outbox::Put::queued);
    }
  }
  for (std::size_t i = 1; i < streams.size(); i += 2) {
    ASSERT_TRUE(streams[i]->read_until("data: shared\n\n")) << streams[i]->got();
    const std::string& got = streams[i]->got();
    EXPECT_LT(got.find("data: first"), got.find("data: second\n\n"));
    EXPECT_LT(got.find("data: second\n\n"), got.find("data: shared\n\n"));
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
  // The page streams' producers find their pages gone.
  std::lock_guard lock(host.pages.mutex);
  ASSERT_EQ(host.pages.outboxes.size(), 3u);
  for (const auto& outbox : host.pages.outboxes) {
    EXPECT_EQ(outbox->try_put("data: late\n\n"), tessaline_web::stream::Outbox::Put::gone);
  }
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
  for (const std::string_view path : STREAMS) {
    SCOPED_TRACE(path);
    auto clock = std::make_shared<runtime::ManualClock>();
    Host host(clock);
    host.start();
    OpenSocket stream(host.port());
    stream.send(stream_request(host, path));
    ASSERT_TRUE(stream.read_until("data: first"));
    host.running.reset();
    EXPECT_TRUE(stream.read_to_end());
    EXPECT_TRUE(stream.got().ends_with("0\r\n\r\n"));
  }
}

// A page stream that leaves on its own, before any stop, lets go of its
// watch of the stop: its producer finds it gone, and a later stop still
// ends the streams left.
TEST(Stop, APageStreamThatLeavesFirstIsLetGoAndTheStopEndsTheRest) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  host.start();
  auto leaving = std::make_unique<OpenSocket>(host.port());
  leaving->send(stream_request(host, STREAMS[1]));
  ASSERT_TRUE(leaving->read_until("data: first"));
  OpenSocket staying(host.port());
  staying.send(stream_request(host, STREAMS[1]));
  ASSERT_TRUE(staying.read_until("data: first"));
  std::shared_ptr<tessaline_web::stream::Outbox> left;
  {
    std::lock_guard lock(host.pages.mutex);
    ASSERT_EQ(host.pages.outboxes.size(), 2u);
    left = host.pages.outboxes.front();
  }
  leaving.reset();
  EXPECT_TRUE(test_support::eventually(
      [&] { return left->try_put("data: more\n\n") == tessaline_web::stream::Outbox::Put::gone; }));
  test_support::LogCapture logs;
  host.stop();
  EXPECT_TRUE(staying.read_to_end());
  EXPECT_TRUE(staying.got().ends_with("0\r\n\r\n"));
  EXPECT_EQ(logs.text().find("shutdown deadline"), std::string::npos);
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
