// The desktop guard over a real socket: every row of the attack table is
// refused with its status before any route runs, and no row lets anything
// of the client's own credential reach a route; what the window sends
// reaches the page router with the stored sign-in as its only credential.

#include <gtest/gtest.h>

#include "web_text/percent.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>

#include "host/guard.hpp"
#include "host_fixture.hpp"
#include "morvane_app_kit/auth_layer.hpp"
#include "net/decode.hpp"
#include "tessaline_web/cache/limit.hpp"
#include "test_support/encoded_paths.hpp"
#include "tessaline_web/clients/registry.hpp"
#include "tessaline_web/host/router.hpp"
#include "tessaline_web/remembered/layers.hpp"
#include "web_text/ascii.hpp"
#include "wq8_auth/check.hpp"

namespace host_test {
namespace {

constexpr std::string_view SECRET = "client-secret-9q";
constexpr const char* MACHINE = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// Every header a client could carry a credential or a forged address in.
std::string client_credentials() {
  return fmt::format(
      "Authorization: Bearer {0}\r\nX-Api-Key: {0}\r\nX-Session-Token: {0}\r\nX-Org-Id: {0}\r\n"
      "X-Workspace-Id: {0}\r\nX-Forwarded-For: 10.9.9.9, {0}\r\nX-Forwarded-Host: {0}\r\nX-Forwarded-Proto: {0}\r\n"
      "X-Original-Host: {0}\r\nX-Real-Ip: {0}\r\nForwarded: for={0}\r\nProxy-Authorization: Basic {0}\r\n"
      "X-Tessaline-Native-Window: {0}\r\n",
      SECRET);
}

void expect_nothing_of_the_client(const StandInPages::Seen& seen) {
  for (const auto& [name, value] : seen.headers) {
    EXPECT_EQ(value.find(SECRET), std::string::npos) << name << " reached the route";
    EXPECT_NE(name, "cookie");
  }
}

// Sets an environment variable for the life of the value.
class Env {
 public:
  Env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { host.start(); }
  Host host;
};

TEST_F(GuardTest, EveryAttackIsRefusedBeforeAnyRoute) {
  const std::string h = host.host_value();
  const std::string c = host.cookie();
  const std::string creds = client_credentials();
  const std::uint16_t other = host.port() == 65535 ? 1 : host.port() + 1;
  struct Row {
    std::string what;
    std::string bytes;
    int status;
    std::string_view body;
  };
  const auto get = [&](std::string_view target, std::string_view lines) {
    return fmt::format("GET {} HTTP/1.1\r\n{}{}Connection: close\r\n\r\n", target, lines, creds);
  };
  const auto post = [&](std::string_view lines) {
    return fmt::format(
        "POST /tessalines/x HTTP/1.1\r\n{}{}Content-Length: 0\r\nConnection: close\r\n\r\n", lines, creds);
  };
  const std::string with_cookie = fmt::format("Host: {}\r\nCookie: {}\r\n", h, c);
  const std::vector<Row> rows = {
      {"localhost names this computer",
       get("/tessalines/", fmt::format("Host: localhost:{}\r\nCookie: {}\r\n", host.port(), c)),
       421,
       host::HOST_REFUSED},
      {"no port", get("/tessalines/", fmt::format("Host: 127.0.0.1\r\nCookie: {}\r\n", c)), 421, host::HOST_REFUSED},
      {"another port",
       get("/tessalines/", fmt::format("Host: 127.0.0.1:{}\r\nCookie: {}\r\n", other, c)),
       421,
       host::HOST_REFUSED},
      {"no host", fmt::format("GET /tessalines/ HTTP/1.0\r\nCookie: {}\r\n{}\r\n", c, creds), 421, host::HOST_REFUSED},
      {"rebinding name",
       get("/tessalines/", fmt::format("Host: evil.example:{}\r\nCookie: {}\r\n", host.port(), c)),
       421,
       host::HOST_REFUSED},
      {"rebinding to loopback",
       get("/tessalines/", fmt::format("Host: 127.0.0.1.nip.example:{}\r\nCookie: {}\r\n", host.port(), c)),
       421,
       host::HOST_REFUSED},
      {"rebinding on the entry",
       get("/_desktop/enter?k=" + host.key(), fmt::format("Host: evil.example:{}\r\n", host.port())),
       421,
       host::HOST_REFUSED},
      {"rebinding on health",
       get("/health", fmt::format("Host: evil.example:{}\r\nCookie: {}\r\n", host.port(), c)),
       421,
       host::HOST_REFUSED},
      {"no window cookie", get("/tessalines/", fmt::format("Host: {}\r\n", h)), 403, host::WINDOW_REFUSED},
      {"no window cookie at the root", get("/", fmt::format("Host: {}\r\n", h)), 403, host::WINDOW_REFUSED},
      {"stale window cookie",
       get("/tessalines/", fmt::format("Host: {}\r\nCookie: morvane_desktop_{}=00ff\r\n", h, host.port())),
       403,
       host::WINDOW_REFUSED},
      {"another port's cookie",
       get("/tessalines/",
           fmt::format("Host: {}\r\nCookie: morvane_desktop_{}={}\r\n", h, other, c.substr(c.find('=') + 1))),
       403,
       host::WINDOW_REFUSED},
      {"blank before =",
       get("/tessalines/",
           fmt::format("Host: {}\r\nCookie: morvane_desktop_{} ={}\r\n", h, host.port(), c.substr(c.find('=') + 1))),
       403,
       host::WINDOW_REFUSED},
      {"post without origin", post(with_cookie), 403, host::ORIGIN_REFUSED},
      {"post from another site", post(with_cookie + "Origin: https://evil.example\r\n"), 403, host::ORIGIN_REFUSED},
      {"post from localhost",
       post(with_cookie + fmt::format("Origin: http://localhost:{}\r\n", host.port())),
       403,
       host::ORIGIN_REFUSED},
      {"post with null origin", post(with_cookie + "Origin: null\r\n"), 403, host::ORIGIN_REFUSED},
      {"post with two origins",
       post(with_cookie + fmt::format("Origin: {0}\r\nOrigin: {0}\r\n", host.origin())),
       403,
       host::ORIGIN_REFUSED},
      {"dot segments", get("/_desktop/../health", with_cookie), 400, host::PATH_REFUSED},
      {"encoded dot segments", get("/_desktop/%2e%2e/tessalines/", with_cookie), 400, host::PATH_REFUSED},
      {"encoded slash", get("/_desktop%2f..%2ftessalines/", with_cookie), 400, host::PATH_REFUSED},
      {"a page of another port",
       get("/tessalines/", with_cookie + "Sec-Fetch-Site: same-site\r\n"),
       403,
       host::SITE_REFUSED},
      {"a page of another site",
       get("/tessalines/", with_cookie + "Sec-Fetch-Site: cross-site\r\n"),
       403,
       host::SITE_REFUSED},
      {"another site in capitals", get("/", with_cookie + "Sec-Fetch-Site: Cross-Site\r\n"), 403, host::SITE_REFUSED},
      {"another port's page framing the sign-out",
       get("/auth/logout", with_cookie + "Sec-Fetch-Site: same-site\r\n"),
       403,
       host::SITE_REFUSED},
      {"another port's page posting the sign-out",
       post(with_cookie + fmt::format("Origin: {}\r\nSec-Fetch-Site: same-site\r\n", host.origin())),
       403,
       host::SITE_REFUSED},
      {"another site's page on the entry",
       get("/_desktop/enter?k=" + host.key(), fmt::format("Host: {}\r\nSec-Fetch-Site: cross-site\r\n", h)),
       403,
       host::ENTER_FROM_ANOTHER_SITE},
      {"a second, other site's, fetch metadata",
       get("/tessalines/", with_cookie + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-site\r\n"),
       403,
       host::SITE_REFUSED},
      {"one field holding a list with another site",
       get("/tessalines/", with_cookie + "Sec-Fetch-Site: same-origin, cross-site\r\n"),
       403,
       host::SITE_REFUSED},
      {"a list whose first item is another port's",
       get("/tessalines/", with_cookie + "Sec-Fetch-Site: same-site,same-origin\r\n"),
       403,
       host::SITE_REFUSED},
      {"an absolute target naming another host",
       fmt::format("GET http://evil.example:{}/tessalines/ HTTP/1.1\r\n{}{}Connection: close\r\n\r\n",
                   host.port(),
                   with_cookie,
                   creds),
       421,
       host::HOST_REFUSED},
  };
  const auto reason = [](int status) -> std::string_view {
    switch (status) {
      case 400: return "Bad Request";
      case 403: return "Forbidden";
      case 421: return "Misdirected Request";
      default: return "?";
    }
  };
  for (const auto& row : rows) {
    const auto answer = host.send(row.bytes);
    EXPECT_EQ(answer.status, row.status) << row.what;
    EXPECT_EQ(answer.raw.substr(0, answer.raw.find("\r\n")),
              fmt::format("HTTP/1.1 {} {}", row.status, reason(row.status)))
        << row.what;
    EXPECT_EQ(answer.body, std::string(row.body) + "\n") << row.what;
    EXPECT_EQ(answer.header("cache-control"), "no-store") << row.what;
    EXPECT_EQ(answer.body.find(SECRET), std::string::npos) << row.what;
  }
  // Two Host headers never reach the guard: the server refuses them itself.
  const auto two = host.send(get("/tessalines/", fmt::format("Host: {0}\r\nHost: {0}\r\nCookie: {1}\r\n", h, c)));
  EXPECT_EQ(two.status, 400);
  EXPECT_TRUE(host.pages.taken().empty()) << "a refused request reached the page router";
  // The entry key survived the refused offer.
  EXPECT_TRUE(host.running->desk()->is_enter_key(host.key()));
}

TEST_F(GuardTest, TheWindowReachesThePagesWithTheStoredSignInAlone) {
  const std::string creds = client_credentials();
  // The fetch metadata the window's own pages send, and an address the
  // person opens, pass.
  const auto read =
      host.window("GET",
                  "/tessalines/x?reach=1",
                  "Cookie: theme=dark; " + std::string(SECRET) + "=1\r\nSec-Fetch-Site: none\r\n" + creds);
  EXPECT_EQ(read.status, 200);
  const auto write = host.window(
      "POST",
      "/tessalines/x",
      fmt::format("Origin: {}\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 0\r\n{}", host.origin(), creds));
  EXPECT_EQ(write.status, 200);
  const auto seen = host.pages.taken();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    expect_nothing_of_the_client(s);
    int bearers = 0;
    for (const auto& [name, value] : s.headers) {
      if (name == "authorization") {
        ++bearers;
        EXPECT_EQ(value, "Bearer " + SIGNED_IN.token);
      }
      if (name == "x-tessaline-native-window") {
        EXPECT_EQ(value, "1");
      }
    }
    EXPECT_EQ(bearers, 1);
    EXPECT_TRUE(s.door_org);
  }
}

TEST_F(GuardTest, TheDesktopsOwnPathsReachItsRoutesAsTheRouterJudgesThem) {
  const auto encoded = host.window("GET", "/_desktop/%65nter");  // "/_desktop/enter" once decoded
  EXPECT_EQ(encoded.status, 403);                                // the entry, judged as the router judges it
  EXPECT_TRUE(host.pages.taken().empty());
  const auto root = host.window("GET", "/");
  EXPECT_EQ(root.status, 303);
  EXPECT_EQ(root.header("location"), "/tessalines/");
}

// The platform's previous interface is not served here: "Connect a machine"
// and the other buttons that point at it lead to the organisation's own
// host (which the window opens in the person's browser), never to a dead
// "Machine not found" of this host.
TEST_F(GuardTest, ThePreviousInterfaceLeadsToTheOrganisationsOwnHost) {
  const std::string home = fmt::format("https://acme.{}", host::platform_domain());
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> location;  // none: not sent to the platform
  };
  const std::vector<Case> cases = {
      {"GET", "/tessaline/?list=1", home + "/tessaline/?list=1"},
      {"HEAD",
       "/tessaline/0123abcd-0000-4000-8000-000000000001",
       home + "/tessaline/0123abcd-0000-4000-8000-000000000001"},
      {"GET", "/tessaline", home + "/tessaline"},
      {"GET", "/tessalines/", std::nullopt},
      {"GET", "/tessalinex/", std::nullopt},
      {"POST", "/tessaline/?list=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto extra = c.method == "POST" ? fmt::format("Origin: {}\r\nContent-Length: 0\r\n", host.origin()) : "";
    const auto answer = host.window(c.method, c.target, extra);
    if (c.location) {
      EXPECT_EQ(answer.status, 303);
      EXPECT_EQ(answer.header("location"), c.location);
      EXPECT_EQ(answer.header("cache-control"), "no-store");
    } else {
      EXPECT_NE(answer.header("location"), std::optional<std::string>(home + c.target));
    }
  }
}

// The platform bar's "Desktop" links the site root: followed from one of
// the app's pages, it leads to the organisation's desktop on the platform
// (which the window opens in the person's browser), not back to the machine
// list it was clicked on. The root asked for any other way (the window's
// start, a typed address, a page that is not the app's) is the machine list.
TEST_F(GuardTest, TheBarsDesktopLeadsToTheOrganisationsDesktop) {
  const std::string home = fmt::format("https://acme.{}/", host::platform_domain());
  const std::string html = "Accept: text/html,application/xhtml+xml\r\n";
  const std::string from_page = fmt::format("Referer: {}/tessalines/{}/sessions/_cleanup\r\n", host.origin(), MACHINE);
  struct Case {
    std::string what;
    std::string extra;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"clicked on a page", html + from_page, home},
      {"clicked on the machine list", html + fmt::format("Referer: {}/tessalines/\r\n", host.origin()), home},
      {"no referrer", html, "/tessalines/"},
      {"from the sign-in page", html + fmt::format("Referer: {}/_desktop/sign-in\r\n", host.origin()), "/tessalines/"},
      {"from another origin", html + "Referer: http://127.0.0.1:9/tessalines/\r\n", "/tessalines/"},
      {"not a page navigation", from_page, "/tessalines/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = host.window("GET", "/", c.extra);
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("location"), c.location);
  }
  EXPECT_TRUE(host.opened.empty());
}

// The window refuses every new window a page asks for: the guard tells the
// pages so (they then offer no control that opens one), whatever the client
// sent; the headless form's pages are in a browser, which opens them, and
// a client cannot make them think otherwise.
TEST(GuardWindowMark, OnlyTheWindowsPagesAreToldNewWindowsAreRefused) {
  for (const bool in_window : {true, false}) {
    SCOPED_TRACE(in_window ? "the window" : "the headless form");
    Host host;
    auto options = host.options();
    options.opens_outside = in_window;
    host.start(std::move(options));
    for (const std::string sent : {"", "X-Tessaline-No-New-Windows: 0\r\n", "X-Tessaline-No-New-Windows: 1\r\n"}) {
      SCOPED_TRACE(sent);
      EXPECT_EQ(host.window("GET", "/tessalines/x", sent).status, 200);
      const auto seen = host.pages.taken();
      ASSERT_FALSE(seen.empty());
      for (const auto& taken : seen) {
        std::vector<std::string> marks;
        for (const auto& [name, value] : taken.headers) {
          if (web_text::ascii_lowered(name) == host::NO_NEW_WINDOWS) marks.push_back(value);
        }
        EXPECT_EQ(marks, in_window ? std::vector<std::string>{"1"} : std::vector<std::string>{});
      }
    }
  }
}

// In the headless form the pages are in the person's browser already: an
// address of the platform is not followed in the app's tab but shown to
// open (a link to a new tab, no referrer), with the way back to the page the
// link was on. A request that is not a page navigation is still sent there.
TEST(GuardHeadless, ThePlatformsAddressesAreShownToOpen) {
  Host host;
  auto options = host.options();
  options.opens_outside = false;
  host.start(std::move(options));
  const std::string html = "Accept: text/html\r\n";
  const std::string back = fmt::format("/tessalines/{}/sessions/_cleanup", MACHINE);
  const std::string from_page = fmt::format("Referer: {}{}\r\n", host.origin(), back);
  struct Case {
    std::string target;
    std::string address;
  };
  const std::string home = fmt::format("https://acme.{}", host::platform_domain());
  for (const auto& c : std::vector<Case>{{"/tessaline/?list=1", home + "/tessaline/?list=1"},
                                         {"/tessaline/", home + "/tessaline/"},
                                         {"/", home + "/"}}) {
    SCOPED_TRACE(c.target);
    const auto page = host.window("GET", c.target, html + from_page);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    EXPECT_NE(page.body.find("<title>Opens on Morvane"), std::string::npos) << page.body;
    // (The addresses hold nothing that markup escapes.)
    EXPECT_NE(page.body.find(fmt::format(R"(href="{0}" target="_blank" rel="noopener noreferrer">{0}</a>)", c.address)),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find(fmt::format(R"(href="{}" data-back-left="1">Back</a>)", back)), std::string::npos)
        << page.body;
  }
  // Without a page of the app to go back to, the way back is the machines.
  const auto bare = host.window("GET", "/tessaline/", html);
  EXPECT_NE(bare.body.find(R"(href="/tessalines/" data-back-left="1">Back</a>)"), std::string::npos) << bare.body;
  // A script's request, or a HEAD, is still answered with the address.
  for (const auto& [method, extra] : std::vector<std::pair<std::string, std::string>>{{"GET", ""}, {"HEAD", html}}) {
    const auto sent = host.window(method, "/tessaline/?list=1", extra);
    EXPECT_EQ(sent.status, 303) << method;
    EXPECT_EQ(sent.header("location"), home + "/tessaline/?list=1") << method;
  }
  EXPECT_TRUE(host.opened.empty());
}

// The window's page for an address of the platform its opener could not
// open: the address to copy, saying it could not be opened; only for the
// organisation's own platform host and a page navigation, so no page can
// make the window offer another site's link.
TEST(GuardWindow, AnAddressTheOpenerCouldNotOpenIsGivenToCopy) {
  Host host;
  host.start();
  const std::string html = "Accept: text/html\r\n";
  const std::string home = fmt::format("https://acme.{}", host::platform_domain());
  struct Case {
    std::string query;
    std::string headers;
    std::uint16_t status;
  };
  const std::vector<Case> cases = {
      {"address=" + web_text::component_encoded(home + "/tessaline/?list=1"), html, 200},
      {"address=" + web_text::component_encoded(home), html, 200},
      // Not a page navigation: nothing to show, and no redirect to open.
      {"address=" + web_text::component_encoded(home + "/tessaline/"), "", 404},
      // Another host, or one that only begins like the organisation's.
      {"address=" + web_text::component_encoded("https://evil.example/"), html, 404},
      {"address=" + web_text::component_encoded(home + ".evil.example/"), html, 404},
      {"address=" + web_text::component_encoded(fmt::format("https://other.{}/", host::platform_domain())), html, 404},
      {"", html, 404},
      {"address=" + web_text::component_encoded(home) + "&address=" + web_text::component_encoded(home), html, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + (c.headers.empty() ? " (no navigation)" : ""));
    const auto page = host.window("GET", "/_desktop/not-opened?" + c.query, c.headers);
    EXPECT_EQ(page.status, c.status) << page.body;
    EXPECT_FALSE(page.header("location").has_value());
    if (c.status != 200) continue;
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_NE(page.body.find(R"(<p class="st-next" role="alert">Tessaline could not open it in your browser.</p>)"),
              std::string::npos)
        << page.body;
    const std::string address = web_text::percent_decode(c.query.substr(std::string("address=").size()));
    EXPECT_NE(page.body.find(fmt::format(R"(href="{0}" target="_blank" rel="noopener noreferrer">{0}</a>)", address)),
              std::string::npos)
        << page.body;
  }
  EXPECT_TRUE(host.opened.empty());
}

TEST(GuardSignedOut, ThePreviousInterfaceNeedsTheSignInFirst) {
  Host host(std::make_shared<runtime::SystemClock>(), std::nullopt);
  host.start();
  const auto answer = host.window("GET", "/tessaline/?list=1", "Accept: text/html\r\n");
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("location"), "/_desktop/sign-in");
}

