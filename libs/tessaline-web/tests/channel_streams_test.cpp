// The channel-fed streams and the observe stream through the whole
// signed-in router against the fake platform, the machine a scripted port
// behind the door's relay (real loopback HTTP to the machine): the sessions
// watch's id forms and source choice, the flow streams' resume header and
// opening, the observe stream's resume bound, lease renewal and failures;
// and the event writing they share (masking, id lines, keep-alive on the
// manual clock).

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "json/secret_mask.hpp"
#include "stream_fixture.hpp"
#include "tessaline_web/flow_stream/flow_stream.hpp"
#include "tessaline_web/stream/frames.hpp"
#include "tessaline_web/observe/observe.hpp"
#include "tessaline_web/rail_watch/rail_watch.hpp"
#include "test_support/scripted_port.hpp"

namespace channel_streams_test {

using namespace host_fixture;
using namespace std::chrono_literals;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace stream = tessaline_web::stream;
using contract::Op;
using contract::PortError;
using stream_fixture::frame;

contract::ops::slice::Capabilities caps_of(std::optional<std::uint32_t> major,
                                           std::optional<std::vector<std::string>> ops, bool tail = false) {
  contract::ops::slice::Capabilities caps;
  caps.contract_major = major;
  caps.ops = std::move(ops);
  caps.time_zone = "UTC";
  caps.observe_tail = tail;
  return caps;
}

const std::vector<std::string> OBSERVE_OPS = {
    "capabilities", "prefs.read", "sessions/discover", "live/observe", "sessions/transcript"};

class ChannelStreams : public HostTest {
 protected:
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
  Open open(std::string target) { return open(member_request("GET", std::move(target))); }

  // Reads pieces until the text holds `wanted`.
  bool read_until(Open& o, std::string_view wanted) {
    while (o.text.find(wanted) == std::string::npos) {
      auto piece = run(o.body->next_piece());
      if (!piece) return false;
      o.text += *piece;
    }
    return true;
  }
  // The whole body of a stream that ends by itself.
  std::string whole(std::string target) {
    auto o = open(member_request("GET", std::move(target)));
    EXPECT_EQ(o.head.status(), 200) << o.head.body();
    if (!o.body) return o.head.body();
    while (auto piece = run(o.body->next_piece())) o.text += *piece;
    return o.text;
  }

  std::shared_ptr<test_support::ScriptedPort> machine() {
    auto port = std::make_shared<test_support::ScriptedPort>(executor(), clock);
    fake.relay(MEMBER_MAC, port);
    return port;
  }

