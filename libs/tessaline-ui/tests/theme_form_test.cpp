// The scheme form: reading its body, the mode and return_to checks with
// their exact texts, the cookie values by host, and the route itself.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>

#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_ui/theme.hpp"
#include "tessaline_ui/theme_module.hpp"

namespace {

namespace asio = boost::asio;
using namespace tessaline_ui;
using theme::Scheme;

// Sends one request to /ui/theme on an io_context of its own and runs it until no work is left. An
// empty type leaves the Content-Type header out, and method lets a test send something other than
// POST. The answer is dereferenced at the end, so the completion handler must have run by then.
net::Response post(const net::Router& router, std::string body, std::string type = "application/x-www-form-urlencoded",
                   std::string host = "127.0.0.1:3000", std::string method = "POST") {
  asio::io_context io;
  std::optional<net::Response> answer;
  net::Request request(method, "/ui/theme");
  request.headers().add("Host", host);
  if (!type.empty()) request.headers().add("Content-Type", type);
  request.set_body(net::Body(std::move(body)));
  asio::co_spawn(
      io, router.call(std::move(request)), [&](std::exception_ptr, net::Response r) { answer = std::move(r); });
  io.run();
  return std::move(*answer);
}

// The router is mounted at /ui and also told that its link base is /ui. The first makes /ui/theme
// reachable, and the second gives the /ui/ where a form without return_to lands, so the two have
// to agree.
net::Router mounted() {
  net::Router root;
  root.mount("/ui", theme::router(base::LinkBase::constant("/ui")));
  return root;
}

// The part of the refusal that follows the quoted mode; the tests put the opening words and the
// received value in front of it.
const std::string MODE_TEXT =
    ": send mode=dark, mode=light or mode=system (these are the three values the shared __wq8_theme cookie is defined "
    "over)";

// Builds the full body for a refused return_to. The reason is the error text that
// sanitize_return_to gives, so the wording here and in the ReturnTo test must stay in step.
std::string return_to_text(std::string_view reason) {
  return "return_to is not a local path: " + std::string(reason) +
         ". Send a same-origin path beginning with a single '/' (for example return_to=/ui/settings), or omit "
         "return_to to land on /ui/.";
}

TEST(SchemeForm, SetsTheCookieAndGoesBack) {
  auto answer = post(mounted(), "mode=dark&return_to=%2Fui%2Fsettings%3Fa%3D1");
  EXPECT_EQ(answer.status(), 303);
  EXPECT_EQ(answer.header("Location"), "/ui/settings?a=1");
  // Taking all the Set-Cookie headers proves there is just one: the host is a loopback address, so
  // no domain cookie is written. The Max-Age is 365 days in seconds.
  EXPECT_EQ(answer.headers().get_all("Set-Cookie"),
            (std::vector<std::string_view>{"__wq8_theme=dark;Path=/;Max-Age=31536000;SameSite=Lax"}));
  EXPECT_EQ(answer.body(), "");
}

TEST(SchemeForm, LandsOnTheBaseWithoutReturnTo) {
  auto answer = post(mounted(), "mode=light&other=x");
  EXPECT_EQ(answer.status(), 303);
  EXPECT_EQ(answer.header("Location"), "/ui/");
  // A plus sign in a form body stands for a space, so the mode arrives as " system " and is
  // trimmed before it is matched.
  auto spaced = post(mounted(), "mode=+system+");
  EXPECT_EQ(spaced.status(), 303);
  EXPECT_EQ(spaced.header("Set-Cookie"), "__wq8_theme=system;Path=/;Max-Age=31536000;SameSite=Lax");
}

TEST(SchemeForm, RefusesUnknownModesWithTheValueAsReceived) {
  struct Case {
    std::string body, quoted;
  };
  // Trimming does not change the letter case, so " Dark" is still unknown, and the message quotes
  // it with its space. In the third row both fields are bad and the mode is the one reported, so
  // it is checked first. The last row shows quotes, backslashes and newlines escaped in the
  // message.
  for (const Case& c : {Case{"mode=%20Dark", "\" Dark\""},
                        Case{"return_to=/x", "\"\""},
                        Case{"mode=blue&return_to=//x", "\"blue\""},
                        Case{"mode=a%22b%5Cc%0A", "\"a\\\"b\\\\c\\n\""}}) {
    auto answer = post(mounted(), c.body);
    EXPECT_EQ(answer.status(), 400) << c.body;
    EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body(), "unknown theme mode " + c.quoted + MODE_TEXT) << c.body;
    EXPECT_FALSE(answer.header("Set-Cookie").has_value());
  }
}

TEST(SchemeForm, RefusesABadReturnTo) {
  // A return_to that is present but empty is refused, whereas leaving the field out lands on the
  // base.
  auto empty = post(mounted(), "mode=light&return_to=");
  EXPECT_EQ(empty.status(), 400);
  EXPECT_EQ(empty.body(), return_to_text("it is empty"));
  // Browsers read an address that begins with two slashes as the name of another host.
  auto away = post(mounted(), "mode=light&return_to=%2F%2Fevil.example");
  EXPECT_EQ(away.body(), return_to_text("it begins with '//' or '/\\', which leaves this origin"));
  EXPECT_FALSE(away.header("Set-Cookie").has_value());
}

