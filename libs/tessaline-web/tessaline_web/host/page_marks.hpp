#pragma once

// What the page host reads of a page's query before the page runs: whether
// the page is drawn inside another one (and shows its focus view), and
// whether it is an ask for older rows. Read as one record by the house's
// reader of repeated fields: a mark given more than once, or with another
// value, is no refusal; names and values are form-decoded.

#include <optional>
#include <string_view>

namespace tessaline_web::host {

struct PageMarks {
  bool embed = false;   // "embed" given as "1" at least once
  bool focus = false;   // embedded, and "focus" given as "1" at least once
  bool before = false;  // "before" named, whatever its value
};

// The marks of a query (without "?"); none without a query.
PageMarks page_marks(std::optional<std::string_view> query);

}  // namespace tessaline_web::host
