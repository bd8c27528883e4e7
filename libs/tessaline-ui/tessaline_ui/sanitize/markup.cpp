#include "tessaline_ui/sanitize/markup.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tessaline_ui/sanitize/arena.hpp"
#include "web_text/ascii.hpp"

namespace tessaline_ui::sanitize::markup {

namespace {

// Every text and attribute value is written with its line feeds as
// references: the cleaned HTML holds no raw line feed, inside `pre` included.
void append_escaped(std::string& out, std::string_view text) { ::markup::append_escaped_on_one_line(out, text); }

constexpr std::string_view REL_AND_TARGET = R"( rel="noopener noreferrer" target="_blank")";

// The attributes an allowed element keeps besides `lang` and `title`, or
// nothing for an element that is not kept.
struct Allowed {
  bool kept = false;
  std::span<const std::string_view> attributes;
};

constexpr std::array<std::string_view, 2> A_ATTRS = {"href", "hreflang"};
constexpr std::array<std::string_view, 1> BLOCKQUOTE_ATTRS = {"cite"};
constexpr std::array<std::string_view, 1> CODE_ATTRS = {"class"};
constexpr std::array<std::string_view, 2> DEL_ATTRS = {"cite", "datetime"};
constexpr std::array<std::string_view, 3> HR_ATTRS = {"align", "size", "width"};
constexpr std::array<std::string_view, 5> IMG_ATTRS = {"align", "alt", "height", "src", "width"};
constexpr std::array<std::string_view, 1> OL_ATTRS = {"start"};
constexpr std::array<std::string_view, 4> TABLE_ATTRS = {"align", "char", "charoff", "summary"};
constexpr std::array<std::string_view, 3> ROW_ATTRS = {"align", "char", "charoff"};
constexpr std::array<std::string_view, 6> TD_ATTRS = {"align", "char", "charoff", "colspan", "headers", "rowspan"};
constexpr std::array<std::string_view, 7> TH_ATTRS = {
    "align", "char", "charoff", "colspan", "headers", "rowspan", "scope"};

Allowed allowed_element(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A: return {true, A_ATTRS};
    case GUMBO_TAG_BLOCKQUOTE: return {true, BLOCKQUOTE_ATTRS};
    case GUMBO_TAG_CODE: return {true, CODE_ATTRS};
    case GUMBO_TAG_DEL: return {true, DEL_ATTRS};
    case GUMBO_TAG_HR: return {true, HR_ATTRS};
    case GUMBO_TAG_IMG: return {true, IMG_ATTRS};
    case GUMBO_TAG_OL: return {true, OL_ATTRS};
    case GUMBO_TAG_TABLE: return {true, TABLE_ATTRS};
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TR: return {true, ROW_ATTRS};
    case GUMBO_TAG_TD: return {true, TD_ATTRS};
    case GUMBO_TAG_TH: return {true, TH_ATTRS};
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_INPUT: return {true, {}};
    default: return {};
  }
}

bool is_void(GumboTag tag) {
  return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_INPUT;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An address as a browser's URL parser first sees it: leading and trailing
// C0 controls and spaces removed, every tab, line feed and carriage return
// inside removed.
std::string browser_form(std::string_view value) {
  auto is_edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && is_edge(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_edge(value.back())) value.remove_suffix(1);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The lower-cased scheme of an address in browser form, or empty when it
// has none (it is then relative).
std::string scheme_of(std::string_view address) {
  if (address.empty() || !ascii_alpha(address.front())) return {};
  std::size_t i = 1;
  while (i < address.size() && (ascii_alpha(address[i]) || ascii_digit(address[i]) || address[i] == '+' ||
                                address[i] == '-' || address[i] == '.')) {
    ++i;
  }
  if (i >= address.size() || address[i] != ':') return {};
  return web_text::ascii_lowered(address.substr(0, i));
}

// Whether an image source stays on this origin: no scheme and no host
// (browsers read a leading "\\" or "/\" as "//").
bool same_origin_source(std::string_view value) {
  const std::string address = browser_form(value);
  if (!scheme_of(address).empty()) return false;
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  return !(address.size() >= 2 && slash(address[0]) && slash(address[1]));
}

bool attribute_listed(std::string_view name, std::span<const std::string_view> listed) {
  return name == "lang" || name == "title" || std::ranges::find(listed, name) != listed.end();
}

// The names of `value` (split at ASCII white space) that are among `kept`,
// joined by single spaces.
std::string kept_class_names(std::string_view value, std::span<const std::string_view> kept) {
  std::string out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < value.size()) {
    while (i < value.size() && space(value[i])) ++i;
    std::size_t j = i;
    while (j < value.size() && !space(value[j])) ++j;
    const std::string_view name = value.substr(i, j - i);
    if (!name.empty() && std::ranges::find(kept, name) != kept.end()) {
      if (!out.empty()) out.push_back(' ');
      out.append(name);
    }
    i = j;
  }
  return out;
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_escaped(out, value);
  out.push_back('"');
}

const GumboAttribute* find_attribute(const GumboElement& element, std::string_view name) {
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && name == attribute->name) return attribute;
  }
  return nullptr;
}

