#include "tessaline_ui/pages/registry.hpp"

#include <string_view>

namespace tessaline_ui::pages::registry {

namespace {

constexpr std::string_view PREFIX = "morvane_viewer_utc_offset=";

// A signed decimal 32-bit integer: an optional "+" or "-", then digits only.
std::optional<std::int32_t> parse_minutes(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::int32_t> viewer_zone(const RequestView& request) {
  for (std::string_view value : request.header_values("cookie")) {
    if (!text::is_visible(value)) continue;
    while (true) {
      auto semicolon = value.find(';');
      std::string_view piece = text::trim(value.substr(0, semicolon));
      if (piece.starts_with(PREFIX)) {
        auto minutes = parse_minutes(piece.substr(PREFIX.size()));
        if (!minutes || *minutes < -840 || *minutes > 840) return std::nullopt;
        return *minutes * 60;
      }
      if (semicolon == std::string_view::npos) break;
      value.remove_prefix(semicolon + 1);
    }
  }
  return std::nullopt;
}

}  // namespace tessaline_ui::pages::registry
