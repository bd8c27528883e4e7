// The sign-in pages and the sign-out drawn by the real desktop host, on a
// loopback socket, against the fake platform: a person signs in with a
// device code, sees the pages, and signs out.

#include "signin/pages.hpp"

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"

namespace {

using namespace std::chrono_literals;
using host_test::RawAnswer;
using test_support::eventually;
using test_support::PlatformAnswer;
using test_support::PlatformCall;
namespace bodies = test_support::platform_bodies;
namespace host = tessaline_desktop::host;
namespace signin = tessaline_desktop::signin;

// The device code's poll interval: a wait nothing else in the host sleeps
// for, so the test moves the clock past the poll task's wait and no other.
constexpr std::uint64_t POLL_S = 7;
constexpr std::chrono::seconds POLL{POLL_S};

class SignInPagesTest : public ::testing::Test {
 protected:
  SignInPagesTest() : host_(clock, std::nullopt) {
    auto o = host_.options();
    o.org_sign_in = [platform = host_.platform](const std::string& slug) { return platform->org_sign_in(slug); };
    o.sign_in_routes = [](std::shared_ptr<host::Desk> desk) { return signin::sign_in_routes(std::move(desk)); };
    host_.start(std::move(o));
  }

  std::string verification() const { return host_.platform->org_sign_in("acme") + "/device?code=WDJB-MJHT"; }

  RawAnswer get(std::string_view target, std::string_view accept = "text/html") {
    return host_.window("GET", target, fmt::format("Accept: {}\r\n", accept));
  }
  // A post of the window, with its Origin unless another is given.
  RawAnswer post(std::string_view target, std::string_view body = {}, std::optional<std::string> origin = {}) {
    const std::string origin_line = origin ? (origin->empty() ? std::string() : fmt::format("Origin: {}\r\n", *origin))
                                           : fmt::format("Origin: {}\r\n", host_.origin());
    return host_.send(fmt::format(
        "POST {} HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n{}Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
        target,
        host_.host_value(),
        host_.cookie(),
        origin_line,
        body.size(),
        body));
  }
  const std::shared_ptr<host::Desk>& desk() const { return host_.running->desk(); }

  // Signs in as "acme" with an approval at the first poll.
  void sign_in() {
    host_.platform->push(
        PlatformCall::device_code,
        PlatformAnswer::json(200, bodies::device_grant("dev-1", "WDJB-MJHT", verification(), 600, POLL_S)));
    host_.platform->push(PlatformCall::device_token,
                         PlatformAnswer::json(200, bodies::minted("tok-acme-1", "member-1", "org-1", "acme", "Ada")));
    ASSERT_EQ(post("/_desktop/sign-in", "org=acme").status, 303);
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + POLL));
    clock->advance(POLL);
    ASSERT_TRUE(eventually([&] { return desk()->session().has_value(); }));
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  host_test::Host host_;
};

