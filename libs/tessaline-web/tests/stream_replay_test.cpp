// Replay and snapshot: the replay collected up to its completion within its
// limits, read from a stream, and the judgement of skipped history.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/clock.hpp"
#include "stream_fixture.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/replay.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/stream_feed.hpp"

namespace {

namespace asio = boost::asio;
namespace stream = tessaline_web::stream;
namespace live = tessaline_ui_contract::ops::live;
using stream_fixture::frame;
using stream_fixture::replayed_frame;
using stream_fixture::value;
using tessaline_ui_contract::Op;

live::LiveFrame complete(std::uint64_t position, std::optional<std::uint64_t> boundary, bool with_snapshot = true,
                         std::string_view snapshot = R"({"status":"idle","cost":{"channel":"c"}})") {
  live::LiveFrame::ReplayComplete done;
  done.position = position;
  done.replay_count = 3;
  done.transcript_boundary = boundary;
  if (with_snapshot) done.snapshot = *json::from_text<live::LiveSnapshot>(snapshot);
  return live::LiveFrame{done};
}

std::string replayed_event(std::uint64_t index) {
  return R"({"type":"user_prompt","content":"p)" + std::to_string(index) + R"("})";
}

// Pushes every frame, expecting each to go on; gives the last outcome.
tessaline_ui_contract::Result<std::optional<stream::ReplayDone>> push_all(stream::Replay& replay,
                                                                          std::vector<live::LiveFrame> frames) {
  tessaline_ui_contract::Result<std::optional<stream::ReplayDone>> last = std::optional<stream::ReplayDone>();
  for (auto& f : frames) {
    last = replay.push(std::move(f));
    if (!last || *last) break;
  }
  return last;
}

// The replayed events as values, JSON null where none.
std::vector<json::Value> values_of(const std::vector<const json::Value*>& events) {
  std::vector<json::Value> out;
  for (const json::Value* event : events) out.push_back(event ? *event : json::Value());
  return out;
}

TEST(StreamReplay, CollectsReplayedEventsByIndex) {
  struct Row {
    const char* name;
    std::vector<std::uint64_t> indexes;
    std::uint64_t boundary;
    std::uint64_t first;
    std::vector<std::optional<std::uint64_t>> events;  // the index each entry shows; none for JSON null
  };
  const std::vector<Row> rows = {
      {"out_of_order", {10, 12, 11}, 13, 10, {10, 11, 12}},
      {"a_hole", {10, 12}, 13, 10, {10, std::nullopt, 12}},
      {"nothing_replayed", {}, 13, 13, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stream::Replay replay;
    std::vector<live::LiveFrame> frames;
    frames.push_back(frame(R"({"kind":"hello","data":{"channel":"c"}})"));
    std::uint64_t position = 1;
    for (auto index : row.indexes) frames.push_back(replayed_frame(position++, index, replayed_event(index)));
    frames.push_back(frame(R"({"kind":"keep_alive"})"));
    frames.push_back(complete(position, row.boundary));
    const std::size_t pushed = frames.size();
    auto done = push_all(replay, std::move(frames));
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->has_value());
    EXPECT_EQ((*done)->first, row.first);
    EXPECT_EQ((*done)->boundary, row.boundary);
    EXPECT_EQ((*done)->frames.size(), pushed);
    EXPECT_EQ((*done)->snapshot.status, "idle");
    std::vector<json::Value> expected;
    for (auto index : row.events) expected.push_back(index ? value(replayed_event(*index)) : json::Value());
    EXPECT_EQ(values_of((*done)->events), expected);
    EXPECT_TRUE(replay.frames.empty());
    EXPECT_TRUE(replay.events.empty());
  }
}

TEST(StreamReplay, ALaterFrameForTheSameIndexWins) {
  stream::Replay replay;
  ASSERT_TRUE(replay.push(replayed_frame(1, 5, R"({"type":"user_prompt","content":"old"})")));
  ASSERT_TRUE(replay.push(stream_fixture::event_frame(2, "transcript_replay", 5, std::nullopt)));
  ASSERT_TRUE(replay.push(replayed_frame(3, 5, R"({"type":"user_prompt","content":"new"})")));
  auto done = replay.push(complete(4, 6));
  ASSERT_TRUE(done && *done);
  ASSERT_EQ((*done)->events.size(), 1u);
  EXPECT_EQ(values_of((*done)->events), std::vector<json::Value>{value(R"({"type":"user_prompt","content":"new"})")});
}

// A view's replay of the hub's kept body shares its frames: the completed
// replay holds the very frames pushed, and its events point into them.
TEST(StreamReplay, ASharedFrameIsKeptNotCopied) {
  stream::Replay replay;
  const auto row = std::make_shared<const live::LiveFrame>(replayed_frame(1, 5, replayed_event(5)));
  const auto end = std::make_shared<const live::LiveFrame>(complete(2, 6));
  ASSERT_TRUE(replay.push(row));
  auto done = replay.push(end);
  ASSERT_TRUE(done && *done);
  ASSERT_EQ((*done)->frames.size(), 2u);
  EXPECT_EQ((*done)->frames[0].get(), row.get());
  EXPECT_EQ((*done)->frames[1].get(), end.get());
  ASSERT_EQ((*done)->events.size(), 1u);
  EXPECT_EQ((*done)->events[0], &*std::get<live::LiveEvent>(row->data).event);
}

TEST(StreamReplay, InconsistentFramesAreInvalid) {
  struct Row {
    const char* name;
    std::vector<live::LiveFrame> before;
    live::LiveFrame bad;
  };
  const std::vector<Row> rows = {
      {"index_below_base", {replayed_frame(1, 10, "{}")}, replayed_frame(2, 9, "{}")},
      {"replayed_without_index", {}, stream_fixture::event_frame(1, "transcript_replay", std::nullopt, "{}")},
      {"spread_past_limit", {replayed_frame(1, 10, "{}")}, replayed_frame(2, 10 + 65536, "{}")},
      {"complete_without_snapshot", {}, complete(1, 4, false)},
      {"complete_without_boundary", {}, complete(1, std::nullopt)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stream::Replay replay;
    for (auto f : row.before) {
      ASSERT_TRUE(replay.push(std::move(f)));
    }
    const auto bytes = replay.bytes;
    const auto frames = replay.frames.size();
    auto got = replay.push(row.bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), stream::invalid());
    EXPECT_EQ(replay.bytes, bytes);
    EXPECT_EQ(replay.frames.size(), frames);
  }
}

TEST(StreamReplay, LimitsHoldAtTheirEdges) {
  // The spread of transcript indexes: 65,535 above the first is the last one taken.
  {
    stream::Replay replay;
    ASSERT_TRUE(replay.push(replayed_frame(1, 10, "{}")));
    ASSERT_TRUE(replay.push(replayed_frame(2, 10 + 65535, "{}")));
    EXPECT_EQ(replay.events.size(), 65536u);
  }
  // Bytes: a frame that brings the total to exactly the limit is taken, one
  // more byte is not.
  {
    const std::string keep_alive(live::KEEP_ALIVE_TEXT);
    live::LivePiece piece;
    piece.message_id = "m";
    const std::string empty_piece = [&] {
      std::string text;
      live::write_frame(text, live::LiveFrame{piece});
      return text;
    }();
    piece.text = std::string(stream::REPLAY_BYTE_LIMIT - keep_alive.size() - empty_piece.size(), 'x');
    stream::Replay replay;
    ASSERT_TRUE(replay.push(live::LiveFrame{piece}));
    ASSERT_TRUE(replay.push(frame(keep_alive)));
    EXPECT_EQ(replay.bytes, stream::REPLAY_BYTE_LIMIT);
    auto over = replay.push(frame(keep_alive));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), stream::invalid());
  }
  // Frames: 65,536 are held, the next push fails.
  {
    stream::Replay replay;
    for (std::size_t i = 0; i < stream::REPLAY_FRAME_LIMIT; ++i) {
      ASSERT_TRUE(replay.push(live::LiveFrame{live::LiveFrame::KeepAlive{}})) << i;
    }
    EXPECT_FALSE(replay.push(live::LiveFrame{live::LiveFrame::KeepAlive{}}).has_value());
    EXPECT_FALSE(replay.push(complete(1, 1)).has_value());
  }
}

