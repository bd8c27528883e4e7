/*
 * Tests the device sign-in from the typed organisation to the stored session, against a fake
 * platform and a clock that moves only when a test advances it. The fixture runs the coroutines on
 * a worker thread while the test thread queues platform answers, starts a sign-in and steps the
 * clock from poll to poll. Because two threads are at work, a test first waits for a sleeper
 * before moving time, and waits with eventually for results that arrive after a request. State
 * recorded by the callbacks is guarded by a mutex.
 */
#include "signin/device.hpp"

#include <future>
#include <mutex>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "host/host.hpp"
#include "runtime/clock.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"
#include "platform_words/words.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tessaline_desktop::signin;
namespace host = tessaline_desktop::host;
using test_support::eventually;
using test_support::FakePlatform;
using test_support::PlatformAnswer;
using test_support::PlatformCall;
namespace bodies = test_support::platform_bodies;

// The cases below spell this domain out as morvane.app, so they hold only while platform_domain()
// returns that name.
const std::string_view DOMAIN = host::platform_domain();

// A store that keeps the sign-in in memory and may refuse to save.
class TestStore final : public host::TokenStore {
 public:
  std::expected<std::optional<host::DesktopSession>, std::string> load() override {
    std::lock_guard lock(mutex_);
    return kept_;
  }
  std::expected<void, std::string> save(const host::DesktopSession& s) override {
    std::lock_guard lock(mutex_);
    // The refusal comes before the assignment, so a refused save leaves the previously kept
    // sign-in as it was.
    if (refuse) return std::unexpected(std::string("Keychain write refused (OSStatus -25293)"));
    kept_ = s;
    return {};
  }
  std::expected<void, std::string> clear() override {
    std::lock_guard lock(mutex_);
    kept_.reset();
    return {};
  }
  std::optional<host::DesktopSession> kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }
  // Atomic because a test sets it without taking the mutex, while save may read it on the worker
  // thread.
  std::atomic<bool> refuse{false};

 private:
  std::mutex mutex_;
  std::optional<host::DesktopSession> kept_;
};

