#include "tessaline_ui_contract/request.hpp"

#include "web_text/ascii.hpp"

namespace tessaline_ui_contract {

namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
  std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!web_text::ascii_iequals(type, "application")) return false;
  if (web_text::ascii_iequals(subtype, "json")) return true;
  return subtype.size() > 5 && web_text::ascii_iequals(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace tessaline_ui_contract
