/*
 * Pins down how the pane turns platform answers into a signed-in app address, at two levels. The
 * parsing functions are called directly with hand-built JSON, while `session` and `apps` run as
 * coroutines through a real desk and HTTP client against the fake platform. The fixture drives
 * those coroutines on a thread of its own, and the test body blocks on each result. Most refusals
 * with fixed wording are compared as whole values, so a change to the message text fails these
 * tests as much as a change of code does.
 */
#include "signin/pane_apps.hpp"

#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/host.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
namespace host = tessaline_desktop::host;
using namespace tessaline_desktop::signin;
using test_support::FakePlatform;
using test_support::PlatformAnswer;
using test_support::PlatformCall;

const std::string HOST = "acme." + std::string(host::platform_domain());
const std::string COOKIE = "__Host-wq8_session_acme";

// The arguments go in without JSON escaping, so a caller escapes them itself. `extra` lands
// straight after the host's closing quote and must therefore begin with a comma.
std::string answer_body(std::string_view name, std::string_view value, std::string_view open, std::string_view host,
                        std::string_view extra = {}) {
  return fmt::format(
      R"({{"cookie":{{"name":"{}","value":"{}"}},"open":"{}","host":"{}"{}}})", name, value, open, host, extra);
}

// The message names the expected `HOST` even when the answer under test carried a different one.
std::string refused(std::string_view reason) {
  return fmt::format(
      "POST /v1/auth/pane-session answered with {}; the app writes only the org's own __Host- cookie for {}",
      reason,
      HOST);
}

TEST(CheckAnswer, OnlyTheOrganisationsOwnCookieAndAddressPass) {
  const std::string open = "https://" + HOST + "/board";
  // A blank label and a null expiry both come back as empty strings, and the last argument is
  // handed through as the grant's generation.
  auto good = check_answer(answer_body(COOKIE, "v1", open, HOST, R"(,"label":"  ","expires_at":null)"), "acme", 7);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->cookie_name, COOKIE);
  EXPECT_EQ(good->host, HOST);
  EXPECT_EQ(good->open.href(), open);
  EXPECT_EQ(good->label, "");
  EXPECT_EQ(good->expires_at, "");
  EXPECT_EQ(good->generation, 7u);
  // 4000 characters is the longest cookie value accepted; the table below refuses 4001.
  EXPECT_TRUE(check_answer(answer_body(COOKIE, std::string(4000, 'a'), open, HOST), "acme", 1).has_value());

  struct Case {
    std::string body;
    std::string reason;
  };
  // Upper case is refused in the answer's `host` field, which must match exactly, but is accepted
  // inside the `open` address further down.
  const std::string upper_host = "ACME." + std::string(host::platform_domain());
  // The backslash case passes through two layers of escaping: the C++ literal yields two
  // backslashes in the JSON, which decode to a single one in the cookie value. `%74` is an encoded
  // `t`, so that path is refused as `/tessalines/` would be.
  const std::vector<Case> cases = {
      {answer_body("__Host-wq8_session_other", "v", open, HOST), "another cookie name"},
      {answer_body(COOKIE, std::string(4001, 'a'), open, HOST), "a cookie value that is not a plain cookie value"},
      {answer_body(COOKIE, "", open, HOST), "a cookie value that is not a plain cookie value"},
      {answer_body(COOKIE, "a b", open, HOST), "a cookie value that is not a plain cookie value"},
      {answer_body(COOKIE, "a;b", open, HOST), "a cookie value that is not a plain cookie value"},
      {answer_body(COOKIE, "a\\\\b", open, HOST), "a cookie value that is not a plain cookie value"},
      {answer_body(COOKIE, "v", open, upper_host), "another host"},
      {answer_body(COOKIE, "v", "/board", HOST), "an address that does not parse"},
      {answer_body(COOKIE, "v", "https://" + HOST + ":8443/", HOST),
       "an address that is not https on the org's own host"},
      {answer_body(COOKIE, "v", "http://" + HOST + "/", HOST), "an address that is not https on the org's own host"},
      {answer_body(COOKIE, "v", "https://u:p@" + HOST + "/", HOST),
       "an address that is not https on the org's own host"},
      {answer_body(COOKIE, "v", "https://evil.test/", HOST), "an address that is not https on the org's own host"},
      {answer_body(COOKIE, "v", "https://" + HOST + "/Tessaline/x", HOST),
       "an app the pane does not open signed in (Tessaline)"},
      {answer_body(COOKIE, "v", "https://" + HOST + "/%74essalines/", HOST),
       "an app the pane does not open signed in (Tessaline)"},
  };
  for (const auto& c : cases) {
    auto checked = check_answer(c.body, "acme", 1);
    ASSERT_FALSE(checked.has_value()) << c.body;
    EXPECT_EQ(checked.error(), (PaneRefusal{"pane_answer_refused", refused(c.reason)})) << c.body;
  }
  // Host case and the default port 443 make no difference to the address. `/tessalinesx` passes
  // because the reserved name has to fill the whole path segment, not merely begin it.
  EXPECT_TRUE(check_answer(answer_body(COOKIE, "v", "https://" + upper_host + ":443/tessalinesx", HOST), "acme", 1)
                  .has_value());
  // These fail as unreadable before any rule about cookie or host applies: a missing `host`, text
  // after the closing brace, and a repeated `host` key.
  for (const std::string& body : {std::string(R"({"cookie":{"name":"a","value":"b"},"open":"x"})"),
                                  answer_body(COOKIE, "v", open, HOST) + " x",
                                  answer_body(COOKIE, "v", open, HOST, R"(,"host":"again")")}) {
    auto unreadable = check_answer(body, "acme", 1);
    ASSERT_FALSE(unreadable.has_value()) << body;
    EXPECT_EQ(unreadable.error().code, "pane_answer_unreadable");
  }
}

