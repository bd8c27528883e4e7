// The session event stream route through the whole signed-in router
// against the fake platform: its checks in their order, refusals as
// one-event streams, the capabilities kept a minute and dropped when the
// machine does not offer the stream, the keep-alive on the manual clock,
// and a closed page letting its hub subscription go; the stream served
// on loopback, as the pages' WebSocket and over HTTP, whose page going
// while the stream waits lets the view go at once.

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "net/server.hpp"
#include "net/websocket_client.hpp"
#include "stream_fixture.hpp"
#include "tessaline_web/stream/route.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/stand_in_data.hpp"
#include "test_support/stand_in_machine.hpp"

namespace {

using namespace host_fixture;
using namespace std::chrono_literals;
namespace contract = tessaline_ui_contract;
namespace stream = tessaline_web::stream;

std::string stream_path(std::string_view machine, std::string_view query = "") {
  return "/tessalines/" + std::string(machine) + "/sessions/api-client/events/stream" + std::string(query);
}

contract::ops::slice::Capabilities caps_with(std::vector<std::string> ops, std::optional<std::string> zone) {
  contract::ops::slice::Capabilities caps;
  caps.contract_major = 1;
  caps.ops = std::move(ops);
  caps.time_zone = std::move(zone);
  return caps;
}

std::shared_ptr<test_support::StandInMachine> laptop(asio::any_io_executor executor,
                                                     std::shared_ptr<runtime::Clock> clock) {
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-laptop.json");
  EXPECT_TRUE(text.has_value());
  auto seed = test_support::read_machine_seed(*text);
  EXPECT_TRUE(seed.has_value());
  test_support::StandInOptions options;
  options.keep_alive = std::chrono::hours(24);
  return test_support::StandInMachine::create(std::move(executor), std::move(clock), std::move(*seed), options);
}

class StreamRoute : public HostTest {
 protected:
  // The body read so far of an open stream, piece by piece.
  struct Open {
    net::Response head;
    std::unique_ptr<net::StreamSource> body;
    std::string text;
  };

  Open open(net::Request request) {
    Open out;
    out.head = call(signed_in, std::move(request));
    out.body = out.head.take_stream();
    return out;
  }

  // The views of the hub's one upstream.
  std::size_t views() {
    const auto up = core->hub->table().front();
    std::lock_guard lock(up->state_mutex);
    return up->state.views;
  }

  // Reads pieces until the text read holds `wanted`.
  bool read_until(Open& open, std::string_view wanted) {
    while (open.text.find(wanted) == std::string::npos) {
      auto piece = run(open.body->next_piece());
      if (!piece) return false;
      open.text += *piece;
    }
    return true;
  }
};

// The checks before the machine is asked to stream, in their order.
TEST_F(StreamRoute, EachCheckAnswersInItsOwnWay) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  fake.relay(MEMBER_MAC, port);
  struct Row {
    const char* name;
    std::string target;
    std::optional<std::string> last_event_id;
    int status;
    std::string body_start;
  };
  const std::vector<Row> rows = {
      {"not_a_machine",
       "/tessalines/not-a-uuid/sessions/c/events/stream",
       std::nullopt,
       404,
       "Machine not found. Check the address or choose a machine you can access.\n"},
      {"repeated_key", stream_path(MEMBER_MAC, "?after=1&after=2"), std::nullopt, 400, ""},
      {"signed_after", stream_path(MEMBER_MAC, "?after=-1"), std::nullopt, 400, ""},
      {"bad_header_sign", stream_path(MEMBER_MAC), "-1", 400, "Last-Event-ID must be an unsigned journal position.\n"},
      {"bad_header_space",
       stream_path(MEMBER_MAC),
       "4 2",
       400,
       "Last-Event-ID must be an unsigned journal position.\n"},
      {"bad_header_empty", stream_path(MEMBER_MAC), "", 400, "Last-Event-ID must be an unsigned journal position.\n"},
      {"bad_header_overflow",
       stream_path(MEMBER_MAC),
       "18446744073709551616",
       400,
       "Last-Event-ID must be an unsigned journal position.\n"},
      {"raw_true", stream_path(MEMBER_MAC, "?raw=true"), std::nullopt, 403, "{"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = member_request("GET", row.target);
    if (row.last_event_id) request.headers().add("Last-Event-ID", *row.last_event_id);
    auto answer = call(signed_in, std::move(request));
    EXPECT_EQ(answer.status(), row.status) << answer.body();
    EXPECT_TRUE(answer.body().starts_with(row.body_start)) << answer.body();
    if (row.status == 403) {
      EXPECT_NE(answer.body().find("page_stream_invalid"), std::string::npos);
    }
  }
  // Nothing reached the machine.
  EXPECT_EQ(port->calls().size(), 0u);
}

TEST_F(StreamRoute, AMachineWithoutTheStreamIsRefusedAndItsCapabilitiesAskedAgain) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  port->on<contract::Op::Capabilities>().answer(caps_with({"capabilities"}, "UTC"));
  port->on<contract::Op::Capabilities>().answer(caps_with({"capabilities"}, "UTC"));
  fake.relay(MEMBER_MAC, port);
  for (int round = 0; round < 2; ++round) {
    auto answer = get(stream_path(MEMBER_MAC));
    EXPECT_EQ(answer.status(), 501) << answer.body();
    EXPECT_NE(answer.body().find("unknown_op"), std::string::npos);
  }
  EXPECT_EQ(port->calls().size(), 2u);  // dropped after each refusal
}

