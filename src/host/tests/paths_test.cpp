// The path classes the guard decides by, and the path it judges: the one
// the routers will match, with dot segments and encoded slashes refused.

#include <gtest/gtest.h>

#include "host/paths.hpp"

namespace tessaline_desktop::host {
namespace {

constexpr std::string_view MACHINE = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(JudgedPath, DecodesEachSegmentAndRefusesWhatCouldMeanTwoThings) {
  EXPECT_EQ(judged_path(""), "/");
  EXPECT_EQ(judged_path("/"), "/");
  EXPECT_EQ(judged_path("/_desktop/%73ign-in"), "/_desktop/sign-in");
  EXPECT_EQ(judged_path("/tessalines/a%20b/"), "/tessalines/a b/");
  for (std::string_view bad : {"/_desktop/../health",
                               "/_desktop/%2e%2e/health",
                               "/_desktop/%2E%2E/x",
                               "/./x",
                               "/tessalines/%2e/static/a",
                               "/_desktop/a%2Fb",
                               "/_desktop/a%2fb",
                               "/a%5cb",
                               "/a%00b",
                               "/a%zz",
                               "relative",
                               "/_desktop/.."}) {
    EXPECT_FALSE(judged_path(bad).has_value()) << bad;
  }
}

TEST(PathClasses, MachinePagesAndPageFiles) {
  const std::string machine(MACHINE);
  std::string plain;
  for (char c : machine) {
    if (c != '-') plain.push_back(c);
  }
  struct Case {
    std::string path;
    bool machine_page;
    bool page_file;
  };
  const Case cases[] = {
      {"/tessalines/", true, false},
      {"/tessalines", false, false},
      {"/tessalinesx/", false, false},
      {"/tessalines/static/app.js", true, true},
      {"/tessalines/static", false, false},
      {"/tessalines/" + machine, true, false},
      {"/tessalines/" + machine + "/sessions/x", true, false},
      {"/tessalines/" + plain + "/static/app.css", true, true},
      {"/tessalines/{" + machine + "}/", true, false},
      {"/tessalines/not-a-machine/static/app.css", false, false},
      {"/tessalines/" + machine + "/sessions", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machine_page(c.path), c.machine_page) << c.path;
    EXPECT_EQ(page_file(c.path), c.page_file) << c.path;
  }
  EXPECT_TRUE(own_route("/"));
  EXPECT_TRUE(own_route("/_desktop/anything"));
  EXPECT_TRUE(own_route("/auth/logout"));
  EXPECT_FALSE(own_route("/health"));
  EXPECT_FALSE(own_route("/_desktop"));
}

}  // namespace
}  // namespace tessaline_desktop::host
