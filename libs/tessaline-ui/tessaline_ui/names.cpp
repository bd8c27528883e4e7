#include "tessaline_ui/names.hpp"

#include "net/path.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui::names {

bool openable(std::string_view name) {
  // The name is a segment of the addresses that open it: it must pass the
  // rule every path is read by, as given and as the forms trim it.
  const std::string_view trimmed = web_text::trim_ascii_space(name);
  return name.size() <= MOST_BYTES && net::segment_fault(name) == net::PathFault::none &&
         net::segment_fault(trimmed) == net::PathFault::none;
}

std::optional<std::string> refusal(std::string_view name, std::string_view what) {
  if (openable(name)) return std::nullopt;
  const bool vowel = !what.empty() && std::string_view("aeiou").find(what.front()) != std::string_view::npos;
  std::string out = vowel ? "An " : "A ";
  out += what;
  out +=
      " name can't hold \u201c/\u201d, \u201c\\\u201d or a NUL character, be \u201c.\u201d or \u201c..\u201d, or run "
      "past 200 bytes: Tessaline opens the ";
  out += what;
  out += " at an address made of its name. Pick another name.";
  return out;
}

}  // namespace tessaline_ui::names
