// The round wake-up that resumes each event loop's waiters in one posted
// run: who wakes, who is cancelled, on which loop, and what is left when a
// loop goes away. Every loop here is an io_context the test runs itself,
// one poll at a time, so each step is taken in a known order.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/fanout.hpp"
#include "runtime/runtime.hpp"
#include "runtime/wake.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using runtime::detail::Wake;
using runtime::detail::WakeHook;

const error_code WOKEN = asio::experimental::error::channel_closed;
const error_code CANCELLED = asio::experimental::error::channel_cancelled;

// How one waiter ended, and whether its coroutine frame is gone.
struct Outcome {
  std::optional<error_code> ended;
  bool frame_gone = false;
};

struct FrameGuard {
  Outcome* outcome;
  ~FrameGuard() { outcome->frame_gone = true; }
};

// How a waiter awaits: as an awaitable operation, as a deferred one (no
// coroutine frame of the wait's own), or through an operation of its own
// that waits on its caller's behalf, the caller's executor and slot given
// apart from the plain function the wake holds (as a hub view's next item
// waits), or as a deferred one through a hook attached to the waiter's
// signal once (a stream's pull).
enum class Await { awaitable, deferred, given, hooked };

template <class Token>
auto wait_given(std::shared_ptr<Wake> wake, asio::cancellation_slot slot, Token&& token) {
  return asio::async_initiate<Token, void(error_code)>(
      [wake, slot](auto handler) {
        const asio::any_io_executor executor = asio::get_associated_executor(handler);
        wake->wait_as(
            executor, slot, [handler = std::move(handler)](error_code ec) mutable { std::move(handler)(ec); });
      },
      token);
}

// Waits on `wake` (under `slot` when connected); once resumed, fires
// `then` when given (a waiter cancelling another as it resumes).
asio::awaitable<void> wait_on(std::shared_ptr<Wake> wake, Outcome& outcome, asio::cancellation_slot slot,
                              asio::cancellation_signal* then, Await how = Await::awaitable) {
  FrameGuard guard{&outcome};
  error_code ec;
  WakeHook hook;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  if (how == Await::hooked) {
    hook.attach(slot, executor);
    std::tie(ec) = co_await wake->async_receive(hook, asio::as_tuple(asio::deferred));
    EXPECT_FALSE(hook.waiting());
  } else if (how == Await::given) {
    std::tie(ec) = co_await wait_given(wake, slot, asio::as_tuple(asio::deferred));
  } else if (how == Await::deferred && slot.is_connected()) {
    std::tie(ec) = co_await wake->async_receive(slot, asio::as_tuple(asio::deferred));
  } else if (how == Await::deferred) {
    std::tie(ec) = co_await wake->async_receive(asio::as_tuple(asio::deferred));
  } else if (slot.is_connected()) {
    std::tie(ec) =
        co_await wake->async_receive(asio::bind_cancellation_slot(slot, asio::as_tuple(asio::use_awaitable)));
  } else {
    std::tie(ec) = co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }
  outcome.ended = ec;
  if (then) then->emit(asio::cancellation_type::terminal);
}

enum class CancelAt { never, while_waiting, after_close, by_earlier };

struct WaiterRow {
  std::size_t loop;
  CancelAt cancel = CancelAt::never;
  std::optional<error_code> expected;
};

struct Row {
  std::string name;
  std::vector<WaiterRow> waiters;
  std::size_t groups;  // while every waiter waits
  // The order the loops run in after the close (each polled to the end).
  std::vector<std::size_t> poll_order;
};

