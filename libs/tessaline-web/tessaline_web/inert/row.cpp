#include "tessaline_web/inert/row.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "tessaline_web/inert/tokenizer.hpp"
#include "web_text/ascii.hpp"
#include "web_text/space.hpp"

namespace tessaline_web::inert {

namespace {

namespace web_url = web_text::web_url;

constexpr std::string_view NOTE_CLASS = "tessaline-outside-note";

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content is dropped with them up to their end tag.
constexpr std::array<std::string_view, 9> SKIPPED{
    "xmp", "style", "script", "iframe", "noembed", "template", "noscript", "noframes", "plaintext"};

constexpr std::array<std::string_view, 26> DROPPED{
    "script",   "iframe",    "object",      "applet",        "portal",          "xmp",      "set",
    "base",     "link",      "meta",        "style",         "frame",           "embed",    "param",
    "mpath",    "noembed",   "animate",     "discard",       "frameset",        "noscript", "noframes",
    "template", "plaintext", "fencedframe", "animatemotion", "animatetransform"};

constexpr std::array<std::string_view, 7> DROPPED_ATTRIBUTES{
    "srcset", "imagesrcset", "ping", "archive", "classid", "codebase", "manifest"};

constexpr std::array<std::string_view, 6> MEDIA_ATTRIBUTES{"src", "data", "poster", "lowsrc", "dynsrc", "background"};

// Elements that keep a data: address and whose start tag goes whole when
// their media address may not load.
constexpr std::array<std::string_view, 7> DATA_MEDIA{"img", "image", "input", "video", "audio", "track", "source"};
constexpr std::array<std::string_view, 5> WHOLE_MEDIA{"img", "image", "input", "source", "track"};

constexpr std::array<std::string_view, 9> DIAGRAM_TAGS{"b", "i", "u", "br", "em", "sub", "sup", "small", "strong"};

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}

bool good_name(std::string_view name) { return !name.empty() && std::all_of(name.begin(), name.end(), name_char); }

std::string_view label_of(std::string_view element) {
  if (element == "img" || element == "image" || element == "input") return "image";
  if (element == "video" || element == "audio" || element == "track" || element == "source") return "media";
  if (element == "use" || element == "feimage") return "drawing";
  return element;
}

// The length in bytes of the script white space (ASCII white space, no-break
// and other Unicode spaces, line and paragraph separators, byte order mark)
// starting at `at`, or 0.
std::size_t script_space_length(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  if (rest.empty()) return 0;
  if (web_text::is_ascii_space(rest.front())) return 1;
  if (rest.starts_with("\xC2\xA0")) return 2;
  if (rest.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(rest[1]);
  const auto b2 = static_cast<unsigned char>(rest[2]);
  switch (static_cast<unsigned char>(rest[0])) {
    case 0xE1: return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    case 0xE3: return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    case 0xEF: return b1 == 0xBB && b2 == 0xBF ? 3 : 0;
    default: return 0;
  }
}

// The text without straight or curved quotes and backticks.
std::string unquoted(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"' || c == '\'' || c == '`') {
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xE2\x80\x9C") || rest.starts_with("\xE2\x80\x9D") || rest.starts_with("\xE2\x80\x98") ||
        rest.starts_with("\xE2\x80\x99")) {
      at += 3;
      continue;
    }
    out += c;
    ++at;
  }
  return out;
}

// How an attribute's value is judged.
enum class Treatment { drop, media, link, own, plain };

// The attributes the system's own rows use to load a part of the page; any
// other name of these families could make a row act on its own.
bool htmx_family(std::string_view name) {
  return name.starts_with("hx-") || name.starts_with("data-hx-") || name.starts_with("sse-") || name.starts_with("ws-");
}

Treatment treatment(std::string_view element, std::string_view name, std::string_view value) {
  if (name.starts_with("on")) return Treatment::drop;
  if (one_of(name, DROPPED_ATTRIBUTES)) return Treatment::drop;
  // Only a same-origin hx-get with where and how it swaps stays; a row that
  // posts, opens a stream or swaps out of band on its own is not inert.
  if (name == "hx-get") return Treatment::own;
  if (name == "hx-target" || name == "hx-swap") return Treatment::plain;
  if (htmx_family(name)) return Treatment::drop;
  if (name == "action" || name == "formaction") return Treatment::drop;
  if (one_of(name, MEDIA_ATTRIBUTES)) return Treatment::media;
  if (name == "href" && (element == "use" || element == "feimage" || element == "image")) return Treatment::media;
  if (name == "xlink:href" && element != "a") return Treatment::media;
  if ((name == "href" && (element == "a" || element == "area")) || (name == "xlink:href" && element == "a")) {
    return Treatment::link;
  }
  if (name == "href" || name == "cite" || name == "longdesc") return Treatment::own;
  if (name.starts_with("data-") && looks_absolute(value)) return Treatment::own;
  return Treatment::plain;
}

