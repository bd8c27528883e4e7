// The Talk relay's pass renewals on the manual clock (when each try comes,
// what a try that does not renew logs, the end of the relay when access is
// gone or the pass expires), and the admission's and the machine probe's
// rules on texts: Talk paths, origins, channels, the probe's version line.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "mask_fixture.hpp"
#include "net/request.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/host/probe.hpp"
#include "tessaline_web/socket/renewal.hpp"
#include "tessaline_web/socket/route.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"

namespace talk_admission {
namespace {

namespace asio = boost::asio;
namespace socket = tessaline_web::socket;
namespace clients = tessaline_web::clients;
using namespace std::chrono_literals;

using Answer = std::expected<clients::Pass, clients::Failure>;

// Drives socket::Renewals on a manual clock. A test fills script, starts next() on the runtime,
// waits until the coroutine sleeps at the expected instant, and then advances the clock. The
// question runs on the runtime while the test thread looks on, so script and asked_at are used
// under mutex once a renewal is running.
class RenewalTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed. The question reaches clock, script and mutex
  // through this, and those go before rt does, so the shutdown has to come here, while they still
  // exist.
  ~RenewalTest() override { rt.shutdown(); }

  // The expiry is wall time counted from the moment of this call, while sleeps are measured on
  // clock->now(). A pass built before an advance has that much less left when it is handed out.
  clients::Pass pass_for(std::string token, std::chrono::seconds left) const {
    return clients::Pass{std::move(token), clients::UtcTime::of(clock->wall_now() + left), {}, {"view", "prompt"}};
  }

  // Renewals whose question answers from the script, the last answer again
  // once the script is used up.
  socket::Renewals renewals_of(clients::Pass start) {
    // The lock is held to the end of the body, which is fine because nothing in it suspends. The
    // script must hold an answer before the first question, since front() of an empty vector is
    // undefined.
    socket::PassAsk ask = [this]() -> asio::awaitable<Answer> {
      std::lock_guard lock(mutex);
      asked_at.push_back(clock->now());
      Answer answer = script.front();
      if (script.size() > 1) script.erase(script.begin());
      co_return answer;
    };
    return socket::Renewals(std::move(ask), clients::Uuid{}, std::move(start), clock);
  }

  // The coroutine works on the caller's Renewals object, so that object has to outlive the
  // returned future's work.
  std::future<socket::Renewal> next(socket::Renewals& renewals) {
    return test_support::spawn_future(asio::make_strand(rt.executor()), renewals.next());
  }

  // Counts questions asked, not answers handled: the instant is recorded before the answer is
  // returned. A test that needs the answer's effect waits for the next sleeper or for the future.
  std::size_t tries() {
    std::lock_guard lock(mutex);
    return asked_at.size();
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::LogCapture logs;
  std::mutex mutex;
  std::vector<Answer> script;
  std::vector<runtime::Clock::Instant> asked_at;
};

// The pass lasts 600 s, so the first try is due at 600 - 50 = 550 s. The retries follow at 550 +
// 15 = 565 s and 565 + 30 = 595 s. A further 60 s wait would end at 655 s, past the expiry, so the
// last sleep ends at 600 s instead.
TEST_F(RenewalTest, TheFirstTryComesFiftySecondsBeforeExpiryAndANotNewerPassIsTriedAgainOnTheSchedule) {
  const auto t0 = clock->now();
  const clients::Pass start = pass_for("pass-1", 10min);
  script = {start};  // the same pass: not newer
  auto renewals = renewals_of(start);
  auto renewal = next(renewals);
  // 9 minutes 10 seconds from now, then 15 and 30 seconds apart; the pass
  // expires 50 seconds after the first try, before the 60-second wait ends.
  const std::vector<runtime::Clock::Instant> tries_at = {t0 + 550s, t0 + 565s, t0 + 595s};
  for (std::size_t i = 0; i < tries_at.size(); ++i) {
    const auto at = tries_at[i];
    // The clock must not move before the coroutine sleeps, or the retry delay would be counted
    // from a later instant and the expected times would shift.
    ASSERT_TRUE(clock->wait_for_sleeper_at(at));
    // Stops 1 ms short of the due time, so a try that came early would show in the count. The last
    // millisecond then sets it off.
    clock->advance(at - clock->now() - 1ms);
    ASSERT_TRUE(clock->wait_for_sleeper_at(at));  // not yet
    EXPECT_EQ(tries(), i);
    clock->advance(1ms);
    // The woken coroutine runs on the runtime, not inside advance(), so the count has to be
    // polled.
    ASSERT_TRUE(test_support::eventually([&] { return tries() == i + 1; }));
  }
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 600s));
  clock->advance(5s);
  auto ended = test_support::take(std::move(renewal));
  ASSERT_TRUE(std::holds_alternative<socket::ReadFailure>(ended));
  EXPECT_EQ(std::get<socket::ReadFailure>(ended).close, (socket::CloseFrame{1008, "Talk pass expired"}));
  EXPECT_NE(std::get<socket::ReadFailure>(ended).notice.find(R"("code":"talk_pass_expired")"), std::string::npos);
  const auto lines = logs.lines_of("tessaline_web::socket");
  // One line for each of the three tries, plus a fourth that is counted here but whose text is not
  // compared.
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i],
              "warning Talk relay pass renewal returned no newer pass; retrying "
              "machine=00000000-0000-0000-0000-000000000000");
  }
}