class StreamSnapshot : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::StreamFeed> feed = std::make_shared<test_support::StreamFeed>(io.get_executor());
  live::LiveEvents events = live::LiveEvents::upstream("c", std::nullopt, test_support::StreamFeed::body(feed), clock);
  std::optional<tessaline_ui_contract::Result<stream::ReplayDone>> got;

  void run() {
    asio::co_spawn(io, stream::snapshot(events), [this](std::exception_ptr e, auto result) {
      if (!e) got = std::move(result);
    });
    io.restart();
    io.poll();
  }
};

TEST_F(StreamSnapshot, ReadsUntilTheReplayCompletes) {
  feed->frame(replayed_frame(1, 0, replayed_event(0)));
  feed->frame(complete(2, 1));
  feed->frame(frame(R"({"kind":"keep_alive"})"));  // after the replay: not read
  run();
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->frames.size(), 2u);
  EXPECT_EQ((*got)->first, 0u);
}

TEST_F(StreamSnapshot, AnEarlyEndIsInvalidAndAFailedReadIsGivenBack) {
  feed->frame(replayed_frame(1, 0, replayed_event(0)));
  feed->end();
  run();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), stream::invalid());

  const tessaline_ui_contract::PortError slow = tessaline_ui_contract::PortError::slow();
  auto second = std::make_shared<test_support::StreamFeed>(io.get_executor());
  events = live::LiveEvents::upstream("c", std::nullopt, test_support::StreamFeed::body(second), clock);
  second->frame(live::LiveFrame{slow});
  got.reset();
  run();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), slow);

  auto third = std::make_shared<test_support::StreamFeed>(io.get_executor());
  events = live::LiveEvents::upstream("c", std::nullopt, test_support::StreamFeed::body(third), clock);
  third->frame(complete(1, 4, false));
  got.reset();
  run();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), stream::invalid());
}

