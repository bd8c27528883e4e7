/*
 * Turns the install's brand settings into one checked Brand and writes its colours as a style
 * element. On first use install() hands environment_lookup to Brand::from_lookup, which runs each
 * value it gets through usable_name, usable_url or plain_hex and keeps the default when the check
 * gives nothing. The result is const and shared by the whole process, so later changes to the
 * environment are not seen. accent_style puts the colours into CSS without escaping and so depends
 * on plain_hex having accepted them.
 */
#include "morvane_app_kit/brand.hpp"

#include <fmt/format.h>

#include "log_text/log.hpp"
#include "morvane_app_kit/text.hpp"
#include "web_text/ascii.hpp"
#include "web_text/hex.hpp"

namespace morvane_app_kit::brand {

// The limit counts code points, not bytes, so 60 accented letters fit although they take more than
// 60 bytes. The value comes back unchanged, neither trimmed nor shortened.
std::optional<std::string> usable_name(std::string_view value) {
  auto points = text::code_points(value);
  if (!points || points->size() > NAME_LIMIT) return std::nullopt;
  for (char32_t c : *points) {
    if (text::is_control(c)) return std::nullopt;
    switch (c) {
      case U'"':
      case U'&':
      case U'\'':
      case U'<':
      case U'>':
      // Braces would clash with the text catalogue: Catalog::format fills "{product}" first and
      // then searches the result for the caller's placeholders, so a name holding "{org}" would be
      // replaced in turn.
      case U'{':
      case U'}': return std::nullopt;
      default: break;
    }
  }
  return std::string(value);
}

std::optional<std::string> usable_url(std::string_view value) {
  constexpr std::string_view scheme = "https://";
  if (!value.starts_with(scheme)) return std::nullopt;
  std::string_view rest = value.substr(scheme.size());
  if (rest.substr(0, rest.find('/')).empty()) return std::nullopt;
  auto points = text::code_points(value);
  if (!points) return std::nullopt;
  for (char32_t c : *points) {
    if (text::is_white_space(c) || text::is_control(c)) return std::nullopt;
    switch (c) {
      case U'"':
      case U'\'':
      case U'<':
      case U'>':
      case U'\\':
      case U'`': return std::nullopt;
      default: break;
    }
  }
  return std::string(value);
}

std::optional<std::string> plain_hex(std::string_view value) {
  // Seven is "#" plus six digits, so the short form "#abc" is refused. Testing the size first also
  // makes value[0] valid for empty input.
  if (value.size() != 7 || value[0] != '#') return std::nullopt;
  for (char c : value.substr(1)) {
    if (!web_text::is_hex_digit(c)) return std::nullopt;
  }
  return web_text::ascii_lowered(value);
}

Brand Brand::from_lookup(const Lookup& lookup) {
  Brand brand;
  if (auto value = lookup("PLATFORM_NAME")) {
    if (auto kept = usable_name(*value)) {
      brand.name = std::move(*kept);
    } else {
      log_text::warn(
          "morvane_app_kit::brand",
          fmt::format("brand: PLATFORM_NAME is not used: a product name is 1-{} characters without < > & \" ' "
                      "or control characters; fix the install's --brand-name. Showing \"{}\".",
                      NAME_LIMIT,
                      DEFAULT_NAME),
          {{"variable", "PLATFORM_NAME"}});
    }
  }
  if (auto value = lookup("PLATFORM_LOGO_URL")) {
    if (auto kept = usable_url(*value)) {
      brand.logo = std::move(*kept);
    } else {
      log_text::warn(
          "morvane_app_kit::brand",
          "brand: PLATFORM_LOGO_URL is not used: it must be an absolute https:// address with no spaces or quotes; "
          "fix the install's --brand-logo. Showing the platform's own mark.",
          {{"variable", "PLATFORM_LOGO_URL"}});
    }
  }
  auto accent = [&](std::string_view variable, std::optional<std::string>& into) {
    auto value = lookup(variable);
    // An unset colour is normal and stays silent; only a value that is present and refused is
    // logged.
    if (!value) return;
    if (auto kept = plain_hex(*value)) {
      into = std::move(*kept);
    } else {
      log_text::warn("morvane_app_kit::brand",
                     fmt::format("brand: {} is not used: a colour must be exactly #rrggbb; fix the install's "
                                 "--brand-accent. Showing the default colour.",
                                 variable),
                     {{"variable", variable}});
    }
  };
  accent("PLATFORM_ACCENT", brand.accent);
  accent("PLATFORM_ACCENT_DARK", brand.accent_dark);
  return brand;
}

std::string Brand::accent_style() const {
  if (!accent && !accent_dark) return {};
  const std::string light = accent ? *accent : std::string(DEFAULT_ACCENT);
  // Reading accent here is valid because the early return leaves at least one colour set. With
  // only a dark "#112233", light is the default "#ab4725" and dark is "#112233"; with only a light
  // colour, both are that colour.
  const std::string dark = accent_dark ? *accent_dark : *accent;
  const std::string dark_declarations = fmt::format(
      "--accent-text: {0}; --accent-soft: color-mix(in oklab, {0} 26%, transparent); --accent-wash: "
      "color-mix(in oklab, {0} 26%, transparent);",
      dark);
  std::string out = "<style data-kit-brand>";
  out += fmt::format(
      ":root {{ --accent: {0}; --accent-text: {0}; --accent-soft: color-mix(in oklab, {0} 12%, transparent); "
      "--accent-wash: color-mix(in oklab, {0} 12%, transparent); }}",
      light);
  out += '\n';
  // The first dark rule follows the system preference unless the page asks for light, and the
  // second covers a page that asks for dark. Both leave --accent itself at the light value.
  // Doubled braces are fmt's way to write a literal one.
  out += fmt::format("@media (prefers-color-scheme: dark) {{ :root:not([data-theme=\"light\"]) {{ {} }} }}",
                     dark_declarations);
  out += '\n';
  out += fmt::format(":root[data-theme=\"dark\"] {{ {} }}", dark_declarations);
  out += "</style>";
  return out;
}

std::optional<std::string> environment_lookup(std::string_view name) {
  // The copy supplies the terminating null that c_str() promises and a string_view does not.
  auto value = text::env(std::string(name).c_str());
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

const Brand& install() {
  // Built once; concurrent first callers wait for the one build.
  static const Brand built = Brand::from_lookup(environment_lookup);
  return built;
}

const std::string& name() { return install().name; }

}  // namespace morvane_app_kit::brand