// Each waiter on its loop itself, or on a strand of its loop of its own
// (as each page stream waits): a loop's strands' waiters share its groups
// as its own waiters do.
TEST(Wake, EachLoopsWaitersResumeInOneRunAndCancelledOnesAsCancelled) {
  const std::vector<Row> rows = {
      {"several waiters on several loops all wake",
       {{0, CancelAt::never, WOKEN},
        {1, CancelAt::never, WOKEN},
        {0, CancelAt::never, WOKEN},
        {2, CancelAt::never, WOKEN},
        {1, CancelAt::never, WOKEN}},
       3,
       {2, 0, 1}},
      {"a wait cancelled before the close ends cancelled, the rest wake",
       {{0, CancelAt::never, WOKEN}, {0, CancelAt::while_waiting, CANCELLED}, {1, CancelAt::never, WOKEN}},
       2,
       {0, 1}},
      {"a waiter that leaves between the close and its loop's run ends cancelled",
       {{0, CancelAt::never, WOKEN}, {0, CancelAt::after_close, CANCELLED}, {1, CancelAt::after_close, CANCELLED}},
       2,
       {1, 0}},
      {"a waiter cancelled by one resumed ahead of it in its run ends cancelled",
       {{0, CancelAt::never, WOKEN}, {0, CancelAt::by_earlier, CANCELLED}, {0, CancelAt::never, WOKEN}},
       1,
       {0}},
  };
  for (const Row& row : rows) {
    for (const Await how : {Await::awaitable, Await::deferred, Await::given, Await::hooked}) {
      for (const bool on_strands : {false, true}) {
        SCOPED_TRACE(row.name +
                     (how == Await::deferred ? " (deferred)"
                      : how == Await::given  ? " (given)"
                      : how == Await::hooked ? " (hooked)"
                                             : "") +
                     (on_strands ? ", on strands" : ""));
        std::vector<std::unique_ptr<asio::io_context>> loops;
        for (int i = 0; i < 3; ++i) loops.push_back(std::make_unique<asio::io_context>(1));
        auto wake = Wake::make(loops[0]->get_executor());
        const std::size_t count = row.waiters.size();
        std::vector<Outcome> outcomes(count);
        std::vector<asio::cancellation_signal> signals(count);
        for (std::size_t i = 0; i < count; ++i) {
          const WaiterRow& waiter = row.waiters[i];
          const bool cancellable = waiter.cancel != CancelAt::never;
          // A waiter cancelled by an earlier one: the one just before it fires.
          asio::cancellation_signal* then =
              (i + 1 < count && row.waiters[i + 1].cancel == CancelAt::by_earlier) ? &signals[i + 1] : nullptr;
          const asio::any_io_executor loop = loops[waiter.loop]->get_executor();
          asio::co_spawn(
              on_strands ? asio::any_io_executor(asio::make_strand(loop)) : loop,
              wait_on(wake, outcomes[i], cancellable ? signals[i].slot() : asio::cancellation_slot(), then, how),
              asio::detached);
        }
        for (auto& loop : loops) loop->poll();
        EXPECT_EQ(wake->waiting(), count);
        EXPECT_EQ(wake->groups(), row.groups);

        for (std::size_t i = 0; i < count; ++i) {
          if (row.waiters[i].cancel == CancelAt::while_waiting) signals[i].emit(asio::cancellation_type::terminal);
        }
        for (auto& loop : loops) loop->poll();
        for (std::size_t i = 0; i < count; ++i) {
          if (row.waiters[i].cancel == CancelAt::while_waiting) {
            EXPECT_EQ(outcomes[i].ended, CANCELLED) << "waiter " << i;
          } else {
            EXPECT_FALSE(outcomes[i].ended) << "waiter " << i << " resumed before the close";
          }
        }

        wake->close();
        for (std::size_t i = 0; i < count; ++i) {
          if (row.waiters[i].cancel == CancelAt::after_close) signals[i].emit(asio::cancellation_type::terminal);
        }
        // Each loop's run resumes its own waiters and no other loop's.
        for (const std::size_t polled : row.poll_order) {
          loops[polled]->poll();
          for (std::size_t i = 0; i < count; ++i) {
            const bool run = std::find(row.poll_order.begin(), row.poll_order.end(), row.waiters[i].loop) <=
                             std::find(row.poll_order.begin(), row.poll_order.end(), polled);
            EXPECT_EQ(outcomes[i].ended.has_value(), run) << "waiter " << i << " after loop " << polled;
          }
        }
        for (std::size_t i = 0; i < count; ++i) {
          EXPECT_EQ(outcomes[i].ended, row.waiters[i].expected) << "waiter " << i;
          EXPECT_TRUE(outcomes[i].frame_gone) << "waiter " << i;
        }
        EXPECT_EQ(wake->waiting(), 0u);
        EXPECT_EQ(wake->groups(), 0u);
        EXPECT_EQ(wake.use_count(), 1);
      }
    }
  }
}