TEST_F(StreamRoute, AMachineWithoutAKnownZoneIsRefusedButKeepsItsCapabilities) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  port->on<contract::Op::Capabilities>().answer(caps_with({"capabilities", "live/page_events"}, "Mars/Olympus"));
  fake.relay(MEMBER_MAC, port);
  for (int round = 0; round < 2; ++round) {
    auto answer = get(stream_path(MEMBER_MAC));
    EXPECT_EQ(answer.status(), 501) << answer.body();
  }
  EXPECT_EQ(port->calls().size(), 1u);
}

TEST_F(StreamRoute, ALostPositionIsOneResumeGapEvent) {
  auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
  port->on<contract::Op::Capabilities>().answer(caps_with({"capabilities", "live/page_events"}, "UTC"));
  fake.relay(MEMBER_MAC, port);
  auto request = member_request("GET", stream_path(MEMBER_MAC, "?after=7"));
  request.headers().add("Last-Event-ID", "+42");
  auto answer = open(std::move(request));
  ASSERT_EQ(answer.head.status(), 200);
  EXPECT_EQ(answer.head.header("content-type"), "text/event-stream");
  EXPECT_EQ(answer.head.header("cache-control"), "no-cache");
  ASSERT_TRUE(answer.body);
  while (auto piece = run(answer.body->next_piece())) answer.text += *piece;
  EXPECT_EQ(answer.text,
            "event: stream_resume_gap\n"
            "data: {\"code\":\"resume_gap\",\"human\":\"Your live position is no longer available. Replay the "
            "session transcript to continue.\"}\n\n");
}

TEST_F(StreamRoute, ARefusalForTooManyViewsSaysSoWhateverItsHumanLine) {
  contract::PortError error;
  error.code = contract::ErrorCode::refused;
  error.lines.human = "anything";
  error.lines.agent = "live_streams; cause: many";
  auto body = [](net::Response answer) {
    std::string text;
    auto source = answer.take_stream();
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          while (auto piece = co_await source->next_piece()) text += *piece;
        },
        asio::detached);
    io.run();
    return text;
  };
  EXPECT_EQ(body(stream::refusal_stream(error)),
            "event: stream_refused\n"
            "data: {\"code\":\"live_streams\",\"human\":\"Too many open views. Close another view and try "
            "again.\"}\n\n");
  error.lines.agent = "live_request; cause: transcript exceeds 10 MiB or is not a file";
  EXPECT_EQ(body(stream::refusal_stream(error)),
            "event: stream_refused\n"
            "data: {\"code\":\"transcript_too_large\",\"human\":\"anything\"}\n\n");
}

// A stream through the hub from the stand-in: hello to ready, then a
// keep-alive after every ten quiet seconds; the page closing lets the
// hub's view go at once, not at the next keep-alive.
TEST_F(StreamRoute, KeepsAliveAndAClosedPageLetsItsViewGo) {
  fake.relay(MEMBER_MAC, laptop(executor(), clock));
  auto open_stream = open(member_request("GET", stream_path(MEMBER_MAC, "?goal=1")));
  ASSERT_EQ(open_stream.head.status(), 200);
  EXPECT_EQ(open_stream.head.header("cache-control"), "no-cache");
  ASSERT_TRUE(open_stream.body);
  ASSERT_TRUE(read_until(open_stream, "event: ready\n"));
  EXPECT_TRUE(open_stream.text.starts_with("event: hello\ndata: connected:api-client\n\n"));
  // No secret of the request reaches the page.
  EXPECT_EQ(open_stream.text.find(MEMBER_TOKEN), std::string::npos);

  const auto ready_at = open_stream.text.size();
  ASSERT_TRUE(read_until(open_stream, "event: goal_update"));
  const auto quiet_from = clock->now();
  ASSERT_TRUE(clock->wait_for_sleeper_at(quiet_from + 10s));
  clock->advance(10s);
  ASSERT_TRUE(read_until(open_stream, std::string(stream::KEEP_ALIVE_COMMENT)));
  EXPECT_GT(open_stream.text.size(), ready_at);
  ASSERT_TRUE(clock->wait_for_sleeper_at(quiet_from + 20s));

  ASSERT_EQ(core->hub->upstreams(), 1u);
  EXPECT_EQ(views(), 1u);
  const auto gone_at = clock->now();
  open_stream.body.reset();  // the page goes away
  EXPECT_TRUE(eventually([&] { return views() == 0; }));
  EXPECT_EQ(clock->now(), gone_at);
  // A quit ends the upstream, whose machine stream the hub still holds.
  run(core->hub->shutdown());
  EXPECT_EQ(core->hub->upstreams(), 0u);
}

