#include "tessaline_ui_contract/together.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

// Named, since the tests of this program are compiled in batches that share
// one anonymous scope.
namespace together_test {
namespace {

namespace asio = boost::asio;
namespace together = tessaline_ui_contract::together;

// Ends after `turns` rounds of the event loop, so the order in which tasks
// end is fixed without any clock: the loop has one thread.
template <class T>
asio::awaitable<T> after(int turns, T value) {
  for (int i = 0; i < turns; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return value;
}

asio::awaitable<int> fails_after(int turns, std::string what) {
  co_await after(turns, 0);
  throw std::runtime_error(what);
}

// A wait that ends only when cancelled; `cancelled` says it was. When
// `quiet`, it ends normally on cancellation instead of throwing.
asio::awaitable<int> until_cancelled(std::shared_ptr<bool> cancelled, bool quiet) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    *cancelled = true;
    if (!quiet) throw;
  }
  co_return -1;
}

// Runs `work` to its end on a one-thread loop and gives what it gave or threw.
template <class T>
std::pair<std::optional<T>, std::exception_ptr> run(asio::awaitable<T> work) {
  asio::io_context context;
  std::optional<T> result;
  std::exception_ptr error;
  asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
    if (e)
      error = e;
    else
      result = std::move(value);
  });
  context.run();
  return {std::move(result), error};
}

std::string message_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const asio::multiple_exceptions& several) {
    return "several, first: " + message_of(several.first_exception());
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(Together, EachGivesEveryResultInItsPlaceWhateverOrderTheyEndIn) {
  auto [result, error] = run(together::each(after(3, 1), after(1, std::string("two")), after(2, 3.5)));
  ASSERT_FALSE(error);
  EXPECT_EQ(*result, std::make_tuple(1, std::string("two"), 3.5));
}

TEST(Together, AFailureCancelsTheOthersAndIsThrownOnceTheyHaveEnded) {
  // A cancelled wait that ends quietly leaves the failure alone; one that
  // throws on cancellation makes two failures, given first by position.
  struct Case {
    bool quiet;
    std::string thrown;
  };
  for (const Case& c : {Case{true, "refused"}, Case{false, "several, first: refused"}}) {
    auto cancelled = std::make_shared<bool>(false);
    auto [result, error] = run(together::each(fails_after(2, "refused"), until_cancelled(cancelled, c.quiet)));
    EXPECT_FALSE(result) << c.quiet;
    ASSERT_TRUE(error) << c.quiet;
    EXPECT_EQ(message_of(error), c.thrown);
    EXPECT_TRUE(*cancelled) << c.quiet;
  }
}

TEST(Together, TheCallersCancellationReachesEveryTask) {
  asio::io_context context;
  auto first = std::make_shared<bool>(false);
  auto second = std::make_shared<bool>(false);
  asio::cancellation_signal stop;
  bool ended = false;
  asio::co_spawn(
      context,
      together::each(until_cancelled(first, true), until_cancelled(second, true)),
      asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr, std::tuple<int, int>) { ended = true; }));
  context.poll();
  EXPECT_FALSE(ended);
  stop.emit(asio::cancellation_type::terminal);
  context.run();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
}

TEST(Together, UnlessGivesTheTaskOnlyWhenItEndsBeforeItsStop) {
  {
    auto cancelled = std::make_shared<bool>(false);
    auto [result, error] = run(together::unless(until_cancelled(cancelled, false), after(1, 0)));
    ASSERT_FALSE(error);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(*cancelled) << "the task outlived its stop";
  }
  {
    auto [result, error] = run(together::unless(after(1, std::string("read")), after(5, 0)));
    ASSERT_FALSE(error);
    EXPECT_EQ(*result, std::optional<std::string>("read"));
  }
  {
    auto [result, error] = run(together::unless(fails_after(1, "broken"), after(5, 0)));
    ASSERT_TRUE(error);
    EXPECT_EQ(message_of(error), "broken");
  }
}

TEST(Together, AnyOfGivesThePositionOfTheFirstToEnd) {
  for (int winner : {0, 1, 2}) {
    auto [result, error] = run(together::any_of(
        after(winner == 0 ? 1 : 4, 0), after(winner == 1 ? 1 : 4, std::string()), after(winner == 2 ? 1 : 4, 0.0)));
    ASSERT_FALSE(error);
    EXPECT_EQ(*result, static_cast<std::size_t>(winner));
  }
}

TEST(Together, RaceKeepsWhatTheOthersGotBesideTheFirst) {
  {
    // Both end in the same turn: the second's result is kept, not dropped.
    auto [result, error] = run(together::race(after(1, 7), after(1, std::string("also came"))));
    ASSERT_FALSE(error);
    EXPECT_EQ(result->first, 0u);
    EXPECT_EQ(std::get<0>(result->results), std::optional<int>(7));
    EXPECT_EQ(std::get<1>(result->results), std::optional<std::string>("also came"));
  }
  {
    // Cancelled in time: a task that ends quietly gives what it made of its
    // cancellation, one that throws gives nothing.
    auto quiet = std::make_shared<bool>(false);
    auto loud = std::make_shared<bool>(false);
    auto [result, error] = run(together::race(until_cancelled(quiet, true), after(1, 2), until_cancelled(loud, false)));
    ASSERT_FALSE(error);
    EXPECT_EQ(result->first, 1u);
    EXPECT_EQ(std::get<0>(result->results), std::optional<int>(-1));
    EXPECT_EQ(std::get<1>(result->results), std::optional<int>(2));
    EXPECT_EQ(std::get<2>(result->results), std::nullopt);
    EXPECT_TRUE(*quiet);
    EXPECT_TRUE(*loud);
  }
}

}  // namespace
}  // namespace together_test
