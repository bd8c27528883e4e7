// The page router's request gates, called in the process on the hosted
// core the desktop host made: each request counts against exactly one
// budget, cookie-carrying writes need an Origin, bodies of signed-in
// requests are bounded, machine faults are marked, and every answer but a
// static file's ends "no-store".

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "test_support/spawned.hpp"

namespace host_test {
namespace {

class Gates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start must come first, since the next line takes the core from `host.running`.
    host.start();
    router = host.pages.build(host.running->core(), false);
  }
  net::Response call(net::Request request) {
    // Fills in a peer only where the test set none, so a test can still speak from another address
    // and meet that address's own budget.
    if (!request.peer()) request.set_peer(net::PeerAddress{"127.0.0.1", 40000});
    return test_support::take(test_support::spawn_future(host.rt.executor(), router.call(std::move(request))));
  }
  // Carries a bearer token and no cookie, so the Origin rule for cookie writes stays out of the
  // way unless a test adds a cookie itself.
  static net::Request signed_in(std::string method, std::string target) {
    net::Request request(std::move(method), std::move(target));
    request.headers().add("authorization", "Bearer tok-gates");
    return request;
  }
  // Declared before the router, so it is destroyed after it: the router is built on this host's
  // core.
  Host host;
  net::Router router;
};

TEST_F(Gates, TheOpenBudgetRefusesThe601stAnonymousRequestBeforeAnyRoute) {
  // Spends the budget exactly: requests 0 to 599 are answered 403, and the next one meets 429.
  for (int i = 0; i < 600; ++i) ASSERT_EQ(call(net::Request("GET", "/tessalines/x")).status(), 403) << i;
  const auto seen = host.pages.taken().size();
  const auto refused = call(net::Request("GET", "/tessalines/x"));
  EXPECT_EQ(refused.status(), 429);
  // An unchanged count shows that the refused request reached no route.
  EXPECT_EQ(host.pages.taken().size(), seen);
  // Another address has a budget of its own; a signed-in request never uses this one.
  net::Request other("GET", "/tessalines/x");
  other.set_peer(net::PeerAddress{"::1", 1});
  EXPECT_EQ(call(std::move(other)).status(), 403);
  EXPECT_EQ(call(signed_in("GET", "/tessalines/x")).status(), 200);
}

TEST_F(Gates, ACookieRequestIsAnsweredThenCountedAgainstItsAddress) {
  for (int i = 0; i < 600; ++i) ASSERT_EQ(call(net::Request("GET", "/tessalines/x")).status(), 403);
  // "a=1" signs nobody in, so carrying a cookie is no way around the address's spent budget.
  net::Request with_cookie("GET", "/tessalines/x");
  with_cookie.headers().add("cookie", "a=1");
  EXPECT_EQ(call(std::move(with_cookie)).status(), 429);
}

TEST_F(Gates, CookieWritesNeedAnOrigin) {
  net::Request bare("POST", "/tessalines/x");
  bare.headers().add("cookie", "a=1");
  const auto refused = call(std::move(bare));
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(refused.body(), tessaline_web::gates::CROSS_SITE_BODY);
  EXPECT_EQ(refused.header("cache-control"), "no-store");
  // No Origin is sent here either; the bearer token beside the cookie is what lets this write
  // through.
  net::Request null_origin = signed_in("POST", "/tessalines/x");
  null_origin.headers().add("cookie", "a=1");
  EXPECT_EQ(call(std::move(null_origin)).status(), 200);
  // TRACE is not held to the Origin rule. Only the body is compared, as another gate or route may
  // still refuse the method.
  net::Request trace("TRACE", "/tessalines/x");
  trace.headers().add("cookie", "a=1");
  EXPECT_NE(call(std::move(trace)).body(), tessaline_web::gates::CROSS_SITE_BODY);
  net::Request with_origin("POST", "/tessalines/x");
  with_origin.headers().add("cookie", "a=1");
  // For this gate an Origin that is present is enough, even "null"; the desktop guard's own test
  // refuses that value over the socket.
  with_origin.headers().add("origin", "null");
  EXPECT_NE(call(std::move(with_origin)).body(), tessaline_web::gates::CROSS_SITE_BODY);
}

