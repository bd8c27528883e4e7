// The OS-mirror sheet: the scanner's rules on small sources (golden sheets),
// the gaps it reports, the sheet of this build's embedded sheets, and its
// answer under the static route.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/request.hpp"
#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/theme.hpp"

namespace {

using namespace tessaline_ui;
using theme::MirrorGap;
using theme::Scheme;

const std::string HEADER =
    "/* GENERATED per request by htmx_ui::theme::os_mirror_css — do not edit, do not vendor.\n"
    "   Source of truth: the [data-theme] blocks in morvane-theme.css and ui.css.\n"
    "   Purpose: a document with NO data-theme attribute (scheme = \"system\", or JS off\n"
    "   before morvane-theme.js runs) still gets a palette, resolved by the OS.\n"
    "   `:root:not([data-theme])` means the attribute always wins when one is present. */\n";

const std::string LEADING =
    "the [data-theme] test is not the leading compound selector, so it has no attributeless equivalent this generator "
    "can write";

theme::MirrorSheet mirror(std::string css) { return theme::os_mirror_css({{"t.css", std::move(css)}}); }

TEST(OsMirror, HeaderAloneWithoutSources) {
  EXPECT_EQ(HEADER.size(), 409u);
  auto sheet = theme::os_mirror_css({});
  EXPECT_EQ(sheet.css, HEADER);
  EXPECT_TRUE(sheet.gaps.empty());
}

TEST(OsMirror, MirrorsTopLevelRulesIntoTheirSchemesBlock) {
  auto sheet = mirror(
      "@charset \"utf-8\";\n"
      "[data-theme=\"dark\"] { --bg: #000; /* a { */ }\n"
      ".plain { color: red; }\n"
      "[data-theme='light'] .theme-glyph--dark { display: none; }\n"
      "[data-theme=\"dark\"], .x, [data-theme=\"light\"] { --alias: 1; }\n"
      "[data-theme = \"light\" ] > a{content:\"}\"}\n");
  EXPECT_EQ(sheet.css,
            HEADER +
                "@media (prefers-color-scheme: dark) {\n"
                ":root:where(:not([data-theme])) { --bg: #000; /* a { */ }\n"
                ":root:where(:not([data-theme])) { --alias: 1; }\n"
                "}\n"
                "@media (prefers-color-scheme: light) {\n"
                ":root:where(:not([data-theme])) .theme-glyph--dark { display: none; }\n"
                ":root:where(:not([data-theme])) { --alias: 1; }\n"
                ":root:where(:not([data-theme])) > a {content:\"}\"}\n"
                "}\n");
  EXPECT_TRUE(sheet.gaps.empty());
}

TEST(OsMirror, ReadsEveryValueSpelling) {
  for (std::string selector :
       {"[data-theme='light']", "[data-theme=light]", "[data-theme = \"light\" ]", "[data-theme=\" light \"]"}) {
    auto split = theme::split_scheme_prefix(selector);
    ASSERT_TRUE(split.has_value()) << selector;
    EXPECT_EQ(split->first, ":root:where(:not([data-theme]))");
    EXPECT_EQ(split->second, Scheme::light);
  }
  for (std::string selector : {".card [data-theme=\"dark\"]",
                               "[data-theme=\"sepia\"] .x",
                               "[data-theme=\"dark\"][data-theme=\"light\"]",
                               "[data-theme=\"dark\"",
                               "[data-theme]",
                               "[data-theme~=\"dark\"]"}) {
    EXPECT_FALSE(theme::split_scheme_prefix(selector).has_value()) << selector;
  }
}

TEST(OsMirror, ReportsRulesItCannotCarryAsGaps) {
  auto sheet = mirror(".card [data-theme=\"dark\"] { a: b }\n[data-theme=\"sepia\"] .x { a: b }\n");
  ASSERT_EQ(sheet.gaps.size(), 2u);
  EXPECT_EQ(sheet.gaps[0], (MirrorGap{"t.css", ".card [data-theme=\"dark\"]", LEADING}));
  EXPECT_EQ(sheet.gaps[1].selector, "[data-theme=\"sepia\"] .x");
  EXPECT_EQ(sheet.css,
            HEADER + "/* ⚠ UNMIRRORED in t.css: `.card [data-theme=\"dark\"]` — " + LEADING +
                " */\n/* ⚠ UNMIRRORED in t.css: `[data-theme=\"sepia\"] .x` — " + LEADING + " */\n");
}

TEST(OsMirror, AGapsSelectorCannotEndItsCommentInTheSheet) {
  // The quoted value holds "*/": written as it stands, the comment would end
  // there and ".x{color:red}" would become a rule of the sheet.
  auto sheet = mirror("[data-theme=\"*/ .x{color:red} /*\"] .y { a: b }\n");
  ASSERT_EQ(sheet.gaps.size(), 1u);
  EXPECT_EQ(sheet.gaps[0].selector, "[data-theme=\"*/ .x{color:red}");
  EXPECT_EQ(sheet.css,
            HEADER + "/* \u26a0 UNMIRRORED in t.css: `[data-theme=\"*\\/ .x{color:red}` \u2014 " + LEADING + " */\n");
}

TEST(OsMirror, CountsNestedRulesItDoesNotWalk) {
  auto sheet = mirror(
      "@media (min-width: 600px) { [data-theme=\"dark\"] .x { a: b } }\n"
      "/* [data-theme=\"dark\"] in a comment */\n");
  ASSERT_EQ(sheet.gaps.size(), 1u);
  EXPECT_EQ(sheet.gaps[0].selector, "1 occurrences of [data-theme");
  EXPECT_EQ(sheet.gaps[0].reason,
            "only 0 became mirrorable top-level rules — the rest are nested inside an at-rule or appear in a place "
            "this generator does not walk");
}

TEST(OsMirror, StopsAtAnUnterminatedCommentKeepingWhatItFound) {
  auto sheet = mirror("[data-theme=\"dark\"] { a: b }\n/* never closed [data-theme=\"light\"] { c: d }");
  EXPECT_EQ(sheet.css, HEADER + "@media (prefers-color-scheme: dark) {\n:root:where(:not([data-theme])) { a: b }\n}\n");
  auto string = mirror("[data-theme=\"dark\"] { a: b }\n.x { content: \"open }");
  EXPECT_NE(string.css.find(":root:where(:not([data-theme])) { a: b }"), std::string::npos);
}

TEST(OsMirror, TheEmbeddedSheetsMirrorWithoutGaps) {
  auto sources = theme::mirror_sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].first, "morvane-theme.css");
  EXPECT_EQ(sources[1].first, "ui.css");
  auto sheet = theme::os_mirror_css(sources);
  EXPECT_TRUE(sheet.gaps.empty());
  auto dark = sheet.css.find("@media (prefers-color-scheme: dark) {\n");
  auto light = sheet.css.find("@media (prefers-color-scheme: light) {\n");
  ASSERT_NE(dark, std::string::npos);
  ASSERT_NE(light, std::string::npos);
  auto count = [&](std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (auto at = sheet.css.find("\n:root:where", from); at < to; at = sheet.css.find("\n:root:where", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(dark, light), 8u);
  EXPECT_EQ(count(light, sheet.css.size()), 4u);
  EXPECT_NE(sheet.css.find(":root:where(:not([data-theme])) .theme-glyph--dark { display: none; }"), std::string::npos);
  // A permission card's Allow once keeps the primary button's dark ink.
  const auto allow = sheet.css.find(":root:where(:not([data-theme])) .permission-card__allow > .xkr-btn {", dark);
  EXPECT_LT(allow, light);
}

TEST(OsMirror, IsServedWithTheVersionRules) {
  request::Frame frame;
  auto ctx = request::Context::make(frame, HeaderList{}, "/ui/", {});
  std::string href = ctx.sync_scope([] { return assets::os_mirror_href(); });
  auto sheet = theme::os_mirror_css(theme::mirror_sources());
  std::string tag = assets::tag_of_text(sheet.css);
  EXPECT_EQ(href, "/ui/static/morvane-theme-os.css?v=" + tag);

  auto current = assets::serve_asset("morvane-theme-os.css", {{"v", tag}}, {});
  EXPECT_EQ(current.status(), 200);
  EXPECT_EQ(current.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(current.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(current.header("ETag"), "\"" + tag + "\"");
  EXPECT_EQ(current.body(), sheet.css);
  auto old = assets::serve_asset("/morvane-theme-os.css", {{"v", "0123456789abcdef"}}, {});
  EXPECT_EQ(old.header("Cache-Control"), "no-cache");
  EXPECT_EQ(old.header("ETag"), "\"" + tag + "\"");
  net::Headers conditional;
  conditional.add("If-None-Match", "\"" + tag + "\"");
  auto not_modified = assets::serve_asset("morvane-theme-os.css", {}, conditional);
  EXPECT_EQ(not_modified.status(), 304);
  EXPECT_EQ(not_modified.body(), "");
}

}  // namespace