TEST_F(SignInPagesTest, APersonSignsInWithADeviceCodeSeesThePagesAndSignsOut) {
  // Signed out: the machine list sends the window to the sign-in page.
  auto list = get("/tessalines/");
  EXPECT_EQ(list.status, 303);
  EXPECT_EQ(list.header("location"), "/_desktop/sign-in");
  auto form = get("/_desktop/sign-in?org=AcMe");
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.header("cache-control"), "no-store");
  EXPECT_NE(form.body.find("<title>Sign in · Tessaline</title>"), std::string::npos) << form.body;
  EXPECT_NE(form.body.find(R"(value="AcMe")"), std::string::npos);
  EXPECT_NE(form.body.find("Sign in with Morvane"), std::string::npos);
  EXPECT_EQ(form.body.find("role=\"alert\""), std::string::npos);

  host_.platform->push(
      PlatformCall::device_code,
      PlatformAnswer::json(200, bodies::device_grant("dev-1", "WDJB-MJHT", verification(), 600, POLL_S)));
  host_.platform->push(PlatformCall::device_token,
                       PlatformAnswer::json(400, bodies::token_refusal("authorization_pending")));
  host_.platform->push(PlatformCall::device_token,
                       PlatformAnswer::json(200, bodies::minted("tok-acme-1", "member-1", "org-1", "acme", "Ada")));
  auto started = post("/_desktop/sign-in", "org=acme");
  EXPECT_EQ(started.status, 303);
  EXPECT_EQ(started.header("location"), "/_desktop/sign-in");
  {
    std::lock_guard lock(host_.mutex);
    EXPECT_EQ(host_.opened, std::vector<std::string>{verification()});
  }
  // The waiting page refreshes itself and shows the code.
  auto waiting = get("/_desktop/sign-in");
  EXPECT_EQ(waiting.status, 200);
  EXPECT_EQ(waiting.header("refresh"), "3");
  EXPECT_NE(waiting.body.find("<code>WDJB-MJHT</code>"), std::string::npos);
  EXPECT_NE(waiting.body.find("<strong>acme." + std::string(host::platform_domain()) + "</strong>"), std::string::npos);
  EXPECT_EQ(waiting.body.find("name=\"org\""), std::string::npos);

  for (int poll = 0; poll < 2; ++poll) {
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + POLL));
    clock->advance(POLL);
  }
  ASSERT_TRUE(eventually([&] { return desk()->session().has_value(); }))
      << host_.platform->count(PlatformCall::device_token) << " polls";
  EXPECT_EQ(host_.store->kept()->token, "tok-acme-1");
  // The next refresh goes on to the machine list.
  EXPECT_EQ(get("/_desktop/sign-in").header("location"), "/tessalines/");

  // Sign-out: loading the address (an image, a prefetch, a link preview)
  // only draws a page; a post without this server's Origin is refused.
  auto shown = get("/auth/logout", "image/avif,image/webp,*/*");
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.body.find(R"(action="/auth/logout")"), std::string::npos);
  EXPECT_EQ(post("/auth/logout", "", std::string()).status, 403);
  EXPECT_EQ(post("/auth/logout", "", std::string("http://127.0.0.1:1")).status, 403);
  EXPECT_EQ(post("/auth/logout", "", std::string("null")).status, 403);
  EXPECT_EQ(get("/auth/login").status, 200);
  ASSERT_TRUE(desk()->session().has_value());
  EXPECT_EQ(host_.platform->count(PlatformCall::auth_logout), 0u);

  host_.platform->push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true})"));
  auto out = post("/auth/logout");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.header("location"), "/_desktop/sign-in");
  EXPECT_FALSE(desk()->session().has_value());
  EXPECT_FALSE(host_.store->kept().has_value());
  auto logged_out = host_.platform->requests(PlatformCall::auth_logout);
  ASSERT_EQ(logged_out.size(), 1u);
  EXPECT_EQ(logged_out[0].bearer(), "tok-acme-1");
  auto after = get("/_desktop/sign-in");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body.find("role=\"alert\""), std::string::npos);
}

// Every page of the desktop's own, signed in or out, carries the page
// router's policy: no page of another site or port may frame it (one
// click on an almost transparent frame of the sign-out would sign the
// person out).
TEST_F(SignInPagesTest, NoOtherPageMayFrameTheDesktopsOwnPages) {
  const auto framed_by_self_only = [&](std::string_view what) {
    for (const std::string_view path : {"/_desktop/sign-in", "/auth/logout", "/auth/login", "/", "/_desktop/enter"}) {
      const auto page = get(path);
      EXPECT_NE(page.status, 0) << what << " " << path;
      const auto policy = page.header("content-security-policy").value_or("");
      EXPECT_TRUE(policy.ends_with("; frame-ancestors 'self'")) << what << " " << path << ": " << policy;
      EXPECT_EQ(page.header("x-frame-options"), "SAMEORIGIN") << what << " " << path;
      EXPECT_EQ(page.header("x-content-type-options"), "nosniff") << what << " " << path;
    }
  };
  framed_by_self_only("signed out");
  sign_in();
  framed_by_self_only("signed in");
}