TEST_F(Gates, SignedInBodiesAreBoundedAtTenMebibytes) {
  auto exact = signed_in("POST", "/tessalines/x");
  // The bound is inclusive: a body of exactly the limit passes, and one byte more gives 413.
  exact.set_body(net::Body(std::string(tessaline_web::gates::SIGNED_IN_BODY_LIMIT, 'a')));
  EXPECT_EQ(call(std::move(exact)).status(), 200);
  auto over = signed_in("POST", "/tessalines/x");
  over.set_body(net::Body(std::string(tessaline_web::gates::SIGNED_IN_BODY_LIMIT + 1, 'a')));
  const auto refused = call(std::move(over));
  EXPECT_EQ(refused.status(), 413);
  EXPECT_EQ(refused.body(), tessaline_web::gates::BODY_TOO_LARGE);
  EXPECT_FALSE(refused.extensions().contains<tessaline_web::gates::Authenticated>())
      << "the mark never leaves the router";
}

TEST_F(Gates, FaultsAreMarkedTheWindowFlagDroppedAndAnswersNotStored) {
  host.pages.forced_status = 503;
  auto request = signed_in("GET", "/tessalines/x");
  request.headers().add("x-tessaline-native-window", "1");
  const auto answer = call(std::move(request));
  EXPECT_EQ(answer.status(), 503);
  EXPECT_EQ(answer.header("x-vantry-fault"), "downstream");
  EXPECT_EQ(answer.header("cache-control"), "no-store");
  const auto seen = host.pages.taken();
  // The request did reach the route, so the missing flag below means it was dropped on the way,
  // not that nothing was recorded.
  ASSERT_EQ(seen.size(), 1u);
  for (const auto& [name, value] : seen.back().headers) EXPECT_NE(name, "x-tessaline-native-window");
}

TEST(ClientAddress, TheLastForwardedEntryWhenItIsAWholeAddress) {
  struct Case {
    std::optional<std::string> forwarded;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"10.0.0.1, 192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"192.0.2.7:80", "127.0.0.1"},
      {"[2001:db8::1]", "127.0.0.1"},
      {"not-an-address", "127.0.0.1"},
      {"\xc3\xa9", "127.0.0.1"},
      {std::nullopt, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    net::Request request("GET", "/");
    request.set_peer(net::PeerAddress{"127.0.0.1", 1});
    if (c.forwarded) request.headers().add("x-forwarded-for", *c.forwarded);
    EXPECT_EQ(tessaline_web::gates::client_address(request), c.expected) << c.forwarded.value_or("none");
  }
  // With neither a peer nor a forwarded entry there is no address at all.
  EXPECT_FALSE(tessaline_web::gates::client_address(net::Request("GET", "/")));
}

TEST(SameForEveryone, OnlySheetsScriptsSvgAndFonts) {
  const auto of = [](std::string type, std::string encoding = {}) {
    auto answer = net::Response::with_body(200, type, "x");
    if (!encoding.empty()) answer.headers().set("content-encoding", encoding);
    return tessaline_web::gates::same_for_everyone(answer);
  };
  // Letter case and the charset parameter do not matter to the type.
  EXPECT_TRUE(of("TEXT/CSS; charset=utf-8"));
  EXPECT_TRUE(of("application/javascript"));
  EXPECT_TRUE(of("image/svg+xml"));
  EXPECT_TRUE(of("font/woff2"));
  // The same font counts no longer once it carries a content encoding.
  EXPECT_FALSE(of("font/woff2", "br"));
  EXPECT_FALSE(of("text/html; charset=utf-8"));
  EXPECT_FALSE(of("text/event-stream"));
  EXPECT_FALSE(of("application/json"));
  EXPECT_FALSE(of("text/plain"));
}

}  // namespace
}  // namespace host_test
