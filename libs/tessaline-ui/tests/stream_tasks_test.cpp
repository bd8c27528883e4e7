// The stream tasks that feed the channel-fed event streams, against a
// scripted machine: the rail's watch task (what each machine frame becomes,
// the opening's failures, a page that leaves while the stream opens) and the
// flow run and canvas tasks (batches after each run read, node marks,
// closing frames, resume positions). Everything runs on one io_context that
// the test drains without waiting on any clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "json/json.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/flows/flows_stream.hpp"
#include "tessaline_ui/pages/rail/rail_watch.hpp"
#include "test_support/scripted_port.hpp"

namespace stream_tasks_test {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace flows = tessaline_ui::pages::flows;
namespace rail = tessaline_ui::pages::rail;
using contract::Op;
using contract::PortError;
using namespace std::chrono_literals;

live::LiveFrame frame(std::string_view text) {
  auto read = live::parse_frame(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? std::move(*read) : live::LiveFrame{};
}

PortError failure(contract::ErrorCode code, std::string human, std::string agent) {
  PortError error;
  error.code = code;
  error.lines.human = std::move(human);
  error.lines.agent = std::move(agent);
  return error;
}

class StreamTasks : public ::testing::Test {
 protected:
  // Runs every ready handler until none is left; nothing waits on a clock.
  void drain() {
    ctx.restart();
    while (ctx.poll() > 0) {
    }
  }

  // Every frame of the stream, as "event|data" or "event|data|id", after
  // the task has ended.
  std::vector<std::string> frames_of(flows::FrameReceiver receiver) {
    std::vector<std::string> out;
    bool ended = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          while (auto f = co_await receiver.next()) {
            std::string line = std::string(f->event) + "|" + f->data;
            if (f->id) line += "|" + *f->id;
            out.push_back(std::move(line));
          }
          ended = true;
        },
        asio::detached);
    drain();
    EXPECT_TRUE(ended) << "the stream did not end";
    return out;
  }

  flows::FrameReceiver start_run(std::optional<std::int64_t> after) {
    auto channel = flows::frame_channel(ctx.get_executor(), flows::RUN_STREAM_CAPACITY);
    asio::co_spawn(ctx, flows::run_stream(machine, "f1", "r1", after, std::move(channel.sender)), asio::detached);
    return std::move(channel.receiver);
  }

  flows::FrameReceiver start_canvas() {
    auto channel = flows::frame_channel(ctx.get_executor(), flows::CANVAS_STREAM_CAPACITY);
    asio::co_spawn(ctx, flows::canvas_stream(machine, "f9", std::move(channel.sender)), asio::detached);
    return std::move(channel.receiver);
  }

  void run_read(std::string_view detail_json) {
    auto detail = json::from_text<contract::ops::flows::FlowRunDetail>(detail_json);
    ASSERT_TRUE(detail.has_value()) << detail_json;
    machine->on<Op::FlowRunRead>().answer(std::move(*detail));
  }

  asio::io_context ctx;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> machine =
      std::make_shared<test_support::ScriptedPort>(ctx.get_executor(), clock);
};

// ---- the rail's watch task -------------------------------------------------

TEST_F(StreamTasks, WatchTurnsTheMachineStreamIntoItsFourEvents) {
  auto feed = machine->on<Op::SessionsWatch>().stream("sessions");
  feed->frame(frame(R"({"kind":"hello","data":{"channel":"sessions"}})"));
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  // A valid change; its other members are not passed on.
  feed->frame(frame(
      R"({"kind":"event","data":{"position":1,"source":"sessions_changed","event":{"print":"0123456789abcdef","n":3}}})"));
  // Dropped: upper-case hex, a number, fifteen digits, another source, no object.
  feed->frame(frame(
      R"({"kind":"event","data":{"position":2,"source":"sessions_changed","event":{"print":"0123456789ABCDEF"}}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":3,"source":"sessions_changed","event":{"print":12}}})"));
  feed->frame(frame(
      R"({"kind":"event","data":{"position":4,"source":"sessions_changed","event":{"print":"0123456789abcde"}}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":5,"source":"other","event":{"print":"fedcba9876543210"}}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":6,"source":"sessions_changed","event":"x"}})"));
  feed->frame(frame(R"({"kind":"replay_complete","data":{"position":7}})"));
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->end();
  EXPECT_EQ(frames_of(rail::watch_stream(machine, ctx.get_executor())),
            (std::vector<std::string>{
                "watching|{}", "alive|{}", R"(rail_changed|{"print":"0123456789abcdef"})", "alive|{}"}));
}