// One waiter waiting again and again through one hook attached to its
// signal once, each wait on a round of its own, and the signal emitted at
// each moment of a wait: while it waits, between the round's end and its
// run, once resumed (between two waits), or never. An emission before the
// run takes the wait ends it cancelled; one between waits reaches none;
// every later wait through the hook is whole.
TEST(Wake, AHookKeptFromWaitToWaitEndsOnlyTheWaitUnderWay) {
  enum class Emit { never, while_waiting, after_close, between_waits, twice_while_waiting };
  struct HookRow {
    std::string name;
    std::vector<Emit> waits;  // each wait's emission, in order
  };
  const std::vector<HookRow> rows = {
      {"every wait woken", {Emit::never, Emit::never, Emit::never}},
      {"the middle wait cancelled, the next woken", {Emit::never, Emit::while_waiting, Emit::never}},
      {"the first wait cancelled twice, the rest woken", {Emit::twice_while_waiting, Emit::never}},
      {"an emission after the round's end, before the run, cancels as a slot's hook does",
       {Emit::after_close, Emit::never, Emit::after_close}},
      {"an emission between waits reaches no wait", {Emit::between_waits, Emit::never, Emit::between_waits}},
      {"a cancelled wait after an emission between waits", {Emit::between_waits, Emit::while_waiting, Emit::never}},
  };
  for (const HookRow& row : rows) {
    SCOPED_TRACE(row.name);
    asio::io_context loop(1);
    asio::cancellation_signal signal;
    WakeHook hook;
    const asio::any_io_executor executor = loop.get_executor();
    hook.attach(signal.slot(), executor);
    ASSERT_TRUE(hook.attached());
    std::vector<std::optional<error_code>> ended(row.waits.size());
    std::size_t begun = 0;
    std::shared_ptr<Wake> round;
    // Each wait on a new round, begun once the last has resumed.
    auto waiter = [&]() -> asio::awaitable<void> {
      for (std::size_t i = 0; i < row.waits.size(); ++i) {
        round = Wake::make(loop.get_executor());
        ++begun;
        auto [ec] = co_await round->async_receive(hook, asio::as_tuple(asio::deferred));
        ended[i] = ec;
        if (row.waits[i] == Emit::between_waits) signal.emit(asio::cancellation_type::terminal);
      }
    };
    asio::co_spawn(loop, waiter(), asio::detached);
    for (std::size_t i = 0; i < row.waits.size(); ++i) {
      SCOPED_TRACE(i);
      loop.poll();
      ASSERT_EQ(begun, i + 1);
      ASSERT_TRUE(hook.waiting());
      EXPECT_EQ(round->waiting(), 1u);
      switch (row.waits[i]) {
        case Emit::while_waiting: signal.emit(asio::cancellation_type::terminal); break;
        case Emit::twice_while_waiting:
          signal.emit(asio::cancellation_type::terminal);
          signal.emit(asio::cancellation_type::terminal);
          break;
        case Emit::after_close:
          round->close();
          signal.emit(asio::cancellation_type::terminal);
          break;
        case Emit::never:
        case Emit::between_waits: break;
      }
      // A cancellation that does not reach the wait leaves it to the round.
      round->close();
      // Resumes the wait, and begins the next one.
      loop.poll();
      const bool cancelled = row.waits[i] == Emit::while_waiting || row.waits[i] == Emit::twice_while_waiting ||
                             row.waits[i] == Emit::after_close;
      EXPECT_EQ(ended[i], cancelled ? CANCELLED : WOKEN);
    }
    EXPECT_FALSE(hook.waiting());
    EXPECT_EQ(round.use_count(), 1);
  }
}