TEST_F(SignInPagesTest, CancelEndsTheAttemptAndALaterApprovalIsNotPickedUp) {
  host_.platform->push(
      PlatformCall::device_code,
      PlatformAnswer::json(200, bodies::device_grant("dev-1", "WDJB-MJHT", verification(), 600, POLL_S)));
  host_.platform->always(PlatformCall::device_token,
                         PlatformAnswer::json(200, bodies::minted("tok-late", "member-1", "org-1", "acme", "Ada")));
  ASSERT_EQ(post("/_desktop/sign-in", "org=acme").status, 303);
  auto cancelled = post("/_desktop/sign-in/cancel");
  EXPECT_EQ(cancelled.status, 303);
  EXPECT_EQ(cancelled.header("location"), "/_desktop/sign-in");
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + POLL));
  clock->advance(POLL);
  auto form = get("/_desktop/sign-in");
  EXPECT_EQ(form.header("refresh"), std::nullopt);
  EXPECT_NE(form.body.find("Sign in with Morvane"), std::string::npos);
  EXPECT_EQ(host_.platform->count(PlatformCall::device_token), 0u);
  EXPECT_FALSE(desk()->session().has_value());
}

// The waiting page says the platform's page is open in the browser only
// when it reached the browser; an opening that was refused, failed or held
// back gives the person the address to open, and the code stays the largest
// thing on the page.
TEST_F(SignInPagesTest, TheWaitingPageSaysThePageIsOpenOnlyWhenItOpened) {
  const std::string open_claim = "is open in your browser";
  const std::string link = fmt::format(R"(<a class="st-link" href="{}">{}</a>)", verification(), verification());
  host_.platform->push(
      PlatformCall::device_code,
      PlatformAnswer::json(200, bodies::device_grant("dev-1", "WDJB-MJHT", verification(), 600, POLL_S)));
  host_.platform->always(PlatformCall::device_token,
                         PlatformAnswer::json(400, bodies::token_refusal("authorization_pending")));
  {
    std::lock_guard lock(host_.mutex);
    host_.opens = false;
  }
  ASSERT_EQ(post("/_desktop/sign-in", "org=acme").status, 303);
  auto refused = get("/_desktop/sign-in");
  EXPECT_EQ(refused.body.find(open_claim), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find("Tessaline could not open Morvane\u2019s page for"), std::string::npos);
  EXPECT_NE(refused.body.find(link), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find(R"(<pre class="st-cmd st-code"><code>WDJB-MJHT</code></pre>)"), std::string::npos);
  // The panels' sheet, which sizes the code, comes with the page.
  EXPECT_NE(refused.body.find("states.css"), std::string::npos);

  // Opened again once the browser can be reached: now the page says so.
  {
    std::lock_guard lock(host_.mutex);
    host_.opens = true;
  }
  clock->advance(5s);
  EXPECT_EQ(post("/_desktop/sign-in/open").status, 303);
  auto opened = get("/_desktop/sign-in");
  EXPECT_NE(opened.body.find(open_claim), std::string::npos);
  // The address stays there to copy, should the browser show nothing.
  EXPECT_NE(opened.body.find(link), std::string::npos);
  // Asked again at once, the opening is held back (no browser windows in a
  // loop), so the address is offered once more.
  EXPECT_EQ(post("/_desktop/sign-in/open").status, 303);
  auto held = get("/_desktop/sign-in");
  EXPECT_EQ(held.body.find(open_claim), std::string::npos);
  EXPECT_NE(held.body.find(link), std::string::npos);
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.opened, std::vector<std::string>{verification()});
}