class StreamMaySkip : public ::testing::Test {
 public:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);

  // A replay of `replayed` events starting at `first`, ending at `boundary`.
  static stream::ReplayDone replay_of(std::uint64_t first, std::size_t replayed, std::uint64_t boundary,
                                      std::optional<live::ObserveWindowFact> window = std::nullopt) {
    stream::ReplayDone done;
    done.first = first;
    done.boundary = boundary;
    done.snapshot.observe_window = std::move(window);
    for (std::size_t i = 0; i < replayed; ++i)
      done.frames.push_back(std::make_shared<const live::LiveFrame>(replayed_frame(i + 1, first + i, "{}")));
    done.frames.push_back(std::make_shared<const live::LiveFrame>(complete(replayed + 1, boundary)));
    return done;
  }

  // A window answer of `count` events, the first `relevant` of them chat-relevant.
  void answer_window(std::uint64_t start, std::uint64_t end, std::size_t count, std::size_t relevant,
                     std::optional<std::uint64_t> total = 80, std::string channel = "c1") {
    tessaline_ui_contract::ops::sessions::SessionTranscript window;
    window.channel = std::move(channel);
    window.start = start;
    window.end = end;
    window.total = total;
    window.events.emplace();
    for (std::size_t i = 0; i < count; ++i) {
      window.events->push_back(
          value(i < relevant ? R"({"type":"user_prompt","content":"x"})" : R"({"type":"turn_complete"})"));
    }
    port->on<Op::SessionsRawWindow>().answer(std::move(window));
  }

  bool judge(std::optional<std::uint64_t> since, const stream::ReplayDone& replay,
             std::optional<std::string> raw = {}) {
    live::LiveResume resume;
    resume.channel = "c1";
    resume.raw = std::move(raw);
    std::optional<bool> out;
    asio::co_spawn(io, stream::replay_may_skip(since, resume, replay, *port), [&](std::exception_ptr e, bool skip) {
      if (!e) out = skip;
    });
    io.restart();
    io.poll();
    EXPECT_TRUE(out.has_value());
    return out.value_or(false);
  }
};

