#include "tessaline_ui/events/render.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>

#include "tessaline_ui/events/utf8.hpp"
#include "tessaline_ui/sanitize/arena.hpp"
#include "tessaline_ui/sanitize/markup.hpp"
#include "web_text/ascii.hpp"
#include "web_text/utf8.hpp"

namespace tessaline_ui::events::render {

namespace {

// ---------------------------------------------------------------------------
// UTF-8 reading for the address search

// The start of the character that ends just before `end` (> 0).
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  for (int k = 0; k < 3 && start > 0 && web_text::is_utf8_continuation(static_cast<unsigned char>(s[start])); ++k) {
    --start;
  }
  if (decode_at(s, start).length != end - start) return end - 1;
  return start;
}

bool ends_candidate(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == U'"' || cp == U'<' || cp == U'>' || cp == U'`' ||
         u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// A letter or digit in Unicode's wide sense: the Alphabetic property (which
// also takes letter-like marks and symbols such as vowel signs and circled
// letters) or any number category (decimal digits, letter numbers and other
// numbers such as superscripts). ICU's u_isalnum is narrower (letters and
// decimal digits only).
bool alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool trailing_mark(char32_t cp) {
  switch (cp) {
    case U'!':
    case U'\'':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U'\u2019':
    case U'\u201D':
    case U'\u2026':
    case U'\u00BB': return true;
    default: return false;
  }
}

// Finds "http://" and "https://" (ASCII letters in either case) from left to
// right without a lowered copy of the text. It keeps where the next 'h' and
// the next 'H' are, so the text is scanned once for each whatever the calls
// ask. Letters are compared with their case bit set (`c | 0x20`), which maps
// no other byte onto 't', 'p' or 's'.
class SchemeFinder {
 public:
  explicit SchemeFinder(std::string_view text) : text_(text), lower_(find('h', 0)), upper_(find('H', 0)) {}

  // Where the first scheme at or after `from` starts, or npos.
  std::size_t next(std::size_t from) {
    for (;;) {
      if (lower_ != NONE && lower_ < from) lower_ = find('h', from);
      if (upper_ != NONE && upper_ < from) upper_ = find('H', from);
      const std::size_t at = std::min(lower_, upper_);
      if (at == NONE) return std::string_view::npos;
      if (scheme_at(at)) return at;
      from = at + 1;
    }
  }

 private:
  static constexpr std::size_t NONE = std::string_view::npos;

  // The first `c` at or after `from` where a scheme still fits (the
  // shortest, "http://", is seven bytes).
  std::size_t find(char c, std::size_t from) const {
    if (text_.size() < 7 || from > text_.size() - 7) return NONE;
    const void* hit = std::memchr(text_.data() + from, c, text_.size() - 6 - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data()) : NONE;
  }

  bool scheme_at(std::size_t at) const {
    const char* p = text_.data() + at;
    if ((p[1] | 0x20) != 't' || (p[2] | 0x20) != 't' || (p[3] | 0x20) != 'p') return false;
    std::size_t colon = 4;
    if ((p[4] | 0x20) == 's') ++colon;
    return at + colon + 3 <= text_.size() && p[colon] == ':' && p[colon + 1] == '/' && p[colon + 2] == '/';
  }

  std::string_view text_;
  // Where the next 'h' and 'H' are; a position before the one asked is
  // looked for again, NONE stays NONE.
  std::size_t lower_;
  std::size_t upper_;
};

// ---------------------------------------------------------------------------
// Markdown

enum class Profile { reply, prompt };

void ensure_extensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// The memory of one parse and render. cmark's allocator takes no context,
// so its functions find the arena of the pass running on their thread here.
// The parser, the tree and the rendered HTML all live in the arena and go
// with it, so none of them is walked to be freed.
thread_local sanitize::Arena* pass_arena = nullptr;

void* pass_calloc(std::size_t count, std::size_t size) {
  // cmark expects its allocator never to fail, as its own aborts.
  if (size != 0 && count > SIZE_MAX / size) std::abort();
  void* block = pass_arena->allocate_zeroed(count * size);
  if (block == nullptr) std::abort();
  return block;
}
void* pass_realloc(void* block, std::size_t size) {
  void* moved = pass_arena->reallocate(block, size);
  if (moved == nullptr) std::abort();
  return moved;
}
void pass_free(void* block) { pass_arena->release(block); }

class PassMemory {
 public:
  PassMemory() : previous_(pass_arena) { pass_arena = &arena_; }
  ~PassMemory() { pass_arena = previous_; }
  PassMemory(const PassMemory&) = delete;
  PassMemory& operator=(const PassMemory&) = delete;

  cmark_mem* mem() { return &mem_; }

 private:
  sanitize::Arena arena_;
  sanitize::Arena* previous_;
  cmark_mem mem_{pass_calloc, pass_realloc, pass_free};
};

cmark_node* text_node(cmark_mem* mem, std::string_view text) {
  cmark_node* node = cmark_node_new_with_mem(CMARK_NODE_TEXT, mem);
  const std::string copy(text);
  cmark_node_set_literal(node, copy.c_str());
  return node;
}

// A raw HTML block of a prompt as a paragraph of its lines.
cmark_node* html_block_as_paragraph(cmark_mem* mem, std::string_view html) {
  cmark_node* paragraph = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, mem);
  while (!html.empty() && (html.back() == '\n' || html.back() == '\r')) html.remove_suffix(1);
  bool first = true;
  while (true) {
    const std::size_t eol = html.find('\n');
    std::string_view line = html.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!first) cmark_node_append_child(paragraph, cmark_node_new_with_mem(CMARK_NODE_LINEBREAK, mem));
    if (!line.empty()) cmark_node_append_child(paragraph, text_node(mem, line));
    first = false;
    if (eol == std::string_view::npos) break;
    html.remove_prefix(eol + 1);
  }
  return paragraph;
}

