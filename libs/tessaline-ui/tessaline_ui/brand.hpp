#pragma once

// The organisation's brand: its two accent colours.

#include <optional>
#include <string>

#include "json/value.hpp"

namespace tessaline_ui {

struct Brand {
  std::string light;  // "#" and six hex digits, letter case as given
  std::string dark;
  bool primary = false;  // both colours come from the one primary colour

  bool operator==(const Brand&) const = default;

  // From the organisation's branding record: `accent_light` and
  // `accent_dark` when both are colours, else `primary_color` for both
  // (with `primary` set), else none. A record that is not an object gives
  // none.
  static std::optional<Brand> from_branding(const json::Value& branding);

  // A JSON string that, trimmed of white space, is "#" and six hex digits:
  // the trimmed text. Anything else (a missing value included) is none.
  static std::optional<std::string> plain_hex(const json::Value* value);
};

}  // namespace tessaline_ui

namespace tessaline_ui::brand {

// The JSON text of the current context's brand for the `morvane-brand` meta
// element: `{"accent":"#…"}` for a primary brand, else
// `{"light":{"accent":"#…"},"dark":{"accent":"#…"}}`; none without a brand.
// Needs a rendering scope.
std::optional<std::string> meta_content();
// The same for a given brand.
std::string meta_content_of(const Brand& brand);

}  // namespace tessaline_ui::brand
