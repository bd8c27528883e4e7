// The operation table.

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tessaline_ui_contract/op.hpp"

namespace {

using namespace tessaline_ui_contract;

// A path cannot be worked out from a name by one rule, which is why both are spelled out:
// "store/tags.read" loses its prefix in "/tags/read", "settings/recap.read" turns its dot into a
// slash, and "flows/run.read" keeps the dot.
TEST(Op, NamesPathsAndMethodsAreFixedPerOperation) {
  struct Row {
    Op op;
    std::string_view name, path, verb;
  };
  const Row rows[] = {
      {Op::Capabilities, "capabilities", "/capabilities", "GET"},
      {Op::SessionsSummary, "sessions.summary", "/sessions/summary", "GET"},
      {Op::AccountsRefresh, "accounts.refresh", "/accounts/refresh", "POST"},
      {Op::TagsRead, "store/tags.read", "/tags/read", "GET"},
      {Op::AgentsRead, "store/agents.read", "/agents/read", "GET"},
      {Op::RecapSettingsRead, "settings/recap.read", "/settings/recap/read", "GET"},
      {Op::VoiceVoicesRead, "voice/voices.read", "/voice/voices/read", "GET"},
      {Op::VoiceAudioRead, "voice/audio.read", "/voice/audio/read", "GET"},
      {Op::SessionsDiscover, "sessions/discover", "/sessions/discover", "GET"},
      {Op::SessionsWatch, "sessions/watch", "/sessions/watch", "GET"},
      {Op::FlowRunRead, "flows/run.read", "/flows/run.read", "GET"},
      {Op::BrowserLink, "browser/link", "/browser/link", "POST"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(name(row.op), row.name);
    EXPECT_EQ(path(row.op), row.path);
    EXPECT_EQ(verb(row.op), row.verb);
  }
}

TEST(Op, TheTableHas103DistinctOperations) {
  // The count and the number of the last operation move together: numbering starts at 0, so 103
  // operations end at 102.
  EXPECT_EQ(OP_COUNT, 103u);
  EXPECT_EQ(static_cast<int>(Op::BrowserLink), 102);
  // Sets drop repeats, so a size equal to the table's count proves that no two operations share a
  // name or a path.
  std::set<std::string_view> names, paths;
  int gets = 0;
  for (Op op : ALL_OPS) {
    names.insert(name(op));
    paths.insert(path(op));
    EXPECT_TRUE(path(op).starts_with("/")) << variant_name(op);
    gets += is_get(op) ? 1 : 0;
  }
  EXPECT_EQ(names.size(), 103u);
  EXPECT_EQ(paths.size(), 103u);
  EXPECT_EQ(gets, 60);
  // One past the last valid index gives no operation. The next check pins a place inside the
  // table, so reordering it shows up here.
  EXPECT_EQ(op_at(103), std::nullopt);
  EXPECT_EQ(op_at(9), Op::TagsRead);
}

// Letter case and outer spaces count. Names and paths are looked up separately, and neither lookup
// accepts the other's text.
TEST(Op, LookupByNameIsExact) {
  EXPECT_EQ(op_named("sessions.summary"), Op::SessionsSummary);
  EXPECT_EQ(op_named("Sessions.summary"), std::nullopt);
  EXPECT_EQ(op_named(" sessions.summary"), std::nullopt);
  EXPECT_EQ(op_named("sessions.summary "), std::nullopt);
  EXPECT_EQ(op_named("/sessions/summary"), std::nullopt);
  EXPECT_EQ(op_at_path("/tags/read"), Op::TagsRead);
  EXPECT_EQ(op_at_path("store/tags.read"), std::nullopt);
}

TEST(Op, DebugTextIsTheVariantName) {
  // The variant name is the enumerator's own spelling, not the dotted name used for lookup;
  // formatting an operation with fmt prints it too.
  EXPECT_EQ(variant_name(Op::SessionSettingsRead), "SessionSettingsRead");
  EXPECT_EQ(fmt::format("{}", Op::BrowserLink), "BrowserLink");
}

}  // namespace