// A page the window navigates to that is not found or not built yet comes
// as a page of the app's look with the same status and sentence; a script's
// or htmx's request gets the page router's own answer.
TEST_F(GuardTest, TheWindowMeetsPagesWhereThePageRouterRefusesBare) {
  struct Case {
    std::string target;
    std::string extra;
    int status;
    std::optional<std::string> sentence;  // none: the router's own answer
  };
  const std::string html = "Accept: text/html,application/xhtml+xml\r\n";
  const std::vector<Case> cases = {
      {"/tessalines/missing/x", html, 404, "Tessaline has no page at this address."},
      {"/tessalines/gone-machine/x",
       html,
       404,
       "Machine not found. Check the address or choose a machine you can access."},
      {"/tessalines/missing/x", "Accept: application/json\r\n", 404, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.extra);
    const auto answer = host.window("GET", c.target, c.extra);
    EXPECT_EQ(answer.status, c.status);
    if (c.sentence) {
      EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(answer.header("cache-control"), "no-store");
      EXPECT_NE(answer.body.find("<p class=\"st-next\">" + *c.sentence + "</p>"), std::string::npos) << answer.body;
      EXPECT_NE(answer.body.find(R"(href="/tessalines/">Back to your machines</a>)"), std::string::npos);
      EXPECT_NE(answer.body.find("states.css"), std::string::npos);
    } else {
      EXPECT_NE(answer.header("content-type"), "text/html; charset=utf-8");
    }
  }
}