TEST_F(StreamMaySkip, AsksTheMachineOnceForASmallGap) {
  struct Row {
    const char* name;
    std::size_t count;
    std::size_t relevant;
    bool skipped;
  };
  const std::vector<Row> rows = {
      {"all_events_none_relevant", 20, 0, false},
      {"one_event_missing", 19, 0, true},
      {"one_relevant", 20, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    answer_window(40, 60, row.count, row.relevant);
    EXPECT_EQ(judge(40, replay_of(60, 20, 80)), row.skipped);
    const auto asked = port->requests<Op::SessionsRawWindow>();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].channel, "c1");
    EXPECT_EQ(asked[0].before, 60u);
    EXPECT_EQ(asked[0].n, 20u);
    EXPECT_EQ(asked[0].history, true);
  }
}

TEST_F(StreamMaySkip, AnswersWithoutTheMachineOrWhenItCannotTell) {
  using Window = live::ObserveWindowFact;
  struct Row {
    const char* name;
    std::optional<std::uint64_t> since;
    stream::ReplayDone replay;
    std::optional<std::string> raw;
    bool skipped;
  };
  const std::vector<Row> rows = {
      {"no_since", std::nullopt, replay_of(60, 20, 80), std::nullopt, false},
      {"since_at_first", 60, replay_of(60, 20, 80), std::nullopt, false},
      {"since_past_first", 70, replay_of(60, 20, 80), std::nullopt, false},
      {"raw_one", 40, replay_of(60, 20, 80), "1", true},
      {"raw_zero_asks", 40, replay_of(60, 20, 80), "0", true},  // no answer scripted: the failed call says skipped
      {"fifty_replayed", 40, replay_of(60, 50, 120), std::nullopt, true},
      {"long_transcript", 40, replay_of(60, 20, 4096), std::nullopt, true},
      {"gap_of_51", 9, replay_of(60, 20, 80), std::nullopt, true},
      {"window_matches_and_covers", 40, replay_of(60, 20, 80, Window{40, 80, 80, {}}), std::nullopt, false},
      {"window_starts_after_since", 30, replay_of(60, 20, 80, Window{40, 80, 80, {}}), std::nullopt, true},
      {"window_ends_elsewhere", 40, replay_of(60, 20, 80, Window{40, 79, 80, {}}), std::nullopt, true},
      {"window_total_short", 40, replay_of(60, 20, 80, Window{40, 80, 79, {}}), std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    EXPECT_EQ(judge(row.since, row.replay, row.raw), row.skipped);
    const std::size_t asked = port->requests<Op::SessionsRawWindow>().size();
    EXPECT_EQ(asked, std::string_view(row.name) == "raw_zero_asks" ? 1u : 0u);
  }
}

TEST_F(StreamMaySkip, AWindowThatIsNotTheOneAskedForMeansSkipped) {
  struct Row {
    const char* name;
    std::function<void(StreamMaySkip&)> answer;
  };
  const std::vector<Row> rows = {
      {"other_channel", [](StreamMaySkip& t) { t.answer_window(40, 60, 20, 0, 80, "c2"); }},
      {"other_start", [](StreamMaySkip& t) { t.answer_window(41, 60, 20, 0); }},
      {"other_end", [](StreamMaySkip& t) { t.answer_window(40, 61, 20, 0); }},
      {"no_total", [](StreamMaySkip& t) { t.answer_window(40, 60, 20, 0, std::nullopt); }},
      {"total_below_boundary", [](StreamMaySkip& t) { t.answer_window(40, 60, 20, 0, 79); }},
      {"failed",
       [](StreamMaySkip& t) { t.port->on<Op::SessionsRawWindow>().fail(tessaline_ui_contract::PortError::offline()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    row.answer(*this);
    EXPECT_TRUE(judge(40, replay_of(60, 20, 80)));
  }
}

}  // namespace