TEST(OrgTiles, KeepsOnlyAppsOnTheOrganisationsHostInOrder) {
  // Doubled braces are `fmt` escapes. The last entry's address decodes to `\\evil.test\x`, which
  // URL parsers following the WHATWG rules read as `//evil.test/x`, so it must be dropped like the
  // other foreign hosts.
  const std::string body = fmt::format(
      R"({{"apps":[{{"slug":"board","display_name":"Board","url":"/board"}},)"
      R"({{"slug":"far","url":"https://evil.test/x"}},{{"slug":"scheme","url":"//evil.test/x"}},)"
      R"({{"slug":"none"}},{{"slug":"","url":"/empty"}},{{"slug":"blank","display_name":" ","url":"https://{}/b"}},)"
      R"({{"slug":"self","url":"/tessalines/"}},{{"slug":"bs","url":"\\\\evil.test\\x"}}]}})",
      HOST);
  auto tiles = org_tiles(body, "acme");
  ASSERT_TRUE(tiles.has_value());
  // A blank display name falls back to the slug, and relative addresses come out absolute.
  EXPECT_EQ(*tiles,
            (std::vector<PaneTile>{{"board", "Board", "https://" + HOST + "/board"},
                                   {"blank", "blank", "https://" + HOST + "/b"}}));
  EXPECT_EQ(org_tiles(R"({"apps":[]})", "acme"), std::vector<PaneTile>{});
  // An entry with no address is merely skipped, but a slug of the wrong type fails the entire
  // list.
  for (std::string_view bad : {R"({"apps":null})", R"({})", R"({"apps":[{"slug":1}]})"}) {
    auto refused_list = org_tiles(bad, "acme");
    ASSERT_FALSE(refused_list.has_value()) << bad;
    EXPECT_EQ(refused_list.error().code, "pane_answer_unreadable");
  }
}

TEST(PaneRefusalOf, TakesThePlatformsCodeAndText) {
  EXPECT_EQ(refusal("GET /v1/launchpad/apps", 403, R"({"error":{"code":"x","message":"m"}})"),
            (PaneRefusal{"x", "GET /v1/launchpad/apps answered HTTP 403: m"}));
  // A body that is not JSON adds no text, so the message ends at the status.
  EXPECT_EQ(refusal("GET /v1/launchpad/apps", 502, "<html>"),
            (PaneRefusal{"pane_http_502", "GET /v1/launchpad/apps answered HTTP 502"}));
  // A numeric code is ignored in favour of one built from the status, while an empty message still
  // leaves the trailing colon and space.
  EXPECT_EQ(refusal("GET /v1/launchpad/apps", 500, R"({"code":7,"message":""})"),
            (PaneRefusal{"pane_http_500", "GET /v1/launchpad/apps answered HTTP 500: "}));
  // Text taken from the answer is cut at 300 characters.
  const std::string long_text(500, 'm');
  EXPECT_EQ(refusal("POST /v1/auth/pane-session", 201, R"({"details":{"agent":")" + long_text + "\"}}"),
            (PaneRefusal{"pane_http_201", "POST /v1/auth/pane-session answered HTTP 201: " + std::string(300, 'm')}));
}