// The host with the web host's own page router in its place (not the
// stand-in): the platform sign-in checks the stored sign-in against the
// fake platform, and a tap notes the layers each request met and what the
// innermost one saw of the window flag.
class RealPagesTest : public ::testing::Test {
 protected:
  explicit RealPagesTest(std::optional<host::DesktopSession> kept = SIGNED_IN) : host(clock, std::move(kept)) {}

  static constexpr const char* ORG = "0b6d3c2a-1e4f-4a5b-9c8d-7e6f5a4b3c2d";
  static constexpr const char* MEMBER = "1c7e4d3b-2f5a-4b6c-8d9e-0f1a2b3c4d5e";

  struct Seen {
    std::mutex mutex;
    std::vector<std::string> layers;
    std::vector<std::optional<std::string>> flags;
  };

  void SetUp() override {
    host.platform->add_org({ORG, "acme", std::nullopt});
    host.platform->add_member({MEMBER, ORG, "Ada", "ada@acme.test"});
    host.platform->add_credential(SIGNED_IN.token, MEMBER);
    auto o = host.options();
    o.pages = [this](std::shared_ptr<tessaline_web::core::HostedCore> core,
                     std::shared_ptr<const morvane_app_kit::auth::AuthConfig>
                         config,
                     std::shared_ptr<tessaline_web::remembered::Remembered>
                         remembered) -> std::expected<net::Router, std::string> {
      tessaline_web::host::SignInGate gate{.sign_in = std::nullopt, .remembered = std::move(remembered)};
      if (config) gate.sign_in = tessaline_web::remembered::SignIn{std::move(config), state};
      const tessaline_web::host::LayerTap tap = [seen = seen](std::string_view name, net::Layer layer) -> net::Layer {
        return [seen, name, layer = std::move(layer)](net::Request request,
                                                      net::Next next) -> asio::awaitable<net::Response> {
          {
            std::lock_guard lock(seen->mutex);
            seen->layers.emplace_back(name);
            if (name == "machine-fault mark") {
              auto flag = request.headers().get(host::WINDOW_FLAG);
              seen->flags.push_back(flag ? std::optional<std::string>(std::string(*flag)) : std::nullopt);
            }
          }
          co_return co_await layer(std::move(request), std::move(next));
        };
      };
      return tessaline_web::host::router_gate_pages(std::move(core), std::move(gate), tap);
    };
    host.start(std::move(o));
  }