TEST_F(RenewalTest, ARenewedPassIsOnePassFrameAndTheNextRenewalAimsAtItsExpiry) {
  const auto t0 = clock->now();
  const auto wall0 = clock->wall_now();
  // With 40 s left, the point 50 s before expiry is already 10 s past, so the first question comes
  // without any advance.
  const clients::Pass start = pass_for("pass-1", 40s);  // due at once
  // The quotes inside the token show that the frame's JSON escapes them.
  clients::Pass newer = pass_for("pass-\"2\"", 2h);
  newer.expires_at.instant += 123ms;
  script = {std::unexpected(clients::Failure(clients::Failure::Offline)), newer};
  auto renewals = renewals_of(start);
  auto renewal = next(renewals);
  // A failed try waits 15 seconds like a not-newer one.
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 15s));
  clock->advance(15s);
  auto frame = test_support::take(std::move(renewal));
  ASSERT_TRUE(std::holds_alternative<socket::Message>(frame));
  EXPECT_EQ(std::get<socket::Message>(frame), socket::Message::text(R"({"token":"pass-\"2\"","type":"pass"})"));
  EXPECT_EQ(renewals.pass(), newer);
  auto following = next(renewals);
  // Turns a wall-clock expiry into a delay from the renewal, which happened at wall0 + 15 s. The
  // new pass was given 2 h at the start, so the delay is about 7200 - 50 - 15 = 7135 s.
  const auto aim = newer.expires_at.instant - 50s - (wall0 + 15s);
  EXPECT_TRUE(clock->wait_for_sleeper_at(t0 + 15s + std::chrono::duration_cast<runtime::Clock::Duration>(aim)));
  const auto lines = logs.lines_of("tessaline_web::socket");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "warning Talk relay pass renewal failed; cause: the member lookup or mint was refused; retrying "
            "machine=00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(lines[1],
            "info Talk relay renewed the machine pass machine=00000000-0000-0000-0000-000000000000 expires_at=\"" +
                socket::expiry_text(newer.expires_at) + "\"");
  EXPECT_TRUE(socket::expiry_text(newer.expires_at).ends_with(".123 UTC"));
  // Goes past the new pass's expiry so that the pending call can finish. It still refers to the
  // local renewals, so its future is taken before the test returns; the result itself does not
  // matter.
  clock->advance(3h);
  (void)test_support::take(std::move(following));
}

TEST_F(RenewalTest, AccessThatIsGoneEndsTheRelayAndOtherFailuresAreRetried) {
  struct Case {
    clients::Failure::Kind kind;
    bool ends;
  };
  const std::vector<Case> cases = {
      {clients::Failure::Refused, true},
      {clients::Failure::NotFound, true},
      {clients::Failure::Private, true},
      {clients::Failure::Offline, false},
      {clients::Failure::Slow, false},
      {clients::Failure::Unavailable, false},
  };
  for (const auto& c : cases) {
    // Taken afresh for each case, because a retried case leaves the clock 15 s further on.
    const auto t0 = clock->now();
    script = {std::unexpected(clients::Failure(c.kind)), pass_for("later", 1h)};
    // 30 s left makes the first try due at once and still leaves the retry at 15 s ahead of the
    // expiry.
    auto renewals = renewals_of(pass_for("pass-1", 30s));
    auto renewal = next(renewals);
    if (c.ends) {
      auto ended = test_support::take(std::move(renewal));
      ASSERT_TRUE(std::holds_alternative<socket::ReadFailure>(ended)) << clients::kind_name(c.kind);
      EXPECT_EQ(std::get<socket::ReadFailure>(ended).close, (socket::CloseFrame{1008, "Talk access ended"}));
      // Once ended, it stays ended.
      EXPECT_TRUE(std::holds_alternative<socket::ReadFailure>(test_support::take(next(renewals))));
    } else {
      ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + 15s)) << clients::kind_name(c.kind);
      clock->advance(15s);
      EXPECT_TRUE(std::holds_alternative<socket::Message>(test_support::take(std::move(renewal))))
          << clients::kind_name(c.kind);
    }
  }
}

