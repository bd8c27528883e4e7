// Which form of the reader's scans this run of the tests uses: the widest by
// default, or the one JSON_TEST_BLOCKS names (bytes, sse2, avx2), so that
// CTest runs every reader test through the byte form and the 16-byte form as
// well (libs/json/CMakeLists.txt). Set once before the first test.

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

#include "json/scan.hpp"

namespace {

class ScanFormEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* named = std::getenv("JSON_TEST_BLOCKS");
    if (named == nullptr) return;
    const std::string_view form = named;
    if (form == "bytes") {
      json::scan::use_blocks(json::scan::Blocks::bytes);
    } else if (form == "sse2") {
      json::scan::use_blocks(json::scan::Blocks::sse2);
    } else if (form == "avx2") {
      json::scan::use_blocks(json::scan::Blocks::avx2);
    } else {
      FAIL() << "JSON_TEST_BLOCKS must be bytes, sse2 or avx2, not " << form;
    }
  }
};

[[maybe_unused]] ::testing::Environment* const scan_form_environment =
    ::testing::AddGlobalTestEnvironment(new ScanFormEnvironment);

TEST(ScanForms, TheNamedFormIsTheOneInUse) {
  const char* named = std::getenv("JSON_TEST_BLOCKS");
  if (named == nullptr) {
    EXPECT_EQ(json::scan::blocks(), json::scan::best_blocks());
  } else if (std::string_view(named) == "bytes") {
    EXPECT_EQ(json::scan::blocks(), json::scan::Blocks::bytes);
  } else if (std::string_view(named) == "sse2" && json::scan::vector_blocks) {
    EXPECT_EQ(json::scan::blocks(), json::scan::Blocks::sse2);
  }
}

}  // namespace