  std::vector<std::string> layers() {
    std::lock_guard lock(seen->mutex);
    return std::exchange(seen->layers, {});
  }
  static std::vector<std::string> all_layers() {
    std::vector<std::string> all;
    for (auto name : tessaline_web::host::layer_names(true)) all.emplace_back(name);
    return all;
  }

  // The budgets' minute never passes unless a test moves it.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  Host host;
  tessaline_web::clients::HttpClient http = tessaline_web::clients::HttpClient::make(host.rt.executor(), host.clock);
  std::shared_ptr<wq8_auth::AuthState> state = std::make_shared<wq8_auth::AuthState>(*http.http);
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  Env auth{"AUTH_VALIDATE_URL", host.platform->auth_base()};
};

TEST_F(RealPagesTest, AHostedPageNeverSeesTheWindowFlag) {
  // The desktop's own pages are drawn for the window (the guard flags the
  // request); the page router takes the flag off before any layer that
  // signs in or draws.
  const auto page = host.window("GET", "/tessalines/_moved");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(layers(), all_layers());
  std::lock_guard lock(seen->mutex);
  ASSERT_EQ(seen->flags.size(), 1u);
  EXPECT_EQ(seen->flags[0], std::nullopt);
}

class RealPagesSignedOut : public RealPagesTest {
 protected:
  RealPagesSignedOut() : RealPagesTest(std::nullopt) {}
};

