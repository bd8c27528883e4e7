// The machine list at the mount against the fake platform over loopback:
// the query readers as tables, the text form and the page byte for byte,
// the failure texts, which requests start the pane read, the headers every
// answer carries; the home address and the static files.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "markup/markup.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "registry_fixture.hpp"
#include "tessaline_ui/layout.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/access/keys.hpp"
#include "tessaline_web/host/draw.hpp"
#include "tessaline_web/pages/pages.hpp"
#include "tessaline_web/machines/list.hpp"
#include "test_support/spawned.hpp"

namespace machines_list {
namespace {

using namespace fixture;
using namespace std::chrono_literals;
using tessaline_web::core::Config;
using tessaline_web::core::CoreRuntime;
using tessaline_web::core::HostedCore;
namespace machines = tessaline_web::machines;
namespace source = tessaline_web::source;

// Only a pair whose decoded name is exactly "reach" and whose decoded value is exactly "1" counts.
// Names are case-sensitive, and a missing query, an empty query and a bare name all read as no.
TEST(MachineListQueries, WantsReachAsOneTable) {
  struct Case {
    std::optional<std::string_view> query;
    bool wants;
  };
  // "%72each=%31" decodes to "reach=1", so decoding comes before the comparison. "reach=0&reach=1"
  // is true because a later pair can still satisfy the check; the asked machine in the next test
  // is decided by its first pair instead.
  const std::vector<Case> cases = {
      {"reach=1", true},
      {"x=2&reach=1", true},
      {"reach=0&reach=1", true},
      {"reach=true", false},
      {"reach=0", false},
      {"Reach=1", false},
      {"reach", false},
      {"reach=", false},
      {std::nullopt, false},
      {"", false},
      {"%72each=%31", true},
      {"reach=1+", false},
  };
  // The fallback text separates the two empty-looking rows in a failure message: no query at all
  // prints "(none)", while an empty query prints nothing.
  for (const Case& c : cases) EXPECT_EQ(machines::wants_reach(c.query), c.wants) << c.query.value_or("(none)");
}

// Each accepted spelling of an id comes back in one form, lower case with hyphens, so callers can
// compare it with ids from the list as plain text.
TEST(MachineListQueries, AskedMachineAsOneTable) {
  struct Case {
    // The query is an owning string here because several rows are joined from `id` at run time; a
    // view would point into a temporary that dies with the initializer.
    std::optional<std::string> query;
    std::optional<std::string> asked;
  };
  const std::string id = "abcdef00-0000-4000-8000-000000000001";
  // The split literal in the second row joins to 32 hex digits without hyphens, which is accepted,
  // while 31 digits are refused. %7B and %7D are the braces of the braced form. With
  // "machine=nope&machine=" and a good id the result is empty: the first pair named machine
  // decides, and an unreadable value is not skipped in favour of a later one.
  const std::vector<Case> cases = {
      {"machine=ABCDEF00-0000-4000-8000-000000000001", id},
      {"machine=abcdef0000004000800000000000000"
       "1",
       id},
      {"machine=%7Babcdef00-0000-4000-8000-000000000001%7D", id},
      {"machine=urn:uuid:abcdef00-0000-4000-8000-000000000001", id},
      {"x=1&machine=" + id, id},
      {"machine=abcdef000000400080000000000000", std::nullopt},  // 31 digits
      {"machine=nope&machine=" + id, std::nullopt},
      {"Machine=" + id, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(machines::asked_machine(c.query), c.asked) << c.query.value_or("(none)");
  }
  // However many slashes the mount ends in, none, one or two, the list address ends in exactly
  // one, and an empty mount gives the root.
  EXPECT_EQ(machines::list_address("/"), "/");
  EXPECT_EQ(machines::list_address(""), "/");
  EXPECT_EQ(machines::list_address("/tessalines//"), "/tessalines/");
}

// Checks both promises of the helper: each index is visited exactly once, and the number of visits
// under way reaches the limit but does not pass it.
TEST(MachineListQueries, EachBoundedRunsEveryItemOnceAtMostLimitAtOnce) {
  asio::io_context io;
  // The third number is the smaller of count and limit: 100 items with limit 8 peak at 8, and 3
  // items with limit 8 peak at 3. Zero items must still complete, with a peak of 0, and limit 1
  // must run strictly one after another.
  for (const auto& [count, limit, most] :
       std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{{100, 8, 8}, {3, 8, 3}, {0, 8, 0}, {5, 1, 1}}) {
    std::vector<int> runs(count, 0);
    std::size_t in_flight = 0;
    std::size_t max_in_flight = 0;
    auto done = test_support::spawn_future(
        io.get_executor(), machines::each_bounded(count, limit, [&](std::size_t i) -> asio::awaitable<void> {
          // Plain counters are enough, since every visit runs on the one thread that calls
          // io.run() below.
          ++runs[i];
          max_in_flight = std::max(max_in_flight, ++in_flight);
          const auto ex = co_await asio::this_coro::executor;
          // Posting to the executor suspends the visit while it still counts as in flight, which
          // gives the other visits a turn to start. Without a suspension each visit would finish
          // before the next began, and the peak would be 1 whatever the limit.
          for (int k = 0; k < 4; ++k) co_await asio::post(ex, asio::use_awaitable);
          --in_flight;
        }));
    // run() leaves the context stopped once it has no work left, so from the second row on it
    // would return at once without this call. Before the first run it changes nothing.
    io.restart();
    io.run();
    // The future is read only after run() has returned: this thread is the one driving the
    // context, so waiting earlier would block for good. get() also rethrows an exception that
    // escaped the coroutine.
    done.get();
    // Equality, not an upper bound, so a helper that ran everything one by one would fail here
    // too.
    EXPECT_EQ(max_in_flight, most) << count << " " << limit;
    EXPECT_TRUE(std::ranges::all_of(runs, [](int n) { return n == 1; })) << count << " " << limit;
  }
}

// A core of the hosted form (the door source) and the member of "acme"
// asking for the list; head sources spelled short so pages read as text.
class ListTest : public RegistryTest {
 protected:
  // The head sources are process-wide state, so what is set here reaches every page drawn until
  // the destructor puts the defaults back. The short fixed addresses and empty head parts are what
  // let the page test compare a whole document.
  ListTest() {
    tessaline_ui::layout::HeadSources s;
    s.asset_href = [](std::string_view name) { return "/s/" + std::string(name); };
    s.os_mirror_href = [] { return std::string("/s/os.css"); };
    s.prefs_head = [] { return markup::Markup(); };
    s.look_head = [] { return markup::Markup(); };
    s.brand_meta_content = [] { return std::optional<std::string>(); };
    tessaline_ui::layout::set_head_sources(std::move(s));
    // Mia's Mac answered a minute ago, Cal's an hour ago; the build box
    // has never been seen.
    const auto now = clock->wall_now();
    // Heartbeats are set relative to the fixture's clock rather than the real time, so the drawn
    // ages are stable: 60 seconds back reads as "seen just now" and online, 3600 seconds back as
    // "last seen 1 hour ago" and offline.
    fake.registry([now](test_support::RegistryModel& model) {
      for (auto& m : model.machines) {
        if (m.id == MEMBER_MAC) m.last_heartbeat = test_support::rfc3339_text(now - 60s);
        if (m.id == COLLEAGUE_MAC) m.last_heartbeat = test_support::rfc3339_text(now - 3600s);
      }
    });
    Config c;
    // The mount has no trailing slash. The requests below use the same prefix, and the Mount
    // placed in each request must agree with it for the links to match.
    c.mount = "/tessalines";
    c.auth_base = fake.auth_base();
    c.link_secret = "route-secret";
    c.tunnel_domain = "tunnels.tessaline.invalid";
    CoreRuntime r;
    r.executor = executor();
    r.clock = clock;
    // Every variable reads as unset, so settings on the computer running the tests cannot change
    // the outcome.
    r.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto made = HostedCore::with_source(c,
                                        tessaline_web::session_objects::SessionObjects::without_store(clock),
                                        source::Door{fake.door_template()},
                                        std::move(r));
    // A non-fatal check, because the fatal kind returns from the enclosing function and cannot be
    // used in a constructor.
    EXPECT_TRUE(made.has_value());
    core = *made;
    viewer = member();
    viewer.door_org = "acme";
  }
  // Restores the defaults so that later tests in the same process do not draw pages with this
  // fixture's short addresses.
  ~ListTest() override { tessaline_ui::layout::set_head_sources(tessaline_ui::layout::default_head_sources()); }

  // Calls the list handler directly, with no router or sign-in step in front, so what those would
  // attach is inserted by hand: the viewer and the mount. The viewer is copied on each call, which
  // lets a test change the member between two calls and have the next request see it.
  net::Response get(std::string target, std::vector<std::pair<std::string, std::string>> headers) {
    net::Request r(net::Method::get, std::move(target));
    for (auto& [n, v] : headers) r.headers().add(std::move(n), std::move(v));
    r.extensions().insert(clients::Viewer(viewer));
    r.extensions().insert(tessaline_web::pages::Mount{"/tessalines", {}, {}});
    return run(machines::list(core, std::move(r)));
  }

  // Shared by the text, page and failure tests, since these headers must hold whatever form the
  // answer takes. The same address yields different bodies by Accept and by signed-in viewer,
  // hence the exact Vary value and no-store. `what` names the case in a failure message.
  static void expect_list_headers(const net::Response& answer, std::string_view what) {
    EXPECT_EQ(answer.header("vary"), "Cookie, Authorization, Accept, Sec-Fetch-Dest") << what;
    EXPECT_EQ(answer.header("cache-control"), "no-store") << what;
    EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << what;
    EXPECT_FALSE(answer.header("set-cookie").has_value()) << what;
  }

  std::shared_ptr<HostedCore> core;
  clients::Viewer viewer;
};

// The form is id, tab, name, line feed, so a name must not be able to add a tab or line break of
// its own, nor carry a token out.
TEST_F(ListTest, TheTextFormIsOneLinePerMachine) {
  fake.registry([](test_support::RegistryModel& model) {
    for (auto& m : model.machines) {
      // A machine without a name is written as "unknown" and sorts ahead of the named ones that
      // were not seen just now.
      if (m.id == SHARED_MAC) m.name.reset();
      // Tab, carriage return and line feed each become one space, which is why the expected text
      // has one space after "Mia's" and two before "of". The token in the name is replaced by
      // "[redacted]".
      if (m.id == MEMBER_MAC) m.name = std::string("Mia's\tMac\r\nof ") + MEMBER_TOKEN;
    }
  });
  // Steady order: the machine seen now first, then by name (none first).
  const std::string expected =
      fmt::format("{}\tMia's Mac  of [redacted]\n{}\tunknown\n{}\tCal's Mac\n", MEMBER_MAC, SHARED_MAC, COLLEAGUE_MAC);
  // Text is the answer when it is asked for, when there is no Accept header, and when the value
  // holds a control byte. The last case looks like text/html but must not be taken for it.
  for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"accept", "text/plain"}}, {}, {{"accept", "text/h\x01tml"}}}) {
    const auto answer = get("/tessalines/", headers);
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body(), expected);
    // The header marks answers given to an offline viewer, so an online one must not carry it.
    EXPECT_FALSE(answer.header("x-tessaline-offline").has_value());
    expect_list_headers(answer, "text");
  }
}

