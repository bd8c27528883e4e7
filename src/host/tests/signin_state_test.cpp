// The desktop sign-in state against the fake platform: the kept sign-in is
// read once for every first request; a refused page has the sign-in checked
// again at most once in 30 s; a refusal of an old token never removes a
// newer sign-in; starting sign-ins cannot open browser windows in a loop.

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "test_support/log_capture.hpp"
#include "platform_words/words.hpp"

namespace host_test {
namespace {

using test_support::PlatformAnswer;
using test_support::PlatformCall;

// Each host test drives a Host through window requests or by calling its desk directly, then reads
// back the desk's session, generation and counters. Held store reads and held platform answers
// stop a race at a chosen point, so the order of events is fixed rather than left to timing. Time
// limits are stepped on a manual clock. The generation starts at 0 and goes up by one with a new
// sign-in or a forgotten one, which lets a test tell a real change from a late result that was
// dropped.
const host::DesktopSession NEWER{"tok-newer-2b", "member-1", "org-1", "acme", std::nullopt, std::nullopt};

TEST(KeptSignIn, TheFirstRequestsWaitForOneRead) {
  Host host;
  // The hold is set before the start, so no read can finish ahead of the six requests.
  host.store->hold_load();
  host.start();
  std::vector<RawAnswer> answers(6);
  {
    // The threads join at the end of this block, so the answers are complete when checked below.
    // Each thread writes only its own slot, which is why the vector needs no lock.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      threads.emplace_back([&, i] { answers[i] = host.window("GET", "/tessalines/x", "Accept: text/html\r\n"); });
    }
    ASSERT_TRUE(test_support::eventually([&] { return host.store->reads_begun() == 1; }));
    EXPECT_FALSE(host.running->desk()->kept_read());
    host.store->release_load();
  }
  for (const auto& a : answers) EXPECT_EQ(a.status, 200);
  EXPECT_EQ(host.store->loads(), 1u);
  EXPECT_EQ(host.running->desk()->generation(), 0u) << "the kept sign-in moves no generation";
}

TEST(KeptSignIn, ASignInThatFinishesDuringTheReadWins) {
  Host host;
  host.store->hold_load();
  host.start();
  std::optional<RawAnswer> answer;
  std::jthread window([&] { answer = host.window("GET", "/tessalines/x"); });
  ASSERT_TRUE(test_support::eventually([&] { return host.store->reads_begun() == 1; }));
  // The new sign-in lands while the store's read is still held, and set_session returns the
  // generation it made, 1.
  EXPECT_EQ(host.running->desk()->set_session(NEWER), 1u);
  host.store->release_load();
  window.join();
  EXPECT_EQ(answer->status, 200);
  // The read that finished later neither replaced the session nor moved the generation past 1.
  EXPECT_EQ(host.running->desk()->session(), NEWER);
  EXPECT_EQ(host.running->desk()->generation(), 1u);
}

TEST(KeptSignIn, AStoreThatFailsAsksToSignIn) {
  Host host;
  host.store->fail_load("locked");
  test_support::LogCapture logs;
  host.start();
  // A failed read counts as having no sign-in: the page is redirected instead of getting an error.
  const auto page = host.window("GET", "/tessalines/", "Accept: text/html\r\n");
  EXPECT_EQ(page.status, 303);
  EXPECT_NE(logs.text().find("could not read the sign-in from " TESSALINE_WORD_KEY_STORE "; the app asks to sign in"),
            std::string::npos);
}

// Starts a host whose kept sign-in has already been read, and records the generation passed to
// each on_change call. The mutex lets the hook run on another thread than the test, and taken()
// returns a copy so that no caller reads the list unlocked.
class Recheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto options = host.options();
    options.on_change = [this](std::uint64_t n) {
      std::lock_guard lock(mutex);
      changes.push_back(n);
    };
    host.start(std::move(options));
    ASSERT_EQ(host.window("GET", "/tessalines/x").status, 200);  // reads the kept sign-in
  }
  std::vector<std::uint64_t> taken() {
    std::lock_guard lock(mutex);
    return changes;
  }
  Host host;
  std::mutex mutex;
  std::vector<std::uint64_t> changes;
};