// The opener tells whether the page opened only once it has ended (xdg-open
// with no program for the address ends with status 4). The page waits for
// that a moment (2 s on the desk's clock) and says what came of it as soon
// as it is told; told later, the page claims nothing until then, and then
// says it; the address is there to copy throughout.
TEST_F(SignInPagesTest, TheWaitingPageSaysWhatTheOpenerToldAsSoonAsItHasEnded) {
  const std::string link = fmt::format(R"(<a class="st-link" href="{}">{}</a>)", verification(), verification());
  const std::string asking = "Tessaline is opening Morvane\u2019s page for";
  struct Case {
    bool opened;
    // Whether the opener ends while the page waits for it.
    bool in_time;
    std::string said;
  };
  for (const auto& c : std::vector<Case>{{false, true, "Tessaline could not open Morvane\u2019s page for"},
                                         {true, true, "is open in your browser"},
                                         {false, false, "Tessaline could not open Morvane\u2019s page for"},
                                         {true, false, "is open in your browser"}}) {
    SCOPED_TRACE(c.said + (c.in_time ? ", told while the page waits" : ", told after"));
    host_.platform->push(
        PlatformCall::device_code,
        PlatformAnswer::json(200, bodies::device_grant("dev-1", "WDJB-MJHT", verification(), 600, POLL_S)));
    host_.platform->always(PlatformCall::device_token,
                           PlatformAnswer::json(400, bodies::token_refusal("authorization_pending")));
    {
      std::lock_guard lock(host_.mutex);
      host_.holds = true;
      host_.held.clear();
    }
    clock->advance(5s);
    ASSERT_EQ(post("/_desktop/sign-in", "org=acme").status, 303);
    // An earlier attempt's poll may sleep until the same moment: the page's
    // wait is the one more.
    const auto others = clock->sleepers_at(clock->now() + 2s);
    auto asked = std::async(std::launch::async, [&] { return get("/_desktop/sign-in"); });
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 2s, others + 1));
    std::function<void(bool)> answer;
    {
      std::lock_guard lock(host_.mutex);
      ASSERT_EQ(host_.held.size(), 1u);
      answer = std::move(host_.held.front());
    }
    if (c.in_time) {
      answer(c.opened);
      const auto told = asked.get();
      EXPECT_NE(told.body.find(c.said), std::string::npos) << told.body;
      EXPECT_EQ(told.body.find(asking), std::string::npos) << told.body;
      EXPECT_NE(told.body.find(link), std::string::npos);
      continue;
    }
    clock->advance(2s);
    const auto waited = asked.get();
    EXPECT_NE(waited.body.find(asking), std::string::npos) << waited.body;
    EXPECT_EQ(waited.body.find("is open in your browser"), std::string::npos);
    EXPECT_EQ(waited.body.find("could not open"), std::string::npos);
    EXPECT_NE(waited.body.find(link), std::string::npos);
    answer(c.opened);
    const auto told = get("/_desktop/sign-in");
    EXPECT_NE(told.body.find(c.said), std::string::npos) << told.body;
    EXPECT_NE(told.body.find(link), std::string::npos);
  }
}

TEST_F(SignInPagesTest, TheFormReaderRefusesWhatIsNoSingleOrganisation) {
  EXPECT_EQ(post("/_desktop/sign-in", "org=a&org=b").status, 422);
  auto failed = post("/_desktop/sign-in", "org=ac_me");
  EXPECT_EQ(failed.status, 303);
  auto form = get("/_desktop/sign-in");
  EXPECT_NE(form.body.find("That does not look like a Morvane organisation address."), std::string::npos);
  EXPECT_EQ(get("/_desktop/sign-in?org=a&org=b").status, 400);
  // Markup typed into the organisation comes back escaped.
  auto escaped = get("/_desktop/sign-in?org=%3Cb%3Ex%22");
  EXPECT_NE(escaped.body.find("value=\"&lt;b&gt;x&quot;\""), std::string::npos) << escaped.body;
  EXPECT_EQ(host_.platform->count(PlatformCall::device_code), 0u);
}

TEST_F(SignInPagesTest, AnUnconfirmedSignOutIsToldOnTheSignInPageUntilConfirmed) {
  sign_in();
  host_.platform->push(PlatformCall::auth_logout, PlatformAnswer::json(503, "{}"));
  host_.platform->push(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true})"));
  EXPECT_EQ(post("/auth/logout").status, 303);
  auto noticed = get("/_desktop/sign-in");
  EXPECT_NE(noticed.body.find("Morvane has not confirmed your sign out yet"), std::string::npos);
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1s));
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return host_.platform->count(PlatformCall::auth_logout) == 2; }));
  ASSERT_TRUE(eventually([&] { return get("/_desktop/sign-in").body.find("has not confirmed") == std::string::npos; }));
}

