#pragma once

// The install's brand: the product name the text catalogue writes for
// "{product}", an optional logo address and the accent colours of the kit's
// refusal page. Read once per process from PLATFORM_NAME, PLATFORM_LOGO_URL,
// PLATFORM_ACCENT and PLATFORM_ACCENT_DARK; a value that fails its check is
// logged at WARN and the default is used, so a bad setting never stops the
// program.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane_app_kit::brand {

inline constexpr std::string_view DEFAULT_NAME = "Morvane";
inline constexpr std::size_t NAME_LIMIT = 60;
// The light accent of the refusal page when the install sets only a dark one.
inline constexpr std::string_view DEFAULT_ACCENT = "#ab4725";

// Maps a variable name to its value: nothing when it counts as unset.
using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

struct Brand {
  std::string name{DEFAULT_NAME};
  std::optional<std::string> logo;         // an absolute https address
  std::optional<std::string> accent;       // "#rrggbb", lower case
  std::optional<std::string> accent_dark;  // "#rrggbb", lower case

  // Builds a brand, asking PLATFORM_NAME, PLATFORM_LOGO_URL, PLATFORM_ACCENT
  // and PLATFORM_ACCENT_DARK in that order; each refused value logs one WARN
  // with the field `variable` and leaves the default.
  static Brand from_lookup(const Lookup& lookup);

  // The refusal page's `<style data-kit-brand>` element carrying the accents;
  // the empty text when neither accent is set.
  std::string accent_style() const;

  bool operator==(const Brand&) const = default;
};

// The environment lookup: unset or not UTF-8 is unset; a set value is trimmed
// of white space, and empty after trimming is unset.
std::optional<std::string> environment_lookup(std::string_view name);

// The process-wide brand, built from the environment on first use.
const Brand& install();

// The install's product name.
const std::string& name();

// At most 60 characters, none of them a control character or one of
// `"` `&` `'` `<` `>` `{` `}`.
std::optional<std::string> usable_name(std::string_view text);
// "https://", a non-empty host before the next "/", and no white space,
// control character, quote, angle bracket, backslash or back quote.
std::optional<std::string> usable_url(std::string_view text);
// "#" and exactly six hexadecimal digits, given back in lower case.
std::optional<std::string> plain_hex(std::string_view text);

}  // namespace morvane_app_kit::brand
