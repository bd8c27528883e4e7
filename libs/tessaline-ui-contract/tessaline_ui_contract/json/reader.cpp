/*
 * Reads JSON from a text it does not copy, one value at a time. The caller looks ahead with
 * `peek`, walks containers with `begin_object` and `next_key` or `begin_array` and `next_element`,
 * and must read or skip each value before asking for the next. A value can also be checked with
 * `capture` and read later through `replay`, which opens a second reader over the same text. These
 * methods share the cursor `cur_`, the depth budget and the `first_` flag. Failures throw from
 * `fail`, which takes the position from `cur_`, so scanners move `cur_` to the faulty byte first.
 */
#include "tessaline_ui_contract/json/reader.hpp"

#include "tessaline_ui_contract/json/text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaline_ui_contract::json {

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The first byte at or after `p` that ends a plain run inside a string: a
// quote, a backslash, a control character, or (when StopAtHigh) a byte of a
// multi-byte UTF-8 sequence.
template <bool StopAtHigh>
const char* find_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1f);
  const __m128i space = _mm_set1_epi8(0x20);
  // Runs only while 16 bytes are left, so the load never reaches past `end`.
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash));
    if constexpr (StopAtHigh) {
      // Signed compare: bytes >= 0x80 are negative, so this catches them too.
      special = _mm_or_si128(special, _mm_cmplt_epi8(x, space));
    } else {
      // Compared unsigned, min(x, 0x1f) equals x exactly for bytes 0 to 0x1f, so multi-byte
      // characters pass without a stop.
      special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(x, control_max), x));
    }
    int mask = _mm_movemask_epi8(special);
    // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first special
    // byte.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // Takes the last 15 bytes or fewer, or the whole run where SSE2 is not available.
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (StopAtHigh && c >= 0x80)) return p;
  }
  return end;
}

}  // namespace

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Reader::Reader(std::string_view text, Mode mode, int max_depth)
    : Reader(text, 0, text.size(), max_depth, mode) {}

// Keeps the whole text even when it reads only a part, so that error positions and held offsets
// count from the start of the document.
Reader::Reader(std::string_view text, std::size_t begin, std::size_t end, int depth, Mode mode)
    : text_(text),
      cur_(text.data() + begin),
      end_(text.data() + end),
      remaining_depth_(depth),
      mode_(mode) {}

// The offsets in `held` are only meaningful for the text they were captured from. Depth and mode
// are those at the moment of capture, so the nesting limit holds across a replay as if the value
// were read in place.
Reader Reader::replay(const HeldValue& held) const {
  return Reader(text_, held.begin, held.end, held.remaining_depth, held.mode);
}

Reader Reader::replay(const HeldValue& held, VariantIndex rule) const {
  Mode mode = held.mode;
  mode.variant_index = rule;
  return Reader(text_, held.begin, held.end, held.remaining_depth, mode);
}

void Reader::skip_ws() {
  while (cur_ < end_ && is_ws(static_cast<unsigned char>(*cur_))) ++cur_;
}

// Judges by the first byte alone and consumes nothing but white space: "tru" counts as a boolean
// here and fails only when it is read.
Token Reader::peek() {
  skip_ws();
  if (cur_ == end_) return Token::end;
  switch (*cur_) {
    case '{': return Token::object;
    case '[': return Token::array;
    case '"': return Token::string;
    case 't':
    case 'f': return Token::boolean;
    case 'n': return Token::null;
    case '-': return Token::number;
    default: return is_digit(static_cast<unsigned char>(*cur_)) ? Token::number : Token::invalid;
  }
}

void Reader::enter() {
  // Counts down before testing, so a budget of N allows N - 1 open containers: with 3, the third
  // nested one fails. `skip_impl` repeats this rule and has to change with it.
  if (--remaining_depth_ == 0) fail(ErrorKind::depth_limit, "recursion limit exceeded");
}

void Reader::begin_object() {
  if (peek() != Token::object) fail_type("map");
  enter();
  ++cur_;
  // Tells `next_key` that no comma is due before the first member.
  first_ = true;
}

