// The session hub: keys and labels, opening, joining and the four limits
// with their eviction passes, resume, the linger after the last view, the
// kept-frame limits, pieces meeting views, approvals, and shut-down. Time
// runs on a manual clock; the machine is scripted.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "hub_fixture.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"

namespace {

using namespace std::chrono_literals;
using namespace hub_rig;
using Kind = hub::Subscription::Item::Kind;
using test_support::eventually;

std::size_t count_lines(const test_support::LogCapture& logs, std::string_view text) {
  const auto lines = logs.lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

std::size_t views_of(const std::shared_ptr<hub::Upstream>& up) {
  std::lock_guard lock(up->state_mutex);
  return up->state.views;
}

TEST(HubKeys, EqualityPartByPartAndTheSessionLabel) {
  auto a = key_of("s");
  auto b = key_of("s");
  EXPECT_EQ(a, b);
  a.viewer.scopes = std::vector<std::string>{"x", "y"};
  b.viewer.scopes = std::vector<std::string>{"y", "x"};
  EXPECT_FALSE(a == b);  // order counts
  a.viewer.scopes = std::vector<std::string>{};
  b.viewer.scopes.reset();
  EXPECT_FALSE(a == b);                             // present empty differs from absent
  EXPECT_EQ(key_of("s", 1, 0), key_of("s", 1, 0));  // two absent organisations
  EXPECT_FALSE(key_of("s", 1, 0) == key_of("s", 1, 1));

  EXPECT_EQ(hub::session_label("abc"), "ba7816bf");
  EXPECT_EQ(hub::session_label(""), "e3b0c442");
}

TEST(HubOpen, TheFirstViewOpensAndASecondJoinsOneUpstream) {
  test_support::LogCapture logs;
  Rig rig;
  auto feed = rig.stream();
  auto one = rig.subscribe(key_of("abc"));
  ASSERT_TRUE(one.has_value());
  auto two = rig.subscribe(key_of("abc"));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(rig.hub.upstreams(), 1u);
  EXPECT_EQ(rig.hub.opens(), 1u);
  EXPECT_EQ(views_of(one->upstream()), 2u);
  EXPECT_EQ(one->upstream(), two->upstream());
  EXPECT_EQ(rig.port->requests<Op::LivePageEvents>().size(), 1u);
  const auto request = rig.port->requests<Op::LivePageEvents>().front();
  EXPECT_EQ(request.channel, "abc");
  EXPECT_EQ(request.goal, true);
  EXPECT_EQ(request.pieces, true);
  EXPECT_FALSE(request.after.has_value());
  EXPECT_EQ(count_lines(logs, "tessaline hub opened an upstream"), 1u);
  EXPECT_NE(logs.text().find("upstream=1"), std::string::npos);
  EXPECT_NE(logs.text().find("session=ba7816bf opens=1 live=1"), std::string::npos);
  EXPECT_EQ(logs.text().find("abc"), std::string::npos);  // never the session id

  // Both views read the same frames from the start.
  feed->frame(event_at(10, "a"));
  feed->frame(replay_done(11));
  for (auto* view : {&*one, &*two}) {
    auto first = rig.next(*view);
    ASSERT_EQ(first.kind, Kind::frame);
    EXPECT_EQ(first.frame->position(), 10u);
    EXPECT_EQ(rig.next(*view).frame->position(), 11u);
  }
}

TEST(HubOpen, AFailedOpenReachesEveryWaitingViewAndAnEndedKeyReopens) {
  Rig rig;
  rig.port->on<Op::LivePageEvents>().fail(PortError::slow());
  auto failed = rig.subscribe(key_of("s"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), PortError::slow());  // a first open failing slow ends at once
  EXPECT_TRUE(eventually([&] { return rig.hub.upstreams() == 0; }));

  rig.stream();
  auto fresh = rig.subscribe(key_of("s"));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->upstream()->id, 2u);
}

// The limits, one case per row: what the table holds, then who asks.
struct LimitCase {
  const char* name;
  // Upstreams made first: person, organisation, machine, and whether a view
  // stays (busy) or leaves (idle).
  struct Made {
    std::uint8_t person, org, machine;
    bool busy;
    int count;
  };
  std::vector<Made> made;
  std::uint8_t person, org, machine;  // the new view
  bool opens;
  std::size_t closed;  // upstreams closed to make room
};

class HubLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HubLimits, OpenOrRefuse) {
  const LimitCase& c = GetParam();
  test_support::LogCapture logs;
  Rig rig;
  std::vector<hub::Subscription> busy;
  int n = 0;
  for (const auto& made : c.made) {
    for (int i = 0; i < made.count; ++i) {
      rig.stream();
      auto view = rig.subscribe(key_of("m" + std::to_string(n++), made.person, made.org, made.machine));
      ASSERT_TRUE(view.has_value()) << n;
      if (made.busy) busy.push_back(std::move(*view));
    }
  }
  const std::size_t before = rig.hub.upstreams();
  const std::size_t closed_before = count_lines(logs, "reason=closed");
  rig.stream();
  auto asked = rig.subscribe(key_of("new", c.person, c.org, c.machine));
  EXPECT_EQ(asked.has_value(), c.opens);
  if (!c.opens) {
    EXPECT_EQ(asked.error(), hub::limits_reached());
    EXPECT_EQ(asked.error().code, tessaline_ui_contract::ErrorCode::refused);
    EXPECT_EQ(asked.error().lines.agent,
              "live_streams; cause: the session hub holds its most live session bodies (at most 32 sessions per "
              "person on one machine, 128 per machine, 64 per organization, 1024 in all; views of one session never "
              "count); fix: close views of other sessions on this machine, or retry when one ends");
  }
  EXPECT_EQ(count_lines(logs, "reason=closed") - closed_before, c.closed);
  EXPECT_EQ(rig.hub.upstreams(), before - c.closed + (c.opens ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HubLimits,
    ::testing::Values(
        LimitCase{"person_full", {{1, 1, 1, true, 32}}, 1, 1, 1, false, 0},
        LimitCase{"other_person_opens", {{1, 1, 1, true, 32}}, 2, 1, 1, true, 0},
        // Only this viewer's idle upstream on the machine goes.
        LimitCase{"same_viewer_idle_closed_first", {{2, 1, 1, false, 1}, {1, 1, 1, false, 1}}, 1, 1, 1, true, 1},
        LimitCase{"org_full_idle_of_org_closed",
                  {{3, 1, 2, true, 32}, {4, 1, 2, true, 31}, {5, 1, 3, false, 1}},
                  1,
                  1,
                  1,
                  true,
                  1},
        LimitCase{"org_full_all_busy", {{3, 1, 2, true, 32}, {4, 1, 2, true, 32}}, 1, 1, 1, false, 0},
        LimitCase{
            "machine_full_idle_of_machine_closed",
            {{3, 2, 1, true, 32}, {4, 2, 1, true, 32}, {5, 3, 1, true, 32}, {6, 3, 1, true, 31}, {7, 4, 1, false, 1}},
            1,
            1,
            1,
            true,
            1},
        LimitCase{"machine_full_all_busy",
                  {{3, 2, 1, true, 32}, {4, 2, 1, true, 32}, {5, 3, 1, true, 32}, {6, 3, 1, true, 32}},
                  1,
                  1,
                  1,
                  false,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HubLimitsAll, TheWholeTableFullRefusesUnlessOneIsIdle) {
  test_support::LogCapture logs;
  Rig rig;
  std::vector<std::optional<hub::Subscription>> busy;
  // 1,024 upstreams: 32 organisations of 32, over 16 machines, 32 people.
  for (int i = 0; i < 1024; ++i) {
    rig.stream();
    auto view = rig.subscribe(key_of("t" + std::to_string(i),
                                     static_cast<std::uint8_t>(i % 32 + 1),
                                     static_cast<std::uint8_t>(i / 32 + 1),
                                     static_cast<std::uint8_t>(i % 16 + 1)));
    ASSERT_TRUE(view.has_value()) << i;
    busy.emplace_back(std::move(*view));
  }
  rig.stream();
  auto refused = rig.subscribe(key_of("late", 200, 200, 200));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), hub::limits_reached());
  // A further view of a live session still joins.
  auto joined = rig.subscribe(key_of("t5", 6, 1, 6));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(views_of(joined->upstream()), 2u);

  // One idle upstream makes room.
  busy[100].reset();
  auto opened = rig.subscribe(key_of("late", 200, 200, 200));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(count_lines(logs, "reason=closed"), 1u);
  EXPECT_EQ(rig.hub.upstreams(), 1024u);
}

TEST(HubResume, OnlyAKeptPositionOfACompleteReplay) {
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("r");
  auto view = rig.subscribe(key);
  ASSERT_TRUE(view.has_value());
  feed->frame(event_at(5));
  ASSERT_EQ(rig.next(*view).kind, Kind::frame);
  EXPECT_FALSE(rig.hub.resume(key, 5).has_value());  // the replay is not complete
  feed->frame(replay_done(6));
  feed->frame(event_at(7));
  ASSERT_EQ(rig.next(*view).kind, Kind::frame);
  ASSERT_EQ(rig.next(*view).kind, Kind::frame);

  auto at_end = rig.hub.resume(key, 7);
  ASSERT_TRUE(at_end.has_value());
  EXPECT_EQ(at_end->position(), 3u);
  EXPECT_EQ(views_of(at_end->upstream()), 2u);
  auto middle = rig.hub.resume(key, 5);
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(rig.next(*middle).frame->position(), 6u);
  EXPECT_FALSE(rig.hub.resume(key, 4).has_value());  // older than the kept body
  EXPECT_FALSE(rig.hub.resume(key_of("other"), 7).has_value());
}

TEST(HubLinger, TheLastViewClosesAfterFifteenSecondsUnlessOneRejoins) {
  test_support::LogCapture logs;
  Rig rig;
  auto feed = rig.stream();
  const auto key = key_of("l");
  auto one = std::make_optional(*rig.subscribe(key));
  auto two = std::make_optional(*rig.subscribe(key));
  const auto up = one->upstream();
  // Off the whole seconds the upstream's own waits end on (its two-second
  // tick, its 15 s opening and 30 s replay limits): a wait for the linger's
  // sleeper must never be met by one of theirs that shares its deadline,
  // or the clock moves on before the linger began to sleep.
  rig.clock->advance(500ms);
  const auto linger_at = rig.clock->now() + 15s;

  two.reset();
  EXPECT_EQ(views_of(up), 1u);
  one.reset();
  EXPECT_EQ(views_of(up), 0u);
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(linger_at));

  rig.clock->advance(10s);
  auto three = std::make_optional(*rig.subscribe(key));  // rejoins within the linger
  EXPECT_EQ(three->upstream(), up);
  // A frame keeps the stream inside its idle limit for the rest.
  feed->frame(replay_done(1));
  ASSERT_EQ(rig.next(*three).kind, Kind::frame);
  rig.clock->advance(5s);
  EXPECT_TRUE(eventually([&] { return rig.clock->sleepers_at(linger_at) == 0; }));
  EXPECT_FALSE(up->ended());
  EXPECT_EQ(rig.hub.upstreams(), 1u);

  three.reset();
  const auto second_linger = rig.clock->now() + 15s;
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(second_linger));
  rig.clock->advance(15s);
  EXPECT_TRUE(eventually([&] { return up->ended() && rig.hub.upstreams() == 0; }));
  EXPECT_EQ(count_lines(logs, "reason=closed"), 1u);
}

