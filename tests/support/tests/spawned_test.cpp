// Starting a test's coroutine through test_support::spawn_future,
// test_support::run_to_end and test_support::into: results of any type, the
// exception that ended the work, the moment the result is handed over, a
// cancelled start and work that never ends. Everything runs on an io_context
// the test thread drives, but for the blocking run, whose context a thread
// of its own drives.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A result with no empty value, which co_spawn's future could not hold.
struct NoDefault {
  explicit NoDefault(std::string text) : text(std::move(text)) {}
  std::string text;
};

asio::awaitable<NoDefault> answer(std::string text) { co_return NoDefault(std::move(text)); }
asio::awaitable<int> fails() {
  throw std::runtime_error("no answer");
  co_return 0;
}
asio::awaitable<void> nothing() { co_return; }

// Answers what `held` points to. `held` is a parameter, kept in the
// coroutine's frame until the frame is gone.
asio::awaitable<int> holding(std::shared_ptr<int> held) { co_return *held; }

asio::awaitable<void> waits_an_hour() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(SpawnFuture, HandsOverResultsOfEveryKindAndTheExceptionThatEndedTheWork) {
  asio::io_context io;
  auto text = test_support::spawn_future(io.get_executor(), answer("made"));
  auto failed = test_support::spawn_future(io.get_executor(), fails());
  auto plain = test_support::spawn_future(io.get_executor(), nothing());
  int captured = 41;
  auto made =
      test_support::spawn_future(io.get_executor(), [captured]() -> asio::awaitable<int> { co_return captured + 1; });
  EXPECT_EQ(text.wait_for(0s), std::future_status::timeout);
  io.run();
  EXPECT_EQ(text.get().text, "made");
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_NO_THROW(plain.get());
  EXPECT_EQ(made.get(), 42);
}

TEST(SpawnFuture, TheResultComesOnceTheWorksFrameAndItsParametersAreGone) {
  asio::io_context io;
  auto held = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = held;
  auto got = test_support::spawn_future(io.get_executor(), holding(std::move(held)));
  while (got.wait_for(0s) != std::future_status::ready && io.run_one() > 0) {
  }
  ASSERT_EQ(got.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(got.get(), 7);

  auto kept = std::make_shared<int>(8);
  const std::weak_ptr<int> watch_kept = kept;
  auto out = std::make_shared<std::optional<int>>();
  test_support::spawn(io.get_executor(), test_support::into(holding(std::move(kept)), out), [](std::exception_ptr) {});
  io.restart();
  while (!out->has_value() && io.run_one() > 0) {
  }
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE(watch_kept.expired());
  EXPECT_EQ(**out, 8);
}

TEST(SpawnFuture, ACancelledStartEndsWithTheCancellationAndWorkThatNeverEndsBreaksItsFuture) {
  std::future<void> never;
  {
    asio::io_context io;
    asio::cancellation_signal signal;
    auto cancelled = test_support::spawn_future(io.get_executor(), waits_an_hour(), signal.slot());
    never = test_support::spawn_future(io.get_executor(), waits_an_hour());
    io.poll();
    EXPECT_EQ(cancelled.wait_for(0s), std::future_status::timeout);
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    ASSERT_EQ(cancelled.wait_for(0s), std::future_status::ready);
    EXPECT_THROW(cancelled.get(), std::exception);
    EXPECT_EQ(never.wait_for(0s), std::future_status::timeout);
  }
  // The context is gone with the work still waiting: its promise broke.
  ASSERT_EQ(never.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(never.get(), std::future_error);
}

TEST(RunAlone, RunsTheWorkToItsEndAndRethrowsWhatEndedIt) {
  auto out = std::make_shared<std::optional<NoDefault>>();
  test_support::run_alone(test_support::into(answer("alone"), out));
  ASSERT_TRUE(*out);
  EXPECT_EQ((*out)->text, "alone");
  EXPECT_THROW(test_support::run_alone([]() -> asio::awaitable<void> { co_await fails(); }()), std::runtime_error);
}

// The blocking run on an executor another thread drives: every kind of
// result, the exception that ended the work, and the result handed over
// only once the work's frame and its parameters are gone.
TEST(RunToEnd, GivesTheResultOnceTheWorksFrameIsGoneAndRethrowsWhatEndedIt) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread driver([&io] { io.run(); });

  EXPECT_EQ(test_support::run_to_end(io.get_executor(), answer("ran")).text, "ran");
  EXPECT_NO_THROW(test_support::run_to_end(io.get_executor(), nothing()));
  EXPECT_THROW(test_support::run_to_end(io.get_executor(), fails()), std::runtime_error);
  EXPECT_THROW(test_support::run_to_end(io.get_executor(), []() -> asio::awaitable<void> { co_await fails(); }()),
               std::runtime_error);

  // The work's frame held the parameter: by the time the result is back,
  // the frame is gone.
  auto held = std::make_shared<int>(9);
  const std::weak_ptr<int> watch = held;
  EXPECT_EQ(test_support::run_to_end(io.get_executor(), holding(std::move(held))), 9);
  EXPECT_TRUE(watch.expired());

  guard.reset();
  driver.join();
}

}  // namespace