// Owns the desk under test and everything it talks to. The desk's callbacks capture this fixture,
// so the worker must be stopped before the members go away.
class DeviceTest : public ::testing::Test {
 protected:
  // The work guard keeps io_.run() from returning while nothing is queued; without it the worker
  // could end before the first coroutine is spawned.
  DeviceTest() : work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); }) {
    host::DeskParts parts;
    parts.host = "127.0.0.1:4100";
    parts.origin = "http://127.0.0.1:4100";
    parts.enter_key = std::string(64, 'e');
    parts.cookie_name = "morvane_desktop_4100";
    parts.cookie_value = std::string(64, 'c');
    parts.auth = fake.auth_base();
    parts.org_sign_in = [this](const std::string& slug) { return fake.org_sign_in(slug); };
    parts.open_browser = [this](const std::string& address, std::function<void(bool)> told) {
      {
        // The lock ends before told runs, so a callback that came back to opened() would not block
        // on a mutex this thread already holds.
        std::lock_guard lock(mutex_);
        opened_.push_back(address);
      }
      told(true);
    };
    parts.on_change = [this](std::uint64_t generation) {
      std::lock_guard lock(mutex_);
      changes_.push_back(generation);
    };
    parts.store = store;
    parts.client = std::make_shared<net::Client>(client());
    parts.clock = clock;
    parts.executor = io_.get_executor();
    parts.browser_gap = {};
    desk = std::make_shared<host::Desk>(std::move(parts));
  }
  ~DeviceTest() override {
    // The order matters: going idle makes a running attempt stale, and the 24 hour jump then wakes
    // its sleeping task, which finds that out instead of polling again. The longest poll wait used
    // here is 600 seconds. The join comes last because destroying a joinable thread ends the
    // process.
    desk->set_sign_in(host::sign_in::Idle{});
    clock->advance(24h);
    desk.reset();
    work_.reset();
    io_.stop();
    worker_.join();
  }

  // Returns at once, so the test thread can move the clock while the start request is still
  // waiting for its answer; start blocks until the response is there.
  std::future<net::Response> start_later(std::string org) {
    return test_support::spawn_future(io_.get_executor(), start_sign_in(desk, std::move(org)));
  }
  net::Response start(std::string org) { return test_support::take(start_later(std::move(org))); }
  std::string verification(std::string_view slug) { return fake.org_sign_in(slug) + "/device?code=WDJB-MJHT"; }
  // Queues the answer to one device-code request. A test that starts two attempts has to call this
  // twice.
  void grant(std::uint64_t expires_in, std::uint64_t interval, std::string_view slug = "acme") {
    fake.push(PlatformCall::device_code,
              PlatformAnswer::json(
                  200, bodies::device_grant("dev-1", "WDJB-MJHT", verification(slug), expires_in, interval)));
  }
  std::size_t polls() const { return fake.count(PlatformCall::device_token); }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::uint64_t> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  // Waits for the poll task's wait of `seconds` and moves past it.
  void next_poll(std::int64_t seconds) {
    // Advancing before the task sleeps would make its wait count from the later time, and the poll
    // would not come. A failed assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + std::chrono::seconds(seconds))) << seconds;
    // Read before the clock moves, because the poll may reach the fake before advance returns.
    const std::size_t before = polls();
    clock->advance(std::chrono::seconds(seconds));
    ASSERT_TRUE(eventually([&] { return polls() > before; }));
  }

  net::Client client() {
    net::ClientOptions options;
    // Sharing the manual clock lets a test trigger a request timeout by advancing time instead of
    // waiting for it.
    options.clock = clock;
    return net::Client(io_.get_executor(), options);
  }

  // Declared before fake, whose initialiser reads it; members are built in the order of
  // declaration.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  FakePlatform fake{clock};
  std::shared_ptr<TestStore> store = std::make_shared<TestStore>();
  std::shared_ptr<host::Desk> desk;

 private:
  // Must stay above work_ and worker_, which use it as soon as they are constructed.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread worker_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::uint64_t> changes_;
};

TEST(OrgSlug, ReadsTheOrganisationOutOfWhatWasTyped) {
  struct Case {
    std::string typed;
    std::optional<std::string> slug;
  };
  const std::vector<Case> cases = {
      {"  Acme  ", "acme"},
      {"https://ACME.morvane.app/path?x=1", "acme"},
      {"acme.morvane.app", "acme"},
      {"", "morvane"},
      {" \t ", "morvane"},
      {"www", std::nullopt},
      {"-acme", std::nullopt},
      {"acme-", std::nullopt},
      {"ac_me", std::nullopt},
      {"acme.other.test", std::nullopt},
      {"acme:8443", std::nullopt},
      {"https://", std::nullopt},
      {std::string(64, 'a'), std::nullopt},
      {std::string(63, 'a'), std::string(63, 'a')},
      {"a", "a"},
      {"big-co", "big-co"},
  };
  for (const auto& c : cases) EXPECT_EQ(org_slug(c.typed, DOMAIN), c.slug) << c.typed;
}

TEST(ApprovalAddress, OnlyTheOrganisationsOwnAddressIsOpened) {
  const std::string base = "https://acme.morvane.app/auth";
  EXPECT_TRUE(approval_on_org("https://acme.morvane.app/device?x=1", "acme", DOMAIN, base));
  EXPECT_TRUE(approval_on_org("https://acme.morvane.app/", "acme", DOMAIN, base));
  EXPECT_FALSE(approval_on_org("http://acme.morvane.app/device", "acme", DOMAIN, base));
  // The right host followed by more text must fail, here and in the next case, so comparing only
  // up to the end of the domain is not enough. The last case shows that the slash after the host
  // is required.
  EXPECT_FALSE(approval_on_org("https://acme.morvane.app.evil.test/device", "acme", DOMAIN, base));
  EXPECT_FALSE(approval_on_org("https://acme.morvane.appevil/", "acme", DOMAIN, base));
  EXPECT_FALSE(approval_on_org("https://ACME.morvane.app/device", "acme", DOMAIN, base));
  EXPECT_FALSE(approval_on_org("https://acme.morvane.app", "acme", DOMAIN, base));
}