  static std::string watch_of(std::string_view id) { return "/tessalines/" + std::string(id) + "/sessions/_watch"; }
  static std::string run_of(std::string_view id) {
    return "/tessalines/" + std::string(id) + "/flows/f1/_api/api/flow-runs/r1/stream";
  }
  static std::string canvas_of(std::string_view id) {
    return "/tessalines/" + std::string(id) + "/flows/f1/_api/api/flows/f2/events";
  }
  static std::string observe_of(std::string_view query) {
    return "/tessalines/" + std::string(MEMBER_MAC) + "/observe/s-7/stream" + std::string(query);
  }
};

constexpr std::string_view UNAVAILABLE = "event: unavailable\ndata: {}\n\n";

// ---- the event writing ------------------------------------------------------

TEST(ChannelFrames, DataIsMaskedSplitIntoLinesAndTheIdWrittenOnlyInTheFlowForm) {
  const json::SecretMask secrets(json::REDACTED, {"", "tok-1", "pass-2"}, json::SecretMask::Forms::plain);
  stream::SseFrame frame{"node_update", "a tok-1 b\nc pass-2\r\nd", std::string("4\n2")};
  EXPECT_EQ(stream::frame_event(frame, secrets, false),
            "event: node_update\ndata: a [redacted] b\ndata: c [redacted]\ndata: d\n\n");
  // The id after the data, a line break in it dropped.
  EXPECT_EQ(stream::frame_event(frame, secrets, true),
            "event: node_update\ndata: a [redacted] b\ndata: c [redacted]\ndata: d\nid: 42\n\n");
  frame.id.reset();
  EXPECT_EQ(stream::frame_event(frame, json::SecretMask(), true),
            "event: node_update\ndata: a tok-1 b\ndata: c pass-2\ndata: d\n\n");
}

TEST(ChannelFrames, TheModuleMustBeNamedOnALineOfItsOwn) {
  struct Row {
    std::string_view list;
    bool named;
  };
  const std::vector<Row> rows = {
      {"flows", true},
      {"# notes\n  flows   # moved with the editor\r\nother", true},
      {"a\r\nflows\r\n", true},
      {"flow", false},
      {"# flows", false},
      {"flows2\nworkflows", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(stream::names_module(row.list, "flows"), row.named) << row.list;
  }
}

// ---- the sessions watch -----------------------------------------------------

// Every written form of the machine id reaches the machine; a text that is
// no id is refused before anything is asked.
TEST_F(ChannelStreams, WatchTakesEveryFormOfTheMachineId) {
  auto port = machine();
  port->on<Op::Capabilities>().answer(caps_of(1, std::vector<std::string>{"capabilities"}));
  auto refused = get(watch_of("abc"));
  EXPECT_EQ(refused.status(), 404);
  EXPECT_EQ(refused.body(), "Machine not found. Check the address or choose a machine you can access.\n");
  EXPECT_TRUE(port->calls().empty());
  for (const std::string& id : {std::string(MEMBER_MAC),
                                std::string("10000000000040008000000000000001"),
                                std::string("{10000000-0000-4000-8000-000000000001}"),
                                std::string("urn:uuid:10000000-0000-4000-8000-000000000001")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(whole(watch_of(id)), UNAVAILABLE);
  }
  // The capabilities were asked once and kept.
  EXPECT_EQ(port->calls().size(), 1u);
}

// Which source feeds the stream, and what the page gets from each.
TEST_F(ChannelStreams, WatchChoosesItsSourceByTheCapabilities) {
  const std::vector<std::string> with_watch = {"capabilities", "sessions/watch"};
  struct Row {
    const char* name;
    contract::ops::slice::Capabilities caps;
    std::optional<PortError> open_failure;  // else a stream that changes once and ends
    std::string body;
    std::size_t watch_asked;
  };
  const std::vector<Row> rows = {
      {"contract 2", caps_of(2, with_watch), std::nullopt, std::string(UNAVAILABLE), 0},
      {"no ops", caps_of(1, std::nullopt), std::nullopt, std::string(UNAVAILABLE), 0},
      {"operation refused as unknown", caps_of(1, with_watch), PortError::unknown_op(), std::string(UNAVAILABLE), 1},
      {"machine offline", caps_of(1, with_watch), PortError::offline(), "", 1},
      {"watching",
       caps_of(1, with_watch),
       std::nullopt,
       "event: watching\ndata: {}\n\nevent: alive\ndata: {}\n\n"
       "event: rail_changed\ndata: {\"print\":\"00000000000000ff\"}\n\n",
       1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto port = machine();
    port->on<Op::Capabilities>().answer(row.caps);
    if (row.open_failure) {
      port->on<Op::SessionsWatch>().fail(*row.open_failure);
    } else {
      auto feed = port->on<Op::SessionsWatch>().stream("sessions");
      feed->frame(frame(R"({"kind":"keep_alive"})"));
      feed->frame(frame(
          R"({"kind":"event","data":{"position":1,"source":"sessions_changed","event":{"print":"00000000000000ff"}}})"));
      feed->end();
    }
    EXPECT_EQ(whole(watch_of(MEMBER_MAC)), row.body);
    EXPECT_EQ(port->requests<Op::SessionsWatch>().size(), row.watch_asked);
    clock->advance(61s);  // the kept capabilities lapse
  }
}

// A quiet stream sends the comment 15 seconds after its last event or
// comment; the answer ends once the task has ended and its frames are out.
TEST_F(ChannelStreams, QuietStreamsKeepAliveEveryFifteenSeconds) {
  auto channel = tessaline_ui::pages::flows::frame_channel(executor(), 8);
  auto answer =
      tessaline_web::rail_watch::sse(stream::from_channel(std::move(channel.receiver)),
                                     json::SecretMask(json::REDACTED, {MEMBER_TOKEN}, json::SecretMask::Forms::plain),
                                     clock,
                                     executor());
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("content-type"), "text/event-stream");
  EXPECT_EQ(answer.header("cache-control"), "no-cache");
  Open o{std::move(answer), nullptr, {}};
  o.body = o.head.take_stream();
  const auto from = clock->now();
  ASSERT_TRUE(clock->wait_for_sleeper_at(from + 15s));
  clock->advance(10s);
  ASSERT_TRUE(channel.sender.try_send(stream::SseFrame{"watching", std::string("{}") + MEMBER_TOKEN, "7"}));
  ASSERT_TRUE(read_until(o, "event: watching\n"));
  clock->advance(5s);  // the first wait ends; the comment falls due at 25 s
  ASSERT_TRUE(clock->wait_for_sleeper_at(from + 25s));
  clock->advance(10s);
  ASSERT_TRUE(read_until(o, ": keep-alive\n\n"));
  ASSERT_TRUE(clock->wait_for_sleeper_at(from + 40s));
  clock->advance(15s);
  ASSERT_TRUE(read_until(o, ": keep-alive\n\n: keep-alive\n\n"));
  channel.sender = tessaline_ui::pages::flows::FrameSender();  // the task ends
  while (auto piece = run(o.body->next_piece())) o.text += *piece;
  EXPECT_EQ(o.text, "event: watching\ndata: {}[redacted]\n\n: keep-alive\n\n: keep-alive\n\n");
}

// A quiet stream whose page goes lets its task go at once (the task learns
// it from its channel), not at the next keep-alive's write.
TEST_F(ChannelStreams, AQuietStreamWhosePageGoesLetsItsTaskGoAtOnce) {
  auto channel = tessaline_ui::pages::flows::frame_channel(executor(), 8);
  auto answer = tessaline_web::rail_watch::sse(
      stream::from_channel(std::move(channel.receiver)), json::SecretMask(), clock, executor());
  Open o{std::move(answer), nullptr, {}};
  o.body = o.head.take_stream();
  ASSERT_TRUE(channel.sender.try_send(stream::SseFrame{"watching", "{}", "7"}));
  ASSERT_TRUE(read_until(o, "event: watching\n"));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + stream::FRAME_KEEP_ALIVE));
  const auto at = clock->now();
  o.body.reset();  // the page goes away
  EXPECT_TRUE(eventually([&] { return !channel.sender.receiver_open(); }));
  EXPECT_EQ(clock->now(), at);
}

// ---- the flow streams -------------------------------------------------------

TEST_F(ChannelStreams, RunStreamReadsItsResumeHeaderFirst) {
  const std::string bad = "Last-Event-ID must be an unsigned journal position.\n";
  const std::string past = "Last-Event-ID is past the largest run event position.\n";
  struct Row {
    const char* header;
    std::string target;
    int status;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"9223372036854775808", run_of(MEMBER_MAC), 400, past},
      {"18446744073709551615", run_of(MEMBER_MAC), 400, past},
      {"-1", run_of(MEMBER_MAC), 400, bad},
      {"", run_of(MEMBER_MAC), 400, bad},
      {"5 ", run_of(MEMBER_MAC), 400, bad},
      {"-1", run_of("not-a-machine"), 400, bad},  // before the machine id
  };
  auto port = machine();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header);
    auto request = member_request("GET", row.target);
    request.headers().add("Last-Event-ID", row.header);
    auto answer = call(signed_in, std::move(request));
    EXPECT_EQ(answer.status(), row.status);
    EXPECT_EQ(answer.body(), row.body);
  }
  EXPECT_TRUE(port->calls().empty());

  // Accepted positions reach the machine as `after`; the canvas ignores
  // the header.
  const std::vector<std::string> flow_ops = {"flows/run.stream", "flows/run.read", "flows/canvas.stream"};
  for (const auto& [header, after] : std::vector<std::pair<std::string, std::int64_t>>{
           {"9223372036854775807", std::numeric_limits<std::int64_t>::max()}, {"+5", 5}}) {
    SCOPED_TRACE(header);
    port->on<Op::Capabilities>().answer(caps_of(1, flow_ops));
    // A stream needs one frame to open; its keep-alive asks a first read.
    auto run_feed = port->on<Op::FlowRunStream>().stream("r1");
    run_feed->frame(frame(R"({"kind":"keep_alive"})"));
    run_feed->end();
    port->on<Op::FlowRunRead>().answer(contract::ops::flows::FlowRunDetail{});
    port->on<Op::FlowRunRead>().answer(contract::ops::flows::FlowRunDetail{});
    auto request = member_request("GET", run_of(MEMBER_MAC));
    request.headers().add("Last-Event-ID", header);
    auto o = open(std::move(request));
    ASSERT_EQ(o.head.status(), 200);
    while (auto piece = run(o.body->next_piece())) o.text += *piece;
    EXPECT_EQ(o.text,
              "event: hello\ndata: {\"run_id\":\"r1\",\"source\":\"broadcast\"}\n\n"
              "event: done\ndata: {\"last_seq\":" +
                  std::to_string(after) + ",\"run_id\":\"r1\",\"status\":\"\"}\n\n");
    EXPECT_EQ(port->requests<Op::FlowRunStream>().back(), (contract::ops::machine::FlowRunTarget{"f1", "r1", after}));
  }
  port->on<Op::Capabilities>().answer(caps_of(1, flow_ops));
  auto canvas_feed = port->on<Op::FlowCanvasStream>().stream("f2");
  canvas_feed->frame(frame(R"({"kind":"keep_alive"})"));
  canvas_feed->end();
  auto request = member_request("GET", canvas_of(MEMBER_MAC));
  request.headers().add("Last-Event-ID", "-1");
  auto canvas = open(std::move(request));
  ASSERT_EQ(canvas.head.status(), 200);
  while (auto piece = run(canvas.body->next_piece())) canvas.text += *piece;
  EXPECT_EQ(canvas.text, "event: hello\ndata: {\"flow_id\":\"f2\"}\n\n");
  EXPECT_EQ(port->requests<Op::FlowCanvasStream>().back().id, "f2");
}