// An upstream told to stop while it lingers ends the linger's sleep then
// and there, the clock standing still: the hub's shutdown (a host that is
// ending), and the room made for another session of the same viewer on the
// same machine. A linger nothing stops lasts its time (above).
TEST(HubLinger, AStopDuringTheLingerEndsItWithoutTheClockMoving) {
  struct Case {
    const char* stop;
    bool shutdown;
  };
  for (const Case& c : {Case{"the hub's shutdown", true}, Case{"room made for another session", false}}) {
    SCOPED_TRACE(c.stop);
    Rig rig;
    auto feed = rig.stream();
    const auto key = key_of("l");
    auto view = std::make_optional(*rig.subscribe(key));
    const auto up = view->upstream();
    rig.clock->advance(500ms);  // off the upstream's own whole-second waits
    const auto linger_at = rig.clock->now() + 15s;
    view.reset();
    ASSERT_TRUE(rig.clock->wait_for_sleeper_at(linger_at));
    const auto before = rig.clock->now();

    std::optional<hub::Subscription> other;
    if (c.shutdown) {
      rig.run(rig.hub.shutdown());
    } else {
      rig.port->on<Op::LivePageEvents>().stream("s");
      other.emplace(*rig.subscribe(key_of("m")));
    }
    EXPECT_TRUE(eventually([&] { return rig.clock->sleepers_at(linger_at) == 0; }));
    EXPECT_TRUE(up->ended());
    EXPECT_EQ(rig.clock->now(), before);
    EXPECT_EQ(rig.only(key), nullptr);
    rig.clock->advance(15s);  // a linger that did not end lets the rig wind down
  }
}

TEST(HubLinger, DroppingTheLastViewOfAnEndedUpstreamSchedulesNothing) {
  Rig rig;
  auto feed = rig.stream();
  auto view = std::make_optional(*rig.subscribe(key_of("e")));
  feed->frame(replay_done(1));
  feed->end();
  ASSERT_EQ(rig.next(*view).kind, Kind::frame);
  ASSERT_EQ(rig.next(*view).kind, Kind::closed);
  const auto at = rig.clock->now() + 15s;
  view.reset();
  EXPECT_EQ(rig.clock->sleepers_at(at), 0u);
}

// Pieces against views at positions 3 and 7 of a body of 8 frames, the
// piece sent when the body held 5.
TEST(HubPieces, APieceIsDueExactlyWhereTheBodyStoodWhenItWasSent) {
  runtime::Runtime rt(2);
  auto clock = std::make_shared<runtime::ManualClock>();
  auto up = std::make_shared<hub::Upstream>(key_of("p"), nullptr, 1, rt.executor(), clock);
  {
    std::lock_guard lock(up->state_mutex);
    up->state.views = 2;
    for (std::uint64_t i = 0; i < 8; ++i) up->state.frames.push_back(std::make_shared<live::LiveFrame>(event_at(i)));
  }
  hub::Subscription behind(up, {}, 3);
  hub::Subscription ahead(up, {}, 7);
  behind.with_pieces();
  ahead.with_pieces();
  auto piece = std::make_shared<const live::LivePiece>(live::LivePiece{1, "m", 0, 0, "hi"});
  EXPECT_TRUE(up->pieces.send(hub::PieceItem{5, piece}));

  auto next = [&](hub::Subscription& s) {
    return test_support::take(test_support::spawn_future(rt.executor(), s.next()));
  };
  EXPECT_EQ(behind.due_piece(), nullptr);  // not due at 3
  EXPECT_EQ(next(behind).frame->position(), 3u);
  EXPECT_EQ(next(behind).frame->position(), 4u);
  auto due = next(behind);
  ASSERT_EQ(due.kind, Kind::piece);
  EXPECT_EQ(due.piece, piece);  // shared, not copied
  EXPECT_EQ(next(behind).frame->position(), 5u);

  EXPECT_EQ(ahead.due_piece(), nullptr);  // overtaken: dropped
  EXPECT_EQ(next(ahead).frame->position(), 7u);
  up->finish(hub::UpstreamEnd::rotated());
  EXPECT_EQ(next(ahead).kind, Kind::rotated);
}