// A path of the desktop's own that none of its routes knows goes to the
// page router as the desktop's own paths do, without the stored sign-in:
// the anonymous open budget of 127.0.0.1 counts it, so the 601st of a
// minute is refused with 429, signed in or not.
void unknown_desktop_paths_spend_the_open_budget(const Host& host,
                                                 const std::function<std::vector<std::string>()>& layers,
                                                 const std::vector<std::string>& met) {
  const auto first = host.window("GET", "/_desktop/no-such-route");
  EXPECT_EQ(first.status, 401);  // the page router's sign-in layer, not the guard's own refusal
  EXPECT_EQ(first.body.find(host::SIGNED_OUT), std::string::npos);
  EXPECT_EQ(first.header("cache-control"), "no-store");
  EXPECT_EQ(layers(), met);
  for (std::uint32_t i = 1; i < tessaline_web::cache::Limit::OPEN_BUDGET; ++i) {
    ASSERT_EQ(host.window("GET", i % 2 ? "/_desktop/no-such-route" : "/_desktop/%6Eo-such-route").status, 401) << i;
  }
  (void)layers();
  const auto refused = host.window("GET", "/_desktop/no-such-route");
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(refused.header("retry-after").has_value());
  EXPECT_EQ(refused.header("cache-control"), "no-store");
  // Refused before the sign-in layers.
  const auto names = layers();
  EXPECT_EQ(std::find(names.begin(), names.end(), "remembered sign-in check"), names.end());
  // The desktop's own routes still answer their own paths.
  EXPECT_EQ(host.window("GET", "/").status, 303);
  EXPECT_TRUE(layers().empty());
}