// Replaces the run of text nodes [first, last] with the pieces of their
// joined text, addresses made into links. A lone text node without an
// address stays as it is.
void relink_run(cmark_mem* mem, cmark_node* first, cmark_node* last) {
  std::string joined;
  std::string_view text;
  if (first == last) {
    const char* literal = cmark_node_get_literal(first);
    text = literal != nullptr ? literal : "";
  } else {
    for (cmark_node* n = first;; n = cmark_node_next(n)) {
      if (const char* literal = cmark_node_get_literal(n)) joined.append(literal);
      if (n == last) break;
    }
    text = joined;
  }
  const std::vector<UrlRange> ranges = find_urls(text);
  if (ranges.empty() && first == last) return;

  std::size_t at = 0;
  for (const UrlRange& range : ranges) {
    if (range.start > at) cmark_node_insert_before(first, text_node(mem, text.substr(at, range.start - at)));
    const std::string address(text.substr(range.start, range.end - range.start));
    cmark_node* link = cmark_node_new_with_mem(CMARK_NODE_LINK, mem);
    cmark_node_set_url(link, address.c_str());
    cmark_node_set_title(link, "");
    cmark_node_append_child(link, text_node(mem, address));
    cmark_node_insert_before(first, link);
    at = range.end;
  }
  if (at < text.size()) cmark_node_insert_before(first, text_node(mem, text.substr(at)));
  cmark_node* n = first;
  while (true) {
    cmark_node* next = cmark_node_next(n);
    const bool done = n == last;
    cmark_node_free(n);
    if (done) break;
    n = next;
  }
}