TEST_F(Recheck, ARefusedPageForgetsTheSignInThePlatformRefuses) {
  test_support::LogCapture logs;
  // The platform's answer is queued first, because the refused page starts the recheck by itself.
  host.platform->push(PlatformCall::auth_validate, PlatformAnswer::json(401, "{}"));
  host.pages.forced_status = 401;
  EXPECT_EQ(host.window("GET", "/tessalines/x").status, 401);
  auto& desk = *host.running->desk();
  // The hook is called last, once the sign-in is gone and the state set.
  ASSERT_TRUE(test_support::eventually([&] { return !taken().empty(); }));
  EXPECT_FALSE(desk.session().has_value());
  EXPECT_EQ(desk.sign_in(), host::SignIn(host::sign_in::Ended{}));
  EXPECT_FALSE(host.store->kept().has_value());
  // Forgetting is one change, from generation 0 to 1, and the hook receives the new number.
  EXPECT_EQ(taken(), std::vector<std::uint64_t>{1});
  const auto validate = host.platform->requests(PlatformCall::auth_validate);
  ASSERT_EQ(validate.size(), 1u);
  EXPECT_EQ(validate[0].body, R"({"token":"tok-stored-7f3a"})");
  EXPECT_NE(logs.text().find("morvane-auth refused the app's sign-in after a refused page; it is forgotten"),
            std::string::npos);
}

TEST_F(Recheck, ARefusalOfTheOldTokenNeverRemovesANewerSignIn) {
  test_support::LogCapture logs;
  // The gate keeps the 401 in flight, so the newer sign-in arrives between the question about the
  // old token and its answer.
  auto gate = host.platform->hold();
  host.platform->push(PlatformCall::auth_validate, PlatformAnswer::held(gate, PlatformAnswer::json(401, "{}")));
  host.pages.forced_status = 401;
  EXPECT_EQ(host.window("GET", "/tessalines/x").status, 401);
  ASSERT_TRUE(test_support::eventually([&] { return host.platform->in_flight() == 1; }));
  auto& desk = *host.running->desk();
  const auto n = desk.set_session(NEWER);  // the person signed in again meanwhile
  gate->release();
  // This line is logged even though the newer session stays, so it marks the refusal as handled;
  // checking the session earlier would prove nothing.
  ASSERT_TRUE(test_support::eventually([&] { return logs.text().find("it is forgotten") != std::string::npos; }));
  EXPECT_EQ(desk.session(), NEWER);
  EXPECT_EQ(desk.generation(), n);
  EXPECT_EQ(desk.sign_in(), host::SignIn(host::sign_in::Idle{}));
  EXPECT_TRUE(taken().empty());
}

TEST_F(Recheck, OnlyRefusalsStartARecheckAndTheAgreementCodeKeepsTheSignIn) {
  auto& desk = *host.running->desk();
  host.pages.forced_status = 404;
  EXPECT_EQ(host.window("GET", "/tessalines/x").status, 404);
  EXPECT_EQ(desk.rechecks(), 0u);
  // The agreement code is recognised both at the top level of the body and inside an error object.
  for (const auto& body : {std::string(R"({"code":"morvane_agreement_required"})"),
                           std::string(R"({"error":{"code":"morvane_agreement_required"}})")}) {
    desk.set_session(host::DesktopSession(SIGNED_IN));  // a new sign-in lets the next refusal recheck at once
    host.platform->push(PlatformCall::auth_validate, PlatformAnswer::json(403, body));
    host.pages.forced_status = 403;
    // The count runs on across both bodies, so each round compares with its own starting value.
    const auto before = host.platform->count(PlatformCall::auth_validate);
    EXPECT_EQ(host.window("GET", "/tessalines/x").status, 403);
    ASSERT_TRUE(
        test_support::eventually([&] { return host.platform->count(PlatformCall::auth_validate) == before + 1; }));
    ASSERT_TRUE(test_support::eventually([&] { return host.platform->in_flight() == 0; }));
    EXPECT_EQ(desk.session(), SIGNED_IN) << body;
  }
}