std::vector<std::string> up_to_the_sign_in(const std::vector<std::string>& all) {
  auto end = std::find(all.begin(), all.end(), "remembered sign-in check");
  return std::vector<std::string>(all.begin(), end + 1);
}

TEST_F(RealPagesTest, AnUnknownDesktopPathFallsToThePageRouter) {
  unknown_desktop_paths_spend_the_open_budget(
      host, [this] { return layers(); }, up_to_the_sign_in(all_layers()));
}

TEST_F(RealPagesSignedOut, AnUnknownDesktopPathFallsToThePageRouter) {
  unknown_desktop_paths_spend_the_open_budget(
      host, [this] { return layers(); }, up_to_the_sign_in(all_layers()));
}

// What of an answer the gates decide, which no encoded form of a path may
// change.
struct Judged {
  int status;
  std::optional<std::string> content_type, cache_control, retry_after;
  std::string body;
  bool operator==(const Judged&) const = default;
};
Judged judged(const RawAnswer& answer) {
  return Judged{answer.status,
                answer.header("content-type"),
                answer.header("cache-control"),
                answer.header("retry-after"),
                answer.body};
}
std::ostream& operator<<(std::ostream& out, const Judged& j) { return out << j.status << " " << j.body; }

// Through the desktop host as the application assembles it (the guard in
// front of the real page router): every gated path and each of its
// encoded forms answer exactly alike.
TEST_F(RealPagesTest, EveryGatedPathAnswersItsEncodedFormsAlike) {
  const std::string talk = std::string("/tessalines/") + MACHINE + "/api/sessions/c1/talk";
  struct Case {
    std::string what, method, path, extra;
    int status;
    std::string marker;
  };
  const std::string write = fmt::format("Origin: {}\r\nContent-Length: 0\r\n", host.origin());
  const std::vector<Case> cases = {
      {"the phone's wrong method", "DELETE", "/tessalines/_api/v1/machines", write, 405, "method_not_allowed"},
      {"a phone path no route has", "GET", "/tessalines/_api/v1/nothing/here", "", 404, R"("code":"not_found")"},
      {"Talk from another site", "GET", talk, "Origin: http://evil.example\r\n", 403, "talk_origin_refused"},
      {"Talk without an origin", "GET", talk, "", 403, "talk_origin_refused"},
      {"Talk from another port of this computer",
       "GET",
       talk,
       "Origin: http://127.0.0.1:1\r\n",
       403,
       "talk_origin_refused"},
      {"the page link without an origin", "GET", "/tessalines/_hub", "", 403, "link_origin_refused"},
      {"a write without the window's origin",
       "POST",
       "/_desktop/sign-in/cancel",
       "Content-Length: 0\r\n",
       403,
       "desktop_origin_refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Judged plain = judged(host.window(c.method, c.path, c.extra));
    EXPECT_EQ(plain.status, c.status);
    EXPECT_NE(plain.body.find(c.marker), std::string::npos) << plain;
    for (const auto& form : test_support::encoded_forms(c.path)) {
      EXPECT_EQ(judged(host.window(c.method, form, c.extra)), plain) << form;
    }
  }
  // A path that decodes to another one is refused before any route.
  for (const std::string& bad :
       std::vector<std::string>{"/tessalines/_api%2Fv1/machines",
                                "/tessalines/x/%2e%2E/_api/v1/machines",
                                "/tessalines/" + std::string(MACHINE) + "/api/sessions/c%2F1/talk"}) {
    const auto answer = host.window("GET", bad);
    EXPECT_EQ(answer.status, 400) << bad;
    EXPECT_EQ(answer.body, std::string(host::PATH_REFUSED) + "\n") << bad;
  }
  // The open budget (what the window sends under the mount carries the
  // stored sign-in and counts against the viewer): spent on plain unknown
  // paths of the desktop, it refuses every encoded form of them.
  for (std::uint32_t i = 0; i < tessaline_web::cache::Limit::OPEN_BUDGET; ++i) {
    ASSERT_NE(host.window("GET", "/_desktop/no-such-route").status, 429) << i;
  }
  const Judged spent = judged(host.window("GET", "/_desktop/no-such-route"));
  EXPECT_EQ(spent.status, 429);
  for (const auto& form : test_support::encoded_forms("/_desktop/no-such-route")) {
    EXPECT_EQ(judged(host.window("GET", form)), spent) << form;
  }
}

// The window's pages never carry the clock cookie, so the times they draw
// (an account's reset, a schedule's next run) are on this computer's
// clock, in its zone at each instant: a page without a clock would say
// "unknown".
TEST_F(GuardTest, ThePagesDrawTimesOnTheComputersClock) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const std::int64_t winter = 1765670400;  // 2025-12-14T00:00:00Z, a Sunday
  const std::int64_t summer = 1752451200;  // 2025-07-14T00:00:00Z
  const struct {
    std::int64_t at;
    std::int64_t now;
    const char* words;
  } cases[] = {
      {winter + 9 * 3600, winter + 10 * 3600, "10:00"},
      {summer + 9 * 3600, summer + 10 * 3600, "11:00"},
      {winter + 23 * 3600 + 30 * 60, winter + 10 * 3600, "Mon 00:30"},
  };
  for (const auto& c : cases) {
    const auto page = host.window("GET", fmt::format("/tessalines/clock/{}/{}", c.at, c.now));
    EXPECT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body, std::string(c.words) + "\n");
  }
  if (kept) {
    ::setenv("TZ", kept->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// A request the guard turns away ends its connection: a second request
// sent on it behind the first is never answered, and the refused client
// holds none of the server's places. One the guard lets through keeps it.
TEST_F(GuardTest, ARefusalAtTheDoorEndsItsConnection) {
  const std::string h = host.host_value();
  const std::string c = host.cookie();
  const std::string creds = client_credentials();
  const std::string next =
      fmt::format("GET /health HTTP/1.1\r\nHost: {}\r\nCookie: {}\r\n{}Connection: close\r\n\r\n", h, c, creds);
  const auto kept_alive = [&](std::string_view method, std::string_view target, std::string_view lines) {
    return fmt::format("{} {} HTTP/1.1\r\n{}{}Content-Length: 0\r\n\r\n", method, target, lines, creds);
  };
  struct Row {
    std::string what;
    std::string first;
    int status;
    int answers;
  };
  const Row rows[] = {
      {"another Host", kept_alive("GET", "/tessalines/", fmt::format("Host: x\r\nCookie: {}\r\n", c)), 421, 1},
      {"another site's page",
       kept_alive("GET", "/tessalines/", fmt::format("Host: {}\r\nCookie: {}\r\nSec-Fetch-Site: cross-site\r\n", h, c)),
       403,
       1},
      {"a path that reads two ways",
       kept_alive("GET", "/_desktop/%2e%2e/tessalines/", fmt::format("Host: {}\r\nCookie: {}\r\n", h, c)),
       400,
       1},
      {"no window cookie", kept_alive("GET", "/tessalines/", fmt::format("Host: {}\r\n", h)), 403, 1},
      {"a change without Origin",
       kept_alive("POST", "/tessalines/x", fmt::format("Host: {}\r\nCookie: {}\r\n", h, c)),
       403,
       1},
      {"a wrong entry key", kept_alive("GET", "/_desktop/enter?k=00", fmt::format("Host: {}\r\n", h)), 403, 1},
      {"the window", kept_alive("GET", "/health", fmt::format("Host: {}\r\nCookie: {}\r\n", h, c)), 200, 2},
  };
  for (const auto& row : rows) {
    const auto answer = host.send(row.first + next);
    EXPECT_EQ(answer.status, row.status) << row.what;
    std::size_t answers = 0;
    for (auto at = answer.raw.find("HTTP/1.1 "); at != std::string::npos; at = answer.raw.find("HTTP/1.1 ", at + 1)) {
      ++answers;
    }
    EXPECT_EQ(answers, static_cast<std::size_t>(row.answers)) << row.what << "\n" << answer.raw;
    if (row.answers == 1) {
      EXPECT_EQ(answer.header("connection"), "close") << row.what;
    }
  }
}

// The one-time address followed from another site's page is refused with
// what to do instead, and stays unused: pasted, it lets the browser in.
TEST_F(GuardTest, TheEntryFollowedFromAnotherPageSaysToPasteIt) {
  const std::string creds = client_credentials();
  const std::string target = "/_desktop/enter?k=" + host.key();
  const auto followed =
      host.send(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nSec-Fetch-Site: cross-site\r\n{}Connection: close\r\n\r\n",
                            target,
                            host.host_value(),
                            creds));
  EXPECT_EQ(followed.status, 403);
  EXPECT_EQ(followed.body, std::string(host::ENTER_FROM_ANOTHER_SITE) + "\n");
  const auto pasted =
      host.send(fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nSec-Fetch-Site: none\r\n{}Connection: close\r\n\r\n",
                            target,
                            host.host_value(),
                            creds));
  EXPECT_EQ(pasted.status, 303);
}