// A view that has read the whole body and found nothing new takes the
// state's lock again only once the state changes (a piece leaves it as it
// was). Each script starts from a view that has read the two kept frames;
// the view waits on a loop the test polls itself, the upstream's own or a
// second one, and each step is taken in a known order: every change
// reaches it, in order, a cancelled wait loses nothing, and a view set
// back or moved reads on from where it stands.
TEST(HubViews, AViewThatFoundNothingNewSeesEveryLaterChangeInOrder) {
  enum class Op {
    wait,     // starts the next read; it must wait
    next,     // starts the next read; it must answer at once (`kind`)
    read,     // the waiting read must have answered (`kind`)
    piece,    // a piece sent, due where the body stands
    frame,    // a frame kept
    rotated,  // the upstream ends so
    failed,
    closed,
    cancel,    // the waiting read is cancelled (the cancellation reaches it
               // on its loop, after what the loop holds already)
    back_one,  // the view is set back to the body's second frame
    move,      // the view is moved into a new one
  };
  struct Step {
    Op op;
    Kind kind = Kind::closed;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a piece wakes it", {{Op::wait}, {Op::piece}, {Op::read, Kind::piece}, {Op::wait}}},
      {"a frame after a piece it read",
       {{Op::wait},
        {Op::piece},
        {Op::read, Kind::piece},
        {Op::wait},
        {Op::frame},
        {Op::read, Kind::frame},
        {Op::wait}}},
      {"a piece and a frame in one wake",
       {{Op::wait}, {Op::piece}, {Op::frame}, {Op::read, Kind::piece}, {Op::next, Kind::frame}, {Op::wait}}},
      {"two pieces, then a frame",
       {{Op::wait},
        {Op::piece},
        {Op::read, Kind::piece},
        {Op::wait},
        {Op::piece},
        {Op::read, Kind::piece},
        {Op::wait},
        {Op::frame},
        {Op::read, Kind::frame},
        {Op::wait}}},
      {"rotated after a piece",
       {{Op::wait}, {Op::piece}, {Op::read, Kind::piece}, {Op::wait}, {Op::rotated}, {Op::read, Kind::rotated}}},
      {"failed while it waits", {{Op::wait}, {Op::failed}, {Op::read, Kind::failed}, {Op::next, Kind::failed}}},
      {"closed while it waits", {{Op::wait}, {Op::closed}, {Op::read, Kind::closed}}},
      {"cancelled mid-wait, then a frame",
       {{Op::wait}, {Op::cancel}, {Op::read, Kind::closed}, {Op::wait}, {Op::frame}, {Op::read, Kind::frame}}},
      {"cancelled, then a frame kept before it resumes",
       {{Op::wait}, {Op::cancel}, {Op::frame}, {Op::read, Kind::closed}, {Op::next, Kind::frame}, {Op::wait}}},
      {"cancelled, then a piece sent before it resumes",
       {{Op::wait}, {Op::cancel}, {Op::piece}, {Op::read, Kind::closed}, {Op::next, Kind::piece}, {Op::wait}}},
      {"a cancellation after the wake changes nothing",
       {{Op::wait}, {Op::frame}, {Op::cancel}, {Op::read, Kind::frame}, {Op::wait}}},
      {"set back after it found nothing",
       {{Op::wait},
        {Op::cancel},
        {Op::read, Kind::closed},
        {Op::back_one},
        {Op::next, Kind::frame},
        {Op::wait},
        {Op::frame},
        {Op::read, Kind::frame}}},
      {"moved after it found nothing",
       {{Op::wait},
        {Op::cancel},
        {Op::read, Kind::closed},
        {Op::move},
        {Op::wait},
        {Op::frame},
        {Op::read, Kind::frame}}},
  };
  for (const Case& c : cases) {
    for (const bool own_loop : {true, false}) {
      SCOPED_TRACE(c.name + (own_loop ? ", on the upstream's loop" : ", on a second loop"));
      asio::io_context own;
      asio::io_context second;
      asio::io_context& loop = own_loop ? own : second;
      auto clock = std::make_shared<runtime::ManualClock>();
      auto up = std::make_shared<hub::Upstream>(key_of("q"), nullptr, 1, own.get_executor(), clock);
      std::uint64_t frames = 0;
      auto keep_frame = [&] {
        {
          std::lock_guard lock(up->state_mutex);
          up->state.frames.push_back(std::make_shared<live::LiveFrame>(event_at(frames)));
        }
        ++frames;
        up->changed();
      };
      keep_frame();
      keep_frame();
      std::optional<hub::Subscription> view(std::in_place, up, std::weak_ptr<hub::Inner>{}, 0);
      view->with_pieces();
      auto settle = [&] {
        for (;;) {
          own.restart();
          second.restart();
          if (own.poll() + second.poll() == 0) return;
        }
      };
      asio::cancellation_signal cancel;
      std::optional<std::future<hub::Subscription::Item>> pending;
      auto start = [&] {
        pending.emplace(test_support::spawn_future(loop.get_executor(), view->next(), cancel.slot()));
        settle();
      };
      auto answered = [&] { return pending && pending->wait_for(0s) == std::future_status::ready; };
      auto take = [&] {
        auto item = pending->get();
        pending.reset();
        return item;
      };
      for (std::size_t i = 0; i < 2; ++i) {
        start();
        ASSERT_TRUE(answered());
        ASSERT_EQ(take().kind, Kind::frame);
      }
      std::size_t sent = 0;
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.op) {
          case Op::wait:
            start();
            ASSERT_FALSE(answered());
            break;
          case Op::next:
          case Op::read: {
            if (step.op == Op::next) start();
            settle();
            ASSERT_TRUE(answered());
            const auto item = take();
            ASSERT_EQ(item.kind, step.kind);
            if (item.kind == Kind::piece) {
              EXPECT_EQ(item.piece->text, "p" + std::to_string(sent));
            }
            if (item.kind == Kind::frame) {
              EXPECT_EQ(item.frame->position(), view->position() - 1);
            }
            break;
          }
          case Op::piece: {
            std::size_t count = 0;
            {
              std::lock_guard lock(up->state_mutex);
              count = up->state.frames.size();
            }
            ++sent;
            auto piece = std::make_shared<const live::LivePiece>(
                live::LivePiece{1, "m", 0, sent * 10, "p" + std::to_string(sent)});
            ASSERT_TRUE(up->pieces.send(hub::PieceItem{count, piece}));
            up->piece_sent();
            break;
          }
          case Op::frame: keep_frame(); break;
          case Op::rotated: up->finish(hub::UpstreamEnd::rotated()); break;
          case Op::failed: up->finish(hub::UpstreamEnd::failed(PortError::offline())); break;
          case Op::closed: up->finish(hub::UpstreamEnd::closed()); break;
          case Op::cancel: cancel.emit(asio::cancellation_type::terminal); break;
          case Op::back_one: view->set_position(1); break;
          case Op::move: {
            hub::Subscription moved(std::move(*view));
            view.reset();
            view.emplace(std::move(moved));
            break;
          }
        }
      }
      // Whatever still waits ends with the upstream.
      up->finish(hub::UpstreamEnd::closed());
      settle();
      if (pending) {
        ASSERT_TRUE(answered());
        EXPECT_EQ(take().kind, Kind::closed);
      }
    }
  }
}

