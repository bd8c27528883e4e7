#include "tessaline_ui_contract/request.hpp"

#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_ui_contract {

bool is_json_content_type(std::string_view content_type) {
  // The whole value is printable ASCII (tabs allowed), parameters included:
  // a label with any other byte is not read as JSON, whatever it starts with.
  if (!web_text::all_tab_or_visible_ascii(content_type)) return false;
  std::string_view essence = web_text::trim_ows(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!web_text::ascii_iequals(type, "application")) return false;
  if (web_text::ascii_iequals(subtype, "json")) return true;
  return subtype.size() > 5 && web_text::ascii_iequals(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace tessaline_ui_contract