// The rewrite between parsing and writing: in prompts raw HTML becomes
// text; outside links and images, each run of adjacent text nodes is joined
// and its bare addresses become links. Code spans and code blocks are nodes
// of their own kinds and never take part. Walks with an explicit stack.
//
// The same walk checks the depth: false, the tree left part-way, when the
// tree as parsed nests deeper than `depth_limit` levels (the document at 0).
// Nodes the rewrite makes (a prompt's HTML block as a paragraph, an
// address's link) hold only leaves and are not counted: the depth is the
// parser's.
bool rewrite(cmark_mem* mem, cmark_node* document, Profile profile, std::size_t depth_limit) {
  struct Item {
    cmark_node* node;
    std::size_t depth;
    bool in_link;
    bool made;  // by this rewrite
  };
  std::vector<Item> stack{{document, 0, false, false}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (!item.made && item.depth >= depth_limit && cmark_node_first_child(item.node) != nullptr) return false;

    // The children that have children of their own, walked after this
    // node; the rewrite below replaces only leaves.
    for (cmark_node* child = cmark_node_first_child(item.node); child != nullptr; child = cmark_node_next(child)) {
      if (cmark_node_first_child(child) == nullptr) continue;
      const cmark_node_type type = cmark_node_get_type(child);
      stack.push_back(
          {child, item.depth + 1, item.in_link || type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE, item.made});
    }

    if (profile == Profile::prompt) {
      for (cmark_node* child = cmark_node_first_child(item.node); child != nullptr;) {
        cmark_node* next = cmark_node_next(child);
        const cmark_node_type type = cmark_node_get_type(child);
        if (type == CMARK_NODE_HTML_INLINE) {
          cmark_node_insert_before(child, text_node(mem, cmark_node_get_literal(child)));
          cmark_node_free(child);
        } else if (type == CMARK_NODE_HTML_BLOCK) {
          cmark_node* paragraph = html_block_as_paragraph(mem, cmark_node_get_literal(child));
          cmark_node_insert_before(child, paragraph);
          cmark_node_free(child);
          if (cmark_node_first_child(paragraph) != nullptr) {
            stack.push_back({paragraph, item.depth + 1, item.in_link, true});
          }
        }
        child = next;
      }
    }

    if (!item.in_link) {
      cmark_node* child = cmark_node_first_child(item.node);
      while (child != nullptr) {
        if (cmark_node_get_type(child) != CMARK_NODE_TEXT) {
          child = cmark_node_next(child);
          continue;
        }
        cmark_node* last = child;
        while (cmark_node_next(last) != nullptr && cmark_node_get_type(cmark_node_next(last)) == CMARK_NODE_TEXT) {
          last = cmark_node_next(last);
        }
        cmark_node* after = cmark_node_next(last);
        relink_run(mem, child, last);
        child = after;
      }
    }
  }
  return true;
}

std::string oversized(std::string_view text);

// The HTML of `text` rendered with `profile`, or `text` shown whole when
// it nests too deep. The parse's memory ends here, before the HTML is read
// back, so the two parsers' trees never take memory at the same time.
std::string render(std::string_view text, Profile profile) {
  ensure_extensions();
  int options = CMARK_OPT_DEFAULT | CMARK_OPT_HARDBREAKS | CMARK_OPT_UNSAFE | CMARK_OPT_VALIDATE_UTF8;
  if (profile == Profile::reply) options |= CMARK_OPT_SMART;

  PassMemory memory;
  cmark_mem* mem = memory.mem();
  cmark_parser* parser = cmark_parser_new_with_mem(options, mem);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, extension);
    }
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* document = cmark_parser_finish(parser);
  if (!rewrite(mem, document, profile, MARKDOWN_DEPTH_LIMIT)) return oversized(text);
  const char* html = cmark_render_html_with_mem(document, options, cmark_parser_get_syntax_extensions(parser), mem);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  out.append(html);
  return out;
}

// A text too long to parse as Markdown, shown whole.
std::string oversized(std::string_view text) {
  std::string out = "<p>";
  ::markup::append_text_with_breaks(out, text);
  out.append("</p>");
  return out;
}

// Whether the HTML parser reads every character of `text` as itself: valid
// UTF-8 without NUL, other C0 controls than tab, line feed and carriage
// return, DEL, C1 controls or noncharacters (the parser replaces those).
bool parser_keeps_every_character(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f) return false;
      ++at;
      continue;
    }
    const std::optional<char32_t> cp = web_text::decode_utf8(text, at);
    if (!cp || *cp <= 0x9f || (*cp >= 0xfdd0 && *cp <= 0xfdef) || (*cp & 0xfffe) == 0xfffe) return false;
  }
  return true;
}

// `oversized(text)` as the sanitizer would give it back, written directly:
// a text too long to parse is long, and parsing the one paragraph it makes
// as HTML only to serialize it again costs more than the escaping. The
// sanitizer keeps a paragraph and its breaks as they are and writes text
// with `&`, `<`, `>` and `"` escaped; a text with characters the parser
// would replace goes the long way. A test holds both ways equal.
std::optional<::markup::Markup> oversized_clean(std::string_view text) {
  if (!parser_keeps_every_character(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 7);
  out.append("<p>");
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* with = nullptr;
    switch (text[i]) {
      case '&': with = "&amp;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case '"': with = "&quot;"; break;
      case '\n': with = "<br>"; break;
      case '\r': with = ""; break;
      default: continue;
    }
    out.append(text.data() + plain_from, i - plain_from);
    out.append(with);
    plain_from = i + 1;
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out.append("</p>");
  return ::markup::Markup::assume_safe(std::move(out));
}

::markup::Markup render_and_keep(std::string_view text, Profile profile, std::span<const std::string_view> kept) {
  if (text.size() > MARKDOWN_CAP_BYTES) {
    if (auto clean = oversized_clean(text)) return std::move(*clean);
  }
  const std::string html = text.size() > MARKDOWN_CAP_BYTES ? oversized(text) : render(text, profile);
  return sanitize::markup::markdown_keeping(html, kept);
}

}  // namespace