// What a view reads, as the live item stream awaits it (its wait an
// operation of its own, no coroutine frame): each item's short form ("p1"
// a piece, "f3" the frame at 3, the ending's kind), one a word, until the
// ending. `on_item`, when set, runs once after the next item.
asio::awaitable<void> read_through(hub::Subscription view, std::string& read, std::function<void()>& on_item) {
  for (;;) {
    const hub::Subscription::Item item = co_await view.async_next(asio::deferred);
    if (!read.empty()) read += ' ';
    switch (item.kind) {
      case Kind::piece: read += item.piece->text; break;
      case Kind::frame: read += "f" + std::to_string(item.frame->position().value_or(999)); break;
      case Kind::closed: read += "closed"; break;
      case Kind::rotated: read += "rotated"; break;
      case Kind::failed: read += "failed"; break;
    }
    if (on_item) std::exchange(on_item, nullptr)();
    if (item.kind != Kind::piece && item.kind != Kind::frame) co_return;
  }
}

// Four views of one upstream, two on each of two loops the test runs
// itself, each awaiting its items as the live item stream does, on the
// loop itself or on a strand of it of its own (as a page stream). Every
// script ends with the upstream closed. Each view reads what it would
// read alone, in order; a view cancelled mid-wait, between the wake and
// its resumption, or by a view resumed before it, ends as closed and
// leaves the others their items; a loop destroyed between the wake and
// its views' resumption takes them with it, counted out.
TEST(HubViews, ViewsOnSeveralLoopsEachReadEveryChangeInOrder) {
  enum class Op {
    piece,        // a piece sent, due where the body stands
    frame,        // a frame kept
    backlog,      // forty frames kept at once (read without a wait)
    rotated,      // the upstream ends so
    cancel,       // view `who` is cancelled (on its loop, after what the loop holds)
    cancel_from,  // view `by`, once it takes its next item, cancels view `who`
    drop_loop,    // loop `who` is destroyed with what it holds
    run,          // every loop runs until none has anything left
  };
  struct Step {
    Op op;
    std::size_t who = 0;
    std::size_t by = 0;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::array<std::string, 4> read;  // views 0 and 1 on the first loop, 2 and 3 on the second
    std::size_t views_before_close = 4;
  };
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "f" + std::to_string(i) + " ";
  const std::vector<Case> cases = {
      {"the upstream closed while they wait", {}, {"closed", "closed", "closed", "closed"}},
      {"a piece reaches every view on both loops",
       {{Op::piece}, {Op::run}},
       {"p1 closed", "p1 closed", "p1 closed", "p1 closed"}},
      {"pieces and a frame in their order",
       {{Op::piece}, {Op::run}, {Op::frame}, {Op::piece}, {Op::run}},
       {"p1 f0 p2 closed", "p1 f0 p2 closed", "p1 f0 p2 closed", "p1 f0 p2 closed"}},
      {"a piece and a frame in one wake",
       {{Op::frame}, {Op::piece}, {Op::run}},
       {"f0 p1 closed", "f0 p1 closed", "f0 p1 closed", "f0 p1 closed"}},
      {"a backlog read through without a wait",
       {{Op::backlog}, {Op::run}},
       {forty + "closed", forty + "closed", forty + "closed", forty + "closed"}},
      {"rotated after a piece",
       {{Op::piece}, {Op::run}, {Op::rotated}, {Op::run}},
       {"p1 rotated", "p1 rotated", "p1 rotated", "p1 rotated"},
       0},
      {"one cancelled mid-wait, the others go on",
       {{Op::cancel, 1}, {Op::run}, {Op::piece}, {Op::run}},
       {"p1 closed", "closed", "p1 closed", "p1 closed"},
       3},
      {"cancelled between the wake and its resumption",
       {{Op::cancel, 2}, {Op::piece}, {Op::run}},
       {"p1 closed", "p1 closed", "closed", "p1 closed"},
       3},
      {"cancelled once its loop holds the wake: the piece first",
       {{Op::piece}, {Op::cancel, 2}, {Op::run}},
       {"p1 closed", "p1 closed", "p1 closed", "p1 closed"},
       3},
      {"cancelled by the view resumed before it in the same run",
       {{Op::cancel_from, 1, 0}, {Op::piece}, {Op::run}, {Op::piece}, {Op::run}},
       {"p1 p2 closed", "closed", "p1 p2 closed", "p1 p2 closed"},
       3},
      {"cancelled from the other loop after its piece",
       {{Op::cancel_from, 0, 3}, {Op::piece}, {Op::run}, {Op::piece}, {Op::run}},
       {"p1 closed", "p1 p2 closed", "p1 p2 closed", "p1 p2 closed"},
       3},
      {"a loop destroyed between the wake and its views' resumption",
       {{Op::piece}, {Op::drop_loop, 1}, {Op::run}, {Op::piece}, {Op::run}},
       {"p1 p2 closed", "p1 p2 closed", "", ""},
       2},
  };
  // On a strand the stop reaches the view's strand ahead of the view's
  // hand-over from its loop's run: the wait, taken by the run, still hands
  // the piece, and the view's next wait ends at once, its coroutine
  // cancelled.
  const std::string stopped_ahead = "cancelled once its loop holds the wake: the piece first";
  const std::array<std::string, 4> stopped_ahead_on_strands{"p1 closed", "p1 closed", "p1", "p1 closed"};
  for (const Case& c : cases) {
    for (const bool on_strands : {false, true}) {
      SCOPED_TRACE(c.name + (on_strands ? ", on strands" : ""));
      std::array<std::string, 4> read;
      std::array<std::function<void()>, 4> on_item;
      std::array<asio::cancellation_signal, 4> cancel;
      asio::io_context home;
      auto clock = std::make_shared<runtime::ManualClock>();
      auto up = std::make_shared<hub::Upstream>(key_of("several"), nullptr, 1, home.get_executor(), clock);
      std::array<std::optional<asio::io_context>, 2> loops;
      for (auto& loop : loops) loop.emplace();
      std::uint64_t frames = 0;
      std::uint64_t pieces = 0;
      auto keep_frames = [&](std::uint64_t count) {
        {
          std::lock_guard lock(up->state_mutex);
          for (std::uint64_t i = 0; i < count; ++i) {
            up->state.frames.push_back(std::make_shared<live::LiveFrame>(event_at(frames++)));
          }
        }
        up->changed();
      };
      auto run = [&] {
        for (;;) {
          std::size_t ran = 0;
          home.restart();
          ran += home.poll();
          for (auto& loop : loops) {
            if (!loop) continue;
            loop->restart();
            ran += loop->poll();
          }
          if (ran == 0) return;
        }
      };
      for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
          std::lock_guard lock(up->state_mutex);
          ++up->state.views;  // as the hub counts a view it makes (the first counted as the upstream opens)
        }
        hub::Subscription view(up, std::weak_ptr<hub::Inner>{}, 0);
        view.with_pieces();
        const asio::any_io_executor loop = loops[i / 2]->get_executor();
        asio::co_spawn(on_strands ? asio::any_io_executor(asio::make_strand(loop)) : loop,
                       read_through(std::move(view), read[i], on_item[i]),
                       asio::bind_cancellation_slot(cancel[i].slot(), asio::detached));
      }
      run();
      for (const Step& step : c.steps) {
        switch (step.op) {
          case Op::piece: {
            ++pieces;
            auto piece = std::make_shared<const live::LivePiece>(
                live::LivePiece{1, "m", 0, pieces * 10, "p" + std::to_string(pieces)});
            ASSERT_TRUE(up->pieces.send(hub::PieceItem{frames, piece}));
            up->piece_sent();
            break;
          }
          case Op::frame: keep_frames(1); break;
          case Op::backlog: keep_frames(40); break;
          case Op::rotated: up->finish(hub::UpstreamEnd::rotated()); break;
          case Op::cancel: cancel[step.who].emit(asio::cancellation_type::terminal); break;
          case Op::cancel_from:
            on_item[step.by] = [&signal = cancel[step.who]] { signal.emit(asio::cancellation_type::terminal); };
            break;
          case Op::drop_loop: loops[step.who].reset(); break;
          case Op::run: run(); break;
        }
      }
      EXPECT_EQ(views_of(up), c.views_before_close);
      up->finish(hub::UpstreamEnd::closed());
      run();
      const std::array<std::string, 4>& expected =
          on_strands && c.name == stopped_ahead ? stopped_ahead_on_strands : c.read;
      for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(read[i], expected[i]) << "view " << i;
      EXPECT_EQ(views_of(up), 0u);
    }
  }
}