bool Reader::next_key(std::string_view& key) {
  skip_ws();
  if (cur_ == end_) fail_syntax("EOF while parsing an object");
  if (*cur_ == '}') {
    ++cur_;
    leave();
    // The closed container was itself a value of the one around it, so a comma is due next out
    // there. This is why one flag serves every nesting level.
    first_ = false;
    return false;
  }
  if (!first_) {
    if (*cur_ != ',') fail_syntax("expected `,` or `}`");
    ++cur_;
    skip_ws();
    if (cur_ == end_) fail_syntax("EOF while parsing an object");
  }
  first_ = false;
  // Also refuses a trailing comma: in {"a":1,} the comma is consumed and the cursor then stands on
  // '}'.
  if (*cur_ != '"') fail_syntax("key must be a string");
  ++cur_;
  bool escaped = false;
  // The key is a view into the text or, if it had escapes, into `scratch_`. The next escaped key
  // or `read_string_view` overwrites `scratch_`, so a caller that needs the key for longer must
  // copy it.
  key = scan_key_or_string(&scratch_, escaped);
  skip_ws();
  if (cur_ == end_) fail_syntax("EOF while parsing an object");
  if (*cur_ != ':') fail_syntax("expected `:`");
  ++cur_;
  return true;
}

void Reader::begin_array() {
  if (peek() != Token::array) fail_type("sequence");
  enter();
  ++cur_;
  first_ = true;
}

bool Reader::next_element() {
  skip_ws();
  if (cur_ == end_) fail_syntax("EOF while parsing a list");
  if (*cur_ == ']') {
    ++cur_;
    leave();
    first_ = false;
    return false;
  }
  if (!first_) {
    if (*cur_ != ',') fail_syntax("expected `,` or `]`");
    ++cur_;
  }
  first_ = false;
  // After a comma this returns true without looking further, so the missing value in [1,] shows up
  // when the caller reads the element.
  return true;
}

void Reader::expect_literal(std::string_view word) {
  // The length test keeps the comparison inside the text. What follows the word is not examined:
  // "truex" passes here and leaves the x for whoever reads next.
  if (static_cast<std::size_t>(end_ - cur_) < word.size()) {
    fail_syntax("EOF while parsing a value");
  }
  if (std::memcmp(cur_, word.data(), word.size()) != 0) fail_syntax("expected value");
  cur_ += word.size();
}

bool Reader::read_bool() {
  if (peek() != Token::boolean) fail_type("a boolean");
  if (*cur_ == 't') {
    expect_literal("true");
    return true;
  }
  expect_literal("false");
  return false;
}

void Reader::read_null() {
  if (peek() != Token::null) fail_type("null");
  expect_literal("null");
}

// Lets a caller try for null first: on false the value is still unread and can be read as its real
// type.
bool Reader::take_null() {
  if (peek() != Token::null) return false;
  expect_literal("null");
  return true;
}

std::string_view Reader::read_string_view() {
  if (peek() != Token::string) fail_type("a string");
  ++cur_;
  bool escaped = false;
  return scan_key_or_string(&scratch_, escaped);
}

void Reader::read_string(std::string& out) {
  if (peek() != Token::string) fail_type("a string");
  ++cur_;
  out.clear();
  bool escaped = false;
  std::string_view plain = scan_key_or_string(&out, escaped);
  // With escapes the decoded text is already in `out`; without them `out` is still empty and the
  // view points into the text.
  if (!escaped) out.assign(plain);
}

