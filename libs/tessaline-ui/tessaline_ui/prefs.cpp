/*
 * Converts the Enter-key choice to and from its word, and writes the current context's preferences
 * into two meta elements.
 */
#include "tessaline_ui/prefs.hpp"

#include <string>

#include "tessaline_ui/request.hpp"

namespace tessaline_ui::prefs {

std::optional<EnterKey> EnterKey::parse(std::string_view text) {
  std::string_view word = tessaline_ui::text::trim(text);
  if (word == "enter") return EnterKey{Enter};
  if (word == "mod") return EnterKey{Mod};
  if (word == "alt") return EnterKey{Alt};
  return std::nullopt;
}

std::string_view EnterKey::word() const {
  switch (value) {
    case Enter: return "enter";
    case Mod: return "mod";
    // Falls through to the return below, so a value outside the three also yields a word.
    case Alt: break;
  }
  return "alt";
}

markup::Markup head() {
  // Throws `RenderStop` without an open scope.
  const auto& p = request::current_ref().prefs;
  std::string out = "<meta name=\"tessaline-enter-key\" content=\"";
  markup::append_escaped(out, p.enter_key ? std::string_view(*p.enter_key) : std::string_view("unknown"));
  out += "\"><meta name=\"tessaline-cache-alert\" content=\"";
  markup::append_escaped(out, p.cache_alert ? std::string_view(*p.cache_alert) : std::string_view("unknown"));
  out += "\">";
  // Holds because both contents were escaped above and the rest is literal text.
  return markup::Markup::assume_safe(std::move(out));
}

}  // namespace tessaline_ui::prefs