// Two views on strands of one loop that two threads run: while the first
// view's strand is busy on one thread (its work waits to be let go), the
// second reads every piece as it comes on the other; the first then reads
// the same pieces, in order, inside its own strand.
TEST(HubViews, AViewWhoseStrandIsBusyHoldsNoOtherView) {
  asio::io_context loop;
  auto clock = std::make_shared<runtime::ManualClock>();
  auto up = std::make_shared<hub::Upstream>(key_of("busy"), nullptr, 1, loop.get_executor(), clock);
  // Strands of the runtime's kind (of a type-erased executor), as a page
  // stream's.
  const auto busy = asio::make_strand(asio::any_io_executor(loop.get_executor()));
  const auto idle = asio::make_strand(asio::any_io_executor(loop.get_executor()));
  std::array<std::string, 2> read;
  std::array<std::function<void()>, 2> on_item;
  bool busy_out_of_strand = false;
  on_item[0] = [&] { busy_out_of_strand = !busy.running_in_this_thread(); };
  for (std::size_t i = 0; i < 2; ++i) {
    if (i > 0) {
      std::lock_guard lock(up->state_mutex);
      ++up->state.views;
    }
    hub::Subscription view(up, std::weak_ptr<hub::Inner>{}, 0);
    view.with_pieces();
    asio::co_spawn(i == 0 ? asio::any_io_executor(busy) : asio::any_io_executor(idle),
                   read_through(std::move(view), read[i], on_item[i]),
                   asio::detached);
  }
  loop.poll();
  std::uint64_t pieces = 0;
  auto send_piece = [&] {
    ++pieces;
    auto piece =
        std::make_shared<const live::LivePiece>(live::LivePiece{1, "m", 0, pieces * 10, "p" + std::to_string(pieces)});
    ASSERT_TRUE(up->pieces.send(hub::PieceItem{0, piece}));
    up->piece_sent();
  };
  std::promise<void> started;
  std::promise<void> release;
  asio::post(busy, [&, go = release.get_future().share()] {
    started.set_value();
    go.wait();
  });
  std::thread other([&] { loop.run_one(); });
  started.get_future().wait();
  send_piece();
  loop.poll();
  EXPECT_EQ(read[1], "p1");
  send_piece();
  loop.poll();
  EXPECT_EQ(read[1], "p1 p2");
  EXPECT_EQ(read[0], "");
  release.set_value();
  other.join();
  loop.restart();
  loop.poll();
  EXPECT_EQ(read[0], "p1 p2");
  EXPECT_FALSE(busy_out_of_strand);
  up->finish(hub::UpstreamEnd::closed());
  loop.restart();
  loop.poll();
  EXPECT_EQ(read[0], "p1 p2 closed");
  EXPECT_EQ(read[1], "p1 p2 closed");
  EXPECT_EQ(views_of(up), 0u);
}

// A view that joins a full kept body (the most frames the hub keeps) reads
// it through in order in one run of its loop, each item there when it
// asks: the items handed over inside the asking call, and every so often
// posted, so that the run's stack stays bounded.
TEST(HubViews, AViewReadsAFullBodyThroughInOrderOnABoundedStack) {
  constexpr std::uint64_t kept = 65'536;
  asio::io_context loop;
  auto up = std::make_shared<hub::Upstream>(
      key_of("full"), nullptr, 1, loop.get_executor(), std::make_shared<runtime::ManualClock>());
  {
    std::lock_guard lock(up->state_mutex);
    for (std::uint64_t i = 0; i < kept; ++i) up->state.frames.push_back(std::make_shared<live::LiveFrame>(event_at(i)));
  }
  up->finish(hub::UpstreamEnd::closed());
  std::uint64_t frames = 0;
  std::uint64_t out_of_order = 0;
  std::optional<Kind> end;
  asio::co_spawn(
      loop,
      [&, view = hub::Subscription(up, std::weak_ptr<hub::Inner>{}, 0)]() mutable -> asio::awaitable<void> {
        for (;;) {
          const hub::Subscription::Item item = co_await view.async_next(asio::deferred);
          if (item.kind != Kind::frame) {
            end = item.kind;
            co_return;
          }
          if (item.frame->position() != frames) ++out_of_order;
          ++frames;
        }
      },
      asio::detached);
  loop.run();
  EXPECT_EQ(frames, kept);
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_EQ(end, Kind::closed);
}

TEST(HubPieces, APieceWithNoViewListeningIsDroppedAndOneAfterFiveFramesIsSentAsFive) {
  Rig rig;
  auto feed = rig.stream();
  auto view = std::move(*rig.subscribe(key_of("pp")));
  feed->frame(piece_of("lost"));
  for (std::uint64_t i = 0; i < 4; ++i) feed->frame(event_at(i));
  feed->frame(replay_done(4));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(rig.next(view).kind, Kind::frame);
  view.with_pieces();
  feed->frame(piece_of("hello"));
  std::shared_ptr<const live::LivePiece> got;
  ASSERT_TRUE(eventually([&] { return (got = view.due_piece()) != nullptr; }));
  EXPECT_EQ(got->text, "hello");
  feed->frame(event_at(5));
  EXPECT_EQ(rig.next(view).frame->position(), 5u);
}

