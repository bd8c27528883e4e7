// The path classes the guard decides by, on the decoded path the routers
// match.

#include <gtest/gtest.h>

#include "host/paths.hpp"

namespace tessaline_desktop::host {
namespace {

// Runs a table of paths through machine_page and page_file, which are judged separately for each
// path, then checks own_route on a few single paths.
constexpr std::string_view MACHINE = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

TEST(PathClasses, MachinePagesAndPageFiles) {
  const std::string machine(MACHINE);
  std::string plain;
  // Dropping the four dashes turns the 36-character id into its 32-digit spelling, which must be
  // accepted as the same kind of id.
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
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // path names the row that failed.
    EXPECT_EQ(machine_page(c.path), c.machine_page) << c.path;
    EXPECT_EQ(page_file(c.path), c.page_file) << c.path;
  }
  // The slash belongs to the prefix: "/_desktop/anything" is an own route, the bare "/_desktop" is
  // not.
  EXPECT_TRUE(own_route("/"));
  EXPECT_TRUE(own_route("/_desktop/anything"));
  EXPECT_TRUE(own_route("/auth/logout"));
  EXPECT_FALSE(own_route("/health"));
  EXPECT_FALSE(own_route("/_desktop"));
}

}  // namespace
}  // namespace tessaline_desktop::host
