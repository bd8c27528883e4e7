// The display components byte for byte: attribute order, class order, the
// optional pieces, escaping, and the badge dot's colour test.

#include <gtest/gtest.h>

#include <string>

#include "tarnel_ui/primitives/display.hpp"

namespace {

using namespace tarnel_ui::primitives;
using markup::Literal;

TEST(RelativeTime, Bands) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0s"},        {59, "59s"},   {60, "1m 00s"}, {125, "2m 05s"},        {3599, "59m 59s"},
      {3600, "1h"},     {86399, "23h"}, {86400, "1d"}, {1000000000, "11574d"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(tarnel_ui::time::relative_time(seconds), text) << seconds;
}

}  // namespace