// Waiters through hooks of their own on two loops, several rounds in a
// row, a few cancelled in each: every wait ends once, the cancelled ones
// cancelled, and each loop's run resumes its own waiters only.
TEST(Wake, HookedWaitersOnTwoLoopsWaitRoundAfterRound) {
  constexpr std::size_t COUNT = Wake::GROUP + 3;
  constexpr std::size_t ROUNDS = 4;
  std::array<asio::io_context, 2> loops{asio::io_context(1), asio::io_context(1)};
  std::vector<asio::cancellation_signal> signals(COUNT);
  std::vector<WakeHook> hooks(COUNT);
  const std::array<asio::any_io_executor, 2> executors{loops[0].get_executor(), loops[1].get_executor()};
  std::vector<std::vector<error_code>> ends(COUNT);
  std::shared_ptr<Wake> round = Wake::make(loops[0].get_executor());
  for (std::size_t i = 0; i < COUNT; ++i) {
    hooks[i].attach(signals[i].slot(), executors[i % 2]);
    asio::co_spawn(
        loops[i % 2],
        [&, i]() -> asio::awaitable<void> {
          for (std::size_t r = 0; r < ROUNDS; ++r) {
            auto [ec] = co_await round->async_receive(hooks[i], asio::as_tuple(asio::deferred));
            ends[i].push_back(ec);
          }
        },
        asio::detached);
  }
  for (std::size_t r = 0; r < ROUNDS; ++r) {
    SCOPED_TRACE(r);
    for (auto& loop : loops) loop.poll();
    ASSERT_EQ(round->waiting(), COUNT);
    // One waiter in each five, shifted each round, cancelled.
    for (std::size_t i = r % 5; i < COUNT; i += 5) signals[i].emit(asio::cancellation_type::terminal);
    std::shared_ptr<Wake> ended = std::exchange(round, Wake::make(loops[0].get_executor()));
    ended->close();
    loops[1].poll();
    for (std::size_t i = 0; i < COUNT; ++i) EXPECT_EQ(ends[i].size(), r + (i % 2 == 1 ? 1 : 0)) << "waiter " << i;
    loops[0].poll();
    for (std::size_t i = 0; i < COUNT; ++i) {
      ASSERT_EQ(ends[i].size(), r + 1) << "waiter " << i;
      EXPECT_EQ(ends[i][r], i % 5 == r % 5 ? CANCELLED : WOKEN) << "waiter " << i;
    }
  }
  for (const WakeHook& hook : hooks) EXPECT_FALSE(hook.waiting());
}

// A round of more waiters than one run takes is shared out among several
// runs of the same loop; every waiter wakes once.
TEST(Wake, ARoundLargerThanOneRunTakesSeveralRunsOfTheLoop) {
  asio::io_context loop(1);
  auto wake = Wake::make(loop.get_executor());
  const std::size_t count = 2 * Wake::GROUP + 1;
  std::vector<Outcome> outcomes(count);
  for (auto& outcome : outcomes) {
    asio::co_spawn(loop, wait_on(wake, outcome, {}, nullptr), asio::detached);
  }
  loop.poll();
  EXPECT_EQ(wake->waiting(), count);
  EXPECT_EQ(wake->groups(), 3u);
  wake->close();
  loop.poll();
  for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.ended, WOKEN);
  EXPECT_EQ(wake->groups(), 0u);
}

