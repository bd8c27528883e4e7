// The one-time stop that readers' waits end at: waits under way on many
// strands end at the stop, a wait that is answered keeps its answer and the
// listener its use, the caller's own cancellation still reaches the wait,
// and a stop asked between two waits is seen at the next.

#include "runtime/stop.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using test_support::eventually;
using test_support::take;

// What one reader's wait came to.
struct Waited {
  bool listened = false;       // it had a listener
  std::optional<int> item;     // what the wait answered
  bool stopped_after = false;  // the listener had the stop once the wait ended
};

// Waits once for an item of `channel` through a listener of `stop`, on the
// calling coroutine's executor; `started` counts the wait under way in the
// same step as it begins.
asio::awaitable<Waited> wait_once(runtime::Stop& stop, runtime::Channel<int>& channel, std::atomic<int>& started) {
  Waited out;
  auto listener = stop.listen(co_await asio::this_coro::executor);
  if (!listener) co_return out;
  out.listened = true;
  ++started;
  out.item = co_await listener->run(channel.receive());
  out.stopped_after = listener->stopped();
  co_return out;
}

TEST(RuntimeStop, EndsEveryWaitUnderWayOnItsOwnStrand) {
  runtime::Runtime rt(4);
  runtime::Stop stop;
  constexpr int READERS = 32;
  std::vector<std::unique_ptr<runtime::Channel<int>>> channels;
  std::vector<std::future<Waited>> waits;
  std::atomic<int> started{0};
  for (int i = 0; i < READERS; ++i) {
    channels.push_back(std::make_unique<runtime::Channel<int>>(rt.executor(), 4));
    waits.push_back(
        test_support::spawn_future(asio::make_strand(rt.executor()), wait_once(stop, *channels.back(), started)));
  }
  ASSERT_TRUE(eventually([&] { return started == READERS; }));
  EXPECT_FALSE(stop.requested());
  stop.request();
  stop.request();  // a second ask changes nothing
  EXPECT_TRUE(stop.requested());
  for (auto& wait : waits) {
    const Waited got = take(wait);
    EXPECT_TRUE(got.listened);
    EXPECT_EQ(got.item, std::nullopt);  // the receive was cancelled: it took nothing
    EXPECT_TRUE(got.stopped_after);
  }
  // Nothing was taken from the channels by the ended waits.
  for (auto& channel : channels) EXPECT_TRUE(channel->try_send(7));
  // A reader that comes after the stop gets no listener.
  auto late = test_support::spawn_future(asio::make_strand(rt.executor()), wait_once(stop, *channels[0], started));
  EXPECT_FALSE(take(late).listened);
}

TEST(RuntimeStop, AnsweredWaitsKeepTheirItemsAndTheListenerGoesOn) {
  runtime::Runtime rt(2);
  runtime::Stop stop;
  runtime::Channel<int> channel(rt.executor(), 4);
  ASSERT_TRUE(channel.try_send(1));
  ASSERT_TRUE(channel.try_send(2));
  auto strand = asio::make_strand(rt.executor());
  auto read = test_support::spawn_future(strand, [&]() -> asio::awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> items;
    auto listener = stop.listen(co_await asio::this_coro::executor);
    for (int i = 0; i < 2; ++i) items.push_back(co_await listener->run(channel.receive()));
    co_return items;
  });
  EXPECT_EQ(take(read), (std::vector<std::optional<int>>{1, 2}));
}

TEST(RuntimeStop, TheCallersOwnCancellationStillEndsTheWait) {
  runtime::Runtime rt(2);
  runtime::Stop stop;
  runtime::Channel<int> channel(rt.executor(), 4);
  auto strand = asio::make_strand(rt.executor());
  std::atomic<int> started{0};
  std::promise<Waited> done;
  auto got = done.get_future();
  asio::cancellation_signal cancel;
  test_support::spawn(
      strand,
      // Called at once and run later: what it uses comes as parameters, which
      // the coroutine's frame keeps, not as captures of a closure that is gone
      // by the time it runs.
      [](std::promise<Waited>& done, runtime::Stop& stop, runtime::Channel<int>& channel, std::atomic<int>& started)
          -> asio::awaitable<void> { done.set_value(co_await wait_once(stop, channel, started)); }(
              done, stop, channel, started),
      cancel.slot(),
      [](std::exception_ptr) {});
  ASSERT_TRUE(eventually([&] { return started == 1; }));
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  const Waited waited = take(got);
  EXPECT_EQ(waited.item, std::nullopt);
  EXPECT_FALSE(waited.stopped_after);  // ended by the caller, not by the stop
  EXPECT_FALSE(stop.requested());
}

TEST(RuntimeStop, AStopBetweenTwoWaitsIsSeenAtTheNext) {
  runtime::Runtime rt(2);
  runtime::Stop stop;
  runtime::Channel<int> channel(rt.executor(), 4);
  ASSERT_TRUE(channel.try_send(1));
  auto strand = asio::make_strand(rt.executor());
  std::shared_ptr<runtime::Stop::Listener> listener;
  auto first = test_support::spawn_future(strand, [&]() -> asio::awaitable<std::optional<int>> {
    listener = stop.listen(co_await asio::this_coro::executor);
    co_return co_await listener->run(channel.receive());
  });
  EXPECT_EQ(take(first), 1);
  stop.request();
  // The stop reaches the idle listener on its strand; a reader's next wait
  // looks at it first.
  auto seen = test_support::spawn_future(strand, [&]() -> asio::awaitable<bool> { co_return listener->stopped(); });
  EXPECT_TRUE(take(seen));
}

}  // namespace
