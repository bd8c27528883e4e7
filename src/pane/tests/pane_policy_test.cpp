// The pane's address rules: typed text, the host tests and the load policy.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pane/policy.hpp"
#include "pane_test_support.hpp"

namespace {

using namespace tessaline_desktop::pane;
using pane_tests::url;

// Flattens the optional that policy::address returns, so one table column can hold both outcomes:
// a refusal reads as "(none)" and shows up as an ordinary mismatch, with no empty optional
// dereferenced.
std::string typed(std::string_view text) {
  auto address = policy::address(text);
  return address ? address->href() : std::string("(none)");
}

TEST(PanePolicy, TypedTextBecomesAnAddressACompletedOneOrASearch) {
  struct Case {
    std::string_view text;
    std::string_view address;
  };
  const Case cases[] = {
      {"example.com", "https://example.com/"},
      {"Example.com/path?x=1", "https://example.com/path?x=1"},
      {"  example.com\t", "https://example.com/"},
      {"\u3000example.com\u00a0", "https://example.com/"},
      {"localhost:3000", "http://localhost:3000/"},
      {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"0.0.0.0", "http://0.0.0.0/"},
      {"LOCALHOST/a", "http://localhost/a"},
      {"app.localhost", "http://app.localhost/"},
      {"HTTP://Example.com", "http://example.com/"},
      {"https://example.com:8443/a b", "https://example.com:8443/a%20b"},
      {"two words", "https://duckduckgo.com/?q=two+words"},
      {"word", "https://duckduckgo.com/?q=word"},
      {"ftp://example.com/f", "https://duckduckgo.com/?q=ftp%3A%2F%2Fexample.com%2Ff"},
      {"example.com and more", "https://duckduckgo.com/?q=example.com+and+more"},
      {"example.com\u2003x", "https://duckduckgo.com/?q=example.com%E2%80%83x"},
      {".example", "https://duckduckgo.com/?q=.example"},
      {"example.", "https://duckduckgo.com/?q=example."},
      {"example.com:abc", "https://duckduckgo.com/?q=example.com%3Aabc"},
      {"::1", "https://duckduckgo.com/?q=%3A%3A1"},
      {"2001:db8::1", "https://duckduckgo.com/?q=2001%3Adb8%3A%3A1"},
      {"2001:db8::a", "https://duckduckgo.com/?q=2001%3Adb8%3A%3Aa"},
      {"[::1]:8080", "https://duckduckgo.com/?q=%5B%3A%3A1%5D%3A8080"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"a+b*c", "https://duckduckgo.com/?q=a%2Bb*c"},
      {"", "(none)"},
      {"   ", "(none)"},
      {"http://", "(none)"},
      {"https://exa mple.com", "(none)"},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing row, and EXPECT lets the remaining rows run.
    EXPECT_EQ(typed(c.text), c.address) << c.text;
  }
}

TEST(PanePolicy, LoopbackHosts) {
  struct Case {
    std::string_view href;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost/", true},
      {"http://LocalHost./", true},
      {"http://a.b.localhost/", true},
      {"http://localhost.example/", false},
      {"http://mylocalhost/", false},
      {"http://127.0.0.1/", true},
      {"http://127.255.1.2/", true},
      {"http://0.0.0.0/", true},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://[::]/", true},
      {"http://[::1]/", true},
      {"http://[::2]/", false},
      {"http://[::127.0.0.1]/", true},
      {"http://[::ffff:127.9.9.9]/", true},
      {"http://[::ffff:0.0.0.0]/", true},
      {"http://[::ffff:8.8.8.8]/", false},
      {"http://[1::1]/", false},
  };
  for (const auto& c : cases) {
    auto address = url(c.href);
    // The next line dereferences the host, so a row without one must end the test here.
    ASSERT_TRUE(address.host) << c.href;
    EXPECT_EQ(policy::loopback(*address.host), c.loopback) << c.href;
  }
}

TEST(PanePolicy, ThePlatformDomainAndItsSubdomains) {
  struct Case {
    std::string_view name;
    bool inside;
  };
  // A name is inside when it equals the domain or ends with a dot and the domain, ignoring case
  // and one trailing dot. That dot is what keeps "xmorvane.test" out.
  const Case cases[] = {
      {"morvane.test", true},
      {"ACME.MORVANE.TEST.", true},
      {".morvane.test", true},
      {"a.b.morvane.test", true},
      {"xmorvane.test", false},
      {"morvane.test.evil.com", false},
      {"morvane", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The domain is passed explicitly, so these rows do not depend on how the build is configured.
    EXPECT_EQ(policy::morvane_domain(c.name, pane_tests::PLATFORM), c.inside) << c.name;
  }
  // The configured domain is the build's.
  const std::string sub = "org." + std::string(policy::platform_domain());
  // With one argument the check uses the configured domain, so both names are built from it
  // instead of being spelled out.
  EXPECT_TRUE(policy::morvane_domain(sub));
  EXPECT_FALSE(policy::morvane_domain("x" + std::string(policy::platform_domain())));
}

TEST(PanePolicy, TheLoadPolicyKeepsTheAppsOwnServerAndOtherSchemesOut) {
  struct Case {
    std::string_view href;
    // The port of the app's own server, not the port in the address.
    std::uint16_t port;
    // Why the load is refused; nullopt means the address may load.
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4100/x", 4100, policy::OWN_SERVER},
      {"http://localhost:4100/", 4100, policy::OWN_SERVER},
      {"http://[::1]:4100/", 4100, policy::OWN_SERVER},
      {"http://127.0.0.1/", 80, policy::OWN_SERVER},
      {"https://localhost/", 443, policy::OWN_SERVER},
      {"http://0.0.0.0:4100/", 4100, policy::OWN_SERVER},
      {"http://[::ffff:127.0.0.1]:4100/", 4100, policy::OWN_SERVER},
      {"http://LOCALHOST.:4100/", 4100, policy::OWN_SERVER},
      {"http://127.0.0.2:4100/", 4100, std::nullopt},
      {"http://127.0.0.1:4101/", 4100, std::nullopt},
      {"http://localhost/", 4100, std::nullopt},
      {"https://example.com:4100/", 4100, std::nullopt},
      {"http://10.0.0.1:4100/", 4100, std::nullopt},
      {"about:blank", 4100, std::nullopt},
      {"blob:https://example.com/0b3c", 4100, std::nullopt},
      {"data:text/plain,hi", 4100, std::nullopt},
      {"javascript:alert(1)", 4100, policy::NOT_WEB},
      {"file:///etc/passwd", 4100, policy::NOT_WEB},
      {"ftp://example.com/", 4100, policy::NOT_WEB},
      {"ws://example.com/", 4100, policy::NOT_WEB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy::may_load(url(c.href), c.port), c.reason) << c.href;
  }
}

}  // namespace
