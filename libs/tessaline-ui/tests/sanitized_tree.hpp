#pragma once

// An independent check of sanitized HTML, shared by the sanitizer's tests
// and its fuzz target: the text is parsed again as a browser would (an HTML5
// fragment inside a `div`) and every element, attribute, scheme and class
// outside the allow-list is reported, and any list item outside a list.

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline_ui::testing {

struct GumboFree {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

inline const std::set<std::string, std::less<>>& allowed_attributes(std::string_view tag) {
  static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> table = {
      {"a", {"href", "hreflang", "rel", "target"}},
      {"blockquote", {"cite"}},
      {"code", {"class"}},
      {"del", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ol", {"start"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"thead", {"align", "char", "charoff"}},
      {"tbody", {"align", "char", "charoff"}},
      {"tr", {"align", "char", "charoff"}},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
      {"p", {}},
      {"h1", {}},
      {"h2", {}},
      {"h3", {}},
      {"h4", {}},
      {"h5", {}},
      {"h6", {}},
      {"pre", {}},
      {"ul", {}},
      {"li", {}},
      {"br", {}},
      {"div", {}},
      {"strong", {}},
      {"em", {}},
      {"span", {}},
      {"input", {}},
  };
  static const std::set<std::string, std::less<>> none;
  const auto it = table.find(tag);
  return it == table.end() ? none : it->second;
}

// An independent reading of an address as a browser reads it: tabs and
// line breaks anywhere and controls and spaces in front ignored, ASCII case
// ignored.
inline std::string browser_form(std::string_view value) {
  std::string v;
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r')
      v.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  const auto first =
      v.find_first_not_of(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
                                      "\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                                      29));
  v.erase(0, first == std::string::npos ? v.size() : first);
  return v;
}

// The scheme of an address in browser form, or the empty text.
inline std::string scheme_of(const std::string& v) {
  const auto colon = v.find(':');
  if (colon == std::string::npos) return {};
  const std::string scheme = v.substr(0, colon);
  const bool is_scheme =
      !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) && std::ranges::all_of(scheme, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  return is_scheme ? scheme : std::string();
}

inline bool safe_scheme(std::string_view value) {
  const std::string scheme = scheme_of(browser_form(value));
  return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
}

// An address that names a scheme or a host ("//host", and "\\host" or
// "/\host", which browsers read the same way).
inline bool remote_address(std::string_view value) {
  const std::string v = browser_form(value);
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  return !scheme_of(v).empty() || (v.size() >= 2 && slash(v[0]) && slash(v[1]));
}

// Every problem found in `html` as a browser would parse it.
inline std::vector<std::string> violations(std::string_view html) {
  std::vector<std::string> found;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.max_errors = 0;
  const std::unique_ptr<GumboOutput, GumboFree> out(gumbo_parse_with_options(&options, html.data(), html.size()));
  std::vector<const GumboNode*> stack;
  for (unsigned i = 0; i < out->root->v.element.children.length; ++i) {
    stack.push_back(static_cast<const GumboNode*>(out->root->v.element.children.data[i]));
  }
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) found.emplace_back("comment");
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = node->v.element;
    const std::string tag = el.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(el.tag);
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML) found.push_back("namespace of " + tag);
    if (tag != "p" && tag != "div" && allowed_attributes(tag).empty() &&
        std::set<std::string_view>{
            "h1", "h2", "h3", "h4", "h5", "h6", "pre", "ul", "li", "br", "strong", "em", "span", "input"}
                .count(tag) == 0) {
      found.push_back("element " + tag);
    }
    bool rel = false, target = false;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      const std::string_view name = a->name, value = a->value;
      if (name != "lang" && name != "title" && allowed_attributes(tag).count(name) == 0) {
        found.push_back(tag + " attribute " + std::string(name));
      }
      if ((name == "href" || name == "src") && !safe_scheme(value)) found.push_back("scheme " + std::string(value));
      if (tag == "img" && name == "src" && remote_address(value)) {
        found.push_back("remote image " + std::string(value));
      }
      if (name == "class" && value != "language-mermaid" && !value.starts_with("language-widget:")) {
        found.push_back("class " + std::string(value));
      }
      rel = rel || (name == "rel" && value == "noopener noreferrer");
      target = target || (name == "target" && value == "_blank");
    }
    if (tag == "a" && !(rel && target)) found.emplace_back("a without rel and target");
    if (tag == "li") {
      const GumboNode* parent = node->parent;
      const bool in_list = parent != nullptr && parent->type == GUMBO_NODE_ELEMENT &&
                           (parent->v.element.tag == GUMBO_TAG_UL || parent->v.element.tag == GUMBO_TAG_OL);
      if (!in_list) found.emplace_back("li outside a list");
    }
    for (unsigned i = 0; i < el.children.length; ++i)
      stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
  }
  return found;
}

}  // namespace tessaline_ui::testing
