// The project picker of the new-session form: the ages its rows show, the
// folders it offers (a machine's listing or the recent sessions' folders),
// the sentence that says where they come from, and its rows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rail_fixtures.hpp"
#include "tessaline_ui/pages/project_picker/project_picker.hpp"
#include "tessaline_ui_contract/ops/machine_create_facts.hpp"

namespace project_picker_test {

namespace machine = tessaline_ui_contract::ops::machine;
using namespace tessaline_ui::pages::project_picker;
using rail_fixtures::in_render;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

TEST(ProjectPicker, AgesShareOneSetOfThresholds) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "now"}, {59, "now"}, {60, "1m"}, {3599, "59m"}, {86399, "23h"}, {86400, "1d"}, {2592000, "1mo"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(short_age(seconds), text) << seconds;
}

TEST(ProjectPicker, ProjectsFromAListingOrFromRecentFolders) {
  using machine::ProjectChoice;
  const auto listed =
      Projects::from_facts(std::vector<ProjectChoice>{{"  ", "blank", {}, {}, {}},
                                                      {"/srv/app/", "", "", "2025-03-01T10:00:00+02:00", "Recent"},
                                                      {"/srv/web", "Web", "dev", "yesterday", "recent"}},
                           std::vector<std::string>{"/srv"},
                           std::string("Note."),
                           {});
  ASSERT_EQ(listed.entries.size(), 2u);
  EXPECT_EQ(listed.entries[0].name, "app");
  EXPECT_FALSE(listed.entries[0].branch);
  EXPECT_FALSE(listed.entries[0].recent);
  EXPECT_EQ(listed.entries[0].last_used->time_since_epoch().count(), 1740816000);  // 08:00 UTC
  EXPECT_FALSE(listed.entries[1].last_used);
  EXPECT_TRUE(listed.entries[1].recent);
  EXPECT_TRUE(listed.from_listing);
  EXPECT_EQ(listed.note, "Note.");

  const auto recent = Projects::from_facts(
      std::nullopt, std::vector<std::string>{"/srv"}, std::string("ignored"), {"/home/me/work", "   "});
  ASSERT_EQ(recent.entries.size(), 1u);
  EXPECT_EQ(recent.entries[0].name, "work");
  EXPECT_TRUE(recent.entries[0].recent);
  EXPECT_TRUE(recent.roots.empty());
  EXPECT_FALSE(recent.note);

  const std::vector<std::pair<std::string, std::string>> names = {
      {"/srv/work/app/", "app"}, {"app", "app"}, {"/", "/"}, {"", ""}, {"//", "//"}};
  for (const auto& [path, name] : names) EXPECT_EQ(basename(path), name) << path;
}

TEST(ProjectPicker, WhereLineTellsWhereTheRowsComeFrom) {
  auto rows = [](int repos, int recent) {
    std::vector<ProjectRow> out;
    for (int n = 0; n < repos; ++n) out.push_back({"/r" + std::to_string(n), "r", {}, {}, false});
    for (int n = 0; n < recent; ++n) out.push_back({"/h" + std::to_string(n), "h", {}, {}, true});
    return out;
  };
  struct Case {
    Projects projects;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{rows(3, 2), {"/a", "/b"}, {}, true}, "3 repositories in /a and /b, and 2 folders from your recent sessions."},
      {{rows(0, 0), {"/a", "/b", "/c"}, {}, true}, "Found no git repositories in /a, /b or /c."},
      {{rows(0, 0), {}, "Ask an admin.", true}, "This machine has no project folders to look in. Ask an admin."},
      {{rows(1, 0), {"/a"}, {}, true}, "1 repository in /a."},
      {{rows(0, 1), {"/a"}, {}, true}, "1 folder from your recent sessions. Found no git repositories in /a."},
      {{rows(0, 1), {}, {}, false},
       "1 folder from your sessions. This machine runs an older Tessaline that does not list its repositories. "
       "Update it to see them here."},
  };
  for (const Case& c : cases) EXPECT_EQ(where_line(c.projects), c.line);
}

TEST(ProjectPicker, RowsMarkTheChosenFolderAndDetachedCommits) {
  Projects projects;
  projects.from_listing = true;
  const std::int64_t now = 1'750'000'000;
  projects.entries = {{"/srv/app", "app", "1a2b3c4", std::chrono::sys_seconds(std::chrono::seconds(now - 60)), false},
                      {"/srv/web", "web", "1A2B3C4", std::chrono::sys_seconds(std::chrono::seconds(now - 7200)), false},
                      {"/srv/old", "old", {}, std::chrono::sys_seconds(std::chrono::seconds(now - 45 * 86400)), false}};
  const std::string field = in_render([&] { return field_at(projects, " /srv/app ", now).str(); });
  EXPECT_TRUE(has(field, "data-project-path=\"/srv/app\" aria-selected=\"true\""));
  EXPECT_TRUE(has(field, "data-project-path=\"/srv/web\" aria-selected=\"false\""));
  EXPECT_TRUE(
      has(field, "<span class=\"project-pick__branch\" title=\"Detached at commit 1a2b3c4\">at 1a2b3c4</span>"));
  EXPECT_TRUE(has(field, "<span class=\"project-pick__branch\">1A2B3C4</span>"));
  EXPECT_TRUE(has(field,
                  "<span class=\"project-pick__age\" title=\"Last used 1 minute ago\" aria-hidden=\"true\">1m</span>"
                  "<span class=\"xkr-visually-hidden\">, last used 1 minute ago</span>"));
  EXPECT_TRUE(has(field, "title=\"Last used 2 hours ago\" aria-hidden=\"true\">2h<"));
  EXPECT_TRUE(has(field, ">1mo<"));
  EXPECT_TRUE(has(field, "value=\" /srv/app \""));
  EXPECT_TRUE(has(field, "islands/project-pick.js"));
  // No rows: the plain box, its sentence, and no list, status or script.
  const std::string bare = in_render([] { return field_at({}, "", 0).str(); });
  EXPECT_TRUE(has(bare, "placeholder=\"/path/to/folder\""));
  EXPECT_FALSE(has(bare, "project_dir-list"));
  EXPECT_FALSE(has(bare, "data-pick-status"));
  EXPECT_FALSE(has(bare, "project-pick.js"));
  EXPECT_TRUE(has(bare, "This machine runs an older Tessaline"));
}

}  // namespace project_picker_test