// Pieces sent to a view at a position of a body of 8 frames, taken one at
// a time as each comes or several at once, and against the words so far
// the view was handed when it joined (the block "Hello", 5 characters):
// each piece is read once, where it is due and in order; one the body has
// overtaken, or one the words so far hold, is dropped.
TEST(HubPieces, EachPieceIsReadOnceWhereItIsDueAloneOrSeveralAtOnce) {
  struct Step {
    bool read = false;  // the view reads all there is now; else a piece is sent
    std::size_t count = 0;
    std::uint64_t offset = 0;
    std::string text;
  };
  const Step read{true, 0, 0, ""};
  struct Case {
    std::string name;
    std::size_t position;
    bool words_so_far;
    std::vector<Step> steps;
    std::string want;  // each piece's text, "f<n>" a frame passed over, "|" between
  };
  std::vector<Case> cases = {
      {"one piece due at once", 8, false, {{false, 8, 0, "a"}, read}, "a"},
      {"one piece the body has overtaken", 8, false, {{false, 5, 0, "a"}, read}, ""},
      {"one piece due further on", 3, false, {{false, 5, 0, "a"}, read}, "f3|f4|a|f5|f6|f7"},
      {"pieces one at a time", 8, false, {{false, 8, 0, "a"}, read, {false, 8, 1, "b"}, read}, "a|b"},
      {"several at once, in order",
       8,
       false,
       {{false, 8, 0, "a"}, {false, 8, 1, "b"}, {false, 8, 2, "c"}, read},
       "a|b|c"},
      {"one due now and one further on", 6, false, {{false, 6, 0, "a"}, {false, 7, 1, "b"}, read}, "a|f6|b|f7"},
      {"one further on, then one due at once",
       6,
       false,
       {{false, 7, 0, "a"}, read, {false, 8, 1, "b"}, read},
       "f6|a|f7|b"},
      {"the words so far, then a piece they hold, then one after",
       8,
       true,
       {read, {false, 8, 3, "lo"}, read, {false, 8, 5, " world"}, read},
       "Hello| world"},
      {"the words so far and a piece they hold taken together",
       8,
       true,
       {{false, 8, 3, "lo"}, {false, 8, 5, " world"}, read},
       "Hello| world"},
  };
  // A long backlog: forty pieces due at each of three positions further
  // on, all queued at once and read through in order, the queue let go
  // of what it handed out on the way while it still holds the rest.
  {
    Case backlog{"a long backlog further on, in order", 4, false, {}, "f4"};
    for (const auto& [count, name] : {std::pair<std::size_t, char>{5, 'a'}, {6, 'b'}, {7, 'c'}}) {
      for (int i = 0; i < 40; ++i) {
        backlog.steps.push_back({false, count, static_cast<std::uint64_t>(i), name + std::to_string(i)});
      }
    }
    backlog.steps.push_back(read);
    for (const auto& [frame, name] : {std::pair<int, char>{5, 'a'}, {6, 'b'}, {7, 'c'}}) {
      for (int i = 0; i < 40; ++i) backlog.want += "|" + (name + std::to_string(i));
      backlog.want += "|f" + std::to_string(frame);
    }
    cases.push_back(std::move(backlog));
  }
  runtime::Runtime rt(1);
  auto clock = std::make_shared<runtime::ManualClock>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto up = std::make_shared<hub::Upstream>(key_of("due"), nullptr, 1, rt.executor(), clock);
    {
      std::lock_guard lock(up->state_mutex);
      for (std::uint64_t i = 0; i < 8; ++i) up->state.frames.push_back(std::make_shared<live::LiveFrame>(event_at(i)));
      if (c.words_so_far) {
        up->state.writing.message_id = "m";
        up->state.writing.turn = 1;
        up->state.writing.blocks.push_back(hub::Writing::Block{0, "Hello", 5});
        up->state.writing.count = 8;
      }
    }
    hub::Subscription view(up, {}, c.position);
    view.with_pieces();
    std::string got;
    const auto add = [&](const std::string& word) { got += (got.empty() ? "" : "|") + word; };
    for (const Step& step : c.steps) {
      if (!step.read) {
        auto piece = std::make_shared<const live::LivePiece>(live::LivePiece{1, "m", 0, step.offset, step.text});
        ASSERT_TRUE(up->pieces.send(hub::PieceItem{step.count, piece}));
        up->piece_sent();
        continue;
      }
      for (;;) {
        if (auto piece = view.due_piece()) {
          add(piece->text);
          continue;
        }
        if (view.position() >= 8) break;
        auto item = test_support::take(test_support::spawn_future(rt.executor(), view.next()));
        ASSERT_EQ(item.kind, Kind::frame);
        add("f" + std::to_string(item.frame->position().value_or(999)));
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

// What a view reads now: the (offset, text) of its pieces, the frames
// passed over, up to the end of the kept body.
std::vector<std::pair<std::uint64_t, std::string>> pieces_now(Rig& rig, hub::Subscription& view,
                                                              const std::shared_ptr<hub::Upstream>& up) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (;;) {
    if (auto p = view.due_piece()) {
      out.emplace_back(p->offset, p->text);
      continue;
    }
    std::size_t kept = 0;
    {
      std::lock_guard lock(up->state_mutex);
      kept = up->state.frames.size();
    }
    if (view.position() >= kept) return out;
    auto item = rig.next(view);
    if (item.kind == Kind::piece) out.emplace_back(item.piece->offset, item.piece->text);
  }
}

live::LiveFrame live_event(std::uint64_t position, std::string type) {
  live::LiveEvent event;
  event.position = position;
  event.source = "live_broadcast";
  event.event = json::Value::object({{"type", json::Value(std::move(type))}});
  return live::LiveFrame{std::move(event)};
}

// A view that joins while the agent writes a message (a page come back to a
// reply in progress) is handed the words so far as one piece from the
// block's start, then the pieces that follow, each once; once the message
// or its turn's end is in the body there is nothing to hand on, and a block
// whose pieces broke off is not made up.
TEST(HubPieces, AViewJoiningMidMessageGetsTheWordsSoFarThenWhatFollows) {
  using Pieces = std::vector<std::pair<std::uint64_t, std::string>>;
  struct Case {
    std::string name;
    std::vector<live::LiveFrame> before;  // after the replay, before the second view joins
    live::LiveFrame after;                // once it has joined
    Pieces want;
  };
  const live::LiveFrame next_message{live::LivePiece{1, "m2", 0, 0, "Next"}};
  const std::vector<Case> cases = {
      {"two pieces out", {piece_of("Hello "), piece_of("wor", 6)}, piece_of("ld", 9), {{0, "Hello wor"}, {9, "ld"}}},
      {"a multi-byte word so far",
       {piece_of("Grüße "), piece_of("an", 6)},
       piece_of(" alle", 8),
       {{0, "Grüße an"}, {8, " alle"}}},
      {"the message in the body", {piece_of("Hello "), live_event(5, "assistant")}, next_message, {{0, "Next"}}},
      {"the turn ended", {piece_of("Hello "), live_event(5, "turn_complete")}, next_message, {{0, "Next"}}},
      {"pieces that broke off", {piece_of("Hello "), piece_of("xx", 10)}, piece_of("ld", 9), {{9, "ld"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto feed = rig.stream();
    const auto key = key_of("mid");
    auto first = std::move(*rig.subscribe(key));
    first.with_pieces();
    for (std::uint64_t i = 0; i < 4; ++i) feed->frame(event_at(i));
    feed->frame(replay_done(4));
    auto up = rig.only(key);
    ASSERT_NE(up, nullptr);
    ASSERT_TRUE(pieces_now(rig, first, up).empty());
    // The first view sees every frame before the second joins.
    std::size_t pieces_sent = 0;
    for (const live::LiveFrame& f : c.before) {
      feed->frame(f);
      if (f.kind() == live::LiveFrameKind::piece) ++pieces_sent;
    }
    std::size_t seen = 0;
    ASSERT_TRUE(eventually([&] {
      seen += pieces_now(rig, first, up).size();
      std::lock_guard lock(up->state_mutex);
      return seen == pieces_sent && up->state.frames.size() == 5 + c.before.size() - pieces_sent;
    }));

    auto second = std::move(*rig.subscribe(key));
    second.with_pieces();
    Pieces got = pieces_now(rig, second, up);
    feed->frame(c.after);
    ASSERT_TRUE(eventually([&] {
      for (auto& p : pieces_now(rig, second, up)) got.push_back(std::move(p));
      return got.size() >= c.want.size();
    }));
    EXPECT_EQ(got, c.want);
  }
}

// The kept-frame limits: the replay's frame count, and the growth after it.
TEST(HubFrameLimits, TheReplayKeeps65536FramesAndTheNextEndsItUnreadable) {
  Rig rig;
  auto feed = rig.stream();
  auto view = std::move(*rig.subscribe(key_of("big")));
  const auto up = view.upstream();
  // The lines arrive many to a read, as a machine's body brings them: a
  // read per line, with the test yielding while the feed is full, spent
  // most of the test's time handing over between threads.
  constexpr std::uint64_t lines_per_read = 128;
  std::string lines;
  for (std::uint64_t i = 0; i < 65'537; ++i) {
    live::write_frame(lines, event_at(i));
    lines.push_back('\n');
    if ((i + 1) % lines_per_read == 0) feed->bytes(std::exchange(lines, {}));
  }
  if (!lines.empty()) feed->bytes(std::move(lines));
  // Every kept frame is read in one run on the runtime, in order.
  std::size_t frames = 0;
  std::size_t out_of_order = 0;
  auto item = rig.run([&]() -> asio::awaitable<hub::Subscription::Item> {
    auto next = co_await view.next();
    while (next.kind == Kind::frame) {
      if (next.frame->position() != frames) ++out_of_order;
      ++frames;
      next = co_await view.next();
    }
    co_return next;
  }());
  EXPECT_EQ(frames, 65'536u);
  EXPECT_EQ(out_of_order, 0u);
  ASSERT_EQ(item.kind, Kind::failed);
  EXPECT_EQ(*item.error, tessaline_web::stream::invalid());
}

struct GrowthCase {
  std::uint64_t growth;  // bytes kept after the replay's end
  Kind end;
};

class HubGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(HubGrowth, FourMebibytesAfterTheReplayAndNotOneByteMore) {
  Rig rig;
  auto feed = rig.stream();
  auto view = std::move(*rig.subscribe(key_of("grow")));
  feed->frame(replay_done(1));
  // One event frame of exactly `growth` bytes.
  std::string bare;
  live::write_frame(bare, event_at(2, ""));
  const auto frame = event_at(2, std::string(GetParam().growth - bare.size(), 'a'));
  std::string measured;
  live::write_frame(measured, frame);
  ASSERT_EQ(measured.size(), GetParam().growth);
  feed->frame(frame);
  feed->end();
  ASSERT_EQ(rig.next(view).kind, Kind::frame);
  auto item = rig.next(view);
  if (GetParam().end == Kind::closed) {
    ASSERT_EQ(item.kind, Kind::frame);
    item = rig.next(view);
  }
  EXPECT_EQ(item.kind, GetParam().end);
}

INSTANTIATE_TEST_SUITE_P(Edges, HubGrowth,
                         ::testing::Values(GrowthCase{4'194'304, Kind::closed}, GrowthCase{4'194'305, Kind::rotated}));

TEST(HubStream, AStreamEndingBeforeItsReplayFailsUnreadableAndAStallStartsOver) {
  Rig rig;
  auto feed = rig.stream();
  auto second = rig.stream();
  auto view = std::move(*rig.subscribe(key_of("st")));
  const auto up = view.upstream();
  feed->frame(event_at(1));
  ASSERT_EQ(rig.next(view).kind, Kind::frame);
  // 30 seconds without a frame during the replay: the frames go, the
  // generation rises, and the stream opens again a second later. The clock
  // moves only once the reader waits for its next frame (its sleeper from
  // the first wait is listed at the same deadline already).
  ASSERT_TRUE(eventually([&] { return feed->reading() == 1; }));
  const auto idle_at = rig.clock->now() + 30s;
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(idle_at));
  rig.clock->advance(30s);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(up->state_mutex);
    return up->state.generation == 1 && up->state.frames.empty();
  }));
  {
    std::lock_guard lock(up->state_mutex);
    ASSERT_TRUE(up->state.phase.has_value());
    EXPECT_EQ(up->state.phase->label, "live/page_events replay");
    EXPECT_EQ(up->state.phase->limit, 30s);
  }
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(rig.clock->now() + 1s));
  rig.clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return rig.port->requests<Op::LivePageEvents>().size() == 2; }));
  second->end();
  view.set_position(0);
  auto item = rig.next(view);
  ASSERT_EQ(item.kind, Kind::failed);
  EXPECT_EQ(*item.error, tessaline_web::stream::invalid());
}