class Cleaner {
 public:
  Cleaner(std::string& out, std::span<const std::string_view> kept_classes) : out_(out), kept_(kept_classes) {}

  void run(const GumboNode* root) {
    stack_.push_back(Frame{&root->v.element.children, 0, {}});
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next >= top.children->length) {
        if (!top.close.empty()) {
          out_.append("</");
          out_.append(top.close);
          out_.push_back('>');
        }
        stack_.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: append_escaped(out_, node->v.text.text); break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: element(node); break;
        case GUMBO_NODE_COMMENT:
        case GUMBO_NODE_DOCUMENT: break;
      }
    }
  }

 private:
  struct Frame {
    const GumboVector* children;
    unsigned next;
    std::string_view close;  // end tag written when the children are done
  };

  void element(const GumboNode* node) {
    const GumboElement& el = node->v.element;
    if (el.tag == GUMBO_TAG_SCRIPT || el.tag == GUMBO_TAG_STYLE) return;
    const Allowed allowed = el.tag_namespace == GUMBO_NAMESPACE_HTML ? allowed_element(el.tag) : Allowed{};
    if (!allowed.kept) {
      stack_.push_back(Frame{&el.children, 0, {}});
      return;
    }
    if (el.tag == GUMBO_TAG_LI && !inside_list()) {
      // A list item outside a list closes the nearest enclosing list item
      // when the page parses it (its start tag looks through `div` and
      // `p`), so cleaned HTML drawn inside a log row's `li` would end that
      // row early. Only items of a kept `ul` or `ol` stay items.
      stack_.push_back(Frame{&el.children, 0, {}});
      return;
    }
    if (el.tag == GUMBO_TAG_A && inside_anchor()) {
      // A link inside a link is closed by the page's parser, which then
      // rebuilds the elements around it (a list item may end up outside its
      // list): the inner one keeps only its content.
      stack_.push_back(Frame{&el.children, 0, {}});
      return;
    }
    const std::string_view name = gumbo_normalized_tagname(el.tag);
    if (el.tag == GUMBO_TAG_IMG) {
      image(el, allowed);
      return;
    }
    out_.push_back('<');
    out_.append(name);
    attributes(el, allowed);
    if (el.tag == GUMBO_TAG_A) out_.append(REL_AND_TARGET);
    out_.push_back('>');
    if (is_void(el.tag)) return;
    if (el.tag == GUMBO_TAG_PRE && el.children.length > 0) {
      // A parser drops one line feed right after `<pre>`; write one more so
      // a leading line feed of the content survives.
      const auto* first = static_cast<const GumboNode*>(el.children.data[0]);
      if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) && first->v.text.text[0] == '\n') {
        out_.append("&#10;");
      }
    }
    stack_.push_back(Frame{&el.children, 0, name});
  }

  // Whether a kept `a` is open around the element being written.
  bool inside_anchor() const {
    return std::ranges::any_of(stack_, [](const Frame& frame) { return frame.close == "a"; });
  }

  // Whether the nearest element kept so far is a `ul` or an `ol`.
  bool inside_list() const {
    for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
      if (!frame->close.empty()) return frame->close == "ul" || frame->close == "ol";
    }
    return false;
  }

  void attributes(const GumboElement& el, const Allowed& allowed) {
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      const std::string_view name = attribute->name;
      const std::string_view value = attribute->value;
      if (!attribute_listed(name, allowed.attributes)) continue;
      if ((name == "href" || name == "src") && !allowed_address(value)) continue;
      if (name == "class") {
        const std::string names = kept_class_names(value, kept_);
        if (!names.empty()) append_attribute(out_, name, names);
        continue;
      }
      append_attribute(out_, name, value);
    }
  }

  // An image from this origin stays an image; one from elsewhere becomes a
  // link to its source, named by its alternative text.
  void image(const GumboElement& el, const Allowed& allowed) {
    const GumboAttribute* src = find_attribute(el, "src");
    if (src == nullptr || !allowed_address(src->value) || same_origin_source(src->value)) {
      out_.append("<img");
      attributes(el, allowed);
      out_.push_back('>');
      return;
    }
    const GumboAttribute* alt = find_attribute(el, "alt");
    const std::string_view shown = (alt != nullptr && alt->value[0] != '\0') ? alt->value : src->value;
    if (inside_anchor()) {
      // Inside a link, a link of its own would be a link in a link (see
      // `element`): the image is named by its text alone.
      append_escaped(out_, shown);
      return;
    }
    out_.append("<a");
    append_attribute(out_, "href", src->value);
    out_.append(REL_AND_TARGET);
    out_.push_back('>');
    append_escaped(out_, shown);
    out_.append("</a>");
  }

  std::string& out_;
  std::span<const std::string_view> kept_;
  std::vector<Frame> stack_;
};