// SVG presentation attributes: their values are read as CSS property
// values, so they can load a picture or hide an escape as a style can.
// Spaced so that a name is found with a space on either side.
constexpr std::string_view PRESENTATION =
    " alignment-baseline baseline-shift clip clip-path clip-rule color color-interpolation "
    "color-interpolation-filters color-profile color-rendering cursor cx cy d direction display "
    "dominant-baseline enable-background fill fill-opacity fill-rule filter flood-color flood-opacity "
    "font font-family font-size font-size-adjust font-stretch font-style font-variant font-weight "
    "glyph-orientation-horizontal glyph-orientation-vertical height image-rendering kerning "
    "letter-spacing lighting-color marker marker-end marker-mid marker-start mask mask-type opacity "
    "overflow paint-order pointer-events r rx ry shape-rendering stop-color stop-opacity stroke "
    "stroke-dasharray stroke-dashoffset stroke-linecap stroke-linejoin stroke-miterlimit stroke-opacity "
    "stroke-width text-anchor text-decoration text-rendering transform transform-origin unicode-bidi "
    "vector-effect visibility width word-spacing writing-mode x y ";

bool spaced_list_holds(std::string_view list, std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = list.find(name); at != std::string_view::npos; at = list.find(name, at + 1)) {
    if (at > 0 && list[at - 1] == ' ' && at + name.size() < list.size() && list[at + name.size()] == ' ') return true;
  }
  return false;
}

// Whether a plain value of `name` may be read as CSS: a style, a
// presentation attribute, or any attribute once the row has opened an svg
// or math element (whose content the browser reads by other rules).
bool read_as_css(std::string_view name, bool foreign) {
  return foreign || name == "style" || spaced_list_holds(PRESENTATION, name);
}

bool plain_value_stays(std::string_view name, std::string_view value, const RowAddress& address, bool foreign) {
  const std::string lowered = web_text::ascii_lowered(value);
  if (read_as_css(name, foreign)) {
    for (const std::string_view bad : {"url(", "image(", "image-set(", "\\", "@", "expression("}) {
      if (lowered.find(bad) != std::string::npos) return false;
    }
  }
  if (lowered.find("url(") != std::string::npos) return false;
  if (looks_absolute(value)) {
    const auto judged = address.resolve_text(web_text::trim_ascii_space(value));
    if (std::holds_alternative<Outside>(judged)) return false;
  }
  return true;
}

Address judge(std::string_view value, const RowAddress& address) {
  const auto parsed = web_url::parse(value, address.chat());
  if (!parsed) return Barred{};
  return address.classify(*parsed);
}

// An open code block.
struct Code {
  html::Tag tag;
  std::string text;
  int depth = 1;
  bool widget = false;
};

class Writer {
 public:
  explicit Writer(const RowAddress& address) : address_(address) {}

  void run(const std::vector<html::Token>& tokens) {
    for (const auto& token : tokens) {
      if (skip_) {
        if (const auto* t = std::get_if<html::Tag>(&token); t && t->end && web_text::ascii_iequals(t->name, *skip_)) {
          skip_.reset();
        }
        continue;
      }
      if (code_) {
        if (const auto* t = std::get_if<html::Tag>(&token)) {
          if (web_text::ascii_lowered(t->name) == "code") {
            code_->depth += t->end ? -1 : 1;
            if (code_->depth == 0) close_code();
          }
        } else if (const auto* text = std::get_if<html::Characters>(&token)) {
          code_->text += text->text;
        } else {
          code_->text += "\xEF\xBF\xBD";
        }
        continue;
      }
      if (const auto* t = std::get_if<html::Tag>(&token)) {
        tag(*t, true);
      } else if (const auto* text = std::get_if<html::Characters>(&token)) {
        escape_text(out_, text->text);
      } else {
        out_ += "\xEF\xBF\xBD";
      }
    }
    if (code_) close_code();
  }

  std::string take() { return std::move(out_); }

