#include "signin/open_outside.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"

namespace {

using tessaline_desktop::platform::HeadlessOpenOutside;
using tessaline_desktop::signin::browser_opener;

// What the opener told of `address` (the headless opener tells at once).
bool opens(const tessaline_desktop::host::BrowserOpener& open, const std::string& address) {
  std::optional<bool> told;
  open(address, [&told](bool opened) { told = opened; });
  EXPECT_TRUE(told.has_value()) << address;
  return told.value_or(false);
}

TEST(BrowserOpener, OnlyHttpsAddressesLeaveTheApplication) {
  test_support::LogCapture logs;
  auto outside = std::make_shared<HeadlessOpenOutside>();
  auto open = browser_opener(outside);
  EXPECT_TRUE(opens(open, "https://acme.morvane.app/auth/device?code=X"));
  EXPECT_FALSE(opens(open, "http://acme.morvane.app/auth/device"));
  EXPECT_FALSE(opens(open, "file:///etc/passwd"));
  EXPECT_FALSE(opens(open, "HTTPS://acme.morvane.app/"));
  // Without a stand-in platform, not even this computer's http addresses.
  EXPECT_FALSE(opens(open, "http://127.0.0.1:4100/acme/auth/device"));
  EXPECT_EQ(outside->opened(), std::vector<std::string>{"https://acme.morvane.app/auth/device?code=X"});
  EXPECT_NE(logs.text().find("refused to open a sign-in page that is not https"), std::string::npos);
}

// Beside a stand-in platform on this computer, its own http addresses open
// too, and nothing else that is plain http.
TEST(BrowserOpener, BesideAStandInItsOwnHttpAddressesOpen) {
  struct Case {
    std::string stand_in;
    std::string address;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100/acme/auth/device?code=X", true},
      {"http://127.0.0.1:4100", "https://acme.morvane.app/auth/device", true},
      // Another port that only begins with the stand-in's.
      {"http://127.0.0.1:4100", "http://127.0.0.1:41001/acme/auth/device", false},
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100", false},
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100@evil.example/", false},
      {"http://127.0.0.1:4100", "http://acme.morvane.app/auth/device", false},
      // A stand-in that is not a loopback http address lets nothing more out.
      {"http://evil.example:4100", "http://evil.example:4100/acme/auth", false},
      {"http://127.0.0.1:", "http://127.0.0.1:/x", false},
      {"http://127.0.0.1:4100/", "http://127.0.0.1:4100//x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stand_in + " " + c.address);
    auto outside = std::make_shared<HeadlessOpenOutside>();
    EXPECT_EQ(opens(browser_opener(outside, c.stand_in), c.address), c.opens);
    EXPECT_EQ(outside->opened().size(), c.opens ? 1u : 0u);
  }
}

}  // namespace