TEST_F(StreamTasks, WatchOpeningFailuresTellOnlyAMissingOperation) {
  struct Row {
    const char* name;
    std::optional<PortError> error;
    std::vector<std::string> frames;
  };
  const std::vector<Row> rows = {
      {"not scripted: unknown_op", std::nullopt, {"unavailable|{}"}},
      {"offline", PortError::offline(), {}},
      {"refused", failure(contract::ErrorCode::refused, "no", "refused; cause: busy"), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.error) machine->on<Op::SessionsWatch>().fail(*row.error);
    EXPECT_EQ(frames_of(rail::watch_stream(machine, ctx.get_executor())), row.frames);
  }
}

TEST_F(StreamTasks, WatchEndsWhenTheMachineStreamFails) {
  auto feed = machine->on<Op::SessionsWatch>().stream("sessions");
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->fail();
  EXPECT_EQ(frames_of(rail::watch_stream(machine, ctx.get_executor())),
            (std::vector<std::string>{"watching|{}", "alive|{}"}));
}

// The page goes while the machine is still answering the opening: the task
// ends at once and lets the port go, the opening never completes.
TEST_F(StreamTasks, WatchEndsWithoutOpeningWhenThePageLeavesFirst) {
  auto feed = machine->on<Op::SessionsWatch>().stream("sessions");
  machine->on<Op::SessionsWatch>().after(10s);
  {
    auto receiver = rail::watch_stream(machine, ctx.get_executor());
    drain();
    EXPECT_EQ(machine->calls().size(), 1u);
    EXPECT_GT(machine.use_count(), 1);  // the task holds the port while it opens
  }
  drain();
  EXPECT_EQ(machine.use_count(), 1);
  EXPECT_EQ(feed->taken(), 0u);
}

// The page goes while the task waits for the machine's next frame: the
// task ends without another frame and lets the machine stream go.
TEST_F(StreamTasks, WatchEndsWhenThePageLeavesMidStream) {
  auto feed = machine->on<Op::SessionsWatch>().stream("sessions");
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  {
    auto receiver = rail::watch_stream(machine, ctx.get_executor());
    drain();
    EXPECT_EQ(feed->taken(), 1u);
    EXPECT_GT(machine.use_count(), 1);
  }
  drain();
  EXPECT_EQ(machine.use_count(), 1);
}

// A page that reads slowly makes the task wait at the channel's room.
TEST_F(StreamTasks, WatchWaitsForRoomInsteadOfGrowing) {
  auto feed = machine->on<Op::SessionsWatch>().stream("sessions");
  for (int i = 0; i < 40; ++i) feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->end();
  auto receiver = rail::watch_stream(machine, ctx.get_executor());
  drain();
  // "watching" and seven "alive" fill the eight places; the task holds the
  // eighth "alive" it read and reads no further until there is room.
  EXPECT_EQ(feed->taken(), 8u);
  EXPECT_EQ(frames_of(std::move(receiver)).size(), 41u);
}

// ---- the flow run task -----------------------------------------------------

