// The channel-fed streams and the observe stream end to end: the page host
// served on loopback with the fake platform and a stand-in machine of the
// sample data behind the organisation's door, read by a C++ event-stream
// client as a page's event source reads them. A pinned session's print
// reaches the sessions watch; a launched flow run is followed to its end;
// the canvas greets; an observed session replays its rows.

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/client.hpp"
#include "net/server.hpp"
#include "page_host_rig.hpp"
#include "runtime/runtime.hpp"
#include "stream_fixture.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "test_support/spawned.hpp"

namespace channel_streams_loopback_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

class StreamsOverLoopback : public ::testing::Test {
 protected:
  void serve(std::string_view data) {
    rig = page_host_rig::make(rt.executor(), std::nullopt, false, false, data);
    server = std::make_unique<net::Server>(rt.executor(), rig->handler);
    // Port 0 lets the system pick a free port; `listen` answers the one it got, and `open` builds
    // its URLs from it.
    port = *server->listen("127.0.0.1", 0);
    server->start();
    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    client = std::make_unique<net::Client>(rt.executor(), options);
  }

  ~StreamsOverLoopback() override {
    client.reset();
    // Stopping is asynchronous and needs the runtime, so it is waited for here, before the members
    // are destroyed. The server is null when a test ends without calling `serve`.
    if (server) test_support::spawn_future(rt.executor(), server->stop()).wait();
  }

  struct Open {
    net::ClientResponse answer;
    std::string text;
  };

  Open open(std::string path) {
    net::ClientRequest request;
    request.method = "GET";
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/tessalines/" + page_host_rig::MACHINE + path;
    request.headers.add("Accept", "text/event-stream");
    auto sent = test_support::spawn_future(rt.executor(), client->send(std::move(request))).get();
    EXPECT_TRUE(sent.has_value());
    // A failed send is recorded as a test failure and gives an empty answer, so the caller still
    // gets an object to check.
    return Open{sent ? std::move(*sent) : net::ClientResponse{}, {}};
  }

  // Reads until the text holds `wanted`; false when the stream ended first.
  bool read_until(Open& o, std::string_view wanted, std::size_t from = 0) {
    // Pieces can split an event anywhere, so the search covers all the text gathered so far and
    // not just the new piece. The text may run on past `wanted` when this returns.
    while (o.text.find(wanted, from) == std::string::npos) {
      auto piece = test_support::spawn_future(rt.executor(), o.answer.body.next_piece()).get();
      if (!piece || !*piece) return false;
      o.text += **piece;
    }
    return true;
  }

  template <class T>
  T on_runtime(asio::awaitable<T> work) {
    return test_support::run_to_end(rt.executor(), std::move(work));
  }

  // Declared first and so destroyed last: the rig, server and client were all built on its
  // executor.
  runtime::Runtime rt{2};
  std::unique_ptr<page_host_rig::Rig> rig;
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
  std::unique_ptr<net::Client> client;
};