// Reads the rest of a string whose opening quote is consumed. Without
// escapes the result is a view into the text and `out` is untouched; with
// escapes the decoded text is written to `out` and the view refers to it.
std::string_view Reader::scan_key_or_string(std::string* out, bool& escaped) {
  const char* start = cur_;
  const char* p = find_special<true>(cur_, end_);
  if (p < end_ && *p == '"') {  // the common case: no escape, no multi-byte character
    cur_ = p + 1;
    return {start, static_cast<std::size_t>(p - start)};
  }
  // Validate the remainder; decode into `out` only once an escape appears.
  const char* run = start;
  for (;;) {
    if (p == end_) {
      cur_ = p;
      fail_syntax("EOF while parsing a string");
    }
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (!escaped) {
        cur_ = p + 1;
        return {start, static_cast<std::size_t>(p - start)};
      }
      out->append(run, p);
      cur_ = p + 1;
      return *out;
    }
    if (c >= 0x80) {
      // Valid multi-byte characters are stepped over and stay part of the plain run, so the view
      // can still cover them.
      const text::Utf8Step step = text::utf8_step(p, end_);
      if (!step.valid) {
        cur_ = p;
        fail_syntax("invalid unicode code point");
      }
      p += step.length;
    } else if (c == '\\') {
      if (!escaped) {
        escaped = true;
        out->clear();
      }
      // Moves over the plain text before the escape. For ab\ncd this appends "ab", and
      // `scan_string` then adds the line break and "cd".
      out->append(run, p);
      cur_ = p;
      scan_string<true>(out);  // decodes this escape and everything after it
      return *out;
    } else {
      cur_ = p;
      fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    p = find_special<true>(p, end_);
  }
}

// Scans a string from cur_ (just after the quote, or at an escape in the
// middle of one) to just after its closing quote. With Validate, UTF-8 and
// surrogate pairs are checked and the decoded text is appended to `out` when
// it is given; without, only the JSON grammar is checked (skipped values).
template <bool Validate>
void Reader::scan_string(std::string* out) {
  const char* p = cur_;
  const char* run = p;
  for (;;) {
    // Without Validate the search does not stop at bytes from 0x80 up, so skipped strings are not
    // checked for UTF-8.
    p = find_special<Validate>(p, end_);
    if (p == end_) {
      cur_ = p;
      fail_syntax("EOF while parsing a string");
    }
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (out) out->append(run, p);
      cur_ = p + 1;
      return;
    }
    if (c >= 0x80) {  // only reached with Validate
      const text::Utf8Step step = text::utf8_step(p, end_);
      if (!step.valid) {
        cur_ = p;
        fail_syntax("invalid unicode code point");
      }
      p += step.length;
      continue;
    }
    if (c < 0x20) {
      cur_ = p;
      fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // An escape.
    if (out) out->append(run, p);
    cur_ = p;
    if (end_ - p < 2) fail_syntax("EOF while parsing a string");
    char e = p[1];
    p += 2;
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: fail_syntax("invalid escape");
    }
    if (simple != 0) {
      if (out) out->push_back(simple);
      run = p;
      continue;
    }
    // Reads four hex digits without moving `p`; on a bad digit the error points at that digit.
    auto hex4 = [&](const char* q) -> std::int32_t {
      if (end_ - q < 4) {
        cur_ = q;
        fail_syntax("EOF while parsing a string");
      }
      std::int32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        int h = text::hex_value(q[i]);
        if (h < 0) {
          cur_ = q + i;
          fail_syntax("invalid escape");
        }
        v = v * 16 + h;
      }
      return v;
    };
    std::uint32_t cp = static_cast<std::uint32_t>(hex4(p));
    p += 4;
    // A skipped value needs only well-formed hex digits, so a lone surrogate passes there but
    // fails when the string is read or captured.
    if constexpr (Validate) {
      if (cp >= 0xdc00 && cp <= 0xdfff) {
        cur_ = p;
        fail_syntax("lone leading surrogate in hex escape");
      }
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') {
          cur_ = p;
          fail_syntax("unexpected end of hex escape");
        }
        auto low = static_cast<std::uint32_t>(hex4(p + 2));
        if (low < 0xdc00 || low > 0xdfff) {
          cur_ = p + 2;
          fail_syntax("lone leading surrogate in hex escape");
        }
        p += 6;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      }
      if (out) text::append_utf8(*out, cp);
    }
    run = p;
  }
}