TEST(HubApprovals, TheSameAnswerWakesNobodyAndAChangedCanAnswerDoes) {
  test_support::LogCapture logs;
  Rig rig;
  rig.stream();
  auto view = std::move(*rig.subscribe(key_of("ap")));
  live::PermissionFact request;
  request.request_id = "r1";
  live::PermissionFact other;
  other.request_id = "r2";
  auto answer = [&](std::optional<std::vector<live::PermissionFact>> requests, std::optional<bool> can) {
    rig.port->on<Op::LivePermissions>().answer(live::LivePermissions{"ap", std::move(requests), can});
  };
  answer(std::vector{request}, true);
  answer(std::vector{request}, true);          // the same: nobody wakes
  answer(std::vector{request}, false);         // only can_answer changed
  answer(std::vector{other, request}, false);  // a new request
  answer(std::vector{request, other}, false);  // the order changed
  rig.port->on<Op::LivePermissions>().fail(PortError::offline());
  rig.port->on<Op::LivePermissions>().fail(PortError::slow());
  answer(std::nullopt, false);  // no list: empty

  auto approvals = view.approvals();
  auto again = view.approvals();  // counted once
  (void)again;
  EXPECT_EQ(view.upstream()->approval_views.load(), 1u);
  auto read = [&] { return approvals.get(); };
  ASSERT_TRUE(rig.run(approvals.changed()));
  ASSERT_NE(read(), nullptr);
  EXPECT_EQ(read()->requests.size(), 1u);
  EXPECT_EQ(read()->can_answer, true);
  const auto version_after_first = view.upstream()->approvals.version();
  auto step = [&] {
    // The upstream's tick and the poller both sleep until then.
    const auto at = rig.clock->now() + 2s;
    ASSERT_TRUE(rig.clock->wait_for_sleeper_at(at, 2));
    rig.clock->advance(2s);
  };
  step();  // the same answer
  step();  // can_answer false
  ASSERT_TRUE(rig.run(approvals.changed()));
  EXPECT_EQ(view.upstream()->approvals.version(), version_after_first + 1);
  EXPECT_EQ(read()->can_answer, false);
  step();
  ASSERT_TRUE(rig.run(approvals.changed()));
  EXPECT_EQ(read()->requests.front().request_id, "r2");
  step();
  ASSERT_TRUE(rig.run(approvals.changed()));
  EXPECT_EQ(read()->requests.front().request_id, "r1");
  step();  // fails: logged once
  step();  // fails again: not logged
  step();  // no list
  ASSERT_TRUE(rig.run(approvals.changed()));
  EXPECT_TRUE(read()->requests.empty());
  EXPECT_EQ(count_lines(logs,
                        "tessaline hub could not read pending approvals; cause: the machine refused live/permissions; "
                        "fix: none needed, the hub keeps asking every 2000 ms"),
            1u);
  EXPECT_NE(logs.text().find("reason=\"offline; cause"), std::string::npos);
}