TEST_F(StreamTasks, RunThatEndsAtOnceReportsItsLastReadThenDone) {
  auto feed = machine->on<Op::FlowRunStream>().stream("r1");
  feed->end();
  run_read(R"({"run":{"id":"r1","status":"completed"},"results":[
      {"id":"x1","node_id":"a","status":"completed","output":{"k":1},"duration_ms":12,"completed_at":"t2"},
      {"id":"x2","node_id":"b","node_type":"agent","status":"running","agent_name":"rev"},
      {"id":"x3","status":"pending"}]})");
  EXPECT_EQ(
      frames_of(start_run(std::nullopt)),
      (std::vector<std::string>{
          R"(hello|{"run_id":"r1","source":"broadcast"})",
          R"(run_status|{"run_id":"r1","status":"completed"})",
          R"(node_update|{"agent_name":null,"completed_at":"t2","duration_ms":12,"error":null,"node_id":"a","node_key":null,"node_type":null,"output":{"k":1},"run_id":"r1","started_at":null,"status":"completed"})",
          R"(node_update|{"agent_name":"rev","completed_at":null,"duration_ms":null,"error":null,"node_id":"b","node_key":null,"node_type":"agent","output":null,"run_id":"r1","started_at":null,"status":"running"})",
          R"(node_update|{"agent_name":null,"completed_at":null,"duration_ms":null,"error":null,"node_id":"","node_key":null,"node_type":null,"output":null,"run_id":"r1","started_at":null,"status":"pending"})",
          R"(done|{"last_seq":0,"run_id":"r1","status":"completed"})"}));
  const auto asked = machine->requests<Op::FlowRunStream>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (contract::ops::machine::FlowRunTarget{"f1", "r1", std::nullopt}));
  EXPECT_EQ(machine->requests<Op::FlowRunRead>()[0], (contract::ops::machine::FlowRunTarget{"f1", "r1", std::nullopt}));
}

// Events wait for the next keep-alive's read and follow its status; the
// highest seq counts whole, non-negative numbers only.
TEST_F(StreamTasks, RunEventsComeInBatchesAfterTheirRead) {
  auto feed = machine->on<Op::FlowRunStream>().stream("r1");
  feed->frame(frame(R"({"kind":"keep_alive"})"));  // no status yet: read
  feed->frame(frame(R"({"kind":"event","data":{"position":21,"source":"flow_run","event":{"seq":5}}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":22,"source":"flow_run","event":{"seq":12.5}}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":23,"source":"flow_run","event":{"seq":-1}}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":24,"source":"flow_run","event":"plain"}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":25,"source":"flow_run"}})"));  // no value: dropped
  feed->frame(frame(R"({"kind":"keep_alive"})"));                                        // events held: read
  feed->frame(frame(R"({"kind":"keep_alive"})"));                                        // 1: no read
  feed->frame(frame(R"({"kind":"keep_alive"})"));                                        // 2: no read
  // The batch's read started the count again: two idle keep-alives after
  // it read nothing (had the count gone on from before the batch, the
  // second would have read).
  feed->end();  // read, then done
  run_read(R"({"run":{"id":"r1","status":"running"}})");
  run_read(R"({"run":{"id":"r1","status":"failed"}})");
  run_read(R"({"run":{"id":"r1","status":"failed"}})");
  EXPECT_EQ(frames_of(start_run(10)),
            (std::vector<std::string>{R"(hello|{"run_id":"r1","source":"broadcast"})",
                                      R"(run_status|{"run_id":"r1","status":"running"})",
                                      R"(run_status|{"run_id":"r1","status":"failed"})",
                                      R"(run_event|{"seq":5}|21)",
                                      R"(run_event|{"seq":12.5}|22)",
                                      R"(run_event|{"seq":-1}|23)",
                                      R"(run_event|"plain"|24)",
                                      R"(done|{"last_seq":10,"run_id":"r1","status":"failed"})"}));
  EXPECT_EQ(machine->requests<Op::FlowRunRead>().size(), 3u);
  EXPECT_EQ(machine->requests<Op::FlowRunStream>()[0].after, 10);
  EXPECT_EQ(machine->replies_left(), 0u);
}

