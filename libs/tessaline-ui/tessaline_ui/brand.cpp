/*
 * Turns a loosely typed branding record into a `Brand`, and a `Brand` into JSON text.
 * `from_branding` lets in only colours that pass `plain_hex`, and `meta_content_of` relies on that
 * when it joins them into JSON.
 */
#include "tessaline_ui/brand.hpp"

#include "tessaline_ui/request_view.hpp"
#include "web_text/hex.hpp"

namespace tessaline_ui {

std::optional<std::string> Brand::plain_hex(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  const std::string* s = value->as_string();
  if (s == nullptr) return std::nullopt;
  std::string_view trimmed = text::trim(*s);
  // Seven bytes are "#" and six digits, so " #1a2B3c " gives "#1a2B3c", while "#abc" and
  // "#11223344" give none.
  if (trimmed.size() != 7 || trimmed.front() != '#') return std::nullopt;
  for (char c : trimmed.substr(1)) {
    if (!web_text::is_hex_digit(c)) return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<Brand> Brand::from_branding(const json::Value& branding) {
  if (branding.as_object() == nullptr) return std::nullopt;
  auto light = plain_hex(branding.find("accent_light"));
  auto dark = plain_hex(branding.find("accent_dark"));
  // One accent alone is dropped: a valid `accent_light` without a valid `accent_dark` falls
  // through to `primary_color`.
  if (light && dark) return Brand{std::move(*light), std::move(*dark), false};
  if (auto primary = plain_hex(branding.find("primary_color"))) return Brand{*primary, *primary, true};
  return std::nullopt;
}

}  // namespace tessaline_ui

namespace tessaline_ui::brand {

// The colours are "#" and six hex digits (`Brand::plain_hex`), so they need
// no escaping inside the JSON text.
std::string meta_content_of(const Brand& b) {
  if (b.primary) return "{\"accent\":\"" + b.dark + "\"}";
  return "{\"light\":{\"accent\":\"" + b.light + "\"},\"dark\":{\"accent\":\"" + b.dark + "\"}}";
}

}  // namespace tessaline_ui::brand
