// Where a test program finds its own folder and the source tree.

#include <gtest/gtest.h>

#include <filesystem>

#include "source_tree/source_tree.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SourceTree, TheProgramsFolderHoldsItAndTheNotedTreeHoldsTheseSources) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(test_support::program_folder(), self.parent_path());
  const fs::path tree = test_support::source_tree();
  EXPECT_TRUE(tree.is_absolute()) << tree;
  EXPECT_TRUE(fs::is_regular_file(tree / "tests/support/source_tree/source_tree.cpp")) << tree;
  EXPECT_EQ(test_support::in_source_tree("tests/world/data"), tree / "tests/world/data");
}

}  // namespace