TEST_F(StreamTasks, RunReportsANodeOnlyWhenItsMarkChanges) {
  auto feed = machine->on<Op::FlowRunStream>().stream("r1");
  feed->frame(frame(R"({"kind":"event","data":{"position":1,"source":"flow_run","event":{"seq":30}}})"));
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":2,"source":"flow_run","event":{"seq":31}}})"));
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":3,"source":"flow_run","event":{"seq":32}}})"));
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":4,"source":"flow_run","event":{"seq":33}}})"));
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->end();
  const std::string same =
      R"({"run":{"id":"r1","status":"running"},"results":[{"id":"x","node_id":"a","status":"running"}]})";
  run_read(same);
  run_read(same);
  // Only the output's presence changed; a later result of the same node is
  // compared with the mark just stored.
  run_read(R"({"run":{"id":"r1","status":"running"},"results":[
      {"id":"x","node_id":"a","status":"running","output":null},
      {"id":"y","node_id":"a","status":"running","output":[1]},
      {"id":"z","node_id":"a","status":"running","output":[2]}]})");
  // Only the status changed.
  run_read(R"({"run":{"id":"r1","status":"running"},"results":[
      {"id":"y","node_id":"a","status":"completed","output":[1]}]})");
  // Only the completed-at changed.
  run_read(R"({"run":{"id":"r1","status":"running"},"results":[
      {"id":"y","node_id":"a","status":"completed","output":[1],"completed_at":"t9"}]})");
  const auto frames = frames_of(start_run(std::nullopt));
  std::vector<std::string> names;
  for (const auto& f : frames) names.push_back(f.substr(0, f.find('|')));
  EXPECT_EQ(names,
            (std::vector<std::string>{"hello",
                                      "run_status",
                                      "run_event",
                                      "node_update",
                                      "run_event",
                                      "run_event",
                                      "node_update",
                                      "run_event",
                                      "node_update",
                                      "node_update",
                                      "done"}));
  EXPECT_NE(frames[6].find(R"("output":[1])"), std::string::npos) << frames[6];
  EXPECT_NE(frames[6].find(R"("completed_at":null)"), std::string::npos) << frames[6];
  EXPECT_NE(frames[6].find(R"("status":"running")"), std::string::npos) << frames[6];
  EXPECT_NE(frames[8].find(R"("completed_at":null)"), std::string::npos) << frames[8];
  EXPECT_NE(frames[8].find(R"("status":"completed")"), std::string::npos) << frames[8];
  EXPECT_NE(frames[9].find(R"("completed_at":"t9")"), std::string::npos) << frames[9];
  EXPECT_NE(frames[9].find(R"("status":"completed")"), std::string::npos) << frames[9];
  EXPECT_EQ(frames.back(), R"(done|{"last_seq":33,"run_id":"r1","status":"running"})");
  EXPECT_EQ(machine->replies_left(), 0u);
}

TEST_F(StreamTasks, RunFailuresEndWithOneErrorAndNoDone) {
  // The machine does not know the run: its id from the address.
  machine->on<Op::FlowRunStream>().fail(PortError::not_found());
  EXPECT_EQ(frames_of(start_run(std::nullopt)),
            (std::vector<std::string>{R"(hello|{"run_id":"r1","source":"broadcast"})",
                                      R"(error|{"message":"Run not found: r1"})"}));
  // Any other opening failure: its human line.
  machine->on<Op::FlowRunStream>().fail(failure(contract::ErrorCode::offline, "Machine is away.", "offline"));
  EXPECT_EQ(frames_of(start_run(std::nullopt)).back(), R"(error|{"message":"Machine is away."})");
  // The machine's error frame mid-run: the last read's frames, then its line.
  auto feed = machine->on<Op::FlowRunStream>().stream("r1");
  feed->frame(frame(
      R"({"kind":"error","data":{"code":"offline","lines":{"human":"The run stream broke.","agent":"offline"}}})"));
  run_read(R"({"run":{"id":"r1","status":"running"}})");
  EXPECT_EQ(frames_of(start_run(std::nullopt)),
            (std::vector<std::string>{R"(hello|{"run_id":"r1","source":"broadcast"})",
                                      R"(run_status|{"run_id":"r1","status":"running"})",
                                      R"(error|{"message":"The run stream broke."})"}));
  // A failed read ends the task with its own line.
  auto ended = machine->on<Op::FlowRunStream>().stream("r1");
  ended->end();
  machine->on<Op::FlowRunRead>().fail(failure(contract::ErrorCode::offline, "No run read.", "offline"));
  EXPECT_EQ(frames_of(start_run(std::nullopt)).back(), R"(error|{"message":"No run read."})");
}

