// The Talk relay's bridge over in-memory ends on the manual clock: pings,
// flush requests for the pongs a socket queued, closes passed on, failures
// and time limits, the silent peer, and the delivery report.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/socket/bridge.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"

namespace talk_bridge {
namespace {

namespace asio = boost::asio;
namespace socket = tessaline_web::socket;
using socket::CloseFrame;
using socket::Message;
using namespace std::chrono_literals;

// A socket's reading side: what the test feeds, in order; closing it ends
// the side.
class FedSource final : public socket::MessageSource {
 public:
  explicit FedSource(asio::any_io_executor executor) : channel_(std::move(executor), 64) {}

  void feed(socket::SourceItem item) { EXPECT_TRUE(channel_.try_send(std::move(item))); }
  void end() { channel_.close(); }
  // The item a wait cancelled from now on still gives: one that arrived
  // just as the cancellation came, too late to stop the receive.
  void arrive_at_cancel(Message message) {
    std::lock_guard lock(mutex_);
    at_cancel_ = std::move(message);
  }

  asio::awaitable<std::optional<socket::SourceItem>> next() override {
    auto item = co_await channel_.receive();
    if (!item) {
      std::lock_guard lock(mutex_);
      if (at_cancel_) co_return std::optional<socket::SourceItem>(*std::exchange(at_cancel_, std::nullopt));
    }
    co_return item;
  }
  bool ready() const override { return channel_.ready() || !channel_.is_open(); }

 private:
  runtime::Channel<socket::SourceItem> channel_;
  std::mutex mutex_;
  std::optional<Message> at_cancel_;
};

// A socket's writing side: keeps what was written and counts flushes; may
// be stuck (every write waits until it is given up) or ended (every write
// fails at once, as on a socket that has closed).
class KeptSink final : public socket::MessageSink {
 public:
  explicit KeptSink(std::shared_ptr<runtime::Clock> clock) : clock_(std::move(clock)) {}

  asio::awaitable<bool> write(Message message) override {
    if (ended()) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        hook = std::exchange(on_failed_write_, nullptr);
      }
      if (hook) hook();
      co_return false;
    }
    if (stuck()) {
      co_await clock_->sleep_until(runtime::Clock::Instant::max());
      co_return false;
    }
    std::lock_guard lock(mutex_);
    written_.push_back(std::move(message));
    co_return true;
  }
  asio::awaitable<bool> flush() override {
    std::lock_guard lock(mutex_);
    ++flushes_;
    co_return true;
  }

  void set_stuck(bool s) {
    std::lock_guard lock(mutex_);
    stuck_ = s;
  }
  void set_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  // Ended; the first write that fails runs `hook` first.
  void set_ended_then(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    on_failed_write_ = std::move(hook);
  }
  std::vector<Message> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::size_t flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
  }

 private:
  bool stuck() const {
    std::lock_guard lock(mutex_);
    return stuck_;
  }
  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  std::shared_ptr<runtime::Clock> clock_;
  mutable std::mutex mutex_;
  std::vector<Message> written_;
  std::size_t flushes_ = 0;
  bool stuck_ = false;
  bool ended_ = false;
  std::function<void()> on_failed_write_;
};

// The bridge owns its ends and drops them when it returns; the test keeps
// the real ones and hands the bridge these.
struct SourceHandle final : socket::MessageSource {
  std::shared_ptr<FedSource> real;
  explicit SourceHandle(std::shared_ptr<FedSource> r) : real(std::move(r)) {}
  asio::awaitable<std::optional<socket::SourceItem>> next() override { return real->next(); }
  bool ready() const override { return real->ready(); }
};
struct SinkHandle final : socket::MessageSink {
  std::shared_ptr<KeptSink> real;
  explicit SinkHandle(std::shared_ptr<KeptSink> r) : real(std::move(r)) {}
  asio::awaitable<bool> write(Message message) override { return real->write(std::move(message)); }
  asio::awaitable<bool> flush() override { return real->flush(); }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    browser = std::make_shared<FedSource>(rt.executor());
    browser_sink = std::make_shared<KeptSink>(clock);
    machine = std::make_shared<FedSource>(rt.executor());
    machine_sink = std::make_shared<KeptSink>(clock);
    t0 = clock->now();
    done = test_support::spawn_future(rt.executor(),
                                      socket::bridge(std::make_unique<SourceHandle>(browser),
                                                     std::make_unique<SinkHandle>(browser_sink),
                                                     std::make_unique<SourceHandle>(machine),
                                                     std::make_unique<SinkHandle>(machine_sink),
                                                     clock));
  }
  ~BridgeTest() override {
    if (done.valid() && done.wait_for(0s) != std::future_status::ready) {
      browser->end();
      machine->end();
      finish();
    }
    rt.shutdown();
  }

  // Waits for the bridge's end (it holds the ends until then).
  void finish() { ASSERT_EQ(done.wait_for(30s), std::future_status::ready); }

  // Waits until both directions wait for the moment given.
  void both_waiting_until(runtime::Clock::Instant at) { ASSERT_TRUE(clock->wait_for_sleeper_at(at, 2)); }

  // Once a write failed at once with both directions waiting for their first
  // ping: waits until neither direction waits any more (the other is then no
  // longer reading) and the bridge waits for the ended socket's close.
  void waiting_for_the_close() {
    ASSERT_TRUE(test_support::eventually([&] { return clock->sleepers_at(t0 + socket::PING_PERIOD) == 0; }));
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + socket::SEND_LIMIT));
  }

  static Message failed_close() {
    return Message::close(CloseFrame{socket::RELAY_FAILED_CODE, std::string(socket::RELAY_FAILED_REASON)});
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::LogCapture logs;
  runtime::Clock::Instant t0;
  std::shared_ptr<FedSource> browser;
  std::shared_ptr<KeptSink> browser_sink;
  std::shared_ptr<FedSource> machine;
  std::shared_ptr<KeptSink> machine_sink;
  std::future<void> done;
};