std::vector<UrlRange> find_urls(std::string_view text) {
  std::vector<UrlRange> ranges;
  SchemeFinder schemes(text);
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t match = schemes.next(from);
    if (match == std::string_view::npos) break;
    const std::size_t body = match + ((text[match + 4] | 0x20) == 's' ? 8 : 7);

    if (match > 0) {
      const char32_t before = decode_at(text, previous_start(text, match)).cp;
      if (before == U'/' || alphanumeric(before)) {
        from = body;
        continue;
      }
    }
    std::size_t end = body;
    while (end < text.size()) {
      const Decoded d = decode_at(text, end);
      if (ends_candidate(d.cp)) break;
      end += d.length;
    }
    if (end == body) {
      from = body;
      continue;
    }

    // Bracket counts over the candidate, kept up to date while trimming.
    long parens = 0, squares = 0, braces = 0;  // closing minus opening
    for (std::size_t i = match; i < end; ++i) {
      switch (text[i]) {
        case '(': --parens; break;
        case ')': ++parens; break;
        case '[': --squares; break;
        case ']': ++squares; break;
        case '{': --braces; break;
        case '}': ++braces; break;
        default: break;
      }
    }
    while (end > body) {
      const std::size_t start = previous_start(text, end);
      const char32_t cp = decode_at(text, start).cp;
      long* surplus = cp == U')' ? &parens : cp == U']' ? &squares : cp == U'}' ? &braces : nullptr;
      if (trailing_mark(cp)) {
        end = start;
      } else if (surplus != nullptr && *surplus > 0) {
        --*surplus;
        end = start;
      } else {
        break;
      }
    }
    if (end <= body) {
      from = body;
      continue;
    }
    ranges.push_back({match, end});
    from = end;
  }
  return ranges;
}

namespace linkify_events {

void flush(std::string& pending, std::vector<Piece>& out) {
  if (pending.empty()) return;
  std::size_t at = 0;
  for (const UrlRange& range : find_urls(pending)) {
    if (range.start > at) out.emplace_back(TextPiece{pending.substr(at, range.start - at)});
    out.emplace_back(LinkPiece{pending.substr(range.start, range.end - range.start)});
    at = range.end;
  }
  if (at < pending.size()) out.emplace_back(TextPiece{pending.substr(at)});
  pending.clear();
}

}  // namespace linkify_events

::markup::Markup pre_text_with_breaks(std::string_view text) { return ::markup::text_with_breaks(text); }

::markup::Markup linkify_plain(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t at = 0;
  for (const UrlRange& range : find_urls(text)) {
    ::markup::append_text_with_breaks(out, text.substr(at, range.start - at));
    const std::string_view address = text.substr(range.start, range.end - range.start);
    out.append("<a href=\"");
    ::markup::append_text_with_breaks(out, address);
    out.append(R"(" target="_blank" rel="noopener noreferrer">)");
    ::markup::append_text_with_breaks(out, address);
    out.append("</a>");
    at = range.end;
  }
  ::markup::append_text_with_breaks(out, text.substr(at));
  return ::markup::Markup::assume_safe(std::move(out));
}

std::string render_markdown(std::string_view text) {
  return text.size() > MARKDOWN_CAP_BYTES ? oversized(text) : render(text, Profile::reply);
}

::markup::Markup markdown_html(std::string_view text) {
  return render_and_keep(text, Profile::reply, REPLY_CODE_CLASSES);
}

::markup::Markup prompt_markdown_html(std::string_view text) {
  return render_and_keep(text, Profile::prompt, PROMPT_CODE_CLASSES);
}

}  // namespace tessaline_ui::events::render