TEST(SchemeForm, RefusesOtherBodiesAndMethods) {
  auto json = post(mounted(), "{\"mode\":\"dark\"}", "application/json");
  EXPECT_EQ(json.status(), 415);
  auto none = post(mounted(), "mode=dark", "");
  EXPECT_EQ(none.status(), 415);
  // A mode given twice is refused with 422; neither value is picked.
  auto twice = post(mounted(), "mode=dark&mode=light");
  EXPECT_EQ(twice.status(), 422);
  EXPECT_EQ(twice.body(), "Failed to deserialize form body: duplicate field `mode`");
  EXPECT_FALSE(twice.header("Set-Cookie").has_value());
  // Other fields are ignored, given twice or not, and the media type's name
  // is read in any letter case.
  auto other = post(mounted(), "mode=dark&other=1&other=2", "Application/X-WWW-Form-Urlencoded; charset=UTF-8");
  EXPECT_EQ(other.status(), 303);
  EXPECT_TRUE(other.header("Set-Cookie").has_value());
  // The path is known but GET is not accepted on it, hence 405 and not 404.
  auto get = post(mounted(), "", "", "127.0.0.1", "GET");
  EXPECT_EQ(get.status(), 405);
}

TEST(ReturnTo, KeepsSameOriginPathsAndNamesTheFirstFault) {
  // The slash and 511 letters make exactly 512 bytes, the longest path accepted; one more letter
  // gives the 513 in the message.
  std::string long_path = "/" + std::string(511, 'a');
  struct Case {
    std::string input;
    std::optional<std::string> ok;
    std::string reason;
  };
  // White space at the ends is trimmed before the checks, so the trailing newline in the second
  // row is no fault while the tab inside "/a\tb" is. The bytes C2 85 are the UTF-8 form of the
  // control character U+0085 and are reported as such, ahead of the non-ASCII fault that the
  // accented letter gets. The z after \x85 also ends the hex escape, which a letter from a to f
  // would extend.
  for (const Case& c : {
           Case{"/", "/", ""},
           Case{"  /a b \n", "/a b", ""},
           Case{"/x?y=1#z", "/x?y=1#z", ""},
           Case{long_path, long_path, ""},
           Case{long_path + "a", std::nullopt, "it is 513 bytes, over the 512-byte limit"},
           Case{"   ", std::nullopt, "it is empty"},
           Case{"//host", std::nullopt, "it begins with '//' or '/\\', which leaves this origin"},
           Case{"/\\host", std::nullopt, "it begins with '//' or '/\\', which leaves this origin"},
           Case{"host/x", std::nullopt, "it does not begin with '/'"},
           Case{"https://evil.example/", std::nullopt, "it does not begin with '/'"},
           Case{"/a\tb", std::nullopt, "it contains a control character (CR/LF/NUL)"},
           Case{"/a\r\nLocation: x", std::nullopt, "it contains a control character (CR/LF/NUL)"},
           Case{"/a\xC2\x85z", std::nullopt, "it contains a control character (CR/LF/NUL)"},
           Case{"/caf\xC3\xA9",
                std::nullopt,
                "it contains a non-ASCII or non-printable byte; a URL path is percent-encoded ASCII"},
       }) {
    auto result = theme::sanitize_return_to(c.input);
    if (c.ok) {
      ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error();
      EXPECT_EQ(*result, *c.ok);
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error(), c.reason) << c.input;
    }
  }
}

TEST(SchemeCookie, IsHostOnlyAwayFromThePlatformDomain) {
  const std::string host_only = "__wq8_theme=dark;Path=/;Max-Age=31536000;SameSite=Lax";
  // None of these counts as a host on the platform domain: among them are a label with an
  // underscore, one that starts with a hyphen, a name with a trailing dot, and xmorvane.app, which
  // ends in the right letters but without a dot before them. The empty entry stands for a request
  // with no Host header.
  for (std::string host : {"Example.COM:8443",
                           "[::1]:3000",
                           "under_score.morvane.app",
                           "acme.morvane.app.",
                           "",
                           "127.0.0.1:5000",
                           "xmorvane.app",
                           "-a.morvane.app"}) {
    HeaderList request;
    if (!host.empty()) request.add("Host", host);
    EXPECT_EQ(theme::set_cookie_headers(request, Scheme::dark, "morvane.app"), std::vector<std::string>{host_only})
        << host;
  }
}

TEST(SchemeCookie, ClearsTheHostOnlyCookieThenWritesTheDomainOneOnThePlatform) {
  // Letter case, a port and surrounding spaces do not matter, and the bare domain counts as well
  // as names one or two levels below it.
  for (std::string host : {"morvane.app", "Acme.MORVANE.app:8443", " console.acme.morvane.app "}) {
    HeaderList request;
    request.add("Host", host);
    // A host-only cookie and a domain cookie of the same name are separate to a browser, and both
    // would be sent. The first header therefore expires the host-only one with Max-Age=0 and no
    // Domain, and the second writes the shared one. The comparison fixes this order.
    EXPECT_EQ(theme::set_cookie_headers(request, Scheme::light, "morvane.app"),
              (std::vector<std::string>{"__wq8_theme=;Path=/;Max-Age=0;SameSite=Lax",
                                        "__wq8_theme=light;Path=/;Max-Age=31536000;SameSite=Lax;Domain=.morvane.app"}))
        << host;
  }
}

}  // namespace