// Waits on one executor's strand and on the plain loop are resumed by runs
// of their own, whether a waiter came through a hook (which knows a plain
// loop's executor by its loop) or not: a run never resumes a waiter
// outside its executor, and an executor's waiters share its run whichever
// way each came, in whatever order.
TEST(Wake, AStrandsWaitersRunApartFromTheLoopsOwn) {
  asio::io_context loop(1);
  asio::io_context other(1);
  auto strand = asio::make_strand(loop);
  enum class On { loop, strand, other };
  struct Row {
    std::string name;
    std::vector<std::pair<On, Await>> waiters;
    std::size_t groups;
  };
  const std::vector<Row> rows = {
      {"plain on the loop and its strand", {{On::loop, Await::awaitable}, {On::strand, Await::awaitable}}, 2},
      {"hooked on the loop and its strand", {{On::loop, Await::hooked}, {On::strand, Await::hooked}}, 2},
      {"the loop's plain waiter first, then hooked ones",
       {{On::loop, Await::awaitable},
        {On::loop, Await::hooked},
        {On::strand, Await::hooked},
        {On::loop, Await::hooked}},
       2},
      {"hooked first, then plain",
       {{On::loop, Await::hooked},
        {On::strand, Await::awaitable},
        {On::loop, Await::deferred},
        {On::strand, Await::hooked}},
       2},
      {"hooked on two loops and a strand",
       {{On::other, Await::hooked},
        {On::loop, Await::hooked},
        {On::strand, Await::hooked},
        {On::other, Await::awaitable},
        {On::loop, Await::hooked}},
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto wake = Wake::make(loop.get_executor());
    std::vector<Outcome> outcomes(row.waiters.size());
    for (std::size_t i = 0; i < row.waiters.size(); ++i) {
      const auto [on, how] = row.waiters[i];
      auto waiting = wait_on(wake, outcomes[i], {}, nullptr, how);
      switch (on) {
        case On::loop: asio::co_spawn(loop, std::move(waiting), asio::detached); break;
        case On::strand: asio::co_spawn(strand, std::move(waiting), asio::detached); break;
        case On::other: asio::co_spawn(other, std::move(waiting), asio::detached); break;
      }
    }
    loop.restart();
    other.restart();
    loop.poll();
    other.poll();
    EXPECT_EQ(wake->waiting(), row.waiters.size());
    EXPECT_EQ(wake->groups(), row.groups);
    wake->close();
    // The other loop's run first: it resumes its own waiters alone.
    other.poll();
    for (std::size_t i = 0; i < row.waiters.size(); ++i) {
      EXPECT_EQ(outcomes[i].ended.has_value(), row.waiters[i].first == On::other) << "waiter " << i;
    }
    loop.poll();
    for (const Outcome& outcome : outcomes) EXPECT_EQ(outcome.ended, WOKEN);
    EXPECT_EQ(wake->groups(), 0u);
  }
}

// Waiters on strands of one loop, a strand each (plain handlers bound to
// their strand): one completion of the loop a group of them, each waiter
// resumed inside its own strand, and a waiter cancelled by one resumed
// ahead of it in the same run resumes cancelled.
TEST(Wake, WaitersOnStrandsOfOneLoopTakeOneRunOfTheLoopAGroup) {
  asio::io_context loop(1);
  auto wake = Wake::make(loop.get_executor());
  constexpr std::size_t COUNT = 2 * Wake::STRAND_GROUP + 1;
  constexpr std::size_t CANCELLED_ONE = 3;
  std::vector<Wake::Strand> strands;
  std::vector<std::optional<error_code>> ended(COUNT);
  std::vector<bool> in_own_strand(COUNT, false);
  asio::cancellation_signal signal;
  for (std::size_t i = 0; i < COUNT; ++i) strands.push_back(asio::make_strand(loop.get_executor()));
  for (std::size_t i = 0; i < COUNT; ++i) {
    auto handler = asio::bind_executor(strands[i], [&, i](error_code ec) {
      ended[i] = ec;
      in_own_strand[i] = strands[i].running_in_this_thread();
      for (std::size_t j = 0; j < COUNT; ++j) {
        if (j != i && strands[j].running_in_this_thread()) in_own_strand[i] = false;
      }
      if (i + 1 == CANCELLED_ONE) signal.emit(asio::cancellation_type::terminal);
    });
    if (i == CANCELLED_ONE) {
      wake->async_receive(asio::bind_cancellation_slot(signal.slot(), std::move(handler)));
    } else {
      wake->async_receive(std::move(handler));
    }
  }
  EXPECT_EQ(wake->waiting(), COUNT);
  EXPECT_EQ(wake->groups(), 3u);
  wake->close();
  // One handler the loop runs a group: the strands' own runs are made
  // inside it.
  EXPECT_EQ(loop.poll(), 3u);
  for (std::size_t i = 0; i < COUNT; ++i) {
    EXPECT_EQ(ended[i], i == CANCELLED_ONE ? CANCELLED : WOKEN) << "waiter " << i;
    EXPECT_TRUE(in_own_strand[i]) << "waiter " << i;
  }
  EXPECT_EQ(wake->groups(), 0u);
  EXPECT_EQ(wake.use_count(), 1);
}

// A waiter whose strand is busy on another thread of the loop when the
// run comes: the run neither waits for it nor resumes it beside the
// strand's work; the waiter after it resumes at once, and the busy one
// once its strand's work is done, woken (it was taken by the run, so a
// cancellation then changes nothing), inside its strand.
TEST(Wake, AStrandBusyElsewhereHoldsNeitherTheRunNorTheWaitersAfterIt) {
  asio::io_context loop;
  auto wake = Wake::make(loop.get_executor());
  const Wake::Strand busy = asio::make_strand(asio::any_io_executor(loop.get_executor()));
  const Wake::Strand idle = asio::make_strand(asio::any_io_executor(loop.get_executor()));
  std::optional<error_code> busy_ended;
  std::optional<error_code> idle_ended;
  bool busy_in_strand = false;
  bool after_the_work = false;
  bool work_done = false;
  asio::cancellation_signal signal;
  wake->async_receive(asio::bind_cancellation_slot(signal.slot(), asio::bind_executor(busy, [&](error_code ec) {
                                                     busy_ended = ec;
                                                     busy_in_strand = busy.running_in_this_thread();
                                                     after_the_work = work_done;
                                                   })));
  wake->async_receive(asio::bind_executor(idle, [&](error_code ec) { idle_ended = ec; }));
  ASSERT_EQ(wake->groups(), 1u);
  std::promise<void> started;
  std::promise<void> release;
  asio::post(busy, [&, go = release.get_future().share()] {
    started.set_value();
    go.wait();
    work_done = true;
  });
  // The other thread runs the busy strand's work.
  std::thread other([&] { loop.run_one(); });
  started.get_future().wait();
  wake->close();
  loop.poll();
  EXPECT_EQ(idle_ended, WOKEN);
  EXPECT_FALSE(busy_ended);
  signal.emit(asio::cancellation_type::terminal);
  release.set_value();
  other.join();
  // The strand's next run, posted once its work was done.
  loop.restart();
  loop.poll();
  EXPECT_EQ(busy_ended, WOKEN);
  EXPECT_TRUE(busy_in_strand);
  EXPECT_TRUE(after_the_work);
  EXPECT_EQ(wake.use_count(), 1);
}

// A wait begun on a closed wake ends at once, though never inside the call
// that began it; a loop destroyed while its waiters wait on a wake never
// closed takes their frames with it.
TEST(Wake, AfterTheCloseAWaitEndsAtOnceAndALoopGoneTakesItsWaitersFrames) {
  Outcome late;
  {
    asio::io_context loop(1);
    auto wake = Wake::make(loop.get_executor());
    wake->close();
    asio::co_spawn(loop, wait_on(wake, late, {}, nullptr), asio::detached);
    EXPECT_FALSE(late.ended);
    loop.poll();
    EXPECT_EQ(late.ended, WOKEN);
  }
  // (Through a hook, the waiter lies in the hook, in the frame it takes.)
  for (const Await how : {Await::awaitable, Await::hooked}) {
    SCOPED_TRACE(how == Await::hooked ? "hooked" : "awaitable");
    std::vector<Outcome> left(3);
    std::weak_ptr<Wake> held;
    {
      asio::io_context loop(1);
      auto wake = Wake::make(loop.get_executor());
      held = wake;
      for (auto& outcome : left) asio::co_spawn(loop, wait_on(wake, outcome, {}, nullptr, how), asio::detached);
      loop.poll();
      EXPECT_EQ(wake->waiting(), 3u);
    }
    for (const Outcome& outcome : left) {
      EXPECT_FALSE(outcome.ended);
      EXPECT_TRUE(outcome.frame_gone);
    }
    EXPECT_TRUE(held.expired());
  }
}

// Plain handlers through a hook, one that fits the hook's room and one
// too large for it, each woken, cancelled, or left to a loop that goes
// away: each ends as a waiter of its own kind would, and the hook takes
// the next wait.
TEST(Wake, AHookTakesHandlersInItsRoomOrBeyondIt) {
  enum class End { woken, cancelled, loop_gone };
  for (const bool large : {false, true}) {
    for (const End end : {End::woken, End::cancelled, End::loop_gone}) {
      SCOPED_TRACE(std::string(large ? "large" : "small") + (end == End::woken       ? ", woken"
                                                             : end == End::cancelled ? ", cancelled"
                                                                                     : ", loop gone"));
      std::optional<error_code> ended;
      auto gone = std::make_shared<int>(0);
      WakeHook hook;
      asio::cancellation_signal signal;
      {
        asio::io_context loop(1);
        const asio::any_io_executor executor = loop.get_executor();
        hook.attach(signal.slot(), executor);
        auto wake = Wake::make(executor);
        // What the handler holds goes with it: `gone` counts one holder less.
        std::array<char, 256> ballast{};
        if (large) {
          wake->async_receive(hook, [&ended, held = gone, ballast](error_code ec) {
            ended = ec;
            static_cast<void>(ballast);
          });
        } else {
          wake->async_receive(hook, [&ended, held = gone](error_code ec) { ended = ec; });
        }
        EXPECT_TRUE(hook.waiting());
        EXPECT_EQ(gone.use_count(), 2);
        if (end == End::cancelled) signal.emit(asio::cancellation_type::terminal);
        if (end == End::woken) wake->close();
        loop.poll();
        if (end != End::loop_gone) {
          EXPECT_EQ(ended, end == End::woken ? WOKEN : CANCELLED);
          EXPECT_FALSE(hook.waiting());
          // The next wait through the same hook.
          auto next = Wake::make(executor);
          std::optional<error_code> again;
          next->async_receive(hook, [&again](error_code ec) { again = ec; });
          next->close();
          loop.restart();
          loop.poll();
          EXPECT_EQ(again, WOKEN);
        }
      }
      EXPECT_EQ(gone.use_count(), 1) << "the handler is gone";
      EXPECT_FALSE(hook.waiting());
      if (end == End::loop_gone) {
        EXPECT_FALSE(ended);
      }
    }
  }
}

// A fan-out's receivers on two loops, each waiting on its round: one send
// wakes every one, and a receiver cancelled mid-wait has lost nothing.
TEST(Wake, AFanoutsReceiversOnTwoLoopsWakeOnOneSendAndACancelledOneLosesNothing) {
  asio::io_context first(1), second(1);
  runtime::Fanout<int> items(first.get_executor(), 4);
  std::vector<runtime::Fanout<int>::Receiver> receivers;
  for (int i = 0; i < 4; ++i) receivers.push_back(items.subscribe());
  std::vector<Outcome> outcomes(4);
  asio::cancellation_signal cancel;
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    auto round = receivers[i].round();
    ASSERT_TRUE(round);
    asio::co_spawn(i % 2 ? second : first,
                   wait_on(round, outcomes[i], i == 3 ? cancel.slot() : asio::cancellation_slot(), nullptr),
                   asio::detached);
  }
  first.poll();
  second.poll();
  cancel.emit(asio::cancellation_type::terminal);
  second.poll();
  EXPECT_EQ(outcomes[3].ended, CANCELLED);
  EXPECT_TRUE(items.send(7));
  first.poll();
  second.poll();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes[i].ended, WOKEN) << "receiver " << i;
  for (auto& receiver : receivers) {
    auto got = receiver.try_receive();
    EXPECT_EQ(got.status, runtime::Fanout<int>::Status::item);
    EXPECT_EQ(got.item, 7);
  }
}