class PaneAppsTest : public ::testing::Test {
 protected:
  // The work guard keeps `io_.run()` from returning while nothing is queued yet.
  PaneAppsTest() : work_(asio::make_work_guard(io_)), worker_([this] { io_.run(); }) {
    host::DeskParts parts;
    parts.host = "127.0.0.1:4100";
    parts.origin = "http://127.0.0.1:4100";
    parts.enter_key = std::string(64, 'e');
    parts.cookie_name = "morvane_desktop_4100";
    parts.cookie_value = std::string(64, 'c');
    parts.auth = fake.auth_base();
    net::ClientOptions options;
    // The client, the desk and the fake platform share one manual clock, so time moves for all of
    // them together.
    options.clock = clock;
    parts.client = std::make_shared<net::Client>(io_.get_executor(), options);
    parts.clock = clock;
    parts.executor = io_.get_executor();
    desk = std::make_shared<host::Desk>(std::move(parts));
  }
  ~PaneAppsTest() override {
    // The desk is released before its executor stops. The join must come last, since destroying a
    // joinable thread ends the process.
    desk.reset();
    work_.reset();
    io_.stop();
    worker_.join();
  }
  template <class T>
  T run(asio::awaitable<T> work) {
    // Blocks the calling thread until the worker finishes the coroutine, so calling it from the
    // worker itself would deadlock.
    return test_support::take(test_support::spawn_future(io_.get_executor(), std::move(work)));
  }

  // Declared ahead of `fake`, which is constructed from it.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  FakePlatform fake{clock};
  std::shared_ptr<host::Desk> desk;

 private:
  // The worker is declared last so that the context and its guard exist before the thread starts
  // using them.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread worker_;
};

TEST_F(PaneAppsTest, ASignInForATileIsBoundToTheCurrentGeneration) {
  EXPECT_EQ(run(session(desk, "board")).error().code, "pane_signed_out");
  EXPECT_EQ(run(apps(desk)).error().code, "pane_signed_out");
  // Without a session both calls are refused before anything reaches the platform.
  EXPECT_EQ(fake.requests().size(), 0u);
  const auto generation =
      desk->set_session(host::DesktopSession{"tok-p", "m", "o", "acme", std::nullopt, std::nullopt});
  // Empty, one over the 200-byte limit, a tab, and U+0085, a control character that takes two
  // bytes in UTF-8.
  for (const std::string& bad : {std::string(), std::string(201, 'a'), std::string("a\tb"), std::string("a\xC2\x85")}) {
    EXPECT_EQ(run(session(desk, bad)).error().code, "pane_tile_unreadable");
  }
  fake.push(PlatformCall::pane_session,
            PlatformAnswer::json(200, answer_body(COOKIE, "v1", "https://" + HOST + "/board", HOST)));
  auto grant = run(session(desk, std::string(200, 'b')));
  ASSERT_TRUE(grant.has_value()) << grant.error().message;
  EXPECT_EQ(grant->generation, generation);
  auto sent = fake.requests(PlatformCall::pane_session);
  // Exactly one request also proves that the four bad tiles above sent none.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bearer(), "tok-p");
  EXPECT_EQ(sent[0].body, R"({"tile":")" + std::string(200, 'b') + "\"}");

  fake.push(PlatformCall::launchpad_apps,
            PlatformAnswer::json(403, R"({"error":{"code":"not_a_member","message":"no"}})"));
  auto listed = run(apps(desk));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), (PaneRefusal{"not_a_member", "GET /v1/launchpad/apps answered HTTP 403: no"}));

  // An organisation slug with a capital letter is refused, even though the session is otherwise
  // the same.
  desk->set_session(host::DesktopSession{"tok-p", "m", "o", "Acme", std::nullopt, std::nullopt});
  EXPECT_EQ(run(apps(desk)).error().code, "pane_org_unreadable");
}

}  // namespace
