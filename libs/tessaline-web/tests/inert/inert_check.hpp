/*
 * Parses a row with gumbo as the content of a `div`, walks the tree, and returns one line of text
 * per finding, so an empty list means the row passed. Element names and attribute names are
 * matched against fixed lists after lowering, while attribute values are first resolved against
 * the chat address. Whether an address is same-origin, data, outside or barred is decided by
 * `RowAddress::classify`, so a change there also shifts what passes here. The findings are copied
 * strings and outlive the parse tree.
 */
#pragma once

// An independent check of inert rows, shared by the row writer's tests and
// its fuzz target: the output is parsed again as a browser would (an HTML5
// fragment inside a `div`, tree construction and all) and every element
// that runs or embeds, every event handler, every attribute that would make
// the row act on its own and every address that would load from another
// origin is reported.

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessaline_web/inert/address.hpp"

namespace tessaline_web::inert::testing {

// Deleter for the parse tree. It passes the default options although the parse used a changed
// copy; that fits because the copy keeps the default allocator, which is what freeing depends on.
struct GumboFree {
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

// Lowers byte by byte. The cast to unsigned char is needed because `tolower` is undefined for
// negative values, which bytes of UTF-8 text can be.
inline std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A tag outside gumbo's own list has no normalized name, so its name is cut from the source text:
// `<Foo a=1>` gives `foo`. Without this, unlisted tags could not be matched against RUNS.
inline std::string tag_name(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece original = el.original_tag;
  gumbo_tag_from_original_text(&original);
  return lowered(std::string_view(original.data, original.length));
}

// Every problem found in `html` as a browser would parse it, for a row shown
// on `address`.
inline std::vector<std::string> violations(std::string_view html, const RowAddress& address) {
  // Compared with whole lowered names, so entries must be lower-case. The SVG animation elements
  // belong here because they can set an attribute after parsing, such as a link's `href`, which
  // the attribute checks below would not see.
  static constexpr std::string_view RUNS[] = {"script",
                                              "iframe",
                                              "object",
                                              "embed",
                                              "applet",
                                              "frame",
                                              "frameset",
                                              "base",
                                              "link",
                                              "meta",
                                              "style",
                                              "portal",
                                              "fencedframe",
                                              "animate",
                                              "animatemotion",
                                              "animatetransform",
                                              "set",
                                              "template",
                                              "noscript"};
  // Attributes whose address must be same-origin, or data on a media element.
  static constexpr std::string_view LOADS[] = {
      "src", "data", "poster", "lowsrc", "dynsrc", "background", "cite", "longdesc", "hx-get"};
  // Reported whatever the value: `srcset="/a.png 2x"` is a finding even though it stays on the
  // page's origin.
  static constexpr std::string_view NEVER[] = {
      "srcset", "imagesrcset", "ping", "action", "formaction", "archive", "classid", "codebase", "manifest", "srcdoc"};
  // Checked on HTML elements too. Inside SVG or MathML the `foreign` rule further down already
  // covers names absent from this list.
  static constexpr std::string_view CSS_READ[] = {"fill",
                                                  "stroke",
                                                  "mask",
                                                  "filter",
                                                  "cursor",
                                                  "clip-path",
                                                  "marker",
                                                  "marker-start",
                                                  "marker-mid",
                                                  "marker-end",
                                                  "stop-color",
                                                  "flood-color",
                                                  "lighting-color",
                                                  "color",
                                                  "font-family",
                                                  "font"};
  std::vector<std::string> found;
  // Must look at the raw text: once parsed, a written `&#10;` and a real line break are the same
  // character, and the first is allowed.
  if (html.find('\n') != std::string_view::npos || html.find('\r') != std::string_view::npos) {
    found.emplace_back("a raw line break");
  }
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  // Parse errors are not used here, so none are recorded; gumbo still recovers and builds the
  // tree.
  options.max_errors = 0;
  const std::unique_ptr<GumboOutput, GumboFree> out(gumbo_parse_with_options(&options, html.data(), html.size()));
  std::vector<const GumboNode*> stack{out->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    // Gumbo gives templates a node type of their own; leaving it out would skip them and their
    // content.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = node->v.element;
    for (unsigned i = 0; i < el.children.length; ++i)
      stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
    // The root is gumbo's wrapper, not part of the row. Its children must already be on the stack
    // when it is skipped.
    if (node == out->root) continue;
    const std::string tag = lowered(tag_name(el));
    const bool foreign = el.tag_namespace == GUMBO_NAMESPACE_SVG || el.tag_namespace == GUMBO_NAMESPACE_MATHML;
    if (std::find(std::begin(RUNS), std::end(RUNS), tag) != std::end(RUNS)) found.push_back("element " + tag);
    // Found in a pass of its own because `hx-target` may stand before `hx-get` in the same tag.
    bool has_get = false;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      has_get = has_get || lowered(static_cast<const GumboAttribute*>(el.attributes.data[i])->name) == "hx-get";
    }
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      const std::string name = lowered(attr->name);
      // Gumbo has already decoded references, so `&#106;avascript:x` is judged as `javascript:x`.
      const std::string_view value = attr->value;
      const std::string where = tag + " " + name + "=" + std::string(value);
      if (name.starts_with("on")) found.push_back("handler " + where);
      if (std::find(std::begin(NEVER), std::end(NEVER), name) != std::end(NEVER)) found.push_back("attribute " + where);
      // Three names are let through, and not in their `data-` spelling: `data-hx-get` is reported
      // while `hx-get` goes on to the address check.
      if ((name.starts_with("hx-") || name.starts_with("data-hx-") || name.starts_with("sse-") ||
           name.starts_with("ws-")) &&
          name != "hx-get" && name != "hx-target" && name != "hx-swap") {
        found.push_back("acting attribute " + where);
      }
      if ((name == "hx-target" || name == "hx-swap") && !has_get) found.push_back("swap without a load " + where);
      const bool href = name == "href" || name == "xlink:href";
      // An `href` on a link waits for a click; on another element, such as `use`, it counts as a
      // load and gets the stricter test.
      const bool link = href && (tag == "a" || (tag == "area" && name == "href"));
      const bool loads = std::find(std::begin(LOADS), std::end(LOADS), name) != std::end(LOADS) || (href && !link);
      // Values read as CSS: styles, presentation attributes, and any other
      // attribute of SVG or MathML content that is no address.
      const bool address_like = loads || link || href || name.starts_with("data-");
      // So `id="a\b"` is tested inside SVG but `title="a@b"` on an HTML paragraph is not.
      const bool css = name == "style" ||
                       std::find(std::begin(CSS_READ), std::end(CSS_READ), name) != std::end(CSS_READ) ||
                       (foreign && !address_like);
      if (css) {
        const std::string low = lowered(value);
        // A backslash alone is enough, since an escape can spell the other words: `\75 rl(` reads
        // as `url(`. A value holding several of these is reported once for each.
        for (const std::string_view bad : {"url(", "image(", "image-set(", "\\", "@", "expression("}) {
          if (low.find(bad) != std::string::npos) found.push_back("style " + where);
        }
      }
      const auto parsed = web_text::web_url::parse(value, address.chat());
      // A value that does not parse counts as barred, so it is reported on loads and links alike.
      const Address judged = parsed ? address.classify(*parsed) : Address{Barred{}};
      if (loads) {
        const bool data_media = std::holds_alternative<DataAddress>(judged) &&
                                (tag == "img" || tag == "image" || tag == "input" || tag == "video" || tag == "audio" ||
                                 tag == "track" || tag == "source");
        if (!std::holds_alternative<SameOrigin>(judged) && !data_media) found.push_back("address " + where);
      }
      // Links may lead to another origin, so an outside address passes here but not under `loads`.
      if (link && (std::holds_alternative<Barred>(judged) || std::holds_alternative<DataAddress>(judged))) {
        found.push_back("link " + where);
      }
    }
  }
  return found;
}

}  // namespace tessaline_web::inert::testing
