// The messages of the script every frame of a pane page runs in the agent's
// world, as the shell reads them into reports.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace pane_message_tests {

using namespace tessaline_desktop::platform;

// Messages are words split by single spaces: `frame` with a depth, a host and an origin host, or
// `lock` with `on` or `off`. A `-` stands for an absent host and reads as an empty string, so
// "frame 2 [::1] -" gives host "[::1]", origin_host "" and depth 2. Text that departs from this
// form gives no report, down to a doubled or trailing space.
TEST(PaneMessages, FramesAndPointerLockAreReadAndEverythingElseIsDropped) {
  struct Case {
    std::string text;
    std::optional<PaneReport> report;
  };
  auto frame = [](std::string host, std::string origin, unsigned depth) {
    return PaneReport{.view = "pane-page-3",
                      .kind = PaneReportKind::frame,
                      .url = {},
                      .host = std::move(host),
                      .origin_host = std::move(origin),
                      .depth = depth};
  };
  auto lock = [](PaneReportKind kind) { return PaneReport::of("pane-page-3", kind); };
  // Depths 33 and 64 are taken while 1000, -1 and x are dropped; a 600-character host is dropped
  // too.
  const std::vector<Case> cases = {
      {"frame 0 news.example news.example", frame("news.example", "news.example", 0)},
      {"frame 2 [::1] -", frame("[::1]", "", 2)},
      {"frame 1 - news.example", frame("", "news.example", 1)},
      {"frame 33 deep.example deep.example", frame("deep.example", "deep.example", 33)},
      {"frame 64 a.example -", frame("a.example", "", 64)},
      {"lock on", lock(PaneReportKind::pointer_locked)},
      {"lock off", lock(PaneReportKind::pointer_released)},
      {"lock", std::nullopt},
      {"lock maybe", std::nullopt},
      {"lock on ", std::nullopt},
      {"frame 1000 a.example -", std::nullopt},
      {"frame -1 a.example -", std::nullopt},
      {"frame x a.example -", std::nullopt},
      {"frame 1 a.example", std::nullopt},
      {"frame 1 a.example b.example c", std::nullopt},
      {"frame 1  a.example", std::nullopt},
      {"frame 0 " + std::string(600, 'a') + " -", std::nullopt},
      {"", std::nullopt},
      {"committed", std::nullopt},
  };
  for (const auto& each : cases) {
    auto got = read_pane_message("pane-page-3", each.text);
    // Presence is asserted first because the checks below dereference both optionals: a mismatch
    // ends the test here, and a pair of empty ones is skipped by the next line.
    ASSERT_EQ(got.has_value(), each.report.has_value()) << each.text;
    if (!got) continue;
    EXPECT_EQ(got->kind, each.report->kind) << each.text;
    EXPECT_EQ(got->view, each.report->view) << each.text;
    EXPECT_EQ(got->host, each.report->host) << each.text;
    EXPECT_EQ(got->origin_host, each.report->origin_host) << each.text;
    EXPECT_EQ(got->depth, each.report->depth) << each.text;
  }
}

}  // namespace pane_message_tests