TEST_F(BridgeTest, MessagesPassBothWaysAndTheBrowsersCloseReachesTheMachine) {
  browser->feed(Message::text("hello"));
  browser->feed(Message::binary("mic"));
  machine->feed(Message::text("{\"type\":\"ready\"}"));
  machine->feed(Message::pong("p"));
  browser->feed(Message::pong("q"));
  both_waiting_until(t0 + socket::PING_PERIOD);
  browser->feed(Message::close(CloseFrame{1000, "bye"}));
  finish();

  EXPECT_EQ(
      machine_sink->written(),
      (std::vector<Message>{Message::text("hello"), Message::binary("mic"), Message::close(CloseFrame{1000, "bye"})}));
  EXPECT_EQ(browser_sink->written(), (std::vector<Message>{Message::text("{\"type\":\"ready\"}")}));
  // The browser's close reply went out with a flush of its sink.
  EXPECT_GE(browser_sink->flushes(), 2u);  // one for the text, one at the end
  const auto lines = logs.lines_of("tessaline_web::socket");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Talk relay delivery delay samples=0 median_ms=0 p95_ms=0"), std::string::npos) << lines[0];
}

TEST_F(BridgeTest, ABrowsersPingMakesTheOtherDirectionFlushTheBrowserSink) {
  both_waiting_until(t0 + socket::PING_PERIOD);
  browser->feed(Message::ping("are you there"));
  ASSERT_TRUE(test_support::eventually([&] { return browser_sink->flushes() == 1; }));
  both_waiting_until(t0 + socket::PING_PERIOD);
  EXPECT_TRUE(machine_sink->written().empty());  // the ping is not passed on
  EXPECT_TRUE(browser_sink->written().empty());
}

TEST_F(BridgeTest, BothDirectionsPingEveryTwentySecondsWhateverTheTraffic) {
  both_waiting_until(t0 + socket::PING_PERIOD);
  browser->feed(Message::text("a"));
  ASSERT_TRUE(test_support::eventually([&] { return machine_sink->written().size() == 1; }));
  both_waiting_until(t0 + socket::PING_PERIOD);
  clock->advance(socket::PING_PERIOD);
  both_waiting_until(t0 + 2 * socket::PING_PERIOD);
  EXPECT_EQ(machine_sink->written(), (std::vector<Message>{Message::text("a"), Message::ping()}));
  EXPECT_EQ(browser_sink->written(), (std::vector<Message>{Message::ping()}));
}

TEST_F(BridgeTest, TheMachinesDropClosesTheBrowserWithoutACode) {
  both_waiting_until(t0 + socket::PING_PERIOD);
  machine->end();
  finish();
  EXPECT_EQ(browser_sink->written(), (std::vector<Message>{Message::close(std::nullopt)}));
  EXPECT_TRUE(machine_sink->written().empty());
  EXPECT_GE(machine_sink->flushes(), 1u);
}

TEST_F(BridgeTest, AReadFailureClosesBothSidesAsFailed) {
  both_waiting_until(t0 + socket::PING_PERIOD);
  browser->feed(std::unexpected(socket::ReadFailure{}));
  finish();
  EXPECT_EQ(browser_sink->written(), (std::vector<Message>{failed_close()}));
  EXPECT_EQ(machine_sink->written(), (std::vector<Message>{failed_close()}));
}