TEST_F(DeviceTest, AnApprovedSignInIsStoredSavedAndReported) {
  test_support::LogCapture logs;
  grant(600, 5);
  // Queued answers are used in order: the first poll hears that approval is pending, the second
  // receives the token. That is why the clock is stepped twice below.
  fake.push(PlatformCall::device_token, PlatformAnswer::json(400, bodies::token_refusal("authorization_pending")));
  fake.push(PlatformCall::device_token,
            PlatformAnswer::json(200, bodies::minted("tok-1", "member-1", "org-1", "acme", "Mia")));
  auto answer = start(" Acme ");
  EXPECT_EQ(answer.status(), 303);
  EXPECT_EQ(answer.header("location"), "/_desktop/sign-in");
  // The poll task is still asleep on the manual clock, so the waiting state cannot change while it
  // is compared.
  EXPECT_EQ(
      desk->sign_in(),
      SignIn(host::sign_in::Waiting{"acme", "WDJB-MJHT", verification("acme"), 1, host::sign_in::Opening::opened}));
  EXPECT_EQ(opened(), std::vector<std::string>{verification("acme")});
  auto asked = fake.requests(PlatformCall::device_code);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"client_name":")" TESSALINE_WORD_PRODUCT_HERE R"("})");
  EXPECT_EQ(asked[0].header("accept"), "application/json");

  next_poll(5);
  next_poll(5);
  // next_poll returns once the request has reached the fake, which can be before its answer has
  // been handled, so the session needs a wait of its own.
  ASSERT_TRUE(eventually([&] { return desk->session().has_value(); }));
  EXPECT_EQ(desk->session()->token, "tok-1");
  EXPECT_EQ(desk->session()->org_slug, "acme");
  EXPECT_EQ(desk->sign_in(), SignIn(host::sign_in::Idle{}));
  ASSERT_TRUE(eventually([&] { return changes() == std::vector<std::uint64_t>{1}; }));
  ASSERT_TRUE(eventually([&] { return logs.text().find("device sign-in finished") != std::string::npos; }));
  // Read only after the finishing log line, since the session can be visible before the save has
  // run.
  EXPECT_EQ(store->kept()->token, "tok-1");
  auto polled = fake.requests(PlatformCall::device_token);
  EXPECT_EQ(polled[0].body, R"({"device_code":"dev-1","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
}

TEST_F(DeviceTest, IntervalIsAtLeastTwoSecondsAndEachSlowDownAddsFive) {
  // The sent interval of 0 is raised to 2 seconds. Each slow_down then adds 5, giving waits of 2,
  // 7 and 12.
  grant(3600, 0);
  fake.push(PlatformCall::device_token, PlatformAnswer::json(400, bodies::token_refusal("slow_down")));
  fake.push(PlatformCall::device_token, PlatformAnswer::json(400, bodies::token_refusal("slow_down")));
  fake.always(PlatformCall::device_token, PlatformAnswer::json(400, bodies::token_refusal("authorization_pending")));
  start("acme");
  next_poll(2);
  next_poll(7);
  next_poll(12);
  // Not sooner than 12 seconds: the sleeper waits for exactly that.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 12s));
  // The pending answer after the third poll must leave the wait at 12; a sleeper at 7 would mean
  // it had dropped by a step.
  EXPECT_EQ(clock->sleepers_at(clock->now() + 7s), 0u);
}

TEST_F(DeviceTest, TheDeadlineEndsTheAttemptAtMostAnHourOn) {
  // The platform offers a day, 86,400 seconds, but the attempt is held to 3,600. Six polls 600
  // seconds apart reach that limit exactly: the sixth is still sent, and no seventh follows.
  grant(86'400, 600);
  fake.always(PlatformCall::device_token, PlatformAnswer::json(400, bodies::token_refusal("authorization_pending")));
  start("acme");
  for (int i = 0; i < 6; ++i) next_poll(600);
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<host::sign_in::Failed>(desk->sign_in()); }));
  EXPECT_EQ(desk->sign_in(), SignIn(host::sign_in::Failed{"The sign-in took too long and expired. Sign in again.", 1}));
  EXPECT_EQ(polls(), 6u);
}