TEST(TalkAdmission, TalkPathsOriginsAndChannels) {
  struct PathCase {
    std::string path;
    bool talk;
  };
  // A Talk path ends in a sessions segment, one more segment and talk. The middle segment may be
  // empty, and whole segments are compared, so talks and session do not match.
  for (const auto& c : std::vector<PathCase>{{"/tessalines/m/api/sessions/c/talk", true},
                                             {"/x/sessions/y/z/talk", true},
                                             {"/sessions//talk", true},
                                             {"/talk", false},
                                             {"/tessalines/m/api/sessions/c/talks", false},
                                             {"/tessalines/m/api/session/c/talk", false},
                                             {"", false}}) {
    EXPECT_EQ(socket::talk_path(c.path), c.talk) << c.path;
  }

  struct OriginCase {
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
  };
  // The origin's scheme must be lower-case http or https, while its host is compared without
  // regard to case. A match with either host or the first, trimmed item of x-forwarded-host is
  // enough. A trailing slash, a missing origin or a scheme that contradicts x-forwarded-proto is
  // refused.
  const std::vector<OriginCase> origins = {
      {{{"host", "127.0.0.1:5000"}, {"origin", "http://127.0.0.1:5000"}}, true},
      {{{"host", "127.0.0.1:5000"}, {"origin", "http://127.0.0.1:5000/"}}, false},
      {{{"host", "acme.example"}, {"origin", "HTTPS://ACME.Example"}}, false},
      {{{"host", "acme.example"}, {"origin", "https://ACME.Example"}}, true},
      {{{"host", "acme.example"}, {"origin", "chrome-extension://acme.example"}}, false},
      {{{"host", "127.0.0.1:5000"}, {"origin", "ws://127.0.0.1:5000"}}, false},
      {{{"host", "127.0.0.1:5000"}, {"origin", "HTTP://127.0.0.1:5000"}}, false},
      {{{"host", "acme.example"}, {"origin", "https://acme.example"}, {"x-forwarded-proto", "http"}}, false},
      {{{"host", "acme.example"}, {"origin", "https://evil.example"}}, false},
      {{{"host", "acme.example"}}, false},
      {{{"host", "acme.example"}, {"origin", "acme.example"}}, false},
      {{{"host", "acme.example"}, {"origin", "https://"}}, false},
      {{{"host", "acme.example"}, {"origin", "https:///"}}, false},
      {{{"origin", "https://acme.example"}}, false},
      {{{"host", "inner:80"}, {"x-forwarded-host", " acme.example , other"}, {"origin", "https://acme.example"}}, true},
      {{{"host", "acme.example"}, {"x-forwarded-host", "other.example"}, {"origin", "https://acme.example"}}, true},
      {{{"host", "acme.example"}, {"x-forwarded-host", "other.example"}, {"origin", "https://third.example"}}, false},
  };
  for (const auto& c : origins) {
    net::Headers headers;
    std::string what;
    for (const auto& [name, value] : c.headers) {
      headers.add(name, value);
      what += name + ": " + value + "; ";
    }
    EXPECT_EQ(socket::origin_allowed(headers), c.allowed) << what;
  }

  struct ChannelCase {
    std::string channel;
    bool valid;
  };
  // The length limit is inclusive: 200 characters pass and 201 fail. Blanks around a name are
  // accepted, but a name of nothing but blanks is not, and neither is one with a slash or
  // backslash.
  for (const auto& c : std::vector<ChannelCase>{{"chat-1", true},
                                                {std::string(200, 'a'), true},
                                                {std::string(201, 'a'), false},
                                                {"   ", false},
                                                {"", false},
                                                {"a/b", false},
                                                {"a\\b", false},
                                                {" x ", true}}) {
    EXPECT_EQ(socket::channel_valid(c.channel), c.valid) << c.channel;
  }
}

TEST(MachineProbe, TheVersionLineIsMaskedAndKeptOnOneLine) {
  struct Case {
    std::string body;
    std::optional<std::string> version;
  };
  const json::SecretMask secrets = mask_fixture::plain({"ingress-key", "pass-token", "", "viewer-credential"});
  // Text that is not JSON gives no version at all, while valid JSON without a string version
  // member gives "unknown". In the raw literal, \r\n are JSON escapes that become real control
  // characters on parsing; each turns into one space, hence the two spaces in "1.4  2".
  const std::vector<Case> cases = {
      {R"({"version":"1.4.2"})", "1.4.2"},
      {R"({"name":"mac"})", "unknown"},
      {R"({"version":142})", "unknown"},
      {R"(["1.4.2"])", "unknown"},
      {R"("1.4.2")", "unknown"},
      {R"({"version":"1.4\r\n2"})", "1.4  2"},
      {R"({"version":"built with viewer-credential and pass-token"})", "built with [redacted] and [redacted]"},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tessaline_web::host::probe_version(c.body, secrets), c.version) << c.body;
}

}  // namespace
}  // namespace talk_admission
