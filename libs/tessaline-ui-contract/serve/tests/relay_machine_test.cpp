// The fake machine over a real loopback socket: the contract under its
// prefix, the caller checks, answers and a stream relayed frame by frame.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/loops.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
using contract::Op;
using test_support::RelayMachine;
using test_support::ScriptedPort;

constexpr std::size_t CAP = 1 << 20;

net::ClientRequest request_to(const RelayMachine& machine, std::string method, std::string op_and_query,
                              bool with_bearer = true) {
  net::ClientRequest request;
  request.method = std::move(method);
  request.url = machine.base() + op_and_query;
  if (with_bearer) request.headers.set("Authorization", "Bearer " + machine.bearer(), true);
  return request;
}

TEST(RelayMachineTest, ServesTheContractOverLoopbackBehindItsCallerChecks) {
  asio::io_context ctx;
  auto clock = std::make_shared<runtime::ManualClock>();
  auto port = std::make_shared<ScriptedPort>(ctx.get_executor(), clock);
  auto machine = RelayMachine::start(ctx.get_executor(), port);
  EXPECT_EQ(machine->base(), "http://127.0.0.1:" + std::to_string(machine->port()) + "/ui-data/v1/");

  slice::Prefs prefs{};
  port->on<Op::PrefsRead>().answer(prefs);
  port->on<Op::SessionsWake>().answer(sessions::SessionAction{});
  auto feed = port->on<Op::LiveEvents>().stream("chan-1");
  bool finished = false;

  auto script = [&]() -> asio::awaitable<void> {
    net::Client client(ctx.get_executor());
    const std::string key = "?k=" + machine->key();

    // A read with both credentials.
    auto read = co_await client.fetch(request_to(*machine, "GET", "prefs/read" + key), CAP);
    EXPECT_TRUE(read.has_value());
    if (read) {
      EXPECT_EQ(read->status, 200u);
      EXPECT_EQ(read->headers.get("Content-Type"), "application/json");
      EXPECT_EQ(read->body, json::to_text(prefs));
    }

    // A write: the JSON body reaches the port as its record.
    net::ClientRequest wake = request_to(*machine, "POST", "sessions/wake" + key);
    wake.headers.set("Content-Type", "application/json");
    wake.body = R"({"channel":"chan-7"})";
    auto woken = co_await client.fetch(std::move(wake), CAP);
    EXPECT_TRUE(woken && woken->status == 200u);

    // The caller checks come before the contract.
    auto no_bearer = co_await client.fetch(request_to(*machine, "GET", "prefs/read" + key, false), CAP);
    EXPECT_TRUE(no_bearer && no_bearer->status == 401u);
    auto wrong_key = co_await client.fetch(request_to(*machine, "GET", "prefs/read?k=other"), CAP);
    EXPECT_TRUE(wrong_key && wrong_key->status == 401u);
    auto no_key = co_await client.fetch(request_to(*machine, "GET", "prefs/read"), CAP);
    EXPECT_TRUE(no_key && no_key->status == 401u);

    // An unknown operation under the prefix.
    auto unknown = co_await client.fetch(request_to(*machine, "GET", "no/such/op" + key), CAP);
    EXPECT_TRUE(unknown && unknown->status == 501u);

    // A stream: the frames the port produced, one line each, then the end.
    const live::LiveFrame frame{live::LiveFrame::KeepAlive{}};
    feed->frame(frame);
    feed->end();
    net::ClientRequest events = request_to(*machine, "GET", "live/events" + key + "&channel=chan-1");
    auto streamed = co_await client.fetch(std::move(events), CAP);
    EXPECT_TRUE(streamed.has_value());
    if (streamed) {
      const live::LiveFrame hello{live::LiveFrame::Hello{"chan-1", std::nullopt}};
      EXPECT_EQ(streamed->status, 200u);
      EXPECT_EQ(streamed->headers.get("Content-Type"), "application/x-ndjson");
      EXPECT_EQ(streamed->body, json::to_text(hello) + "\n" + json::to_text(frame) + "\n");
    }
    co_await machine->stop();
    finished = true;
  };
  asio::co_spawn(ctx, script(), [&](std::exception_ptr error) {
    if (error) ADD_FAILURE() << "the script threw";
    ctx.stop();
  });
  // A guard against a hang only; the script ends on its own.
  ctx.run_for(std::chrono::seconds(20));
  EXPECT_TRUE(finished);

  const auto wakes = port->requests<Op::SessionsWake>();
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_EQ(wakes.front().channel, "chan-7");
  EXPECT_EQ(port->requests<Op::PrefsRead>().size(), 1u);
  EXPECT_EQ(port->calls().size(), 3u);
}

// Started with event loops, the machine runs its connections on them: two
// streams at once, on two connections (so on both loops), each relayed
// whole, its frames in order, its end kept. (The port hands out its streams
// in the order asked, so both carry the same frames.)
TEST(RelayMachineTest, StreamsRelayedOnEventLoopsArriveWhole) {
  runtime::Loops loops{2};
  asio::io_context ctx;
  auto clock = std::make_shared<runtime::ManualClock>();
  auto port = std::make_shared<ScriptedPort>(loops.executor(0), clock);
  std::vector<std::shared_ptr<test_support::StreamFeed>> feeds;
  const live::LiveFrame frame{live::LiveFrame::KeepAlive{}};
  std::string expected = json::to_text(live::LiveFrame{live::LiveFrame::Hello{"chan", std::nullopt}}) + "\n";
  for (int i = 0; i < 3; ++i) expected += json::to_text(frame) + "\n";
  for (int stream = 0; stream < 2; ++stream) {
    feeds.push_back(port->on<Op::LiveEvents>().stream("chan"));
    for (int i = 0; i < 3; ++i) feeds.back()->frame(frame);
    feeds.back()->end();
  }
  auto machine = RelayMachine::start(loops.executor(0), port, {}, nullptr, loops.executors());
  int finished = 0;

  // Each fetch on a client of its own, so on a connection of its own.
  auto fetch = [&]() -> asio::awaitable<void> {
    net::Client client(ctx.get_executor());
    auto streamed =
        co_await client.fetch(request_to(*machine, "GET", "live/events?k=" + machine->key() + "&channel=chan"), CAP);
    EXPECT_TRUE(streamed && streamed->status == 200u);
    if (streamed) {
      EXPECT_EQ(streamed->body, expected);
    }
    if (++finished == 2) co_await machine->stop();
  };
  for (int stream = 0; stream < 2; ++stream) {
    asio::co_spawn(ctx, fetch(), [&](std::exception_ptr error) {
      if (error) ADD_FAILURE() << "a fetch threw";
      if (finished == 2) ctx.stop();
    });
  }
  // A guard against a hang only; both fetches end on their own.
  ctx.run_for(std::chrono::seconds(20));
  EXPECT_EQ(finished, 2);
}

}  // namespace