TEST_F(SignInPagesTest, ARefusedTokenIsNoConfirmationAndTheNoticeStays) {
  sign_in();
  host_.platform->always(PlatformCall::auth_logout, PlatformAnswer::json(401, R"({"error":{"code":"revoked"}})"));
  EXPECT_EQ(post("/auth/logout").status, 303);
  EXPECT_NE(get("/_desktop/sign-in").body.find("Morvane has not confirmed your sign out yet"), std::string::npos);
  // Asked again after the first pause, and the notice is still there.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1s));
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return host_.platform->count(PlatformCall::auth_logout) == 2; }));
  EXPECT_NE(get("/_desktop/sign-in").body.find("Morvane has not confirmed your sign out yet"), std::string::npos);
}

TEST_F(SignInPagesTest, TheEndedAddressForgetsTheSignInOnlyWhenPosted) {
  sign_in();
  EXPECT_EQ(get("/auth/login?next=%2Ftessalines%2F").status, 200);
  ASSERT_TRUE(desk()->session().has_value());
  auto ended = post("/auth/login");
  EXPECT_EQ(ended.status, 303);
  EXPECT_FALSE(desk()->session().has_value());
  EXPECT_NE(get("/_desktop/sign-in").body.find("Your Morvane sign-in has ended. Sign in again."), std::string::npos);
  EXPECT_EQ(post("/auth/login").status, 303);
  EXPECT_NE(get("/_desktop/sign-in").body.find("Your Morvane sign-in has ended."), std::string::npos);
}

// With no sign-in stored there is nothing to end: the GETs of both
// addresses change nothing and go straight to the sign-in page; only a GET
// that would end a stored sign-in draws the page whose button posts it.
TEST_F(SignInPagesTest, WithNothingStoredTheAddressesOnlyLeadToTheSignInPage) {
  for (const char* target : {"/auth/login", "/auth/login?next=%2Ftessalines%2F", "/auth/logout"}) {
    SCOPED_TRACE(target);
    auto answer = get(target);
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("location"), "/_desktop/sign-in");
    EXPECT_TRUE(std::holds_alternative<host::sign_in::Idle>(desk()->sign_in()));
  }
  sign_in();
  for (const char* target : {"/auth/login", "/auth/logout"}) {
    SCOPED_TRACE(target);
    auto page = get(target);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(fmt::format("<form method=\"post\" action=\"{}\">", target)), std::string::npos);
    EXPECT_TRUE(desk()->session().has_value());
  }
}

// The sign-out page's Cancel leads back to the app's page the person came
// from, and only to a page of this host under the mount; anything else (no
// Referer, another host, a page outside the mount) leads to the machines.
TEST_F(SignInPagesTest, TheSignOutPageLeadsBackWhereThePersonCameFrom) {
  sign_in();
  const std::string origin = host_.origin();
  struct Case {
    std::string name;
    std::optional<std::string> referer;
    std::string back;
  };
  const std::vector<Case> cases = {
      {"no referer", std::nullopt, "/tessalines/"},
      {"a chat of this host",
       origin + "/tessalines/m-1/sessions/a/chat?x=1&y=2",
       "/tessalines/m-1/sessions/a/chat?x=1&amp;y=2"},
      {"the machines", origin + "/tessalines/", "/tessalines/"},
      {"another host", "http://elsewhere.example/tessalines/m-1/", "/tessalines/"},
      {"this host outside the mount", origin + "/auth/login", "/tessalines/"},
      {"a name that only begins like the mount", origin + "/tessalinesx/", "/tessalines/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string headers =
        std::string("Accept: text/html\r\n") + (c.referer ? fmt::format("Referer: {}\r\n", *c.referer) : "");
    auto page = host_.window("GET", "/auth/logout", headers);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(R"(<button type="submit" class="xkr-btn xkr-btn--primary xkr-btn--md">Sign out</button>)"
                             R"(<a class="xkr-btn xkr-btn--ghost xkr-btn--md" href=")" +
                             c.back + R"(">Cancel</a></div></form>)"),
              std::string::npos)
        << page.body;
    EXPECT_TRUE(desk()->session().has_value());
  }
}

}  // namespace
