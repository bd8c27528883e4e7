#include "signin/open_outside.hpp"

#include <gtest/gtest.h>

#include "test_support/log_capture.hpp"

namespace {

using tessaline_desktop::platform::HeadlessOpenOutside;
using tessaline_desktop::signin::browser_opener;

TEST(BrowserOpener, OnlyHttpsAddressesLeaveTheApplication) {
  test_support::LogCapture logs;
  auto outside = std::make_shared<HeadlessOpenOutside>();
  auto open = browser_opener(outside);
  open("https://acme.morvane.app/auth/device?code=X");
  open("http://acme.morvane.app/auth/device");
  open("file:///etc/passwd");
  open("HTTPS://acme.morvane.app/");
  EXPECT_EQ(outside->opened(), std::vector<std::string>{"https://acme.morvane.app/auth/device?code=X"});
  EXPECT_NE(logs.text().find("refused to open a sign-in page that is not https"), std::string::npos);
}

}  // namespace
