// The components page the browser tests load: drawn in the full shell, with
// every id the tests look for, and its swap answer with or without the error.

#include <gtest/gtest.h>

#include <string>

#include "tessaline_ui/gallery.hpp"
#include "tessaline_ui/request.hpp"

namespace {

using namespace tessaline_ui;

// Both tests turn markup into a string and search it, so a failure points at one piece and not at
// a whole-page difference. The page is drawn inside a request scope made from an untouched frame
// and no headers, while the swap fragment is drawn with no scope at all. The searches are for
// exact bytes, so attribute order and quoting count as part of what is checked.
TEST(Gallery, DrawsEveryComponentInTheFullShell) {
  request::Frame frame;
  const request::Context ctx = request::Context::make(frame, HeaderList{}, "/ui/gallery", {});
  // page() takes no arguments, so the request can reach it only through the current scope. str()
  // runs inside as well, which leaves nothing to render once the scope has ended.
  const std::string page = ctx.sync_scope([] { return gallery::page().str(); });
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  // The closing quote in an id needle matters: gallery-dialog-open can't stand in for
  // gallery-dialog. Bare class names match anywhere in the page.
  for (std::string_view needle : {"id=\"gallery-dialog-open\"",
                                  "id=\"gallery-dialog\"",
                                  "id=\"gallery-general\"",
                                  "id=\"gallery-toast-default\"",
                                  "id=\"gallery-toast-sticky\"",
                                  "id=\"gallery-toast-short\"",
                                  "id=\"gallery-switch\"",
                                  "id=\"gallery-switch-off\"",
                                  "hx-post=\"/ui/gallery/field\"",
                                  "id=\"gallery-email\"",
                                  "xkr-status-dot",
                                  "xkr-badge",
                                  "xkr-card",
                                  "xkr-empty-state",
                                  "xkr-gutter-section",
                                  "xkr-streaming",
                                  "xkr-message",
                                  "xkr-checkbox",
                                  "xkr-native-select",
                                  "xkr-composer",
                                  "xkr-table",
                                  "id=\"xkr-toast-viewport\"",
                                  "/ui/static/tarnel-ui.js",
                                  "/ui/static/tarnel-ui.css",
                                  "status-pill--running",
                                  "head-status-dot__mark",
                                  "cost-pill",
                                  "ctx-meter__bar--warning",
                                  "id=\"head-account\"",
                                  "rail-acct--stale",
                                  "class=\"st-kept\" aria-labelledby=\"st-kept-h\"",
                                  "class=\"st-kept\" aria-labelledby=\"st-kept-name\"",
                                  "class=\"st-share\"",
                                  "id=\"session-activity\"",
                                  "/ui/static/islands/subagents-refresh.js?v="}) {
    EXPECT_NE(page.find(needle), std::string::npos) << needle;
  }
  // A script tag with attributes, such as src, passes this search; the open-ended style needle
  // also catches style tags with attributes.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<style"), std::string::npos);
}

TEST(Gallery, SwapAnswer) {
  const std::string bad = gallery::field_swap_fragment(true).str();
  EXPECT_NE(bad.find(R"(<p class="xkr-field__error" id="gallery-email-err" role="alert">)"), std::string::npos);
  EXPECT_TRUE(bad.starts_with(R"(<div id="gallery-email-field">)"));
  // Searching for the bare class name proves that not even an empty error element is left.
  EXPECT_EQ(gallery::field_swap_fragment(false).str().find("xkr-field__error"), std::string::npos);
}

}  // namespace
