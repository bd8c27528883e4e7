// What pages read from a request's headers and cookies: the rail folds, the
// colour scheme, the organisation of the host, the viewer's clock offset,
// the brand colours of a branding record, and the target below the mount.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tessaline_ui/brand.hpp"
#include "tessaline_ui/look.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/theme.hpp"

namespace {

using namespace tessaline_ui;
using Names = std::vector<std::string>;

TEST(CookieList, RailFolds) {
  // The last argument caps how many names are kept.
  auto folds = [](HeaderList headers) { return request::cookie_list(headers, "rail_open", 64); };
  EXPECT_EQ(folds({}), Names{});
  // A repeated name keeps its first place and is not listed again.
  EXPECT_EQ(folds({{"cookie", "rail_open=a,b,a"}}), (Names{"a", "b"}));
  // Items are percent-decoded and a plus sign reads as a space, as in form encoding.
  EXPECT_EQ(folds({{"cookie", "rail_open=a%20b,c+d"}}), (Names{"a b", "c d"}));
  // Spaces around a pair are ignored, and an ampersand ends the value, so "q&r" gives just "q".
  EXPECT_EQ(folds({{"cookie", "x=1;  rail_open=q&r ; y=2"}}), (Names{"q"}));
  EXPECT_EQ(folds({{"cookie", "rail_open=,a,,"}}), (Names{"a"}));
  // The cookie's name must match exactly: a longer name, another case or a space before the equals
  // sign makes it a different cookie.
  EXPECT_EQ(folds({{"cookie", "rail_opened=a; Rail_open=b; rail_open =c"}}), Names{});
  // Later pairs and later headers add to the same list; an unreadable header is skipped whole.
  EXPECT_EQ(folds({{"cookie", "rail_open=a; rail_open=b"}, {"cookie", "rail_open=\xE9"}, {"Cookie", "rail_open=c,a"}}),
            (Names{"a", "b", "c"}));

  const std::string item_600(600, 'x');
  const std::string item_601(601, 'y');
  const std::string name_200(200, 'n');
  const std::string name_201(201, 'm');
  // An item over the limit is dropped alone; the items after it are still read.
  EXPECT_EQ(folds({{"cookie", "rail_open=" + item_601 + ",ok"}}), (Names{"ok"}));
  EXPECT_EQ(folds({{"cookie", "rail_open=" + name_200 + "," + name_201}}), (Names{name_200}));
  // 600 bytes that decode to 200 count; the same bytes decoding to more do not.
  const std::string escaped_200 = [] {
    std::string s;
    // Three bytes for each letter: 200 times "%41" is 600 bytes raw and 200 letters "A" once
    // decoded, which meets both limits exactly.
    for (int i = 0; i < 200; ++i) s += "%41";
    return s;
  }();
  EXPECT_EQ(folds({{"cookie", "rail_open=" + escaped_200}}), (Names{std::string(200, 'A')}));
  EXPECT_EQ(folds({{"cookie", "rail_open=" + item_600}}), Names{});

  std::string many = "rail_open=";
  for (int i = 0; i < 70; ++i) many += "g" + std::to_string(i) + ",";
  Names first_64;
  for (int i = 0; i < 64; ++i) first_64.push_back("g" + std::to_string(i));
  // Of the 70 names g0 to g69 the first 64 stay, g0 to g63; the rest are dropped without spoiling
  // the list.
  EXPECT_EQ(folds({{"cookie", many}}), first_64);
}

TEST(Theme, SchemeFromCookies) {
  struct Row {
    HeaderList headers;
    theme::Scheme scheme;
  };
  using theme::Scheme;
  // Values are trimmed but otherwise compared exactly, so "Dark" and a quoted "dark" fall back to
  // system. The first pair with the name decides, also across headers. A header with an unreadable
  // byte is skipped whole: its "dark" is lost and the next header's "light" is used.
  const Row rows[] = {
      {{}, Scheme::system},
      {{{"cookie", "__wq8_theme=sepia"}}, Scheme::system},
      {{{"cookie", "__wq8_theme="}}, Scheme::system},
      {{{"cookie", "__wq8_theme=system"}}, Scheme::system},
      {{{"cookie", "__wq8_theme=dark"}}, Scheme::dark},
      {{{"cookie", " __wq8_theme= light "}}, Scheme::light},
      {{{"cookie", "__wq8_theme =light"}}, Scheme::system},
      {{{"cookie", "__wq8_theme=Dark"}}, Scheme::system},
      {{{"cookie", "__wq8_theme=\"dark\""}}, Scheme::system},
      {{{"cookie", "a=1; __wq8_theme=dark; __wq8_theme=light"}}, Scheme::dark},
      {{{"cookie", "a=1"}, {"cookie", "__wq8_theme=light"}}, Scheme::light},
      {{{"cookie", "__wq8_theme=light"}, {"cookie", "__wq8_theme=dark"}}, Scheme::light},
      {{{"cookie", "__wq8_theme=dark; x=\xE9"}, {"cookie", "__wq8_theme=light"}}, Scheme::light},
      // The first pair decides even when its value says nothing.
      {{{"cookie", "__wq8_theme=sepia; __wq8_theme=dark"}}, Scheme::system},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(theme::from_headers(rows[i].headers), rows[i].scheme) << i;
  EXPECT_EQ(theme::scheme_word(Scheme::dark), "dark");
  EXPECT_EQ(theme::scheme_word(Scheme::system), "system");
}

TEST(Look, OrganisationOfTheHost) {
  // The domain is handed to org_of directly, so this test leaves the process-wide setting alone.
  const std::string d = "apps.test";
  struct Row {
    HeaderList headers;
    std::optional<std::string> org;
  };
  // 63 characters is the longest a DNS label may be, so one more must be refused.
  const std::string slug_63(63, 'a');
  const std::string slug_64(64, 'a');
  const Row rows[] = {
      {{{"host", "acme.apps.test:8443"}}, "acme"},
      {{{"host", "ACME.Apps.Test"}}, "acme"},
      {{{"host", " acme.apps.test "}}, "acme"},
      {{{"host", "console.acme.apps.test"}}, "acme"},
      {{{"host", "a.b.apps.test"}}, std::nullopt},
      {{{"host", "apps.test"}}, std::nullopt},
      {{{"host", ".apps.test"}}, std::nullopt},
      {{{"host", "console.apps.test"}}, "console"},
      {{{"host", "127.0.0.1:3000"}}, std::nullopt},
      {{{"host", "acme.apps.test.evil.example"}}, std::nullopt},
      {{{"host", "acme.apps.test"}, {"host", "acme.apps.test"}}, std::nullopt},
      {{{"x-forwarded-host", "acme.apps.test"}, {"host", "other.apps.test"}}, std::nullopt},
      {{{"x-forwarded-host", "acme.apps.test"}, {"host", "acme.apps.test"}}, "acme"},
      {{{"x-forwarded-host", "acme.apps.test"}, {"host", "127.0.0.1:3000"}}, "acme"},
      {{{"x-original-host", "evil.example"}, {"host", "acme.apps.test"}}, std::nullopt},
      {{{"x-forwarded-host", "acme.apps.test\x01"}, {"host", "acme.apps.test"}}, std::nullopt},
      {{{"x-forwarded-host", "acme.apps.test"}, {"host", "acme.apps.test\xE9"}}, "acme"},
      {{{"host", slug_63 + ".apps.test"}}, slug_63},
      {{{"host", slug_64 + ".apps.test"}}, std::nullopt},
      {{{"host", "-acme.apps.test"}}, std::nullopt},
      {{{"host", "acme-.apps.test"}}, std::nullopt},
      {{{"host", "ac_me.apps.test"}}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(look::org_of(rows[i].headers, d), rows[i].org) << i;
}

TEST(Registry, ViewerZone) {
  auto zone = [](std::string cookie) {
    return pages::registry::viewer_zone(HeaderList{{"cookie", std::move(cookie)}});
  };
  // The cookie counts minutes and the result is seconds: 120 * 60 = 7200. A leading plus sign is
  // accepted.
  EXPECT_EQ(zone("a=1; morvane_viewer_utc_offset=+120"), 7200);
  EXPECT_EQ(zone("morvane_viewer_utc_offset=-840"), -50400);
  // 840 minutes, 14 hours, is the last offset accepted on either side; 841 gives none and is not
  // cut down to the limit.
  EXPECT_EQ(zone("morvane_viewer_utc_offset=840"), 50400);
  EXPECT_EQ(zone("morvane_viewer_utc_offset=0"), 0);
  EXPECT_EQ(zone("morvane_viewer_utc_offset=841"), std::nullopt);
  EXPECT_EQ(zone("morvane_viewer_utc_offset=-841"), std::nullopt);
  EXPECT_EQ(zone("morvane_viewer_utc_offset=12x"), std::nullopt);
  EXPECT_EQ(zone("morvane_viewer_utc_offset="), std::nullopt);
  EXPECT_EQ(zone("morvane_viewer_utc_offset=-"), std::nullopt);
  // A number this large must give none, not wrap round into a value within the range.
  EXPECT_EQ(zone("morvane_viewer_utc_offset=99999999999"), std::nullopt);
  // The first pair with the name decides: its unusable value is not made up for by the 60 after
  // it.
  EXPECT_EQ(zone("morvane_viewer_utc_offset=abc; morvane_viewer_utc_offset=60"), std::nullopt);
  EXPECT_EQ(zone("other=1"), std::nullopt);
  EXPECT_EQ(pages::registry::viewer_zone(HeaderList{}), std::nullopt);
  // The first header is skipped whole for its \xFF byte, good offset included, so the second one
  // answers: -60 * 60 = -3600.
  EXPECT_EQ(pages::registry::viewer_zone(HeaderList{{"cookie", "morvane_viewer_utc_offset=60; x=\xFF"},
                                                    {"cookie", "morvane_viewer_utc_offset=-60"}}),
            -3600);
}

TEST(Brand, PlainHexAndBranding) {
  // plain_hex takes a pointer, so a member that is absent can be passed as null; the value taken
  // here lives for the length of the call.
  auto hex = [](json::Value v) { return Brand::plain_hex(&v); };
  // The letters keep their case; the text is checked, not normalised.
  EXPECT_EQ(hex("#0a0B0c"), "#0a0B0c");
  EXPECT_EQ(hex(" #0a0b0c "), "#0a0b0c");
  EXPECT_EQ(hex("#0a0b0"), std::nullopt);
  // Seven characters, the same length as a good colour, so it is the missing "#" that refuses it.
  EXPECT_EQ(hex("0a0b0c0"), std::nullopt);
  EXPECT_EQ(hex("#abc"), std::nullopt);
  EXPECT_EQ(hex("#0a0b0g"), std::nullopt);
  EXPECT_EQ(hex(json::Value(std::int64_t{123456})), std::nullopt);
  EXPECT_EQ(Brand::plain_hex(nullptr), std::nullopt);

  auto branding = [](std::vector<std::pair<std::string, json::Value>> members) {
    return Brand::from_branding(json::Value::object(std::move(members)));
  };
  EXPECT_EQ(branding({{"accent_light", "#AB4725"}, {"accent_dark", " #112233 "}}),
            (Brand{"#AB4725", "#112233", false}));
  // A primary colour without a dark accent fills both places, even over a valid light accent, and
  // the third member turns true.
  EXPECT_EQ(branding({{"accent_light", "#ab4725"}, {"primary_color", "#000000"}}), (Brand{"#000000", "#000000", true}));
  EXPECT_EQ(branding({{"primary_color", "#abc"}}), std::nullopt);
  // The record has to be an object; a bare text gives none even when it is itself a valid colour.
  EXPECT_EQ(Brand::from_branding(json::Value("#000000")), std::nullopt);
}

TEST(Frame, TargetBelowTheBase) {
  struct Case {
    std::string base;
    std::string target;
    RequestTarget below;
  };
  // The base is removed only where a path segment ends, so "/uix/flows" stays whole under "/ui".
  // "/ui?" has an empty query while "/ui" has none, and the two must stay apart. A fragment is
  // dropped: "/m/abc/schedules#top" leaves "/schedules".
  const std::vector<Case> cases = {
      {"/ui", "/ui/flows?x=1", {"/flows", "x=1"}},
      {"/ui", "/ui", {"", std::nullopt}},
      {"/ui", "/ui?", {"", ""}},
      {"/ui", "/ui/", {"/", std::nullopt}},
      {"/ui", "/uix/flows", {"/uix/flows", std::nullopt}},
      {"/ui", "/other/ui/flows", {"/other/ui/flows", std::nullopt}},
      {"/m/abc", "/m/abc/schedules#top", {"/schedules", std::nullopt}},
      {"", "/flows", {"/flows", std::nullopt}},
  };
  for (const auto& c : cases) {
    request::Frame frame;
    // The root mount is made by the default constructor, not from an empty text; under it the
    // target's path comes back unchanged.
    frame.base = c.base.empty() ? base::LinkBase{} : base::LinkBase::constant(c.base);
    EXPECT_EQ(request::below_base(frame, c.target), c.below) << c.base << " " << c.target;
  }
}

}  // namespace