// Each stream needs its own operations; a refusal drops the viewer's kept
// capabilities so that the next page asks again.
TEST_F(ChannelStreams, FlowStreamsNeedTheirOperationsAndAskAfreshEachTime) {
  auto port = machine();
  // Kept by the sessions watch.
  port->on<Op::Capabilities>().answer(caps_of(1, std::vector<std::string>{"capabilities"}));
  EXPECT_EQ(whole(watch_of(MEMBER_MAC)), UNAVAILABLE);
  EXPECT_EQ(whole(watch_of(MEMBER_MAC)), UNAVAILABLE);
  EXPECT_EQ(port->requests<Op::Capabilities>().size(), 1u);

  // The run stream lacks "flows/run.read": 501, and what was kept is gone.
  const std::vector<std::string> no_read = {"flows/run.stream", "flows/canvas.stream"};
  port->on<Op::Capabilities>().answer(caps_of(1, no_read));
  auto refused = get(run_of(MEMBER_MAC));
  EXPECT_EQ(refused.status(), 501);
  EXPECT_NE(refused.body().find("unknown_op"), std::string::npos) << refused.body();
  port->on<Op::Capabilities>().answer(caps_of(1, std::vector<std::string>{"capabilities"}));
  EXPECT_EQ(whole(watch_of(MEMBER_MAC)), UNAVAILABLE);
  EXPECT_EQ(port->requests<Op::Capabilities>().size(), 3u);

  // The canvas opens on the same machine, asking again.
  port->on<Op::Capabilities>().answer(caps_of(1, no_read));
  auto canvas_feed = port->on<Op::FlowCanvasStream>().stream("f2");
  canvas_feed->frame(frame(R"({"kind":"keep_alive"})"));
  canvas_feed->end();
  EXPECT_EQ(whole(canvas_of(MEMBER_MAC)), "event: hello\ndata: {\"flow_id\":\"f2\"}\n\n");
  EXPECT_EQ(port->requests<Op::Capabilities>().size(), 4u);

  // Contract 2 refuses both.
  for (const auto& target : {run_of(MEMBER_MAC), canvas_of(MEMBER_MAC)}) {
    port->on<Op::Capabilities>().answer(
        caps_of(2, std::vector<std::string>{"flows/run.stream", "flows/run.read", "flows/canvas.stream"}));
    EXPECT_EQ(get(target).status(), 501);
  }
  EXPECT_EQ(port->requests<Op::FlowRunStream>().size(), 0u);
}

