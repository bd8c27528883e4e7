#pragma once

// What one tab page shows (`Shown`), as the pane's bar is told it: address,
// title, loading, progress, and whether the page can go back or forward.

#include <string>
#include <string_view>

namespace tessaline_desktop::platform {
class WebViews;
}

namespace tessaline_desktop::pane::observe {

struct Shown {
  // The page's address as an absolute string; empty when it has none.
  std::string url;
  // The page's title; empty when it has none.
  std::string title;
  bool loading = false;
  // The estimated load progress, 0 to 1.
  double progress = 0;
  bool back = false;
  bool forward = false;

  bool operator==(const Shown&) const = default;
};

// Compact JSON, the six keys in field order, nothing left out; the
// progress in its shortest round-trip form with ".0" on whole numbers.
std::string to_json(const Shown& shown);

// What the page of the web view labelled `view` shows now, read on the main
// thread; the empty state (no address, no title, not loading) when there is
// no such view.
Shown read(const platform::WebViews& shell, std::string_view view);

}  // namespace tessaline_desktop::pane::observe
