/*
 * Finds the viewer's UTC offset in the request's cookies. Each `Cookie` header is cut at its
 * semicolons and each piece trimmed; the first piece that starts with the prefix settles the
 * answer. Minutes become seconds: 120 gives 7200, while 841 gives none.
 */
#include "tessaline_ui/pages/registry.hpp"

#include <string_view>

#include "web_text/integer.hpp"

namespace tessaline_ui::pages::registry {

namespace {

constexpr std::string_view PREFIX = "morvane_viewer_utc_offset=";

}  // namespace

std::optional<std::int32_t> viewer_zone(const RequestView& request) {
  for (std::string_view value : request.header_values("cookie")) {
    if (!text::is_visible(value)) continue;
    while (true) {
      auto semicolon = value.find(';');
      std::string_view piece = text::trim(value.substr(0, semicolon));
      if (piece.starts_with(PREFIX)) {
        auto minutes = web_text::signed_decimal<std::int32_t>(piece.substr(PREFIX.size()));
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