// A waiter whose handler throws as it resumes: the exception leaves the
// loop's run, and the waiters after it in the same run still wake, on the
// loop's next run.
TEST(Wake, AHandlerThatThrowsLeavesTheRestOfItsRunToTheNext) {
  asio::io_context loop(1);
  auto wake = Wake::make(loop.get_executor());
  std::vector<std::optional<error_code>> ended(3);
  for (std::size_t i = 0; i < ended.size(); ++i) {
    wake->async_receive([&ended, i](error_code ec) {
      ended[i] = ec;
      if (i == 0) throw std::runtime_error("handler failed");
    });
  }
  EXPECT_EQ(wake->groups(), 1u);
  wake->close();
  EXPECT_THROW(loop.poll(), std::runtime_error);
  EXPECT_EQ(ended[0], WOKEN);
  loop.poll();
  EXPECT_EQ(ended[1], WOKEN);
  EXPECT_EQ(ended[2], WOKEN);
  EXPECT_EQ(wake->waiting(), 0u);
}

// Waiters on strands of a loop run by two threads, the wake closed from the
// test's thread while half of them are cancelled on their own strands: the
// close and each cancellation race on the wake's lock, and every waiter
// ends exactly once, woken or (one cancelled) cancelled.
TEST(Wake, ACloseRacingCancellationsOnAThreadedLoopEndsEveryWaiterOnce) {
  runtime::Runtime rt(2);
  constexpr std::size_t COUNT = 3 * Wake::GROUP;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto wake = Wake::make(rt.executor());
    std::vector<asio::strand<asio::any_io_executor>> strands;
    std::vector<asio::cancellation_signal> signals(COUNT);
    std::vector<std::future<error_code>> ends;
    for (std::size_t i = 0; i < COUNT; ++i) {
      strands.push_back(asio::make_strand(rt.executor()));
      ends.push_back(
          test_support::spawn_future(strands.back(), [wake, slot = signals[i].slot()]() -> asio::awaitable<error_code> {
            auto [ec] = co_await wake->async_receive(slot, asio::as_tuple(asio::deferred));
            co_return ec;
          }));
    }
    ASSERT_TRUE(test_support::eventually([&] { return wake->waiting() == COUNT; }));
    for (std::size_t i = 1; i < COUNT; i += 2) {
      asio::post(strands[i], [&signal = signals[i]] { signal.emit(asio::cancellation_type::terminal); });
    }
    wake->close();
    for (std::size_t i = 0; i < COUNT; ++i) {
      const error_code ec = test_support::take(ends[i]);
      if (i % 2 == 1 && ec == CANCELLED) continue;
      EXPECT_EQ(ec, WOKEN) << "waiter " << i;
    }
    EXPECT_EQ(wake->waiting(), 0u);
  }
}

}  // namespace