// An estimate, from above, of how deep the HTML5 parser will nest the
// elements of `text`, given up once it passes `limit`. The parser's scope
// checks walk its stack of open elements, so its cost grows with tags times
// depth; very deep input is refused before it gets there. Start tags of
// non-void elements open a level; an end tag closes one only when it names
// the innermost open element, so implied closes are never assumed and the
// estimate errs high.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  using web_text::ascii_iequals;
  static constexpr std::array<std::string_view, 14> VOID = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"};
  static constexpr std::array<std::string_view, 5> RAW = {"script", "style", "textarea", "title", "xmp"};
  auto name_char = [](char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>');
  };
  auto listed = [](const auto& names, std::string_view name) {
    return std::ranges::any_of(names, [name](std::string_view listed) { return ascii_iequals(listed, name); });
  };
  // Where "</name" (any case) starts at or after `from`, or npos.
  auto end_tag = [text](std::string_view name, std::size_t from) {
    while ((from = text.find("</", from)) != std::string_view::npos) {
      if (ascii_iequals(text.substr(from + 2, name.size()), name)) return from;
      from += 2;
    }
    return std::string_view::npos;
  };
  std::vector<std::string_view> open;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    ++i;
    if (text.substr(i, 3) == "!--") {
      const std::size_t end = text.find("-->", i + 3);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = i < text.size() && text[i] == '/';
    const std::size_t name_start = closing ? i + 1 : i;
    if (name_start >= text.size() || !ascii_alpha(text[name_start])) continue;
    std::size_t name_end = name_start;
    while (name_end < text.size() && name_char(text[name_end])) ++name_end;
    const std::string_view name = text.substr(name_start, name_end - name_start);
    // The end of the tag, quoted attribute values skipped.
    std::size_t j = name_end;
    char quote = 0;
    while (j < text.size() && (quote != 0 || text[j] != '>')) {
      if (quote != 0 && text[j] == quote) {
        quote = 0;
      } else if (quote == 0 && (text[j] == '"' || text[j] == '\'')) {
        quote = text[j];
      }
      ++j;
    }
    i = j;
    if (closing) {
      if (!open.empty() && ascii_iequals(open.back(), name)) open.pop_back();
      continue;
    }
    if (listed(VOID, name)) continue;
    open.push_back(name);
    if (open.size() > limit) return true;
    if (listed(RAW, name)) {
      const std::size_t end = end_tag(name, i);
      if (end == std::string_view::npos) break;
      i = end;
    }
  }
  return false;
}

void* arena_allocate(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->allocate(size); }
void arena_release(void* arena, void* block) { static_cast<Arena*>(arena)->release(block); }

}  // namespace

bool allowed_address(std::string_view value) {
  const std::string scheme = scheme_of(browser_form(value));
  return scheme.empty() || scheme == "http" || scheme == "https" || scheme == "mailto";
}

::markup::Markup markdown_keeping(std::string_view html, std::span<const std::string_view> kept_classes) {
  if (nests_deeper_than(html, NESTING_LIMIT)) {
    // Shown as text: nothing is lost, and nothing of it is markup.
    std::string out;
    out.reserve(html.size() + html.size() / 4);
    append_escaped(out, html);
    return ::markup::Markup::assume_safe(std::move(out));
  }
  // The parser's tree lives in an arena that is dropped whole at the end,
  // so the tree is never walked to be freed.
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_release;
  options.userdata = &arena;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;  // the parse errors are of no use here
  const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());

  std::string out;
  out.reserve(html.size() + html.size() / 2);  // line feeds grow to five bytes
  if (output != nullptr && output->root != nullptr) Cleaner(out, kept_classes).run(output->root);
  return ::markup::Markup::assume_safe(std::move(out));
}

}  // namespace tessaline_ui::sanitize::markup
