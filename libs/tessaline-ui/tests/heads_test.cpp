// The brand, look and preference heads as exact markup.

#include <gtest/gtest.h>

#include <string>

#include "tessaline_ui/assets.hpp"
#include "tessaline_ui/brand.hpp"
#include "tessaline_ui/look.hpp"
#include "tessaline_ui/prefs.hpp"
#include "tessaline_ui/request.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace {

using namespace tessaline_ui;

// Each head is compared as an exact string after a Frame, headers and Prefs have gone through
// Context::make. The head functions take no arguments and read the current request, so they are
// called inside sync_scope. They differ in how they show a missing setting: the brand gives no
// value, the look gives empty markup, and the preferences write the word "unknown".
json::Value value_of(std::string_view text) {
  auto v = json::value_of_text(text);
  EXPECT_TRUE(v.has_value());
  return *v;
}

TEST(BrandHead, MetaContentOfBothForms) {
  // The dark accent is trimmed, and the letter case of the light one is kept.
  auto pair = Brand::from_branding(value_of(R"({"accent_light": "#AB4725", "accent_dark": " #112233 "})"));
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(brand::meta_content_of(*pair), R"({"light":{"accent":"#AB4725"},"dark":{"accent":"#112233"}})");
  // A primary colour wins over accent_light and gives the single form, with no light and dark
  // parts.
  auto primary = Brand::from_branding(value_of(R"({"accent_light": "#ab4725", "primary_color": "#000000"})"));
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(brand::meta_content_of(*primary), R"({"accent":"#000000"})");

  request::Frame frame;
  frame.brand = primary;
  auto ctx = request::Context::make(frame, HeaderList{}, "/ui/", {});
  EXPECT_EQ(ctx.sync_scope([] { return brand::meta_content(); }), R"({"accent":"#000000"})");
  request::Frame plain;
  EXPECT_EQ(request::Context::make(plain, HeaderList{}, "/ui/", {}).sync_scope([] { return brand::meta_content(); }),
            std::nullopt);
}

TEST(LookHead, LinksTheOrganisationsSheetAndTheScript) {
  request::Frame frame;
  frame.morvane_bars = "/bars";  // the look belongs to pages with the platform's bars
  HeaderList hosted{{"host", "acme.morvane.app"}};
  auto ctx = request::Context::make(frame, hosted, "/ui/", {});
  ASSERT_EQ(ctx.org_look, "acme");
  // The tag is read from the asset itself, so editing look.js doesn't break this expectation.
  EXPECT_EQ(ctx.sync_scope([] { return look::head().str(); }),
            "<link rel=\"stylesheet\" href=\"/look/acme.css\" data-morvane-look=\"/look/acme.json\"><script "
            "src=\"/ui/static/look.js?v=" +
                assets::UiAsset::get("look.js")->tag() + "\"></script>");
  // The frame still has its bars; only the host differs, so the empty head is down to the host.
  auto local = request::Context::make(frame, HeaderList{{"host", "127.0.0.1:3000"}}, "/ui/", {});
  EXPECT_EQ(local.sync_scope([] { return look::head().str(); }), "");
}

TEST(PrefsHead, WritesThePreferencesAsGivenOrUnknown) {
  request::Frame frame;
  auto none = request::Context::make(frame, HeaderList{}, "/ui/", {});
  EXPECT_EQ(none.sync_scope([] { return prefs::head().str(); }),
            "<meta name=\"tessaline-enter-key\" content=\"unknown\"><meta name=\"tessaline-cache-alert\" "
            "content=\"unknown\">");
  request::Prefs given;
  // Not a word that EnterKey::parse accepts, yet the head writes it out: the head escapes and does
  // not validate.
  given.enter_key = "m\"od";
  given.cache_alert = "on";
  auto some = request::Context::make(frame, HeaderList{}, "/ui/", given);
  EXPECT_EQ(some.sync_scope([] { return prefs::head().str(); }),
            "<meta name=\"tessaline-enter-key\" content=\"m&quot;od\"><meta name=\"tessaline-cache-alert\" "
            "content=\"on\">");
}

TEST(PrefsHead, EnterKeyParsesExactWords) {
  // Spaces around the word are trimmed, but case counts, as "Mod" below shows.
  EXPECT_EQ(prefs::EnterKey::parse(" mod "), prefs::EnterKey{prefs::EnterKey::Mod});
  EXPECT_EQ(prefs::EnterKey::parse("enter")->word(), "enter");
  EXPECT_EQ(prefs::EnterKey::parse("alt")->word(), "alt");
  EXPECT_FALSE(prefs::EnterKey::parse("Mod").has_value());
  EXPECT_FALSE(prefs::EnterKey::parse("shift").has_value());
}

}  // namespace