TEST_F(GuardTest, HealthIsAPageBehindTheSignIn) {
  const auto health = host.window("GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, tessaline_web::gates::HEALTH_BODY);
}

TEST(GuardSignedOut, PageFilesNeedNoSignInAndUnknownMachinesAreNotFound) {
  Host host(std::make_shared<runtime::SystemClock>(), std::nullopt);
  host.start();
  const auto file = host.window("GET", "/tessalines/static/nope.css");
  EXPECT_EQ(file.status, 404);
  EXPECT_EQ(file.header("cache-control"), "no-store");
  const auto not_machine = host.window("GET", "/tessalines/not-a-machine/static/app.css");
  EXPECT_EQ(not_machine.status, 401);  // not a page file: the sign-in is asked for
  EXPECT_TRUE(host.pages.taken().empty());
}

// Every `Vary` value of an answer, joined by ", ".
std::string varies(const RawAnswer& answer) {
  std::string all;
  for (const auto& [name, value] : answer.headers) {
    if (!web_text::ascii_iequals(name, "vary")) continue;
    if (!all.empty()) all += ", ";
    all += value;
  }
  return all;
}

TEST(GuardSignedOut, PageFilesGoOutInTheEncodingTheWindowPrefers) {
  Host host(std::make_shared<runtime::SystemClock>(), std::nullopt);
  host.start();
  const auto plain = host.window("GET", "/tessalines/static/app.js");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(varies(plain), "Cookie, Authorization, accept-encoding");
  EXPECT_FALSE(plain.header("content-encoding"));
  struct Case {
    std::string accept;
    std::optional<std::string> encoding;
  };
  const std::vector<Case> cases = {
      {"gzip, deflate, br, zstd", "br"},
      {"gzip, zstd", "zstd"},
      {"gzip;q=0.9, br;q=0.1", "gzip"},
      {"deflate", std::nullopt},
      {"identity", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    const auto file = host.window("GET", "/tessalines/static/app.js", "Accept-Encoding: " + c.accept + "\r\n");
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.header("content-encoding"), c.encoding);
    EXPECT_EQ(varies(file), "Cookie, Authorization, accept-encoding");
    if (!c.encoding) {
      EXPECT_EQ(file.body, plain.body);
      continue;
    }
    const std::vector<std::string_view> names = {*c.encoding};
    auto decoder = net::content_decoder_for(names);
    ASSERT_TRUE(decoder && *decoder);
    std::string decoded;
    std::string_view in = file.body;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      auto step = (*decoder)->step(in, buffer);
      ASSERT_TRUE(step.has_value());
      decoded.append(buffer.data(), step->produced);
      in.remove_prefix(step->consumed);
      if (step->consumed == 0 && step->produced == 0) break;
    }
    EXPECT_TRUE((*decoder)->finished());
    EXPECT_EQ(decoded, plain.body);
  }
  // HTML is never compressed: the unknown-file answer is plain text.
  const auto missing = host.window("GET", "/tessalines/static/nope.css", "Accept-Encoding: br\r\n");
  EXPECT_FALSE(missing.header("content-encoding"));
}

