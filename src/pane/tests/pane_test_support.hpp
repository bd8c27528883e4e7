#pragma once

// Names the pane's tests share: the platform's host and a URL read as the
// pane reads it.

#include <string_view>

#include <gtest/gtest.h>

#include "web_text/web_url.hpp"

namespace pane_tests {

inline constexpr std::string_view PLATFORM = "morvane.test";

inline web_text::web_url::Url url(std::string_view text) {
  auto parsed = web_text::web_url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(web_text::web_url::Url{});
}

}  // namespace pane_tests