TEST_F(DeviceTest, ACodeThatExpiresAtOnceSendsNoTokenRequest) {
  grant(0, 5);
  start("acme");
  // The clock is not advanced, so the attempt has to fail without waiting for the first interval.
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<host::sign_in::Failed>(desk->sign_in()); }));
  EXPECT_EQ(polls(), 0u);
}

TEST_F(DeviceTest, EachRefusalOfTheTokenEndsWithItsSentence) {
  struct Case {
    PlatformAnswer answer;
    std::string sentence;
    std::string detail;
  };
  // Longer than the log allows: the expected detail holds only the first 200 of these 500
  // characters.
  const std::string long_description(500, 'd');
  const std::vector<Case> cases = {
      {PlatformAnswer::json(400, bodies::token_refusal("access_denied")),
       "The sign-in was declined on Morvane\u2019s page. Sign in again if that was a mistake.",
       "device sign-in ended: device/token access_denied"},
      {PlatformAnswer::json(400, bodies::token_refusal("expired_token")),
       "The sign-in took too long and expired. Sign in again.",
       "device sign-in ended: device/token expired_token"},
      {PlatformAnswer::json(400, bodies::token_refusal("invalid_grant", long_description)),
       "Morvane refused the sign-in. Try again.",
       "device sign-in ended: device/token HTTP 400: \"" + std::string(200, 'd') + "\""},
      {PlatformAnswer::json(500, "not json"),
       "Morvane refused the sign-in. Try again.",
       "device sign-in ended: device/token HTTP 500: "},
      {PlatformAnswer::json(200, bodies::token_refusal("authorization_pending")),
       "Morvane answered the sign-in in a way this app cannot read. Try again.",
       "device sign-in ended: device/token 200 with an unreadable body"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so a line logged by an earlier case cannot satisfy this one.
    test_support::LogCapture logs;
    grant(600, 2);
    fake.push(PlatformCall::device_token, c.answer);
    start("acme");
    // Each pass starts another attempt on the same desk, so the generation is read here, before
    // the failure replaces the waiting state.
    const auto generation = std::get<host::sign_in::Waiting>(desk->sign_in()).generation;
    next_poll(2);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<host::sign_in::Failed>(desk->sign_in()); })) << c.detail;
    EXPECT_EQ(desk->sign_in(), SignIn(host::sign_in::Failed{c.sentence, generation}));
    // The added line break pins the end of the logged detail. It catches a description cut too
    // late, and any text after "HTTP 500: " when the body is not JSON.
    EXPECT_NE(logs.text().find(c.detail + "\n"), std::string::npos) << logs.text();
    EXPECT_FALSE(desk->session().has_value());
  }
}

