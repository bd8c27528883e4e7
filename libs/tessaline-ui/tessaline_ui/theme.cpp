#include "tessaline_ui/theme.hpp"

namespace tessaline_ui::theme {

std::string_view scheme_word(Scheme scheme) {
  switch (scheme) {
    case Scheme::dark: return "dark";
    case Scheme::light: return "light";
    case Scheme::system: return "system";
  }
  return "system";
}

Scheme from_headers(const RequestView& request) {
  for (std::string_view value : request.header_values("cookie")) {
    if (!text::is_visible(value)) continue;
    while (true) {
      auto semicolon = value.find(';');
      std::string_view piece = value.substr(0, semicolon);
      auto eq = piece.find('=');
      // Leading white space goes; trailing white space stays part of the
      // name, so "__wq8_theme =dark" names another cookie.
      if (eq != std::string_view::npos && text::trim_start(piece.substr(0, eq)) == THEME_COOKIE) {
        std::string_view word = text::trim(piece.substr(eq + 1));
        if (word == "dark") return Scheme::dark;
        if (word == "light") return Scheme::light;
        return Scheme::system;
      }
      if (semicolon == std::string_view::npos) break;
      value.remove_prefix(semicolon + 1);
    }
  }
  return Scheme::system;
}

}  // namespace tessaline_ui::theme