TEST(HubApprovals, ThePollerStopsWhenNoViewWatchesAndANewAskStartsAnother) {
  Rig rig;
  rig.stream();
  const auto key = key_of("ps");
  auto holder = std::move(*rig.subscribe(key));
  auto watcher = std::make_optional(*rig.subscribe(key));
  rig.port->on<Op::LivePermissions>().answer(live::LivePermissions{"ps", {}, true});
  {
    auto approvals = watcher->approvals();
    ASSERT_TRUE(rig.run(approvals.changed()));
  }
  const auto up = holder.upstream();
  EXPECT_TRUE(up->polling.load());
  watcher.reset();
  EXPECT_EQ(up->approval_views.load(), 0u);
  const auto at = rig.clock->now() + 2s;
  ASSERT_TRUE(rig.clock->wait_for_sleeper_at(at, 2));
  rig.clock->advance(2s);
  EXPECT_TRUE(eventually([&] { return !up->polling.load(); }));
  EXPECT_EQ(rig.port->requests<Op::LivePermissions>().size(), 1u);

  rig.port->on<Op::LivePermissions>().answer(live::LivePermissions{"ps", {}, false});
  auto approvals = holder.approvals();
  ASSERT_TRUE(rig.run(approvals.changed()));
  EXPECT_EQ(approvals.get()->can_answer, false);
}

TEST(HubShutdown, EndsEveryUpstreamInOrderAndRefusesAfterwards) {
  test_support::LogCapture logs;
  Rig rig;
  rig.stream();
  rig.stream();
  auto one = std::move(*rig.subscribe(key_of("a")));
  auto two = std::move(*rig.subscribe(key_of("b")));
  rig.run(rig.hub.shutdown());
  EXPECT_EQ(count_lines(logs, "tessaline hub closed an upstream"), 2u);
  EXPECT_EQ(count_lines(logs, "reason=closed"), 2u);
  EXPECT_EQ(rig.hub.upstreams(), 0u);  // each task took its own out
  EXPECT_EQ(rig.next(one).kind, Kind::closed);
  auto late = rig.subscribe(key_of("c"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), PortError::offline());
  EXPECT_FALSE(rig.hub.resume(key_of("a"), 0).has_value());
}

TEST(HubShutdown, AnEmptyHubShutsDownAtOnce) {
  Rig rig;
  rig.run(rig.hub.shutdown());
  EXPECT_TRUE(rig.hub.closing());
}

TEST(HubFinish, TheFirstReasonWinsAndAnEndBeforeTheOpenAnswersNotFound) {
  test_support::LogCapture logs;
  runtime::Runtime rt(1);
  auto clock = std::make_shared<runtime::ManualClock>();
  hub::Upstream up(key_of("f"), nullptr, 7, rt.executor(), clock);
  up.finish(hub::UpstreamEnd::closed());
  up.finish(hub::UpstreamEnd::rotated());
  std::lock_guard lock(up.state_mutex);
  EXPECT_EQ(up.state.ending->kind, hub::UpstreamEnd::Kind::closed);
  EXPECT_EQ(up.state.opened.failure, PortError::not_found());
  EXPECT_EQ(count_lines(logs, "tessaline hub closed an upstream"), 1u);
}

// What the views of one upstream keep for all of them: one value a type,
// made once however many views ask at once, and another type's apart.
TEST(HubShared, EachTypeOneValueForEveryViewThatAsks) {
  struct Cards {
    int reads = 0;
  };
  struct Prompts {
    int drawn = 0;
  };
  runtime::Runtime rt(1);
  auto clock = std::make_shared<runtime::ManualClock>();
  hub::Upstream up(key_of("v"), nullptr, 1, rt.executor(), clock);
  std::vector<std::shared_ptr<Cards>> got(8);
  {
    std::vector<std::jthread> views;
    for (auto& slot : got) views.emplace_back([&up, &slot] { slot = up.page_shared.get<Cards>(); });
  }
  for (const auto& cards : got) EXPECT_EQ(cards, got.front());
  got.front()->reads = 3;
  EXPECT_EQ(up.page_shared.get<Cards>()->reads, 3);
  const auto prompts = up.page_shared.get<Prompts>();
  EXPECT_EQ(prompts->drawn, 0);
  EXPECT_EQ(up.page_shared.get<Prompts>(), prompts);
}

// An upstream the machine failed is a WARN naming the machine, the session
// and what failed; one the hub closed stays at INFO.
TEST(HubFinish, AFailedUpstreamIsAWarningWithWhatFailed) {
  test_support::LogCapture logs;
  runtime::Runtime rt(1);
  auto clock = std::make_shared<runtime::ManualClock>();
  hub::Upstream failed(key_of("f"), nullptr, 8, rt.executor(), clock);
  failed.finish(hub::UpstreamEnd::failed(PortError::slow()));
  hub::Upstream closed(key_of("g"), nullptr, 9, rt.executor(), clock);
  closed.finish(hub::UpstreamEnd::closed());
  const auto lines = logs.lines();
  const auto warned = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("warning tessaline hub closed an upstream upstream=8 machine=") &&
           l.find(" reason=failed error=") != std::string::npos &&
           l.find(PortError::slow().lines.agent.substr(0, 4)) != std::string::npos;
  });
  EXPECT_EQ(warned, 1) << logs.text();
  EXPECT_EQ(count_lines(logs, "info tessaline hub closed an upstream upstream=9"), 1u) << logs.text();
}

// Views come and go from many threads while the hub shuts down: nothing
// deadlocks, every count stays sound and every upstream ends.
TEST(HubChurn, SubscribeResumeDropAndShutDownFromManyThreads) {
  Rig rig(0s);
  std::vector<std::shared_ptr<test_support::StreamFeed>> feeds;
  for (int i = 0; i < 400; ++i) feeds.push_back(rig.stream());
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const auto key = key_of("c" + std::to_string(i % 5), static_cast<std::uint8_t>(t % 2 + 1));
        auto view = rig.subscribe(key);
        if (view) {
          view->with_pieces();
          (void)view->due_piece();
          auto again = rig.hub.resume(key, 0);
          (void)again;
        }
      }
      ++done;
    });
  }
  std::thread stopper([&] {
    // Halfway through the churn; shut down regardless when it never gets
    // there (a stuck view), so that the test fails instead of hanging.
    EXPECT_TRUE(eventually([&] { return done.load() >= 3; })) << "fewer than three churning threads finished";
    rig.run(rig.hub.shutdown());
  });
  for (auto& t : threads) t.join();
  stopper.join();
  EXPECT_TRUE(eventually([&] { return rig.hub.upstreams() == 0; }));
}

}  // namespace
