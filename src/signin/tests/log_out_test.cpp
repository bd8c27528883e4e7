#include "signin/pane_log_out.hpp"

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/log_capture.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tessaline_desktop::signin;
using test_support::eventually;
using test_support::FakePlatform;
using test_support::PlatformAnswer;
using test_support::PlatformCall;

class LogOutTest : public ::testing::Test {
 protected:
  LogOutTest() : work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); }) {}
  ~LogOutTest() override {
    clock->advance(24h);
    work_.reset();
    io_.stop();
    worker_.join();
  }

  // Starts a log-out task for "tok-gone"; its done signal.
  std::shared_ptr<runtime::Broadcast<bool>> sign_out() {
    auto done = std::make_shared<runtime::Broadcast<bool>>(io_.get_executor());
    LogOutTask task{client(), fake.auth_base(), "tok-gone", 1s, counts, clock, done};
    asio::co_spawn(io_, log_out(std::move(task)), asio::detached);
    return done;
  }
  std::size_t tries() const { return fake.count(PlatformCall::auth_logout); }
  void next_try(std::int64_t pause) {
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + std::chrono::seconds(pause))) << pause;
    const auto before = tries();
    clock->advance(std::chrono::seconds(pause));
    ASSERT_TRUE(eventually([&] { return tries() > before; }));
  }

  net::Client client() {
    net::ClientOptions options;
    options.clock = clock;
    return net::Client(io_.get_executor(), options);
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  FakePlatform fake{clock};
  std::shared_ptr<PaneLogOuts> counts = std::make_shared<PaneLogOuts>();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread worker_;
};

TEST_F(LogOutTest, AConfirmedFirstAttemptEndsTheTask) {
  test_support::LogCapture logs;
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true,"ended":3})"));
  auto done = sign_out();
  ASSERT_TRUE(eventually([&] { return done->peek() != nullptr; }));
  EXPECT_TRUE(*done->peek());
  EXPECT_EQ(counts->unconfirmed.load(), 0u);
  auto sent = fake.requests(PlatformCall::auth_logout);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bearer(), "tok-gone");
  EXPECT_EQ(sent[0].header("accept"), "application/json");
  EXPECT_TRUE(sent[0].body.empty());
  ASSERT_TRUE(eventually([&] {
    return logs.text().find("morvane-auth ended the signed-out session and its browser pane sign-ins tries=1") !=
           std::string::npos;
  }));
}

TEST_F(LogOutTest, AnswersThatAreNoConfirmationAreAskedAgainWithGrowingPauses) {
  test_support::LogCapture logs;
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":false})"));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":"true"})"));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(204, ""));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"([true])"));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(503, R"({"ok":true})"));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true})"));
  auto done = sign_out();
  ASSERT_TRUE(eventually([&] { return done->peek() != nullptr; }));
  EXPECT_FALSE(*done->peek());
  EXPECT_EQ(counts->unconfirmed.load(), 1u);
  for (std::int64_t pause : {1, 2, 4, 8, 16}) next_try(pause);
  ASSERT_TRUE(eventually([&] { return counts->unconfirmed.load() == 0; }));
  EXPECT_NE(logs.text().find("morvane-auth did not confirm the sign out; asking again status=503"), std::string::npos);
  EXPECT_NE(logs.text().find("an answer to the sign out that is not morvane-auth's confirmation; asking again"),
            std::string::npos);
  ASSERT_TRUE(eventually([&] { return logs.text().find("tries=6") != std::string::npos; }));
}

TEST_F(LogOutTest, A401IsNoConfirmationAndIsAskedAgain) {
  test_support::LogCapture logs;
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(401, R"({"error":{"code":"invalid_token"}})"));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(401, R"({"error":{"code":"invalid_token"}})"));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true})"));
  auto done = sign_out();
  ASSERT_TRUE(eventually([&] { return done->peek() != nullptr; }));
  EXPECT_FALSE(*done->peek());
  EXPECT_EQ(counts->unconfirmed.load(), 1u);
  EXPECT_NE(logs.text().find("morvane-auth did not confirm the sign out; asking again status=401"), std::string::npos);
  next_try(1);
  EXPECT_EQ(counts->unconfirmed.load(), 1u);
  next_try(2);
  ASSERT_TRUE(eventually([&] { return counts->unconfirmed.load() == 0; }));
  EXPECT_EQ(tries(), 3u);
  ASSERT_TRUE(eventually([&] {
    return logs.text().find("morvane-auth ended the signed-out session and its browser pane sign-ins tries=3") !=
           std::string::npos;
  }));
}

TEST_F(LogOutTest, TheTaskNeverGivesUpAndItsPausesGrowToAMinute) {
  test_support::LogCapture logs;
  // Ten failures in a row, then the confirmation: the count stays raised
  // the whole time and the task asks on and on.
  for (int i = 0; i < 10; ++i) fake.push(PlatformCall::auth_logout, PlatformAnswer::json(500, "{}"));
  fake.push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true})"));
  sign_out();
  ASSERT_TRUE(eventually([&] { return tries() == 1; }));
  for (std::int64_t pause : {1, 2, 4, 8, 16, 32, 60, 60, 60, 60}) {
    EXPECT_EQ(counts->unconfirmed.load(), 1u);
    next_try(pause);
  }
  ASSERT_TRUE(eventually([&] { return counts->unconfirmed.load() == 0; }));
  EXPECT_EQ(tries(), 11u);
  ASSERT_TRUE(eventually([&] {
    return logs.text().find("morvane-auth ended the signed-out session and its browser pane sign-ins tries=11") !=
           std::string::npos;
  }));
  EXPECT_EQ(logs.text().find("stops asking"), std::string::npos);
}

TEST_F(LogOutTest, NoAnswerWithinFiveSecondsIsATimeout) {
  test_support::LogCapture logs;
  fake.push(PlatformCall::auth_logout, PlatformAnswer::no_answer());
  auto done = sign_out();
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 5s));
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return done->peek() != nullptr; }));
  EXPECT_FALSE(*done->peek());
  EXPECT_NE(logs.text().find("could not reach morvane-auth to confirm the sign out; asking again timeout=true"),
            std::string::npos);
  EXPECT_EQ(counts->unconfirmed.load(), 1u);
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1s));
}

TEST(LogOutPause, DoublesUpToAMinute) {
  EXPECT_EQ(log_out_pause(1s, 1), 1s);
  EXPECT_EQ(log_out_pause(1s, 2), 2s);
  EXPECT_EQ(log_out_pause(1s, 6), 32s);
  EXPECT_EQ(log_out_pause(1s, 7), 60s);
  EXPECT_EQ(log_out_pause(1s, 8), 60s);
  EXPECT_EQ(log_out_pause(1s, 100), 60s);
  EXPECT_EQ(log_out_pause(1s, 4'000'000'000u), 60s);
}

}  // namespace