TEST_F(BridgeTest, AWriteIntoASocketThatClosedPassesThatSocketsCloseOn) {
  // The machine closes with its own code: the browser's next frame fails to
  // go out before the machine's close is read. What the machine said before
  // its close still reaches the browser, then its close.
  both_waiting_until(t0 + socket::PING_PERIOD);
  machine_sink->set_ended();
  browser->feed(Message::binary("mic"));
  waiting_for_the_close();
  machine->feed(Message::text("{\"type\":\"error\"}"));
  machine->feed(Message::close(CloseFrame{4009, "busy"}));
  finish();
  EXPECT_EQ(browser_sink->written(),
            (std::vector<Message>{Message::text("{\"type\":\"error\"}"), Message::close(CloseFrame{4009, "busy"})}));
  EXPECT_TRUE(machine_sink->written().empty());
}

TEST_F(BridgeTest, ACloseTakenAsItsDirectionIsCancelledIsStillPassedOn) {
  // The machine's close reaches its reading direction in the very turn the
  // browser's frame fails to go out to the machine, too late for the read
  // to be stopped: the close is not lost with the cancelled direction.
  both_waiting_until(t0 + socket::PING_PERIOD);
  machine_sink->set_ended_then([m = machine] { m->arrive_at_cancel(Message::close(CloseFrame{4009, "busy"})); });
  browser->feed(Message::binary("mic"));
  finish();  // a close lost with its direction would leave the relay waiting for it
  EXPECT_EQ(browser_sink->written(), (std::vector<Message>{Message::close(CloseFrame{4009, "busy"})}));
  EXPECT_TRUE(machine_sink->written().empty());
}

TEST_F(BridgeTest, AWriteIntoASocketThatClosedFailsTheRelayWhenNoCloseComes) {
  both_waiting_until(t0 + socket::PING_PERIOD);
  machine_sink->set_ended();
  browser->feed(Message::binary("mic"));
  waiting_for_the_close();
  clock->advance(socket::SEND_LIMIT - 1ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  finish();
  EXPECT_EQ(browser_sink->written(), (std::vector<Message>{failed_close()}));
  EXPECT_TRUE(machine_sink->written().empty());
}

TEST_F(BridgeTest, ABrowserThatStopsReadingFailsTheRelayAfterTenSeconds) {
  both_waiting_until(t0 + socket::PING_PERIOD);
  browser_sink->set_stuck(true);
  const auto sent_at = clock->now();
  machine->feed(Message::binary("audio"));
  ASSERT_TRUE(clock->wait_for_sleeper_at(sent_at + socket::SEND_LIMIT));
  clock->advance(socket::SEND_LIMIT - 1ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  browser_sink->set_stuck(false);  // the closing send may go out
  clock->advance(1ms);
  finish();
  EXPECT_EQ(machine_sink->written(), (std::vector<Message>{failed_close()}));
  EXPECT_EQ(browser_sink->written(), (std::vector<Message>{failed_close()}));
}

TEST_F(BridgeTest, APeerSilentForThreePingPeriodsEndsTheRelay) {
  // The browser answers each ping; the machine says nothing at all.
  for (int round = 1; round <= 2; ++round) {
    both_waiting_until(t0 + round * socket::PING_PERIOD);
    clock->advance(socket::PING_PERIOD);
    browser->feed(Message::pong());
  }
  both_waiting_until(t0 + 3 * socket::PING_PERIOD);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock->advance(socket::PING_PERIOD);
  finish();
  const auto written = machine_sink->written();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), failed_close());
  EXPECT_EQ(browser_sink->written().back(), failed_close());
}

TEST(TalkDelay, FiguresAndReport) {
  struct Case {
    std::vector<int> delays_ms;
    socket::Delay::Figures figures;
    bool over_budget;
  };
  const std::vector<Case> cases = {
      {{}, {0, 0, 0}, false},
      {{100, 200, 300}, {3, 200, 300}, true},
      {{150}, {1, 150, 150}, false},
      {{151}, {1, 151, 151}, true},
      {{0, 0, 0, 0, 20000}, {5, 0, 10000}, false},
      {{-5, 10}, {2, 0, 10}, false},
  };
  for (const Case& c : cases) {
    socket::Delay delay;
    for (int ms : c.delays_ms) delay.record(std::chrono::milliseconds(ms));
    EXPECT_EQ(delay.figures(), c.figures);
    test_support::LogCapture logs;
    socket::report(delay);
    const auto lines = logs.lines_of("tessaline_web::socket");
    ASSERT_EQ(lines.size(), c.over_budget ? 2u : 1u);
    EXPECT_NE(lines[0].find("Talk relay delivery delay samples=" + std::to_string(c.figures.samples) + " median_ms=" +
                            std::to_string(c.figures.median_ms) + " p95_ms=" + std::to_string(c.figures.p95_ms)),
              std::string::npos)
        << lines[0];
    if (c.over_budget) {
      EXPECT_NE(lines[1].find("Talk relay exceeds D10 delay budget median_ms=" + std::to_string(c.figures.median_ms)),
                std::string::npos)
          << lines[1];
    }
  }
}

}  // namespace
}  // namespace talk_bridge
