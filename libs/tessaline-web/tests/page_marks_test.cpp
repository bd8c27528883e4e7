// The marks the page host reads of a page's query: a mark given twice or
// with another value is no refusal and no mark; names and values are read
// form-decoded, as a browser reads a query.

#include "tessaline_web/host/page_marks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tessaline_web::host::page_marks;

TEST(PageMarks, AQuerysMarksAsTheHostReadsThem) {
  struct Case {
    std::optional<std::string> query;
    bool embed;
    bool focus;
    bool before;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, false, false},
      {"", false, false, false},
      {"embed=1", true, false, false},
      {"a=b&embed=1&c", true, false, false},
      {"embed=1&focus=1", true, true, false},
      {"focus=1&embed=1", true, true, false},
      // Focus only within an embedded page.
      {"focus=1", false, false, false},
      {"embed=0&focus=1", false, false, false},
      // Other values, or none, are no mark; a mark given twice is still one.
      {"embed=0", false, false, false},
      {"embed=", false, false, false},
      {"embed", false, false, false},
      {"embed=1x", false, false, false},
      {"embed=1+", false, false, false},
      {"Embed=1", false, false, false},
      {"embed=0&embed=1", true, false, false},
      {"embed=1&embed=1&focus=1&focus=1", true, true, false},
      {"embed=1&focus=true", true, false, false},
      // Read decoded.
      {"embed=%31&%66ocus=1", true, true, false},
      // "before" named at all, whatever its value.
      {"before", false, false, true},
      {"before=", false, false, true},
      {"before=abc&before=1", false, false, true},
      {"%62efore=12", false, false, true},
      {"x=before&beforex=1&before+=1", false, false, false},
      {"embed=1&before=5", true, false, true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.query.value_or("(none)");
    const auto marks = page_marks(c.query);
    EXPECT_EQ(marks.embed, c.embed) << shown;
    EXPECT_EQ(marks.focus, c.focus) << shown;
    EXPECT_EQ(marks.before, c.before) << shown;
  }
}

}  // namespace