TEST(RecheckGap, AtMostOnceInThirtySeconds) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  host.platform->always(PlatformCall::auth_validate, PlatformAnswer::json(500, "{}"));
  host.start();
  auto& desk = *host.running->desk();
  // Each recheck that starts is let finish before the clock moves (its own
  // 10-second limit runs on the same clock).
  const auto asked = [&](std::size_t n) {
    return test_support::eventually(
        [&] { return host.platform->count(PlatformCall::auth_validate) == n && host.platform->in_flight() == 0; });
  };
  desk.recheck("tok-a");
  ASSERT_TRUE(asked(1));
  clock->advance(std::chrono::seconds(10));
  desk.recheck("tok-a");
  EXPECT_EQ(desk.rechecks(), 1u);
  // 10 s and 19.9 s make 29.9 s, still too early; the next 100 ms reach exactly 30 s, which is
  // enough. The turned-down attempts did not restart the wait.
  clock->advance(std::chrono::milliseconds(19'900));
  desk.recheck("tok-a");
  EXPECT_EQ(desk.rechecks(), 1u);
  clock->advance(std::chrono::milliseconds(100));
  desk.recheck("tok-a");
  EXPECT_EQ(desk.rechecks(), 2u);
  ASSERT_TRUE(asked(2));
  // A new sign-in lifts the gap: the third recheck starts without the clock moving.
  desk.set_session(NEWER);
  desk.recheck("tok-a");
  EXPECT_EQ(desk.rechecks(), 3u);
  ASSERT_TRUE(asked(3));
  EXPECT_EQ(desk.session(), NEWER) << "a 500 refuses nothing";
}

TEST(Forget, AStoreThatCannotClearStillSignsOutForTheRun) {
  Host host;
  host.store->fail_clear("denied");
  host.start();
  test_support::LogCapture logs;
  auto& desk = *host.running->desk();
  desk.set_session(host::DesktopSession(SIGNED_IN));
  desk.forget();
  EXPECT_FALSE(desk.session());
  // set_session made generation 1 and forget made 2, although the store failed to clear.
  EXPECT_EQ(desk.generation(), 2u);
  EXPECT_NE(logs.text().find("could not remove the sign-in from " TESSALINE_WORD_KEY_STORE
                             "; it is forgotten for this run only"),
            std::string::npos);
}

TEST(SessionText, TheStoresJsonForm) {
  EXPECT_EQ(
      host::session_text(NEWER),
      R"({"token":"tok-newer-2b","member_id":"member-1","org_id":"org-1","org_slug":"acme","name":null,"email":null})");
  // Reading accepts the keys in another order, ignores an unknown one and leaves a missing name
  // empty, but a token alone gives no session.
  auto read = host::session_of_text(R"({"org_slug":"acme","token":"t","member_id":"m","org_id":"o","extra":1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->token, "t");
  EXPECT_FALSE(read->name);
  EXPECT_FALSE(host::session_of_text(R"({"token":"t"})"));
}

// A stand-in start of the device sign-in: what matters here is that each
// start goes through the desk's browser opener.
host::SignInRoutes stand_in_start() {
  return [](std::shared_ptr<host::Desk> desk) {
    net::Router router;
    router.post("/_desktop/sign-in", [desk](net::Request) -> asio::awaitable<net::Response> {
      // The redirect follows whether or not a browser opened, so the tests must count the opened
      // windows instead of trusting the 303.
      desk->open_browser("https://acme.morvane.app/auth/device?code=ABCD", [](bool) {});
      co_return net::Response::redirect("/_desktop/sign-in");
    });
    return router;
  };
}

TEST(SignInStart, APageCannotOpenBrowserWindowsInALoop) {
  auto clock = std::make_shared<runtime::ManualClock>();
  Host host(clock);
  auto options = host.options();
  options.sign_in_routes = stand_in_start();
  host.start(std::move(options));
  // The Content-Length of 8 is the size of "org=acme" and must change with it.
  const auto post = [&] {
    return host.window(
        "POST",
        "/_desktop/sign-in",
        fmt::format("Origin: {}\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n",
                    host.origin()),
        "org=acme");
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post().status, 303);
  const auto opened = [&] {
    std::lock_guard lock(host.mutex);
    return host.opened.size();
  };
  EXPECT_EQ(opened(), 1u);
  // At 4.9 s the post still opens nothing; at exactly 5 s the second window opens, so blocked
  // attempts do not extend the wait.
  clock->advance(std::chrono::milliseconds(4'900));
  EXPECT_EQ(post().status, 303);
  EXPECT_EQ(opened(), 1u);
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(post().status, 303);
  EXPECT_EQ(opened(), 2u);
}

}  // namespace
}  // namespace host_test
