#pragma once

// Helpers of the event row tests: events read from JSON text, drawing at
// UTC, and the check of a drawn row as a browser would parse it.

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sanitized_tree.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessaline_ui::testing {

using EventValue = json::Value;

// An event from JSON text; a test's own text that does not read fails it.
inline EventValue event_of(std::string_view text) {
  auto value = json::value_of_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : EventValue();
}

// Runs `draw` with times shown at UTC and no viewer (or the given one).
template <class F>
auto at_utc(F&& draw, std::optional<std::string> viewer = std::nullopt) {
  tessaline_ui::events::Environment environment;
  environment.utc_offset_seconds = 0;
  environment.viewer = std::move(viewer);
  return environment.scope(std::forward<F>(draw));
}

// Whether a relative or root address, split at "/" before its query, holds
// a step a browser would take as "." or ".." (percent-encoded dots too).
inline bool has_dot_step(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  while (true) {
    const std::size_t slash = address.find('/');
    std::string step(address.substr(0, slash));
    std::ranges::transform(step, step.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    if (step == "." || step == ".." || step == "%2e" || step == ".%2e" || step == "%2e." || step == "%2e%2e") {
      return true;
    }
    if (slash == std::string_view::npos) return false;
    address.remove_prefix(slash + 1);
  }
}

// Every problem found in one drawn log row as a browser would parse it
// (inside a list): the row must be a single `li` (or nothing at all);
// elements and attributes must be those rows and sanitized Markdown write,
// no event handler, addresses of safe schemes, images from this origin
// only, and no address that steps out of the page's own routes.
inline std::vector<std::string> row_violations(std::string_view html) {
  static const std::set<std::string, std::less<>> elements = {
      "li",  "time", "span",  "details", "summary", "pre", "div", "p",  "button",  "a",   "img",   "form",       "br",
      "h1",  "h2",   "h3",    "h4",      "h5",      "h6",  "ul",  "ol", "strong",  "em",  "input", "blockquote", "code",
      "del", "hr",   "table", "thead",   "tbody",   "tr",  "td",  "th", "article", "svg", "path"};
  static const std::set<std::string, std::less<>> attributes = {
      "class",   "title",   "datetime", "aria-hidden", "aria-label", "hidden", "open",  "type",   "hx-get", "hx-target",
      "hx-swap", "href",    "src",      "alt",         "loading",    "target", "rel",   "method", "action", "style",
      "viewbox", "d",       "cite",     "hreflang",    "align",      "size",   "width", "height", "start",  "char",
      "charoff", "summary", "colspan",  "headers",     "rowspan",    "scope",  "lang"};
  static const std::set<std::string, std::less<>> styles = {
      "justify-content:flex-end;opacity:1;margin-top:0;text-align:right", "display:inline"};
  std::vector<std::string> found;
  if (html.empty()) return found;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_UL;
  options.max_errors = 0;
  const std::unique_ptr<GumboOutput, GumboFree> out(gumbo_parse_with_options(&options, html.data(), html.size()));
  const GumboVector& top = out->root->v.element.children;
  if (top.length != 1 || static_cast<const GumboNode*>(top.data[0])->type != GUMBO_NODE_ELEMENT ||
      static_cast<const GumboNode*>(top.data[0])->v.element.tag != GUMBO_TAG_LI) {
    found.push_back("not one li but " + std::to_string(top.length) + " nodes");
  }
  std::vector<const GumboNode*> stack;
  for (unsigned i = 0; i < top.length; ++i) stack.push_back(static_cast<const GumboNode*>(top.data[i]));
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) found.emplace_back("comment");
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = node->v.element;
    std::string tag = el.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(el.tag);
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
      tag = el.original_tag.length > 0 ? std::string(el.original_tag.data + 1, el.original_tag.length - 1) : tag;
      tag = tag.substr(0, tag.find_first_of(" />"));
      if (tag != "svg" && tag != "path") found.push_back("svg element " + tag);
    } else if (el.tag_namespace != GUMBO_NAMESPACE_HTML) {
      found.push_back("namespace of " + tag);
    }
    if (!elements.contains(tag)) found.push_back("element " + tag);
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      std::string name = a->name;
      std::ranges::transform(name, name.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
      const std::string_view value = a->value;
      if (!name.starts_with("data-") && !attributes.contains(name)) found.push_back(tag + " attribute " + name);
      if ((name == "href" || name == "src" || name == "action") && !safe_scheme(value)) {
        found.push_back("scheme " + std::string(value));
      }
      if (tag == "img" && name == "src" && remote_address(value)) found.push_back("remote image " + std::string(value));
      if ((name == "href" || name == "src" || name == "action" || name == "hx-get" || name == "data-show-picture") &&
          !remote_address(value) && has_dot_step(value)) {
        found.push_back("dot step in " + std::string(value));
      }
      if (name == "style" && !styles.contains(value)) found.push_back("style " + std::string(value));
      if (name == "hx-get" && !value.starts_with("events/")) found.push_back("hx-get " + std::string(value));
    }
    for (unsigned i = 0; i < el.children.length; ++i)
      stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
  }
  return found;
}

}  // namespace tessaline_ui::testing
