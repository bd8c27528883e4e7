// Addresses read relative to a base, as a browser engine resolves the
// addresses in a page: the expected forms are what Node's own URL parser
// makes of each input against the same base.

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "web_text/web_url_relative.hpp"

namespace {

namespace web_url = web_text::web_url;

TEST(UrlRelative, ResolvesAgainstTheBaseAsABrowserDoes) {
  const auto base =
      web_url::parse("http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat");
  ASSERT_TRUE(base);
  struct Case {
    std::string_view input;
    std::optional<std::string_view> href;
  };
  const Case cases[] = {
      {"#top", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat#top"},
      {"?q=1", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat?q=1"},
      {"x", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/x"},
      {"../y", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/y"},
      {"/abs", "http://127.0.0.1:8080/abs"},
      {"//other.example/p", "http://other.example/p"},
      {"\\\\other.example/p", "http://other.example/p"},
      {"http:other.example",
       "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/other.example"},
      {"http:/other.example/x", "http://127.0.0.1:8080/other.example/x"},
      {"https:other.example", "https://other.example/"},
      {"HTTP://127.0.0.1:8080/a", "http://127.0.0.1:8080/a"},
      {"  /a b ", "http://127.0.0.1:8080/a%20b"},
      {"..", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/"},
      {"./", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/"},
      {"a/../../../../b", "http://127.0.0.1:8080/tessalines/b"},
      {"mailto:x@y", "mailto:x@y"},
      {"data:text/plain,hi", "data:text/plain,hi"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat"},
      {"\t/a\n", "http://127.0.0.1:8080/a"},
      {"///x", "http://x/"},
      {"\\x", "http://127.0.0.1:8080/x"},
      {"c:/x", "c:/x"},
      {"http://[::1]:80/", "http://[::1]/"},
      {"ws://127.0.0.1:8080/s", "ws://127.0.0.1:8080/s"},
      {"%2e%2e/z", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/z"},
      {"?", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat?"},
      {"#", "http://127.0.0.1:8080/tessalines/0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d/sessions/main/chat#"},
  };
  for (const auto& c : cases) {
    const auto url = web_url::parse(c.input, *base);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << c.input;
    if (url) {
      EXPECT_EQ(url->href(), *c.href) << c.input;
    }
  }
}

TEST(UrlRelative, AnOpaqueBaseTakesOnlyAFragment) {
  const auto base = web_url::parse("mailto:someone@example.org");
  ASSERT_TRUE(base);
  EXPECT_FALSE(web_url::parse("x", *base));
  const auto fragment = web_url::parse("#f", *base);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->href(), "mailto:someone@example.org#f");
}

TEST(UrlRelative, AFileBaseKeepsItsDrive) {
  const auto base = web_url::parse("file:///C:/a/b");
  ASSERT_TRUE(base);
  EXPECT_EQ(web_url::parse("c", *base)->href(), "file:///C:/a/c");
  EXPECT_EQ(web_url::parse("/d", *base)->href(), "file:///C:/d");
  EXPECT_EQ(web_url::parse("?q", *base)->href(), "file:///C:/a/b?q");
}

}  // namespace
