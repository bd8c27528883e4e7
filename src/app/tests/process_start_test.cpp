// The process's start: its field read from the kernel's stat line, the
// ticks after boot put on the steady clock, and the start of this very
// process, which comes before anything the process itself runs.

#include "tessaline_desktop/process_start.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using tessaline_desktop::process_start;
using tessaline_desktop::start_on_steady_clock;
using tessaline_desktop::stat_start_ticks;
using namespace std::chrono_literals;

// Read by a static constructor of this test program: after the process
// started, before main.
const auto constructed_at = std::chrono::steady_clock::now();

// The fields after the name, up to and past the start time (987654, the
// 22nd field of the line).
constexpr std::string_view AFTER_NAME = " S 1 4321 4321 0 -1 4194560 1234 0 0 0 5 3 0 0 20 0 9 0 987654 123456789 2000";

TEST(ProcessStart, TheStartFieldIsCountedFromTheNamesLastParenthesis) {
  struct Case {
    std::string name;
    std::string stat;
    std::optional<std::uint64_t> ticks;
  };
  const std::string after(AFTER_NAME);
  const Case cases[] = {
      {"a plain name", "4321 (tessaline_deskt)" + after + "\n", 987654},
      {"a name with spaces and parentheses", "4321 (a) b (c))" + after + "\n", 987654},
      {"a name of one parenthesis", "4321 ())" + after, 987654},
      {"a name with a field's worth of digits", "4321 (1 2 3 4 5)" + after, 987654},
      {"the start as the last field", "4321 (x) S 1 4321 4321 0 -1 4194560 1234 0 0 0 5 3 0 0 20 0 9 0 77\n", 77},
      {"a line ending before the start",
       "4321 (x) S 1 4321 4321 0 -1 4194560 1234 0 0 0 5 3 0 0 20 0 9 0\n",
       std::nullopt},
      {"a line cut before the start", "4321 (x) S 1 4321", std::nullopt},
      {"a start that is not a number",
       "4321 (x) S 1 4321 4321 0 -1 4194560 1234 0 0 0 5 3 0 0 20 0 9 0 98x7 1",
       std::nullopt},
      {"a negative start", "4321 (x) S 1 4321 4321 0 -1 4194560 1234 0 0 0 5 3 0 0 20 0 9 0 -5 1", std::nullopt},
      {"no name", "4321 x" + after, std::nullopt},
      {"a closing parenthesis before any opening", "4321 x)" + after, std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stat_start_ticks(c.stat), c.ticks) << c.name;
  }
}

TEST(ProcessStart, TicksAfterBootLandOnTheSteadyClock) {
  const std::chrono::steady_clock::time_point now{1000s};
  struct Case {
    std::string_view name;
    std::uint64_t ticks;
    std::uint64_t per_second;
    std::chrono::nanoseconds boot_now;
    std::chrono::steady_clock::time_point start;
  };
  const Case cases[] = {
      {"a start 7.5 s ago at 100 ticks a second", 250, 100, 10s, now - 7500ms},
      {"the same at 1000 ticks a second", 2500, 1000, 10s, now - 7500ms},
      {"a tick's fraction kept", 1, 3, 1s, now - std::chrono::nanoseconds(666'666'667)},
      {"a start at boot", 0, 100, 42s, now - 42s},
      {"a start this very moment", 1000, 100, 10s, now},
      // 2^40 ticks: about 348 years of seconds at 100 a second, whose
      // nanoseconds overflow a product of ticks and 10^9.
      {"a start long after boot", 1ULL << 40, 100, 10'995'116'287'760ms, now - 10s},
      {"a start after the boot clock's reading", 2000, 100, 10s, now},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_on_steady_clock(c.ticks, c.per_second, c.boot_now, now), c.start) << c.name;
  }
}

TEST(ProcessStart, ThisProcessStartedBeforeItsStaticConstructorsRan) {
  auto start = process_start();
  // Up to a tick early, never late: the kernel's count of ticks is cut,
  // not rounded.
  EXPECT_LE(start, constructed_at);
  EXPECT_LE(constructed_at, std::chrono::steady_clock::now());
  // Worked out once: every call gives the same instant.
  EXPECT_EQ(process_start(), start);
}

}  // namespace