NumberText Reader::read_number() {
  skip_ws();
  const char* start = cur_;
  const char* p = cur_;
  NumberText n;
  if (p < end_ && *p == '-') {
    n.negative = true;
    ++p;
  }
  if (p == end_) {
    cur_ = p;
    fail_syntax("EOF while parsing a value");
  }
  // A leading zero ends the integer part. In 012 the number read is 0, and the 1 is left for the
  // caller to reject where a comma, a bracket or the end is due.
  if (*p == '0') {
    ++p;
    n.fits_u64 = true;
    n.magnitude = 0;
  } else if (is_digit(static_cast<unsigned char>(*p))) {
    std::uint64_t v = 0;
    bool fits = true;
    for (; p < end_ && is_digit(static_cast<unsigned char>(*p)); ++p) {
      auto d = static_cast<std::uint64_t>(*p - '0');
      // Tests before multiplying, so `v` never wraps. With v = 1844674407370955161 the digit 5
      // still fits (the largest 64-bit value) and 6 does not. Digits after an overflow are still
      // consumed, so `text` covers the whole number.
      if (fits && (v > (UINT64_MAX - d) / 10)) fits = false;
      if (fits) v = v * 10 + d;
    }
    n.fits_u64 = fits;
    n.magnitude = fits ? v : 0;
  } else {
    cur_ = p;
    fail_syntax("invalid number");
  }
  n.integral = true;
  if (p < end_ && *p == '.') {
    ++p;
    if (p == end_ || !is_digit(static_cast<unsigned char>(*p))) {
      cur_ = p;
      fail_syntax("invalid number");
    }
    while (p < end_ && is_digit(static_cast<unsigned char>(*p))) ++p;
    n.integral = false;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(static_cast<unsigned char>(*p))) {
      cur_ = p;
      fail_syntax("invalid number");
    }
    while (p < end_ && is_digit(static_cast<unsigned char>(*p))) ++p;
    n.integral = false;
  }
  // 1.0 and 1e3 do not count as integers. `magnitude` still holds the digits before the point
  // here, so it means something only when `fits_u64` is true.
  if (!n.integral) n.fits_u64 = false;
  n.text = {start, static_cast<std::size_t>(p - start)};
  cur_ = p;
  return n;
}