// ---- the observe stream -----------------------------------------------------

// A replay of records 3 to 7, its end, one live record, then the end.
void replay_three_to_seven(test_support::StreamFeed& feed) {
  for (std::uint64_t i = 3; i <= 7; ++i) {
    feed.frame(stream_fixture::replayed_frame(100 + i, i, R"({"type":"user","message":{"content":"hi"}})"));
  }
  feed.frame(frame(R"({"kind":"replay_complete","data":{"position":108}})"));
  feed.frame(stream_fixture::event_frame(109, "live_broadcast", 8, R"({"type":"user","message":{"content":"yo"}})"));
  feed.frame(stream_fixture::event_frame(110, "live_broadcast", std::nullopt, R"({"type":"user"})"));  // no index
}

// The events of an observe stream, by name.
std::vector<std::string> names_of(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& e : stream_fixture::browser_events(text)) out.push_back(e.type);
  return out;
}

TEST_F(ChannelStreams, ObserveSendsRowsFromTheResumeBound) {
  struct Row {
    const char* query;
    std::size_t caught_up;
  };
  const std::vector<Row> rows = {
      {"?since=5", 3}, {"?after=4", 3}, {"?since=5&after=1", 3}, {"", 0}, {"?after=18446744073709551615", 0}};
  auto port = machine();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    port->on<Op::Capabilities>().answer(caps_of(1, OBSERVE_OPS));
    auto feed = port->on<Op::LiveObserve>().stream("observe");
    replay_three_to_seven(*feed);
    feed->end();
    const std::string text = whole(observe_of(row.query));
    const auto events = stream_fixture::browser_events(text);
    ASSERT_GE(events.size(), 3u) << text;
    EXPECT_EQ(events.front().type, "hello");
    EXPECT_EQ(events.front().data, "connected:observe-s-7");
    std::vector<std::string> expected(row.caught_up + 1, "stream");
    expected.insert(expected.begin(), "hello");
    expected.insert(expected.end() - 1, "catchup_complete");
    EXPECT_EQ(names_of(text), expected);
    EXPECT_EQ(events[row.caught_up + 1].data, std::to_string(row.caught_up));
    for (const auto& e : events) {
      if (e.type != "stream") continue;
      EXPECT_TRUE(e.data.starts_with("<li hx-swap-oob=\"beforeend:#event-log\">")) << e.data;
      EXPECT_TRUE(e.data.ends_with("</li>")) << e.data;
      EXPECT_EQ(e.data.find('\n'), std::string::npos);
    }
    // Without observe_tail the machine is asked from nowhere.
    const auto asked = port->requests<Op::LiveObserve>().back();
    EXPECT_EQ(asked.session_id, "s-7");
    EXPECT_EQ(asked.from, std::nullopt);
    EXPECT_EQ(asked.after, std::nullopt);
  }
}

