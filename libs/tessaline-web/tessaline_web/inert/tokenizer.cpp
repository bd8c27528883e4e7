/*
 * Reads markup as code points through a state machine and pushes tags, text runs and NUL
 * characters into a sink. The input is decoded whole first; then each step takes one code point,
 * and a state that meets a character it cannot use steps back so that the next state reads it
 * again. Text gathers in one buffer that is flushed before a tag or NUL goes out, which keeps
 * tokens in input order. Input that ends inside a tag loses that tag, while text gathered before
 * it is still delivered.
 */
#include "tessaline_web/inert/tokenizer.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_set>

#include "web_text/utf8.hpp"

namespace tessaline_web::inert::html {

namespace {

// A table row: the name without its "&", with the ";" as part of the name where there is one. Rows
// must be sorted by name in byte order, because the lookup is a binary search.
struct NamedReference {
  std::string_view name;
  std::string_view text;
};

#include "tessaline_web/inert/named_references.inc"

// Bounds both the letters collected after "&" and the prefixes looked up, so a long run of letters
// costs no more than a short one.
constexpr std::size_t LONGEST_NAME = [] {
  std::size_t longest = 0;
  for (const auto& r : NAMED_REFERENCES) longest = std::max(longest, r.name.size());
  return longest;
}();

// One past the last Unicode code point, so it can never equal a character of the input.
constexpr char32_t END = 0x110000;

bool ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool ascii_alpha(char32_t c) { return ascii_upper(c) || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char32_t c) { return ascii_alpha(c) || ascii_digit(c); }
bool ascii_hex(char32_t c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// CR is not listed because prepared() has already turned it into LF.
bool tag_space(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
char32_t lower(char32_t c) { return ascii_upper(c) ? c + 0x20 : c; }

void put(std::string& out, char32_t c) { web_text::append_utf8(out, static_cast<std::uint32_t>(c)); }

// The input as code points after preprocessing: ill-formed bytes as U+FFFD,
// CR LF and lone CR as LF, a leading U+FEFF dropped.
std::u32string prepared(std::string_view input) {
  std::u32string points;
  // Enough for any input, since a code point takes at least one byte.
  points.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    const auto c = web_text::decode_utf8(input, i);
    if (!c) {
      // One U+FFFD for each maximal ill-formed piece, as a decoder does.
      const auto step = web_text::utf8_step(input.data() + i, input.data() + input.size());
      // The step is at least one byte, or a reported length of zero would loop forever.
      i += std::max<std::size_t>(1, step.length);
      points.push_back(U'\uFFFD');
      continue;
    }
    points.push_back(*c);
  }
  // Only one mark is dropped; a second one directly after it stays as text.
  if (!points.empty() && points.front() == 0xFEFF) points.erase(points.begin());
  std::u32string out;
  out.reserve(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (points[k] == '\r') {
      out.push_back('\n');
      // Skips the LF of a pair, so CR LF CR becomes two line feeds, not three.
      if (k + 1 < points.size() && points[k + 1] == '\n') ++k;
    } else {
      out.push_back(points[k]);
    }
  }
  return out;
}

// The characters 0x80 to 0x9F of a numeric reference, read as windows-1252.
char32_t c1_replacement(char32_t c) {
  static constexpr char32_t TABLE[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                         0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // The caller must have checked that c lies in 0x80 to 0x9F, as the index is not tested here.
  // "&#128;" reads entry 0 and gives U+20AC; entries such as 0x81 map to themselves.
  return TABLE[c - 0x80];
}

enum class State : std::uint8_t {
  data,
  tag_open,
  end_tag_open,
  tag_name,
  before_attribute_name,
  attribute_name,
  after_attribute_name,
  before_attribute_value,
  attribute_value_double,
  attribute_value_single,
  attribute_value_unquoted,
  after_attribute_value_quoted,
  self_closing_start_tag,
  bogus_comment,
  comment_start,
  comment_start_dash,
  comment,
  comment_end_dash,
  comment_end,
  comment_end_bang,
  doctype,
};

// Serves one input: run() uses up the position and the buffers. The sink is held by reference and
// must outlive the run.
class Tokenizer {
 public:
  Tokenizer(std::u32string input, Sink& sink) : in_(std::move(input)), sink_(sink) {}

  void run() {
    while (true) {
      const char32_t c = i_ < in_.size() ? in_[i_] : END;
      // Advances before the step, so inside step() i_ is already the index after c. At the end it
      // moves past the size, and reconsume() brings it back so that END is delivered again to the
      // next state.
      ++i_;
      if (!step(c)) break;
    }
    // Text still waiting when the input ends has no later tag to flush it: "ab<p" delivers "ab"
    // and drops the open tag.
    flush_text();
  }

 private:
  char32_t at(std::size_t k) const { return k < in_.size() ? in_[k] : END; }
  void reconsume() { --i_; }

  void flush_text() {
    if (text_.empty()) return;
    sink_.token(Characters{std::move(text_)});
    // A moved-from string has no promised content, so it is emptied before more text is added.
    text_.clear();
  }

  void emit_tag() {
    // The last attribute is still open here and must join the tag before it is sent; the text
    // flushed next stood before the tag and has to arrive first.
    finish_attribute();
    flush_text();
    sink_.token(std::move(tag_));
    reset_tag();
  }

  // An attribute is closed only when the next one starts or the tag ends, because after "a " an
  // "=" may still follow and give it a value.
  void start_attribute() {
    finish_attribute();
    attribute_ = Attribute{};
    in_attribute_ = true;
  }

  void reset_tag() {
    tag_ = Tag{};
    attribute_names_.clear();
  }

  // A repeated name drops the later attribute. The names seen are kept in a
  // set, so a tag of many attributes costs no more than its length.
  void finish_attribute() {
    if (!in_attribute_) return;
    in_attribute_ = false;
    // The set takes a copy of the name before the attribute is moved into the tag; the order
    // cannot be swapped.
    if (attribute_names_.insert(attribute_.name).second) tag_.attributes.push_back(std::move(attribute_));
  }

  // A character reference after "&" (already consumed); appends what it
  // stands for, or the text as it stands, to `out`.
  void reference(std::string& out, bool attribute) {
    const char32_t c = at(i_);
    if (ascii_alnum(c)) {
      std::string name;
      // i_ stands just after the "&". Only ASCII is collected, so one byte of the name is one code
      // point of the input and match.length can advance i_ directly.
      for (std::size_t k = i_; k < in_.size() && name.size() < LONGEST_NAME; ++k) {
        if (ascii_alnum(in_[k])) {
          name.push_back(static_cast<char>(in_[k]));
        } else {
          if (in_[k] == ';') name.push_back(';');
          break;
        }
      }
      const auto match = match_named_reference(name);
      if (match.length == 0) {
        out.push_back('&');  // the letters and digits follow as plain text
        return;
      }
      const bool semicolon = name[match.length - 1] == ';';
      const char32_t next = at(i_ + match.length);
      if (attribute && !semicolon && (next == '=' || ascii_alnum(next))) {
        out.push_back('&');
        out.append(name, 0, match.length);
        i_ += match.length;
        return;
      }
      out.append(match.text);
      i_ += match.length;
      return;
    }
    if (c != '#') {
      out.push_back('&');
      return;
    }
    const bool hex = at(i_ + 1) == 'x' || at(i_ + 1) == 'X';
    const std::size_t digits = i_ + (hex ? 2 : 1);
    // With no digit after the prefix nothing is consumed, so "&#x;" comes out as the same four
    // characters.
    if (!(hex ? ascii_hex(at(digits)) : ascii_digit(at(digits)))) {
      out.push_back('&');  // "#" and "x" follow as plain text
      return;
    }
    std::uint32_t code = 0;
    std::size_t k = digits;
    for (; hex ? ascii_hex(at(k)) : ascii_digit(at(k)); ++k) {
      const char32_t d = at(k);
      const std::uint32_t value = ascii_digit(d) ? d - '0' : lower(d) - 'a' + 10;
      // Stops growing once past 0x10FFFF, while the loop still consumes the remaining digits. The
      // largest value reachable is 0x10FFFF * 16 + 15 = 0x10FFFFFF, which fits 32 bits.
      code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + value;
    }
    if (at(k) == ';') ++k;
    i_ = k;
    char32_t result = code;
    // Zero, surrogates and values past the last code point become U+FFFD, so "&#0;" never yields a
    // NUL token.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      result = 0xFFFD;
    } else if (code >= 0x80 && code <= 0x9F) {
      result = c1_replacement(code);
    }
    // The result goes straight to the output and is not read again as markup: "&#60;b" is the text
    // "<b", not a tag.
    put(out, result);
  }

  // Looks ahead from i_ without consuming. With ignore_case the word itself must be lower-case;
  // past the input END matches nothing, so a cut-off word fails.
  bool starts_here(std::u32string_view word, bool ignore_case) const {
    for (std::size_t k = 0; k < word.size(); ++k) {
      const char32_t c = at(i_ + k);
      if ((ignore_case ? lower(c) : c) != word[k]) return false;
    }
    return true;
  }

  // Handles one code point (END past the input); false when the input ends.
  bool step(char32_t c) {
    switch (state_) {
      case State::data:
        if (c == END) return false;
        if (c == '&') {
          reference(text_, false);
        } else if (c == '<') {
          state_ = State::tag_open;
        } else if (c == 0) {
          // Text before the NUL goes out first, so "a", NUL, "b" arrives as three tokens.
          flush_text();
          sink_.token(NullCharacter{});
        } else {
          put(text_, c);
        }
        return true;

      case State::tag_open:
        if (c == '!') {
          if (starts_here(U"--", false)) {
            i_ += 2;
            state_ = State::comment_start;
          } else if (starts_here(U"doctype", true)) {
            i_ += 7;
            state_ = State::doctype;
          } else {
            state_ = State::bogus_comment;  // "[CDATA[" outside foreign content too
          }
        } else if (c == '/') {
          state_ = State::end_tag_open;
        } else if (ascii_alpha(c)) {
          reset_tag();
          state_ = State::tag_name;
          reconsume();
        } else if (c == '?') {
          state_ = State::bogus_comment;
          reconsume();
        } else {
          // A "<" that opens nothing is text, and the character after it is read anew: "a < b"
          // stays whole. A "<" at the very end also comes this way.
          text_.push_back('<');
          state_ = State::data;
          reconsume();
        }
        return true;

      case State::end_tag_open:
        if (ascii_alpha(c)) {
          reset_tag();
          tag_.end = true;
          state_ = State::tag_name;
          reconsume();
        } else if (c == '>') {
          // "</>" produces no token at all.
          state_ = State::data;
        } else if (c == END) {
          text_.append("</");
          return false;
        } else {
          state_ = State::bogus_comment;
          reconsume();
        }
        return true;

      case State::tag_name:
        if (tag_space(c)) {
          state_ = State::before_attribute_name;
        } else if (c == '/') {
          state_ = State::self_closing_start_tag;
        } else if (c == '>') {
          emit_tag();
          state_ = State::data;
        } else if (c == END) {
          return false;
        } else {
          put(tag_.name, c == 0 ? U'\uFFFD' : lower(c));
        }
        return true;

      case State::before_attribute_name:
        if (tag_space(c)) return true;
        if (c == '/' || c == '>' || c == END) {
          // The next state already handles "/", ">" and the end of input, so these are passed on
          // to it.
          state_ = State::after_attribute_name;
          reconsume();
        } else if (c == '=') {
          // An "=" with no name before it starts a name: "<p =a>" has an attribute named "=a".
          start_attribute();
          // One character assigned: g++ 12 at -O3 takes the assignment of
          // a literal here for an overlapping copy (a false -Wrestrict), and
          // the build keeps -Werror.
          attribute_.name.assign(1, '=');
          state_ = State::attribute_name;
        } else {
          start_attribute();
          state_ = State::attribute_name;
          reconsume();
        }
        return true;

      case State::attribute_name:
        if (tag_space(c) || c == '/' || c == '>' || c == END) {
          state_ = State::after_attribute_name;
          reconsume();
        } else if (c == '=') {
          state_ = State::before_attribute_value;
        } else {
          put(attribute_.name, c == 0 ? U'\uFFFD' : lower(c));
        }
        return true;

      case State::after_attribute_name:
        if (tag_space(c)) return true;
        if (c == '/') {
          state_ = State::self_closing_start_tag;
        } else if (c == '=') {
          // The attribute is still open, so "a = b" gives "b" to "a" despite the spaces.
          state_ = State::before_attribute_value;
        } else if (c == '>') {
          emit_tag();
          state_ = State::data;
        } else if (c == END) {
          return false;
        } else {
          start_attribute();
          state_ = State::attribute_name;
          reconsume();
        }
        return true;

      case State::before_attribute_value:
        if (tag_space(c)) return true;
        if (c == '"') {
          state_ = State::attribute_value_double;
        } else if (c == '\'') {
          state_ = State::attribute_value_single;
        } else if (c == '>') {
          // "<a href=>" keeps href, with an empty value.
          emit_tag();
          state_ = State::data;
        } else {
          state_ = State::attribute_value_unquoted;
          reconsume();
        }
        return true;

      case State::attribute_value_double:
      case State::attribute_value_single: {
        // Both quoted forms share this code and differ only in the closing quote; the other quote
        // and ">" are plain characters of the value.
        const char32_t quote = state_ == State::attribute_value_double ? '"' : '\'';
        if (c == quote) {
          state_ = State::after_attribute_value_quoted;
        } else if (c == '&') {
          reference(attribute_.value, true);
        } else if (c == END) {
          // A quote that is never closed takes the rest of the input with it, and the tag is not
          // emitted.
          return false;
        } else {
          put(attribute_.value, c == 0 ? U'\uFFFD' : c);
        }
        return true;
      }

      // Here "/" belongs to the value: "<a href=x/>" has the value "x/" and is not self-closing.
      case State::attribute_value_unquoted:
        if (tag_space(c)) {
          state_ = State::before_attribute_name;
        } else if (c == '&') {
          reference(attribute_.value, true);
        } else if (c == '>') {
          emit_tag();
          state_ = State::data;
        } else if (c == END) {
          return false;
        } else {
          put(attribute_.value, c == 0 ? U'\uFFFD' : c);
        }
        return true;

      case State::after_attribute_value_quoted:
        if (tag_space(c)) {
          state_ = State::before_attribute_name;
        } else if (c == '/') {
          state_ = State::self_closing_start_tag;
        } else if (c == '>') {
          emit_tag();
          state_ = State::data;
        } else if (c == END) {
          return false;
        } else {
          // No space is needed after a closing quote: a="1"b="2" gives two attributes.
          state_ = State::before_attribute_name;
          reconsume();
        }
        return true;

      case State::self_closing_start_tag:
        if (c == '>') {
          tag_.self_closing = true;
          emit_tag();
          state_ = State::data;
        } else if (c == END) {
          return false;
        } else {
          // A "/" not followed by ">" only separates: "<a/b>" is the tag "a" with an attribute
          // "b".
          state_ = State::before_attribute_name;
          reconsume();
        }
        return true;

      case State::bogus_comment:
        if (c == '>') state_ = State::data;
        return c != END;

      case State::comment_start:
        if (c == '-') {
          state_ = State::comment_start_dash;
        } else if (c == '>') {
          // "<!-->" is a complete comment, and so is "<!--->" through the next state; what follows
          // them is markup again.
          state_ = State::data;
        } else {
          state_ = State::comment;
          reconsume();
        }
        return true;

      case State::comment_start_dash:
        if (c == '-') {
          state_ = State::comment_end;
        } else if (c == '>') {
          state_ = State::data;
        } else if (c == END) {
          return false;
        } else {
          state_ = State::comment;
          reconsume();
        }
        return true;

      case State::comment:
        if (c == '-') state_ = State::comment_end_dash;
        return c != END;

      case State::comment_end_dash:
        if (c == '-') {
          state_ = State::comment_end;
        } else if (c == END) {
          return false;
        } else {
          state_ = State::comment;
          reconsume();
        }
        return true;

      case State::comment_end:
        if (c == '>') {
          state_ = State::data;
        } else if (c == '!') {
          state_ = State::comment_end_bang;
        } else if (c == END) {
          return false;
        } else if (c != '-') {
          state_ = State::comment;
          reconsume();
        }
        return true;

      case State::comment_end_bang:
        if (c == '-') {
          // The dash may begin a new closing pair, so "--!-->" ends the comment too.
          state_ = State::comment_end_dash;
        } else if (c == '>') {
          state_ = State::data;
        } else if (c == END) {
          return false;
        } else {
          state_ = State::comment;
          reconsume();
        }
        return true;

      case State::doctype:
        // Every state of a doctype ends at the first ">".
        if (c == '>') state_ = State::data;
        return c != END;
    }
    return false;
  }

  std::u32string in_;
  Sink& sink_;
  // Index of the next code point to read; it can stand past the end of in_.
  std::size_t i_ = 0;
  State state_ = State::data;
  // Not flushed by comments or doctypes, so "a<!--x-->b" arrives as the single run "ab".
  std::string text_;
  Tag tag_;
  // Part of the tag only once finish_attribute() has run; in_attribute_ tells whether it is open.
  Attribute attribute_;
  std::unordered_set<std::string> attribute_names_;  // the names in `tag_`
  bool in_attribute_ = false;
};

}  // namespace

// Out of line and never inlined: g++ 12 at -O3, with this push of a variant
// inlined into the tokenizer's loop, warns of a tag's fields read
// uninitialised when a NUL character is kept (a false -Wmaybe-uninitialized),
// and the build keeps -Werror.
[[gnu::noinline]] void Collect::token(Token t) { tokens.push_back(std::move(t)); }

NamedMatch match_named_reference(std::string_view text) {
  const auto less = [](const NamedReference& r, std::string_view name) { return r.name < name; };
  // Tries the longest prefix first, so "notin;" matches whole, while "notit;" falls back to "not"
  // with length 3. The text returned views the table, not the argument.
  for (std::size_t length = std::min(text.size(), LONGEST_NAME); length > 0; --length) {
    const auto name = text.substr(0, length);
    const auto* found = std::lower_bound(std::begin(NAMED_REFERENCES), std::end(NAMED_REFERENCES), name, less);
    if (found != std::end(NAMED_REFERENCES) && found->name == name) return NamedMatch{length, found->text};
  }
  return {};
}

void tokenize(std::string_view input, Sink& sink) { Tokenizer(prepared(input), sink).run(); }

}  // namespace tessaline_web::inert::html