 private:
  void close_code() {
    Code finished = std::move(*code_);
    code_.reset();
    code_block(std::move(finished));
  }

  void tag(const html::Tag& tag, bool code_allowed) {
    const std::string name = web_text::ascii_lowered(tag.name);
    if (!tag.end && !tag.self_closing && one_of(name, SKIPPED)) {
      skip_ = name;
      return;
    }
    if (!good_name(name) || one_of(name, DROPPED)) return;
    if (tag.end) {
      out_ += "</" + name + ">";
      return;
    }
    if (name == "code" && code_allowed && opens_block(tag)) return;
    start_tag(name, tag);
  }

  // Opens a code block when the tag's class names a diagram or a widget, read
  // as loosely as any script of the page reads it: the widget script takes
  // `language-widget:` anywhere in the class, splits on script white space
  // and drops quotes from the kind, so a kind naming a diagram anywhere gets
  // the diagram checks.
  bool opens_block(const html::Tag& tag) {
    const auto cls = std::find_if(tag.attributes.begin(), tag.attributes.end(), [](const html::Attribute& a) {
      return web_text::ascii_iequals(a.name, "class");
    });
    if (cls == tag.attributes.end()) return false;
    const std::string value = web_text::ascii_lowered(cls->value);
    constexpr std::string_view WIDGET = "language-widget:";
    bool widget = false;
    bool diagram = false;
    for (std::size_t at = value.find(WIDGET); at != std::string::npos; at = value.find(WIDGET, at + 1)) {
      widget = true;
      std::size_t end = at + WIDGET.size();
      while (end < value.size() && script_space_length(value, end) == 0) ++end;
      if (unquoted(std::string_view(value).substr(at + WIDGET.size(), end - at - WIDGET.size())).find("mermaid") !=
          std::string::npos) {
        diagram = true;
      }
    }
    for (std::size_t start = 0; start < value.size();) {
      std::size_t end = start;
      while (end < value.size() && script_space_length(value, end) == 0) ++end;
      const std::string piece = unquoted(std::string_view(value).substr(start, end - start));
      if (piece == "mermaid" || piece == "language-mermaid") diagram = true;
      start = end < value.size() ? end + script_space_length(value, end) : end;
    }
    if (!widget && !diagram) return false;
    code_ = Code{tag, {}, 1, !diagram};
    return true;
  }

  void start_tag(const std::string& name, const html::Tag& tag) {
    // Once an svg or math element opens, every later attribute of the row is
    // judged as CSS: no count of end tags tells surely where the browser
    // leaves that content.
    if (name == "svg" || name == "math") foreign_ = true;
    std::string attributes;
    std::string notes;
    bool whole = true;
    // Where and how a part swaps in stays only with the same-origin hx-get
    // that loads it; alone they would act on a load the row does not make.
    const bool get_stays = std::any_of(tag.attributes.begin(), tag.attributes.end(), [&](const html::Attribute& a) {
      return web_text::ascii_lowered(a.name) == "hx-get" &&
             std::holds_alternative<SameOrigin>(judge(a.value, address_));
    });
    for (const auto& attribute : tag.attributes) {
      const std::string attr = web_text::ascii_lowered(attribute.name);
      if (!good_name(attr)) continue;
      std::optional<std::string> value;
      switch (treatment(name, attr, attribute.value)) {
        case Treatment::drop: break;
        case Treatment::own:
          if (const auto judged = judge(attribute.value, address_);
              const auto* same = std::get_if<SameOrigin>(&judged)) {
            value = same->url.href();
          }
          break;
        case Treatment::link: {
          const auto judged = judge(attribute.value, address_);
          if (const auto* same = std::get_if<SameOrigin>(&judged)) {
            value = same->url.href();
          } else if (std::holds_alternative<ContactAddress>(judged) || std::holds_alternative<Outside>(judged)) {
            value = attribute.value;
          }
          break;
        }
        case Treatment::media: {
          const auto judged = judge(attribute.value, address_);
          if (const auto* same = std::get_if<SameOrigin>(&judged)) {
            value = same->url.href();
          } else if (std::holds_alternative<DataAddress>(judged)) {
            if (one_of(name, DATA_MEDIA)) value = attribute.value;
          } else {
            if (const auto* outside = std::get_if<Outside>(&judged)) notes += note(label_of(name), outside->host);
            if (one_of(name, WHOLE_MEDIA)) whole = false;
          }
          break;
        }
        case Treatment::plain:
          if ((attr == "hx-target" || attr == "hx-swap") && !get_stays) break;
          if (plain_value_stays(attr, attribute.value, address_, foreign_)) value = attribute.value;
          break;
      }
      if (!value) continue;
      attributes += ' ';
      attributes += attr;
      attributes += "=\"";
      escape_attribute(attributes, *value);
      attributes += '"';
    }
    out_ += notes;
    if (!whole) return;
    out_ += '<';
    out_ += name;
    out_ += attributes;
    if (tag.self_closing) out_ += " /";
    out_ += '>';
  }