// The stream route served on loopback as the pages' WebSocket
// (`link::event_socket`): the signed-in router behind a server, the
// member's requests marked with the organisation's door as the desktop's
// guard marks them.
class StreamSocket : public StreamRoute {
 protected:
  StreamSocket() {
    server = std::make_unique<net::Server>(executor(), [this](net::Request request) {
      request.extensions().insert(tessaline_web::source::DoorOrg{"acme"});
      return signed_in.call(std::move(request));
    });
    port = *server->listen("127.0.0.1");
    server->start();
  }

  ~StreamSocket() override {
    run(server->abort_and_close());
    server.reset();
  }

  net::WebSocketClient connect(std::string path) {
    net::WebSocketTarget target;
    target.port = port;
    target.target = std::move(path);
    target.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(port));
    target.headers.emplace_back("Authorization", std::string("Bearer ") + MEMBER_TOKEN);
    auto opened = run(net::WebSocketClient::connect(executor(), std::move(target)));
    if (!opened)
      throw std::runtime_error("refused: " + std::to_string(opened.error().status) + " " + opened.error().body);
    return std::move(*opened);
  }

  // Reads messages until the text read holds `wanted`.
  bool read_until(net::WebSocketClient& ws, std::string& text, std::string_view wanted) {
    while (text.find(wanted) == std::string::npos) {
      auto message = run(ws.read());
      if (!message) return false;
      text += message->data;
    }
    return true;
  }

  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
};

// A page that goes while its stream waits for the next piece (nothing new
// from the machine, the keep-alive ten seconds off) is let go at once: on
// the socket its close frame, the socket's end or a reset ends that wait,
// and over plain HTTP the connection's end does. The hub's view is let go
// and a close frame is answered with the normal close, all without the
// clock moving.
TEST_F(StreamSocket, APageThatGoesWhileItsStreamWaitsIsLetGoAtOnce) {
  enum class End { close_frame, eof, reset, http_end };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"the socket: the page's close frame", End::close_frame},
      {"the socket: its end (EOF)", End::eof},
      {"the socket: a reset", End::reset},
      {"the event stream over HTTP: the connection's end", End::http_end},
  };
  fake.relay(MEMBER_MAC, laptop(executor(), clock));
  const std::string path = stream_path(MEMBER_MAC, "?goal=1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::optional<net::WebSocketClient> ws;
    asio::ip::tcp::socket plain(executor());
    if (c.end == End::http_end) {
      plain.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
      const std::string ask = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + MEMBER_TOKEN + "\r\n\r\n";
      asio::write(plain, asio::buffer(ask));
      std::array<char, 4096> got{};
      while (text.find("event: goal_update") == std::string::npos) {
        auto [ec, n] = run(plain.async_read_some(asio::buffer(got), asio::as_tuple(asio::use_awaitable)));
        ASSERT_FALSE(ec) << ec.message();
        text.append(got.data(), n);
      }
      ASSERT_TRUE(text.starts_with("HTTP/1.1 200")) << text;
    } else {
      ws.emplace(connect(path));
      ASSERT_TRUE(read_until(*ws, text, "event: goal_update"));
    }
    // The stream waits: its keep-alive sleeps on the manual clock.
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + stream::KEEP_ALIVE));
    ASSERT_EQ(core->hub->upstreams(), 1u);
    ASSERT_EQ(views(), 1u);
    const auto at = clock->now();

    switch (c.end) {
      case End::close_frame: {
        run(ws->close());
        const auto answer = ws->closed_with();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, 1000);
        break;
      }
      case End::eof: ws->drop(); break;
      case End::reset: ws->reset(); break;
      case End::http_end: plain.close(); break;
    }
    EXPECT_TRUE(eventually([&] { return views() == 0; }));
    EXPECT_TRUE(eventually([&] { return server->stats().connections == 0; }));
    EXPECT_EQ(clock->now(), at);
  }
  run(core->hub->shutdown());
}

}  // namespace
