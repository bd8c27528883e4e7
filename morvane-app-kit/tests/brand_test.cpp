/*
 * Checks how an install's product name, logo address and two accent colours are read, validated
 * and turned into a style element. Brand::from_lookup asks a callable for each variable, so a map
 * or a lambda can take the place of the process environment, and only the environment test sets a
 * real variable. An unusable value falls back to its default with a warning, while an unset one
 * falls back silently.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "morvane_app_kit/brand.hpp"
#include "support.hpp"

namespace brand = morvane_app_kit::brand;

namespace {

// The map is moved into the closure, so the lookup owns its values and stays valid after this
// function returns. A name that is not in the map gives nullopt, which is how an unset variable
// looks to the brand code.
brand::Lookup lookup_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    // The name is copied into a string because this map's find takes its own key type and not a
    // string_view.
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace

TEST(Brand, KeepsUsableValuesAndFallsBackWithOneWarningEach) {
  {
    kit_test::LogCapture logs;
    // Accepted colours come back in lower case: "#AB12CD" is stored as "#ab12cd".
    const auto b = brand::Brand::from_lookup(lookup_of({{"PLATFORM_NAME", "Acme Board"},
                                                        {"PLATFORM_LOGO_URL", "https://cdn.acme.test/logo.svg"},
                                                        {"PLATFORM_ACCENT", "#AB12CD"},
                                                        {"PLATFORM_ACCENT_DARK", "#00ff7f"}}));
    EXPECT_EQ(b, (brand::Brand{"Acme Board", "https://cdn.acme.test/logo.svg", "#ab12cd", "#00ff7f"}));
    EXPECT_TRUE(logs.lines().empty());
  }
  {
    kit_test::LogCapture logs;
    // One fault per variable: an ampersand in the name, http instead of https, a colour without
    // its hash and a colour with five digits. One bad value does not stop the others from being
    // checked, hence four warnings.
    const auto b = brand::Brand::from_lookup(lookup_of({{"PLATFORM_NAME", "A & B"},
                                                        {"PLATFORM_LOGO_URL", "http://cdn.acme.test/logo.svg"},
                                                        {"PLATFORM_ACCENT", "ab12cd"},
                                                        {"PLATFORM_ACCENT_DARK", "#ab12c"}}));
    EXPECT_EQ(b, brand::Brand{});
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "warning brand: PLATFORM_NAME is not used: a product name is 1-60 characters without < > & \" ' or "
              "control characters; fix the install's --brand-name. Showing \"Morvane\". variable=PLATFORM_NAME");
    EXPECT_EQ(lines[1],
              "warning brand: PLATFORM_LOGO_URL is not used: it must be an absolute https:// address with no spaces "
              "or quotes; fix the install's --brand-logo. Showing the platform's own mark. "
              "variable=PLATFORM_LOGO_URL");
    EXPECT_EQ(lines[2],
              "warning brand: PLATFORM_ACCENT is not used: a colour must be exactly #rrggbb; fix the install's "
              "--brand-accent. Showing the default colour. variable=PLATFORM_ACCENT");
    EXPECT_NE(lines[3].find("brand: PLATFORM_ACCENT_DARK is not used"), std::string::npos);
  }
}

TEST(Brand, ChecksNamesAddressesAndColours) {
  // 60 is the longest length accepted and 61 the first one refused.
  EXPECT_EQ(brand::usable_name(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_FALSE(brand::usable_name(std::string(61, 'x')));
  EXPECT_EQ(brand::usable_name("Équipe Zoë"), "Équipe Zoë");  // characters, not bytes
  // Braces are refused along with quotes and angle brackets. The last entry is U+0085, a control
  // character that takes two bytes in UTF-8.
  for (const char* bad : {"a\"b", "a'b", "a<b", "a>b", "a{b", "a}b", "tab\there", "c1\xC2\x85"}) {
    EXPECT_FALSE(brand::usable_name(bad)) << bad;
  }

  EXPECT_TRUE(brand::usable_url("https://cdn.acme.test/a/logo.svg"));
  for (const char* bad : {"http://cdn.acme.test/logo.svg",
                          "https:///logo.svg",
                          "https://cdn.acme.test/a b.svg",
                          "https://cdn.acme.test/\"x",
                          "HTTPS://cdn.acme.test/",
                          "https://cdn.acme.test/\xE3\x80\x80",
                          "https://x/`",
                          "https://x/\\"}) {
    EXPECT_FALSE(brand::usable_url(bad)) << bad;
  }

  EXPECT_EQ(brand::plain_hex("#ABCDEF"), "#abcdef");
  // The last entry has seven characters, the right number for #rrggbb, but é is not a hex digit.
  // The first one also has seven but lacks the hash.
  for (const char* bad : {"abcdef0", "#abcde", "#abcdef0", "#abcdeg", "#abcde\xC3\xA9"}) {
    EXPECT_FALSE(brand::plain_hex(bad)) << bad;
  }
}

TEST(Brand, EnvironmentLookupTrimsAndTreatsBlankAsUnset) {
  ::setenv("KIT_TEST_BRAND_VALUE", "  Two Words  ", 1);
  // Only the outer blanks go; the space between the words stays.
  EXPECT_EQ(brand::environment_lookup("KIT_TEST_BRAND_VALUE"), "Two Words");
  ::setenv("KIT_TEST_BRAND_VALUE", " \t ", 1);
  EXPECT_FALSE(brand::environment_lookup("KIT_TEST_BRAND_VALUE"));
  ::setenv("KIT_TEST_BRAND_VALUE", "\xFF", 1);
  // A lone FF byte is not valid UTF-8, and such a value is treated as unset rather than passed on.
  EXPECT_FALSE(brand::environment_lookup("KIT_TEST_BRAND_VALUE"));
  ::unsetenv("KIT_TEST_BRAND_VALUE");
  EXPECT_FALSE(brand::environment_lookup("KIT_TEST_BRAND_VALUE"));

  // Blanks only count as unset: no warning, default kept.
  kit_test::LogCapture logs;
  const auto b = brand::Brand::from_lookup([](std::string_view) { return std::optional<std::string>(); });
  EXPECT_EQ(b, brand::Brand{});
  EXPECT_TRUE(logs.lines().empty());
}

TEST(Brand, AccentStyleCoversBothSchemes) {
  // With no colour set there is no style element at all, not an empty one.
  EXPECT_EQ((brand::Brand{}).accent_style(), "");

  // Light rules mix the colour at 12% and dark rules at 26%. The media query leaves out pages
  // marked data-theme="light", and the last rule covers data-theme="dark", so a theme chosen on
  // the page wins over the system setting.
  const std::string both = brand::Brand{"X", std::nullopt, "#112233", "#445566"}.accent_style();
  EXPECT_EQ(both,
            "<style data-kit-brand>:root { --accent: #112233; --accent-text: #112233; --accent-soft: color-mix(in "
            "oklab, #112233 12%, transparent); --accent-wash: color-mix(in oklab, #112233 12%, transparent); }\n"
            "@media (prefers-color-scheme: dark) { :root:not([data-theme=\"light\"]) { --accent-text: #445566; "
            "--accent-soft: color-mix(in oklab, #445566 26%, transparent); --accent-wash: color-mix(in oklab, "
            "#445566 26%, transparent); } }\n"
            ":root[data-theme=\"dark\"] { --accent-text: #445566; --accent-soft: color-mix(in oklab, #445566 26%, "
            "transparent); --accent-wash: color-mix(in oklab, #445566 26%, transparent); }</style>");

  const std::string dark_only = brand::Brand{"X", std::nullopt, std::nullopt, "#445566"}.accent_style();
  // With only a dark colour, the light rules still need a value and use the default #ab4725.
  EXPECT_NE(dark_only.find(":root { --accent: #ab4725; --accent-text: #ab4725;"), std::string::npos);
  EXPECT_NE(dark_only.find("--accent-text: #445566; --accent-soft: color-mix(in oklab, #445566 26%"),
            std::string::npos);

  const std::string light_only = brand::Brand{"X", std::nullopt, "#112233", std::nullopt}.accent_style();
  // With only a light colour, the dark rules reuse it rather than the default, but at the dark
  // strength of 26%.
  EXPECT_NE(light_only.find(":root[data-theme=\"dark\"] { --accent-text: #112233; --accent-soft: color-mix(in "
                            "oklab, #112233 26%"),
            std::string::npos);
}