  void code_block(Code code) {
    const std::string_view label = code.widget ? "widget data" : "diagram image";
    Hosts hosts;
    bool clean = false;
    std::string text;
    if (code.widget) {
      if (auto json_text = scrub_json_text(code.text, address_, hosts)) {
        text = std::move(*json_text);
        clean = true;
      } else {
        auto scrubbed = scrub(code.text, address_);
        text = std::move(scrubbed.text);
        hosts = std::move(scrubbed.hosts);
        // Widget text that is no data may still reach a diagram drawer.
        clean = hosts.empty() && diagram_clean(code.text);
      }
    } else {
      auto scrubbed = scrub(code.text, address_);
      text = std::move(scrubbed.text);
      hosts = std::move(scrubbed.hosts);
      clean = hosts.empty() && diagram_clean(code.text);
    }
    for (const auto& host : hosts) out_ += note(label, host);
    if (!clean && hosts.empty()) {
      out_ += "<span class=\"";
      out_ += NOTE_CLASS;
      out_ += "\">";
      escape_text(out_, code.widget ? "widget shown as text, not drawn" : "diagram shown as text, not drawn");
      out_ += "</span>";
    }
    if (!clean) {
      std::erase_if(code.tag.attributes,
                    [](const html::Attribute& a) { return web_text::ascii_iequals(a.name, "class"); });
    }
    tag(code.tag, false);
    escape_text(out_, text);
    out_ += "</code>";
  }

  // Whether a diagram's text, decoded, holds nothing that could style,
  // configure or load: no unknown reference, backslash, url(), directive or
  // tag beyond a few text styles.
  static bool diagram_clean(std::string_view raw) {
    const auto decoded = decoded_view(raw);
    if (decoded.unknown_name) return false;
    const std::string& text = decoded.text;
    if (text.find('\\') != std::string::npos) return false;
    const std::string lowered = web_text::ascii_lowered(text);
    for (const std::string_view bad : {"url(", "image(", "image-set(", "@import", "%%{", "expression("}) {
      if (lowered.find(bad) != std::string::npos) return false;
    }
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
      std::size_t k = at + 1;
      if (k < text.size() && text[k] == '/') ++k;
      if (k >= text.size() || !((text[k] >= 'a' && text[k] <= 'z') || (text[k] >= 'A' && text[k] <= 'Z'))) continue;
      const auto close = text.find('>', k);
      if (close == std::string::npos) return false;
      std::string_view inside = std::string_view(text).substr(at + 1, close - at - 1);
      inside = web_text::trim_ascii_space(inside);
      while (!inside.empty() && inside.back() == '/') inside.remove_suffix(1);
      inside = web_text::trim_ascii_space(inside);
      if (!inside.empty() && inside.front() == '/') inside.remove_prefix(1);
      if (!one_of(inside, DIAGRAM_TAGS)) return false;
    }
    return true;
  }

  const RowAddress& address_;
  std::string out_;
  std::optional<Code> code_;
  std::optional<std::string> skip_;
  bool foreign_ = false;
};

void escape(std::string& out, std::string_view text, bool attribute) {
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string row(std::string_view html_text, const RowAddress& address) {
  html::Collect collect;
  html::tokenize(html_text, collect);
  Writer writer(address);
  writer.run(collect.tokens);
  return writer.take();
}

std::string note(std::string_view label, std::string_view host) {
  std::string out = "<span class=\"";
  out += NOTE_CLASS;
  out += "\" data-outside-host=\"";
  escape_attribute(out, host);
  out += "\">";
  escape_text(out, std::string(label) + " from " + std::string(host) + ", not loaded");
  out += "</span>";
  return out;
}

void escape_text(std::string& out, std::string_view text) { escape(out, text, false); }
void escape_attribute(std::string& out, std::string_view text) { escape(out, text, true); }

}  // namespace tessaline_web::inert