// Failures after the stream opened: the machine stream breaking gets one last
// read and then its own line; a read failing mid-run ends the task with the
// read's line and reads the machine stream no further.
TEST_F(StreamTasks, RunFailuresMidStreamEachEndTheirOwnWay) {
  auto broken = machine->on<Op::FlowRunStream>().stream("r1");
  broken->frame(frame(R"({"kind":"event","data":{"position":4,"source":"flow_run","event":{"seq":4}}})"));
  broken->fail();
  run_read(R"({"run":{"id":"r1","status":"running"}})");
  EXPECT_EQ(frames_of(start_run(std::nullopt)),
            (std::vector<std::string>{R"(hello|{"run_id":"r1","source":"broadcast"})",
                                      R"(run_status|{"run_id":"r1","status":"running"})",
                                      R"(run_event|{"seq":4}|4)",
                                      R"(error|{"message":")" + PortError::offline().lines.human + R"("})"}));

  auto cut = machine->on<Op::FlowRunStream>().stream("r1");
  cut->frame(frame(R"({"kind":"keep_alive"})"));
  cut->frame(frame(R"({"kind":"keep_alive"})"));
  cut->end();
  machine->on<Op::FlowRunRead>().fail(failure(contract::ErrorCode::slow, "The run read timed out.", "slow"));
  EXPECT_EQ(frames_of(start_run(std::nullopt)),
            (std::vector<std::string>{R"(hello|{"run_id":"r1","source":"broadcast"})",
                                      R"(error|{"message":"The run read timed out."})"}));
  EXPECT_EQ(cut->taken(), 1u);
  EXPECT_EQ(machine->requests<Op::FlowRunRead>().size(), 2u);
}

// A page that leaves while the run has nothing new: the task sees it at the
// next keep-alive and lets the machine stream go, with no further read.
TEST_F(StreamTasks, RunEndsAtTheNextKeepAliveOnceThePageHasGone) {
  auto feed = machine->on<Op::FlowRunStream>().stream("r1");
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  run_read(R"({"run":{"id":"r1","status":"running"}})");
  {
    auto receiver = start_run(std::nullopt);
    drain();
    EXPECT_EQ(machine->requests<Op::FlowRunRead>().size(), 1u);
    EXPECT_GT(machine.use_count(), 1);
  }
  drain();
  EXPECT_GT(machine.use_count(), 1);  // nothing told it yet: it waits on the machine
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  drain();
  EXPECT_EQ(machine.use_count(), 1);
  EXPECT_EQ(machine->requests<Op::FlowRunRead>().size(), 1u);
  EXPECT_EQ(feed->taken(), 2u);
}

// A page that does not read: the run task fills the channel's 64 places and
// waits, reading the machine no further, and the page later gets every
// frame in order.
TEST_F(StreamTasks, RunWaitsForRoomInItsSixtyFourPlacesAndLosesNothing) {
  struct Row {
    int events;
    std::size_t taken;  // machine frames read before the task waits
    std::size_t reads;  // run reads made by then
  };
  // hello and run_status, then the batch: 62 events fit with room to spare
  // for nothing more, so the task reads on to the end and makes its last
  // read; 63 leave the last event waiting for room.
  for (const Row& row : {Row{62, 64, 2}, Row{63, 64, 1}}) {
    SCOPED_TRACE(row.events);
    auto feed = machine->on<Op::FlowRunStream>().stream("r1");
    for (int i = 1; i <= row.events; ++i) {
      feed->frame(frame(R"({"kind":"event","data":{"position":)" + std::to_string(i) +
                        R"(,"source":"flow_run","event":{"seq":)" + std::to_string(i) + "}}}"));
    }
    feed->frame(frame(R"({"kind":"keep_alive"})"));
    feed->end();
    run_read(R"({"run":{"id":"r1","status":"running"}})");
    run_read(R"({"run":{"id":"r1","status":"completed"}})");
    const std::size_t reads_before = machine->requests<Op::FlowRunRead>().size();
    auto receiver = start_run(std::nullopt);
    drain();
    EXPECT_EQ(feed->taken(), row.taken);
    EXPECT_EQ(machine->requests<Op::FlowRunRead>().size() - reads_before, row.reads);
    const auto frames = frames_of(std::move(receiver));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(row.events) + 4);
    for (int i = 1; i <= row.events; ++i) {
      EXPECT_EQ(frames[static_cast<std::size_t>(i) + 1],
                "run_event|{\"seq\":" + std::to_string(i) + "}|" + std::to_string(i));
    }
    EXPECT_EQ(frames.back(),
              R"(done|{"last_seq":)" + std::to_string(row.events) + R"(,"run_id":"r1","status":"completed"})");
  }
}