// Guards the whole document, so any change to markup, stylesheet order or script order shows up
// here and has to be made in the expected text as well. The htmx header does not cut the answer
// down to a fragment: the full document is still expected.
TEST_F(ListTest, ThePageByteForByte) {
  // Cal's machine asked for: the pane shows its private note.
  const auto answer =
      get("/tessalines/?machine=" + std::string(COLLEAGUE_MAC), {{"accept", "text/html"}, {"hx-request", "true"}});
  // Fatal, so that a failed answer stops here instead of printing a long comparison of two
  // unrelated pages.
  ASSERT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
  expect_list_headers(answer, "page");
  // The common tail of both chevrons, including the closing svg tag. The row chevron and the back
  // link each put their own opening tag in front of it.
  const std::string chev = R"(<path d="M4 6l4 4 4-4"></path></svg>)";
  const std::string row_chev =
      R"(<svg class="st-row-chev" viewBox="0 0 16 16" aria-hidden="true" focusable="false">)" + chev;
  // Three pieces use the R"x( form because their fill values contain a parenthesis followed by a
  // quote, which would end a plain raw string early. The order of rows is part of the check: the
  // machine seen now, then "build box" before "Cal's Mac", which a plain byte comparison would
  // reverse, as capital C sorts before small b. Only the asked machine's row has aria-current, and
  // the empty count span is in that row but not in the pane heading.
  const std::string expected =
      R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)"
      R"(<script src="/s/boot.js"></script><meta name="tessaline-link-base" content="/tessalines">)"
      R"(<script src="/s/morvane-theme.js"></script><script src="/s/shell-pre-paint.js"></script><script src="/s/shell-receiver.js"></script>)"
      R"(<script src="/s/accent.js"></script><title>Machines · Tessaline</title>)"
      R"(<link rel="stylesheet" href="/s/tarnel-ui.css"><link rel="stylesheet" href="/s/morvane-theme.css"><link rel="stylesheet" href="/s/tokens.css">)"
      R"(<link rel="stylesheet" href="/s/tarnel-ui-bridge.css"><link rel="stylesheet" href="/s/ui.css"><link rel="stylesheet" href="/s/tessaline.css">)"
      R"(<link rel="stylesheet" href="/s/os.css"><link rel="stylesheet" href="/s/states.css"><link rel="stylesheet" href="/s/machines.css">)"
      R"(<link rel="stylesheet" href="/s/morvane-theme-bridge.css"><link rel="stylesheet" href="/s/morvane-bar.css"><link rel="stylesheet" href="/s/morvane-bars.css">)"
      R"(<script src="/s/htmx.min.js" defer></script><script src="/s/islands/machine-pane.js" defer></script><script src="/s/islands/machine-share.js" defer></script>)"
      R"(</head><body class="st-body has-morvane-bars"><header id="morvane-header" class="vy-bar" data-shell="chrome">)"
      "\n  <a class=\"vy-bar-home\" href=\"/tessalines/\">\n    "
      R"(<svg class="vy-bar-mark" viewBox="0 0 512 512" aria-hidden="true" focusable="false"><rect width="512" height="512" rx="96" fill="currentColor"/>)"
      R"x(<polygon points="112,376 184,136 232,136 160,376" fill="var(--vy-bar-bg, #fff)"/><polygon points="216,376 288,136 336,136 264,376" fill="var(--vy-bar-bg, #fff)"/>)x"
      R"x(<polygon points="320,376 368,216 400,216 352,376" fill="var(--vy-bar-bg, #fff)"/></svg>)x"
      "\n    <span class=\"vy-bar-app\">Tessaline</span>\n  </a>\n  <nav class=\"vy-bar-links\" "
      "aria-label=\"Morvane\">\n"
      "    <a class=\"vy-bar-link\" href=\"/\">Desktop</a>\n    <a class=\"vy-bar-link\" href=\"/auth/logout\">Sign "
      "out</a>\n"
      "  </nav>\n</header>\n"
      R"(<div class="shell st-page"><div class="st-machines" data-st-view="pane"><nav class="st-mlist" aria-labelledby="st-machines-h">)"
      R"(<div class="st-head"><h1 class="st-title" id="st-machines-h">Machines</h1>)"
      R"(<a class="xkr-btn xkr-btn--outline xkr-btn--md st-connect" href="/tessaline/?list=1">Connect a machine</a></div><ul class="st-list">)"
      R"(<li><a class="st-row" href="/tessalines/?machine=10000000-0000-4000-8000-000000000001"><span class="st-dot" aria-hidden="true"></span>)"
      R"(<span class="st-row-text"><span class="st-row-name">Mia's Mac</span><span class="st-row-state">Online · seen just now</span></span>)" +
      row_chev +
      R"(</a></li><li><a class="st-row" href="/tessalines/?machine=10000000-0000-4000-8000-000000000003"><span class="st-dot st-dot--neutral" aria-hidden="true"></span>)"
      R"(<span class="st-row-text"><span class="st-row-name">build box</span><span class="st-row-state">Not seen yet</span></span>)" +
      row_chev +
      R"(</a></li><li><a class="st-row" href="/tessalines/?machine=10000000-0000-4000-8000-000000000002" aria-current="page">)"
      R"(<span class="st-dot st-dot--neutral" aria-hidden="true"></span><span class="st-row-text"><span class="st-row-name">Cal's Mac</span>)"
      R"(<span class="st-row-state">Cal Colleague’s private machine · Offline<span class="st-count" data-st-count></span> · last seen 1 hour ago</span></span>)" +
      row_chev +
      R"(</a></li></ul></nav><main class="st-mpane" id="main"><a class="xkr-btn xkr-btn--ghost xkr-btn--sm st-back" href="/tessalines/">)"
      R"(<svg class="st-back-chev" viewBox="0 0 16 16" aria-hidden="true" focusable="false">)" +
      chev +
      R"(Machines</a><div class="st-pane-head"><div class="st-pane-who"><h2 class="st-pane-title">Cal's Mac</h2><p class="st-pane-state">)"
      R"(<span class="st-dot st-dot--neutral" aria-hidden="true"></span>Cal Colleague’s private machine · Offline · last seen 1 hour ago</p></div></div>)"
      R"(<div class="st-private"><p class="st-private-line">This is Cal Colleague’s private machine.</p>)"
      R"(<p class="st-pane-note">Ask Cal Colleague to share it with you, then open it again. It is listed here because you can remove machines from this org.</p></div>)"
      R"(</main></div></div></body></html>)";
  EXPECT_EQ(answer.body(), expected);
}

// The page and the text form fail with the same status but different words: the page has a
// sentence for the person and a cause line for an agent, the text form only the failure's own
// sentence.
TEST_F(ListTest, FailuresDrawThePageWithTheirTexts) {
  struct Case {
    const char* name;
    PlatformAnswer answer;
    std::uint16_t status;
    std::string human;
    std::string agent;
  };
  // A 404 from the platform is passed on as 404, while its 500 becomes 502, since the fault then
  // lies behind this server. Both draw the same human sentence.
  const std::vector<Case> cases = {
      {"a refusal",
       PlatformAnswer::json(404, R"({"error":{"code":"not_found"}})"),
       404,
       "Could not load your machines. Try again in a moment.",
       "registry_unavailable; cause: the machine list could not be read; fix: retry, then check morvane-auth "
       "/v1/tessaline-instances"},
      {"a broken answer",
       PlatformAnswer::json(500, "{}"),
       502,
       "Could not load your machines. Try again in a moment.",
       "registry_unavailable"},
  };
  for (const Case& c : cases) {
    // One answer is pushed for each request, which is why the same answer is pushed again before
    // the text form is asked for.
    fake.push(PlatformCall::machine_list, c.answer);
    const auto page = get("/tessalines/", {{"accept", "text/html"}});
    EXPECT_EQ(page.status(), c.status) << c.name;
    EXPECT_NE(page.body().find(R"(<div class="st-failed" role="alert"><p class="st-failed-line">)" + c.human),
              std::string::npos)
        << c.name;
    EXPECT_NE(page.body().find(c.agent), std::string::npos) << c.name;
    // A page that failed to load its list must not also draw the reach notice, which speaks about
    // listed machines.
    EXPECT_EQ(page.body().find("st-reach-notice"), std::string::npos) << c.name;
    expect_list_headers(page, c.name);
    // The text form answers the failure itself.
    fake.push(PlatformCall::machine_list, c.answer);
    const auto text = get("/tessalines/", {{"accept", "text/plain"}});
    EXPECT_EQ(text.status(), c.status) << c.name;
    // The expected sentence is taken from the Failure type, so rewording it there does not break
    // this test. The status picks the kind: 404 is NotFound, and the other row, 502, is
    // Unavailable.
    EXPECT_EQ(text.body(), std::string(Failure(c.status == 404 ? Failure::NotFound : Failure::Unavailable).sentence()))
        << c.name;
  }
  // A registry time-out: 504 and the slow texts.
  fake.push(PlatformCall::machine_list, PlatformAnswer::no_answer());
  // The platform never answers this call, so the request has to be run past its time limit rather
  // than through get(), which is why it is built here by hand with the same viewer and mount.
  const auto slow = run_past_limit(machines::list(core, [&] {
    net::Request r(net::Method::get, "/tessalines/");
    r.headers().add("accept", "text/html");
    r.extensions().insert(clients::Viewer(viewer));
    r.extensions().insert(tessaline_web::pages::Mount{"/tessalines", {}, {}});
    return r;
  }()));
  // A time-out is told apart from a broken answer, 504 against 502, and has its own human and
  // agent texts.
  EXPECT_EQ(slow.status(), 504);
  EXPECT_NE(slow.body().find("The machine list took too long to load. Try again in a moment."), std::string::npos);
  EXPECT_NE(slow.body().find("registry_slow; cause: machine list exceeded the upstream timeout; fix: retry, then check "
                             "morvane-auth"),
            std::string::npos);
}

// Drawing a full page also starts reading the sessions of the chosen machine, so that the pane has
// them sooner. Partial requests, hosted retries, the text form and offline viewers must not cause
// that extra platform work.
TEST_F(ListTest, OnlyAFullPageOfAnOnlineViewerReadsThePaneBeside) {
  const auto pane_key = tessaline_web::access::pass_index(viewer, uuid(MEMBER_MAC));
  // Looks for an entry under this viewer and Mia's machine. Its presence means a read was started,
  // even if the platform has not answered yet.
  auto reading = [&] { return core->door_lists->get(pane_key, clock->now()).has_value(); };
  // The cases that must not start a read come first: a started read leaves an entry behind, and
  // every later check for its absence would then fail.
  for (const auto& headers :
       std::vector<std::vector<std::pair<std::string, std::string>>>{{{"accept", "text/html"}, {"hx-request", "true"}},
                                                                     {{"accept", "text/html"}, {"x-hosted-retry", "1"}},
                                                                     {{"accept", "text/plain"}}}) {
    EXPECT_EQ(get("/tessalines/", headers).status(), 200);
    EXPECT_FALSE(reading()) << headers.back().first;
  }
  viewer.offline = true;
  EXPECT_EQ(get("/tessalines/", {{"accept", "text/html"}}).status(), 200);
  EXPECT_FALSE(reading()) << "offline";
  // Back online before the last request, so that the plain html Accept header is the one
  // difference from the cases above that started nothing.
  viewer.offline = false;
  // A full page starts the read of the chosen machine (Mia's, seen now).
  EXPECT_EQ(get("/tessalines/", {{"accept", "text/html"}}).status(), 200);
  EXPECT_TRUE(reading());
  // The entry exists as soon as the page is answered, but the platform call goes out on its own
  // time, so this waits for it instead of counting at once.
  EXPECT_TRUE(eventually([&] { return fake.count(PlatformCall::door_sessions) >= 1; }));
}

// Switching machines keeps the viewer in the same part of the app but drops anything specific to
// the old machine, such as a session id.
TEST_F(ListTest, ThePanelOffersTheMachinesTheViewerOpensInTheSameSection) {
  auto machines_listed = run(directory().list(viewer));
  // Fatal, because the list is dereferenced in the loop below.
  ASSERT_TRUE(machines_listed.has_value());
  struct Case {
    std::string_view page_path;
    // The first segment of the page path: "sessions/a b/chat" gives "sessions", and an empty path
    // gives a link ending in the slash after the machine id.
    std::string section;
  };
  for (const Case& c : std::vector<Case>{{"", ""}, {"accounts", "accounts"}, {"sessions/a b/chat", "sessions"}}) {
    const auto rows = machines::panel_body(*core, viewer, *machines_listed, "/tessalines", c.page_path);
    std::vector<std::string> links;
    for (const auto& row : rows) links.push_back(row.href);
    // Cal's private machine is left out; the others keep the list's order.
    EXPECT_EQ(links,
              (std::vector<std::string>{std::string("/tessalines/") + MEMBER_MAC + "/" + c.section,
                                        std::string("/tessalines/") + SHARED_MAC + "/" + c.section}))
        << c.page_path;
  }
}

TEST_F(ListTest, HomeAndStaticFiles) {
  // A machine's own address answers what its page route answers for an
  // empty page path.
  auto request = [&](std::string_view id) {
    net::Request r(net::Method::get, fmt::format("/tessalines/{}/", id));
    r.headers().add("x-tessaline-pane", "1");
    r.params().push_back({"id", std::string(id), std::string(id)});
    r.extensions().insert(clients::Viewer(viewer));
    // Unlike the list requests, this mount carries the page table, since these handlers answer a
    // machine's pages.
    r.extensions().insert(tessaline_web::pages::Mount{"/tessalines", {}, tessaline_web::pages::PAGES});
    return r;
  };
  // One id that cannot be parsed and one real machine, so both the refusal and the normal answer
  // are compared. The test fixes no status of its own; it proves only that the two routes agree.
  for (std::string_view id : {std::string_view("not-a-uuid"), std::string_view(MEMBER_MAC)}) {
    const auto home = run(tessaline_web::host::home(core, request(id)));
    auto direct = request(id);
    // The empty page parameter is the one difference between the direct request and the one given
    // to home.
    direct.params().push_back({"page", "", ""});
    const auto page = run(tessaline_web::host::page(core, std::move(direct)));
    EXPECT_EQ(home.status(), page.status()) << id;
    EXPECT_EQ(home.body(), page.body()) << id;
    EXPECT_EQ(home.header("content-type"), page.header("content-type")) << id;
  }

  // The second address carries a version that does not match. It is still served, with the same
  // no-cache header as the plain address, and the etag lets a browser revalidate its copy.
  for (const std::string target : {"/tessalines/static/htmx.min.js", "/tessalines/static/htmx.min.js?v=nope"}) {
    net::Request r(net::Method::get, target);
    // The handler is called without a router, so the file name has to be supplied as the route
    // parameter.
    r.params().push_back({"asset", "htmx.min.js", "htmx.min.js"});
    const auto file = run(machines::asset(std::move(r)));
    EXPECT_EQ(file.status(), 200) << target;
    EXPECT_EQ(file.header("cache-control"), "no-cache") << target;
    EXPECT_EQ(file.header("x-content-type-options"), "nosniff") << target;
    EXPECT_FALSE(file.header("set-cookie").has_value()) << target;
    EXPECT_TRUE(file.header("etag").has_value()) << target;
  }
  // An unknown file name answers 404 and is not replaced by some other page.
  net::Request missing(net::Method::get, "/tessalines/static/nothing.js");
  missing.params().push_back({"asset", "nothing.js", "nothing.js"});
  EXPECT_EQ(run(machines::asset(std::move(missing))).status(), 404);
}

}  // namespace
}  // namespace machines_list