TEST(GuardSignedOut, PagesGoToTheSignInPageAndEverythingElseIs401) {
  Host host(std::make_shared<runtime::SystemClock>(), std::nullopt);
  host.start();
  const auto page = host.window("GET", "/tessalines/", "Accept: text/html,application/xhtml+xml\r\n");
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.header("location"), "/_desktop/sign-in");
  const auto head = host.window("HEAD", "/tessalines/", "Accept: text/html\r\n");
  EXPECT_EQ(head.status, 401);
  const auto api = host.window("GET", "/tessalines/x", "Accept: application/json\r\n");
  EXPECT_EQ(api.status, 401);
  EXPECT_EQ(api.body, std::string(host::SIGNED_OUT) + "\n");
  const auto health = host.window("GET", "/health");
  EXPECT_EQ(health.status, 401);
  EXPECT_TRUE(host.pages.taken().empty());
  EXPECT_EQ(host.store->loads(), 1u);
}

TEST(GuardSignedOut, ATokenThatCannotBeAHeaderIsForgotten) {
  auto broken = SIGNED_IN;
  broken.token = "tok\r\nx-evil: 1";
  Host host(std::make_shared<runtime::SystemClock>(), broken);
  host.start();
  const auto answer =
      host.window("POST", "/tessalines/x", fmt::format("Origin: {}\r\nContent-Length: 0\r\n", host.origin()));
  EXPECT_EQ(answer.status, 303);
  EXPECT_FALSE(host.running->desk()->session().has_value());
  EXPECT_FALSE(host.store->kept().has_value());
  EXPECT_TRUE(host.pages.taken().empty());
}

TEST(WindowCookie, PairsAreReadAsTheGuardMeans) {
  const auto digest = host::sha256("abc");
  const auto check = [&](std::vector<std::string> values) {
    net::Headers headers;
    for (auto& v : values) headers.add("Cookie", std::move(v));
    return host::has_window_cookie(headers, "morvane_desktop_9", digest);
  };
  EXPECT_TRUE(check({"a=1; morvane_desktop_9=stale; morvane_desktop_9=abc"}));
  EXPECT_TRUE(check({"a=1", "morvane_desktop_9=abc"}));
  EXPECT_TRUE(check({"  morvane_desktop_9=abc  "}));
  EXPECT_FALSE(check({"morvane_desktop_9 =abc"}));
  EXPECT_FALSE(check({"morvane_desktop_8=abc"}));
  EXPECT_FALSE(check({"morvane_desktop_9=abc; x=\xc3\xa9"}));
  EXPECT_TRUE(check({"morvane_desktop_9=abc; x=\xc3\xa9", "morvane_desktop_9=abc"}));
}

}  // namespace
}  // namespace host_test