// ---- the flow canvas task ---------------------------------------------------

TEST_F(StreamTasks, CanvasSendsTheChangedGraphAndLaggedOnlyForLagged) {
  auto feed = machine->on<Op::FlowCanvasStream>().stream("f9");
  feed->frame(frame(R"({"kind":"keep_alive"})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":1,"source":"flow_canvas_update","event":{"nodes":[]}}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":2,"source":"flow_canvas_update","event":[1]}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":3,"source":"flow_canvas_update"}})"));
  feed->frame(frame(R"({"kind":"event","data":{"position":4,"source":"other","event":{"nodes":[1]}}})"));
  feed->frame(frame(
      R"({"kind":"error","data":{"code":"refused","lines":{"human":"Behind.","agent":"refused; cause: lagged 4"}}})"));
  EXPECT_EQ(frames_of(start_canvas()),
            (std::vector<std::string>{R"(hello|{"flow_id":"f9"})",
                                      R"(canvas_updated|{"edges":null,"nodes":[]})",
                                      R"(canvas_updated|{"edges":null,"nodes":null})",
                                      R"(canvas_updated|{"edges":null,"nodes":null})",
                                      R"(lagged|{"dropped":null})"}));
  EXPECT_EQ(machine->requests<Op::FlowCanvasStream>()[0].id, "f9");

  auto quiet = machine->on<Op::FlowCanvasStream>().stream("f9");
  quiet->frame(frame(
      R"({"kind":"error","data":{"code":"refused","lines":{"human":"Behind.","agent":"refused; cause: busy"}}})"));
  EXPECT_EQ(frames_of(start_canvas()), (std::vector<std::string>{R"(hello|{"flow_id":"f9"})"}));
  machine->on<Op::FlowCanvasStream>().fail(PortError::not_found());
  EXPECT_EQ(frames_of(start_canvas()), (std::vector<std::string>{R"(hello|{"flow_id":"f9"})"}));
}

// A page that does not read: the canvas task sends into 16 places, then
// waits holding the change it read, and the page later gets them all.
TEST_F(StreamTasks, CanvasWaitsForRoomInItsSixteenPlaces) {
  struct Row {
    int changes;
    bool ended;  // the task read the machine's end before it had to wait
  };
  for (const Row& row : {Row{15, true}, Row{40, false}}) {
    SCOPED_TRACE(row.changes);
    auto feed = machine->on<Op::FlowCanvasStream>().stream("f9");
    for (int i = 1; i <= row.changes; ++i) {
      feed->frame(frame(R"({"kind":"event","data":{"position":)" + std::to_string(i) +
                        R"(,"source":"flow_canvas_update","event":{"nodes":[)" + std::to_string(i) + "]}}}"));
    }
    feed->end();
    auto receiver = start_canvas();
    drain();
    // hello and fifteen changes fill the places; the sixteenth change read
    // waits for room, or the end was read after the fifteenth.
    EXPECT_EQ(feed->taken(), 16u);
    EXPECT_EQ(machine.use_count() == 1, row.ended);
    const auto frames = frames_of(std::move(receiver));
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(row.changes) + 1);
    EXPECT_EQ(frames.back(), R"(canvas_updated|{"edges":null,"nodes":[)" + std::to_string(row.changes) + "]}");
  }
}

}  // namespace stream_tasks_test
