#include "tessaline_ui_contract/request.hpp"

namespace tessaline_ui_contract {

namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
  // The whole value is printable ASCII (tabs allowed), parameters included:
  // a label with any other byte is not read as JSON, whatever it starts with.
  for (const char c : content_type) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!equals_ignoring_case(type, "application")) return false;
  if (equals_ignoring_case(subtype, "json")) return true;
  return subtype.size() > 5 && equals_ignoring_case(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace tessaline_ui_contract