double Reader::number_to_double(const NumberText& n) const {
  // The sign is applied after the conversion, so -0 keeps its sign and becomes -0.0.
  if (n.fits_u64) {
    auto v = static_cast<double>(n.magnitude);
    return n.negative ? -v : v;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  // `from_chars` leaves `v` unchanged for both overflow and underflow, so the result code alone
  // does not say which happened.
  if (ec == std::errc::result_out_of_range) {
    // Out of range is either too large (refused) or too small (rounds to zero).
    // The decimal exponent of the leading significant digit tells which.
    std::string_view t = n.text;
    std::size_t i = n.negative ? 1 : 0;
    long exp10 = 0;
    bool seen_digit = false;
    long int_digits = 0;
    long leading_frac_zeros = 0;
    for (; i < t.size() && is_digit(static_cast<unsigned char>(t[i])); ++i) {
      // Leading zeros do not count: 007 would give one digit, and 0 gives none, which hands the
      // decision to the zeros after the point.
      if (t[i] != '0' || seen_digit) {
        seen_digit = true;
        ++int_digits;
      }
    }
    if (i < t.size() && t[i] == '.') {
      for (++i; i < t.size() && is_digit(static_cast<unsigned char>(t[i])); ++i) {
        if (!seen_digit) {
          if (t[i] == '0') {
            ++leading_frac_zeros;
          } else {
            seen_digit = true;
          }
        }
      }
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      bool neg = false;
      if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
      for (; i < t.size(); ++i) {
        // Stops growing at nine digits, so a very long exponent cannot overflow `long`; the value
        // is far outside the range of a double by then.
        if (exp10 < 100000000) exp10 = exp10 * 10 + (t[i] - '0');
      }
      if (neg) exp10 = -exp10;
    }
    // Estimates the power of ten of the number. 1e400 gives 1 + 400 = 401 and is refused;
    // 0.001e-400 gives -2 - 400 = -402 and becomes zero with its sign kept.
    long magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp10;
    if (magnitude <= 0) return n.negative ? -0.0 : 0.0;
    fail(ErrorKind::invalid_value, "number out of range");
  }
  if (ec != std::errc() || ptr != n.text.data() + n.text.size()) {
    fail_syntax("invalid number");
  }
  return v;
}

double Reader::read_double() {
  if (peek() != Token::number) fail_type("f64");
  return number_to_double(read_number());
}

template <bool Validate>
void Reader::skip_impl() {
  // Open containers are kept as characters on `stack_` instead of in recursive calls, so deep
  // nesting in a skipped value does not use up the call stack. The value is complete once the
  // stack is back at this size.
  const std::size_t base = stack_.size();
  auto container_key = [&] {
    skip_ws();
    if (cur_ == end_) fail_syntax("EOF while parsing an object");
    if (*cur_ != '"') fail_syntax("key must be a string");
    ++cur_;
    scan_string<Validate>(nullptr);
    skip_ws();
    if (cur_ == end_) fail_syntax("EOF while parsing an object");
    if (*cur_ != ':') fail_syntax("expected `:`");
    ++cur_;
  };
  auto open = [&](char kind) {
    if constexpr (Validate) {
      // Same limit as `enter`, with the containers opened during this scan counted in: with a
      // budget of 3, two may be open and the third fails. Plain skipping has no depth limit.
      if (remaining_depth_ - static_cast<int>(stack_.size() - base) - 1 <= 0) {
        fail(ErrorKind::depth_limit, "recursion limit exceeded");
      }
    }
    stack_.push_back(kind);
  };
  for (;;) {
    // A value.
    skip_ws();
    if (cur_ == end_) fail_syntax("EOF while parsing a value");
    switch (*cur_) {
      case '{':
        ++cur_;
        skip_ws();
        if (cur_ < end_ && *cur_ == '}') {
          // An empty container needs no stack entry, but when validating it must still count
          // against the depth, as it would when read.
          if constexpr (Validate) {
            open('{');
            stack_.pop_back();
          }
          ++cur_;
          break;
        }
        open('{');
        container_key();
        continue;
      case '[':
        ++cur_;
        skip_ws();
        if (cur_ < end_ && *cur_ == ']') {
          if constexpr (Validate) {
            open('[');
            stack_.pop_back();
          }
          ++cur_;
          break;
        }
        open('[');
        continue;
      case '"':
        ++cur_;
        scan_string<Validate>(nullptr);
        break;
      case 't': expect_literal("true"); break;
      case 'f': expect_literal("false"); break;
      case 'n': expect_literal("null"); break;
      default: {
        // Whatever starts none of the other values lands here too, so the second comma in [1,,2]
        // fails as an invalid number.
        NumberText n = read_number();
        if constexpr (Validate) {
          // Refuses a number too large for a double, such as 1e999, at capture; `skip_value` lets
          // it pass.
          if (!n.fits_u64) (void)number_to_double(n);
        }
        break;
      }
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      // Returns before skipping white space, so the cursor stands right after the value and a
      // captured range has no trailing blanks.
      if (stack_.size() == base) return;
      skip_ws();
      if (cur_ == end_) fail_syntax("EOF while parsing a value");
      char top = stack_.back();
      if (*cur_ == ',') {
        ++cur_;
        if (top == '{') container_key();
        // Leaves only the inner loop; the outer one then reads the value that must follow the
        // comma.
        break;
      }
      if ((top == '{' && *cur_ == '}') || (top == '[' && *cur_ == ']')) {
        ++cur_;
        stack_.pop_back();
        continue;
      }
      fail_syntax(top == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

void Reader::skip_value() {
  stack_.clear();
  skip_impl<false>();
  first_ = false;
}

HeldValue Reader::capture() {
  // Moves to the value's first byte before the offset is taken. The depth is noted before the scan
  // as well, since a replay enters the value's outermost container itself.
  skip_ws();
  HeldValue held;
  held.begin = static_cast<std::size_t>(cur_ - text_.data());
  held.remaining_depth = remaining_depth_;
  held.mode = mode_;
  stack_.clear();
  // The strict scan makes malformed text fail now and not at replay, which may come much later or
  // not at all.
  skip_impl<true>();
  first_ = false;
  held.end = static_cast<std::size_t>(cur_ - text_.data());
  return held;
}

// Call once the top value is read; without it, text after the value goes unnoticed.
void Reader::finish() {
  skip_ws();
  if (cur_ != end_) fail(ErrorKind::trailing, "trailing characters");
}

void Reader::fail(ErrorKind kind, std::string message, std::string field) const {
  ReadError error{kind, std::move(message), std::move(field), 0, 0};
  // In this mode line and column stay 0, which `to_string` takes as "no position".
  if (!mode_.from_value) {
    std::size_t offset = static_cast<std::size_t>(cur_ - text_.data());
    std::string_view before = text_.substr(0, offset);
    error.line = 1;
    std::size_t last_newline = std::string_view::npos;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == '\n') {
        ++error.line;
        last_newline = i;
      }
    }
    error.column = last_newline == std::string_view::npos ? offset + 1 : offset - last_newline;
  }
  throw ReadFailure{std::move(error)};
}

void Reader::fail_syntax(std::string message) const { fail(ErrorKind::syntax, std::move(message)); }

// Names what was found by looking at the next value, so call it before consuming any of it. For 12
// where a string is due it says: invalid type: integer `12`, expected a string.
void Reader::fail_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Token::object: found = "map"; break;
    case Token::array: found = "sequence"; break;
    case Token::string: found = "string"; break;
    // A misspelt literal is malformed JSON, not a value of another type.
    case Token::boolean: {
      const char* at = cur_;
      expect_literal(*cur_ == 't' ? "true" : "false");
      // Puts the cursor back so that the type error points at the start of the value.
      cur_ = at;
      found = "boolean";
      break;
    }
    case Token::null: {
      const char* at = cur_;
      expect_literal("null");
      cur_ = at;
      found = "null";
      break;
    }
    case Token::number: {
      const char* at = cur_;
      NumberText n = read_number();
      cur_ = at;
      found = (n.integral ? "integer `" : "floating point `") + std::string(n.text) + "`";
      break;
    }
    // `fail_syntax` throws, so neither of these cases runs on into the next.
    case Token::end: fail_syntax("EOF while parsing a value");
    case Token::invalid: fail_syntax("expected value");
  }
  fail(ErrorKind::invalid_type, fmt::format("invalid type: {}, expected {}", found, expected));
}

void Reader::fail_length(std::size_t length, std::string_view expected) const {
  fail(ErrorKind::invalid_length, fmt::format("invalid length {}, expected {}", length, expected));
}

void Reader::fail_missing(std::string_view field) const {
  fail(ErrorKind::missing_field, fmt::format("missing field `{}`", field), std::string(field));
}

void Reader::fail_duplicate(std::string_view field) const {
  fail(ErrorKind::duplicate_field, fmt::format("duplicate field `{}`", field), std::string(field));
}

void Reader::fail_integer_range(const NumberText& n, std::string_view type) {
  // Tells a number that is no 64-bit integer at all, such as 1.5, from an integer that is merely
  // outside the target type, such as 300 for an 8-bit field.
  if (!n.fits_u64) {
    fail(ErrorKind::invalid_value,
         fmt::format("invalid value: number `{}` out of range, expected {}", n.text, type));
  }
  fail(ErrorKind::invalid_value, fmt::format("invalid value: integer `{}`, expected {}", n.text, type));
}

// The template's body is only in this source, so both forms are instantiated here for other
// sources to link to.
template void Reader::scan_string<true>(std::string*);
template void Reader::scan_string<false>(std::string*);

}  // namespace tessaline_ui_contract::json