TEST_F(StreamsOverLoopback, APinnedSessionReachesTheSessionsWatchAsItsNewPrint) {
  serve("machine-laptop.json");
  auto o = open("/sessions/_watch");
  ASSERT_EQ(o.answer.status, 200u);
  EXPECT_EQ(o.answer.headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(o.answer.headers.get("cache-control"), "no-cache");
  // The pin waits for this greeting, so the watch is already running when the session changes.
  ASSERT_TRUE(read_until(o, "event: watching\ndata: {}\n\nevent: alive\ndata: {}\n\n")) << o.text;
  contract::ops::sessions::SessionPinRequest pin{"api-client", true};
  ASSERT_TRUE(on_runtime(rig->machine->sessions_pin(std::move(pin))).has_value());
  ASSERT_TRUE(read_until(o, "event: rail_changed\n")) << o.text;
  // The event's name can arrive before its data. The earlier events carry `{}`, without a quote
  // before the brace, so this text can only match the end of the print's line.
  ASSERT_TRUE(read_until(o, "\"}\n\n"));
  const auto events = stream_fixture::browser_events(o.text);
  const auto& changed = events.back();
  EXPECT_EQ(changed.type, "rail_changed");
  const std::string prefix = "{\"print\":\"";
  ASSERT_TRUE(changed.data.starts_with(prefix)) << changed.data;
  // Cuts off the 10-character prefix and the closing quote and brace: `{"print":"00ff"}` has 16
  // characters, and 16 - 10 - 2 leaves the 4 of the print.
  const std::string print = changed.data.substr(prefix.size(), changed.data.size() - prefix.size() - 2);
  EXPECT_TRUE(tessaline_ui::pages::rail::is_print(print)) << print;
  o.answer.body.abandon();
}

TEST_F(StreamsOverLoopback, ALaunchedRunIsFollowedToItsEndAndTheCanvasGreets) {
  serve("machine-studio.json");
  contract::ops::machine::FlowLaunchRequest launch{"flow-review", json::Value()};
  // The stream's path needs the run's id, so the run is launched first and may be under way when
  // the stream opens.
  auto launched = on_runtime(rig->machine->flows_run(std::move(launch)));
  ASSERT_TRUE(launched.has_value());
  ASSERT_TRUE(launched->run.has_value());
  const std::string run_id = launched->run->id;
  auto o = open("/flows/flow-review/_api/api/flow-runs/" + run_id + "/stream");
  ASSERT_EQ(o.answer.status, 200u);
  ASSERT_TRUE(read_until(o, "event: done\n")) << o.text;
  // Searching from the `done` event matters: the blank line after an earlier event would match at
  // once, perhaps before the data of `done` has arrived.
  ASSERT_TRUE(read_until(o, "\n\n", o.text.find("event: done\n")));
  const auto events = stream_fixture::browser_events(o.text);
  ASSERT_GE(events.size(), 3u) << o.text;
  EXPECT_EQ(events.front().type, "hello");
  EXPECT_EQ(events.front().data, "{\"run_id\":\"" + run_id + "\",\"source\":\"broadcast\"}");
  EXPECT_EQ(events.back().type, "done");
  EXPECT_NE(events.back().data.find("\"status\":\"completed\""), std::string::npos) << events.back().data;
  std::size_t run_events = 0;
  std::size_t nodes = 0;
  for (const auto& e : events) {
    if (e.type == "run_event") {
      ++run_events;
      EXPECT_FALSE(e.last_id.empty());  // each run event carries its position
    }
    if (e.type == "node_update") ++nodes;
  }
  EXPECT_GE(run_events, 2u) << o.text;  // started and completed at least
  EXPECT_GE(nodes, 1u) << o.text;

  auto canvas = open("/flows/flow-review/_api/api/flows/flow-review/events");
  ASSERT_EQ(canvas.answer.status, 200u);
  ASSERT_TRUE(read_until(canvas, "event: hello\ndata: {\"flow_id\":\"flow-review\"}\n\n")) << canvas.text;
  canvas.answer.body.abandon();
}

TEST_F(StreamsOverLoopback, AnObservedSessionReplaysItsRows) {
  serve("machine-studio.json");
  const std::string id = "9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c06";
  auto o = open("/observe/" + id + "/stream?since=0");
  ASSERT_EQ(o.answer.status, 200u);
  ASSERT_TRUE(read_until(o, "event: catchup_complete\n")) << o.text;
  ASSERT_TRUE(read_until(o, "\n\n", o.text.find("event: catchup_complete")));
  const auto events = stream_fixture::browser_events(o.text);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().type, "hello");
  EXPECT_EQ(events.front().data, "connected:observe-" + id);
  std::size_t rows = 0;
  for (const auto& e : events) {
    if (e.type == "stream") {
      ++rows;
      // Each row is an htmx out-of-band swap that appends to the page's `#event-log` element.
      EXPECT_TRUE(e.data.starts_with("<li hx-swap-oob=\"beforeend:#event-log\">")) << e.data;
    }
  }
  // Without this check an empty replay would pass, since its count of "0" would match too.
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(events.back().type, "catchup_complete");
  // The catch-up event reports how many rows were sent: three `stream` events before it give "3".
  EXPECT_EQ(events.back().data, std::to_string(rows));
  o.answer.body.abandon();

  auto unknown = open("/observe/no-such-session/stream");
  // An unknown session still answers 200 and puts the error in the greeting's data, because a
  // browser's event source does not hand the page the body of a failed answer.
  ASSERT_EQ(unknown.answer.status, 200u);
  ASSERT_TRUE(read_until(unknown, "\n\n"));
  EXPECT_EQ(unknown.text, "event: hello\ndata: error:session_not_found\n\n");
}

}  // namespace channel_streams_loopback_test