TEST_F(DeviceTest, StartFailuresGoBackToTheSignInPageWithTheOrganisation) {
  struct Case {
    std::optional<PlatformAnswer> answer;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {PlatformAnswer::json(404, "{}"),
       "Morvane has no organisation at acme.morvane.app. Check the address with someone on your team."},
      {PlatformAnswer::json(500, "{}"), "Morvane could not start a sign-in. Try again in a minute."},
      {PlatformAnswer::json(200, R"({"device_code":"d","verification_uri_complete":"x","expires_in":1,"interval":1})"),
       "Morvane could not start a sign-in. Try again in a minute."},
      {PlatformAnswer::json(200, bodies::device_grant("d", "U", "https://evil.test/acme", 60, 5)),
       "Morvane sent a sign-in page this app will not open."},
      {PlatformAnswer::no_answer(),
       "Could not reach Morvane. Check " TESSALINE_WORD_THIS_COMPUTER "\u2019s connection and try again."},
  };
  std::uint64_t generation = 0;
  for (const auto& c : cases) {
    fake.push(PlatformCall::device_code, *c.answer);
    // Started without blocking because the silent answer returns only after this thread has moved
    // the clock by 15 seconds.
    std::future<net::Response> answer = start_later("acme");
    if (c.answer->silent) {
      ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 15s, 1));
      clock->advance(15s);
    }
    auto got = test_support::take(answer);
    EXPECT_EQ(got.header("location"), "/_desktop/sign-in?org=acme");
    // Every failed start takes a generation of its own, so the five cases end with 1 to 5 and the
    // refused name below with 6.
    ++generation;
    EXPECT_EQ(desk->sign_in(), SignIn(host::sign_in::Failed{c.sentence, generation}));
  }
  // Covers the page on a foreign host too: it is turned down before the browser is asked to open
  // it.
  EXPECT_TRUE(opened().empty());
  // No platform answer is queued, since this name is refused before any request. The redirect also
  // leaves out the organisation, unlike those above.
  auto refused = start("ac_me");
  EXPECT_EQ(refused.header("location"), "/_desktop/sign-in");
  EXPECT_EQ(
      desk->sign_in(),
      SignIn(host::sign_in::Failed{"That does not look like a Morvane organisation address. Type the first part of it, "
                                   "like acme for acme.morvane.app.",
                                   generation + 1}));
}

TEST_F(DeviceTest, ANewerAttemptOrACancelMakesTheOlderPollStale) {
  grant(600, 5);
  fake.always(PlatformCall::device_token, PlatformAnswer::json(400, bodies::token_refusal("authorization_pending")));
  start("acme");
  next_poll(5);
  // A newer attempt: the older task ends at its next check without asking.
  grant(600, 5);
  start("acme");
  EXPECT_EQ(std::get<host::sign_in::Waiting>(desk->sign_in()).generation, 2u);
  // Both tasks now sleep until the same moment: the older one polled at 5 seconds, when the newer
  // one started. After the step only the newer may poll, which makes 2 in total rather than 3.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 5s, 2));
  clock->advance(5s);
  ASSERT_TRUE(eventually([&] { return polls() == 2; }));
  // Once the newer task sleeps again its poll has been dealt with, so the count that follows would
  // show a late request from the older one.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 5s, 1));
  EXPECT_EQ(polls(), 2u);
  // A cancel while a token answer is in flight: the approval is dropped.
  auto gate = fake.hold();
  fake.push(PlatformCall::device_token,
            PlatformAnswer::held(gate, PlatformAnswer::json(200, bodies::minted("tok-2", "m", "o", "acme", "Mia"))));
  clock->advance(5s);
  // The cancel must come after the request has arrived. Earlier, the task would stop before asking
  // and the dropped approval would go untested.
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 1; }));
  desk->set_sign_in(host::sign_in::Idle{});
  gate->release();
  ASSERT_TRUE(eventually([&] { return fake.in_flight() == 0; }));
  EXPECT_FALSE(desk->session().has_value());
  EXPECT_EQ(desk->sign_in(), SignIn(host::sign_in::Idle{}));
  EXPECT_TRUE(changes().empty());
}

TEST_F(DeviceTest, ARefusedSaveKeepsTheSignInForThisRun) {
  test_support::LogCapture logs;
  store->refuse = true;
  grant(600, 2);
  fake.push(PlatformCall::device_token, PlatformAnswer::json(200, bodies::minted("tok-3", "m", "o", "acme", "Mia")));
  start("acme");
  next_poll(2);
  // The finishing line is expected even though the save failed. Waiting for it gives the warning
  // checked below time to be written.
  ASSERT_TRUE(eventually([&] { return logs.text().find("device sign-in finished") != std::string::npos; }));
  EXPECT_EQ(desk->session()->token, "tok-3");
  EXPECT_NE(logs.text().find("could not keep the sign-in in " TESSALINE_WORD_KEY_STORE
                             "; it lasts until the app quits error="),
            std::string::npos);
}

}  // namespace