// With observe_tail the machine is asked from the bound (or from the end);
// a lease end renews after the last position, and the catch-up goes on.
TEST_F(ChannelStreams, ObserveRenewsAnEndedLease) {
  auto port = machine();
  port->on<Op::Capabilities>().answer(caps_of(1, OBSERVE_OPS, true));
  auto first = port->on<Op::LiveObserve>().stream("observe");
  first->frame(stream_fixture::replayed_frame(103, 3, R"({"type":"user","message":{"content":"a"}})"));
  first->frame(frame(
      R"({"kind":"error","data":{"code":"refused","lines":{"human":"Lease over.","agent":"stream_lease_ended; renew"}}})"));
  auto second = port->on<Op::LiveObserve>().stream("observe");
  second->frame(stream_fixture::replayed_frame(104, 4, R"({"type":"user","message":{"content":"b"}})"));
  second->frame(frame(R"({"kind":"replay_complete","data":{"position":105}})"));
  second->end();
  const std::string text = whole(observe_of("?since=3"));
  EXPECT_EQ(names_of(text), (std::vector<std::string>{"hello", "stream", "stream", "catchup_complete"}));
  EXPECT_EQ(stream_fixture::browser_events(text).back().data, "2");
  const auto asked = port->requests<Op::LiveObserve>();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].from, 3u);
  EXPECT_EQ(asked[1].from, std::nullopt);
  EXPECT_EQ(asked[1].after, 103u);

  port->on<Op::Capabilities>().answer(caps_of(1, OBSERVE_OPS, true));
  auto tail_feed = port->on<Op::LiveObserve>().stream("observe");
  tail_feed->frame(frame(R"({"kind":"keep_alive"})"));
  tail_feed->end();
  whole(observe_of(""));
  EXPECT_EQ(port->requests<Op::LiveObserve>().back().from, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(ChannelStreams, ObserveFailuresAreOneEventOrTheMachinesAnswer) {
  auto port = machine();
  // Without observe_tail a lease end is an error, masked, on one line.
  port->on<Op::Capabilities>().answer(caps_of(1, OBSERVE_OPS));
  auto feed = port->on<Op::LiveObserve>().stream("observe");
  feed->frame(frame(std::string(R"({"kind":"error","data":{"code":"refused","lines":{"human":"Lease over for )") +
                    MEMBER_TOKEN + R"(.","agent":"stream_lease_ended; renew"}}})"));
  const std::string text = whole(observe_of(""));
  const auto events = stream_fixture::browser_events(text);
  ASSERT_EQ(names_of(text), (std::vector<std::string>{"hello", "error"}));
  EXPECT_NE(events[1].data.find("Lease over for [redacted]."), std::string::npos) << events[1].data;
  EXPECT_EQ(text.find(MEMBER_TOKEN), std::string::npos);
  EXPECT_EQ(port->requests<Op::LiveObserve>().size(), 1u);

  // A session the machine does not know.
  port->on<Op::Capabilities>().answer(caps_of(1, OBSERVE_OPS));
  port->on<Op::LiveObserve>().fail(PortError::not_found());
  EXPECT_EQ(whole(observe_of("")), "event: hello\ndata: error:session_not_found\n\n");

  // A machine without "sessions/discover", or with an unknown zone.
  auto lacking = OBSERVE_OPS;
  std::erase(lacking, "sessions/discover");
  port->on<Op::Capabilities>().answer(caps_of(1, lacking));
  EXPECT_EQ(get(observe_of("")).status(), 501);
  auto no_zone = caps_of(1, OBSERVE_OPS);
  no_zone.time_zone = "Mars/Olympus";
  port->on<Op::Capabilities>().answer(no_zone);
  EXPECT_EQ(get(observe_of("")).status(), 501);

  // Unreadable queries, before anything is asked.
  const auto before = port->calls().size();
  for (const char* query : {"?since=x", "?since=1&since=2", "?after=-1"}) {
    EXPECT_EQ(get(observe_of(query)).status(), 400) << query;
  }
  EXPECT_EQ(port->calls().size(), before);
}

TEST(ObserveBound, SinceWinsAndTheLastIndexStays) {
  using tessaline_web::observe::resume_bound;
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(resume_bound(5, 9), 5u);
  EXPECT_EQ(resume_bound(std::nullopt, 4), 5u);
  EXPECT_EQ(resume_bound(std::nullopt, top), top);
  EXPECT_EQ(resume_bound(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace channel_streams_test
