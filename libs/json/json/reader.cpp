#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "json/digits.hpp"
#include "json/scan.hpp"
#include "web_text/hex.hpp"
#include "web_text/utf8.hpp"

namespace json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Eight digits at a time: numbers in these texts are mostly long integers
// (times, counts), and a digit-by-digit loop costs a branch per digit.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool eight_at_a_time = true;
#else
constexpr bool eight_at_a_time = false;
#endif

// Whether the eight bytes in `chunk` (the first in the low byte) are all
// ASCII digits: each byte's high nibble is 3, and adding 6 keeps it 3.
bool all_digits(std::uint64_t chunk) {
  return ((chunk & 0xf0f0f0f0f0f0f0f0u) | (((chunk + 0x0606060606060606u) & 0xf0f0f0f0f0f0f0f0u) >> 4)) ==
         0x3333333333333333u;
}

// The value of eight ASCII digits, the first in the low byte: pairs, then
// groups of four, then all eight combined in place.
std::uint64_t eight_digit_value(std::uint64_t chunk) {
  chunk &= 0x0f0f0f0f0f0f0f0fu;
  chunk = (chunk * 10 + (chunk >> 8)) & 0x00ff00ff00ff00ffu;
  chunk = (chunk * 100 + (chunk >> 16)) & 0x0000ffff0000ffffu;
  return (chunk * 10000 + (chunk >> 32)) & 0xffffffffu;
}

std::uint64_t load8(const char* p) {
  std::uint64_t chunk;
  std::memcpy(&chunk, p, sizeof chunk);
  return chunk;
}

// Past the digits at `p`.
const char* skip_digits(const char* p, const char* end) {
  if constexpr (eight_at_a_time) {
    while (end - p >= 8 && all_digits(load8(p))) p += 8;
  }
  while (p < end && is_digit(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The end of a plain run inside a string, a block at a time (see scan.hpp).
template <bool NoteHigh>
inline const char* find_special(const char* p, const char* end, bool* high) {
  return scan::string_run_end_blocks<NoteHigh>(p, end, high);
}

// The first ill-formed UTF-8 sequence in [p, end), sequence by sequence.
const char* first_invalid_utf8_scalar(const char* p, const char* end) {
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const web_text::Utf8Step step = web_text::utf8_step(p, end);
    if (!step.valid) return p;
    p += step.length;
  }
  return nullptr;
}

// The first byte of the first ill-formed UTF-8 sequence in [p, end), or
// nullptr. `end` is followed by an ASCII byte or is the end of the text (the
// text may be read up to `limit`), so a sequence cut at `end` is ill-formed.
// A vector check clears well-formed text quickly; the exact position comes
// from the sequence-by-sequence walk.
const char* first_invalid_utf8(const char* p, const char* end, const char* limit) {
  if (scan::utf8_well_formed_blocks(p, end, limit)) return nullptr;
  return first_invalid_utf8_scalar(p, end);
}

// A number in JSON's grammar as a double, when its digits make an integer
// of at most 2^53 and its decimal exponent is within 22 either way: both are
// then exact doubles, and one division or multiplication rounds correctly
// (most numbers in these texts: prices, loads, ratios). Otherwise nothing,
// and std::from_chars converts it.
std::optional<double> exact_double(std::string_view text) {
  static constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t max_exact = std::uint64_t{1} << 53;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  long exponent = 0;
  for (; p < end && is_digit(static_cast<unsigned char>(*p)); ++p) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    if (mantissa > max_exact) return std::nullopt;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && is_digit(static_cast<unsigned char>(*p)); ++p) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      if (mantissa > max_exact) return std::nullopt;
      --exponent;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool down = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    long written = 0;
    for (; p < end && is_digit(static_cast<unsigned char>(*p)); ++p) {
      written = written * 10 + (*p - '0');
      if (written > 1000) return std::nullopt;
    }
    exponent += down ? -written : written;
  }
  if (p != end || exponent < -22 || exponent > 22) return std::nullopt;
  auto v = static_cast<double>(mantissa);
  v = exponent < 0 ? v / powers_of_ten[-exponent] : v * powers_of_ten[exponent];
  return negative ? -v : v;
}

}  // namespace

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Reader::Reader(std::string_view text, Mode mode, int max_depth) : Reader(text, 0, text.size(), max_depth, mode) {}

Reader::Reader(std::string_view text, std::size_t begin, std::size_t end, int depth, Mode mode)
    : text_(text), cur_(text.data() + begin), end_(text.data() + end), remaining_depth_(depth), mode_(mode) {}

Reader Reader::replay(const HeldValue& held) const {
  return Reader(text_, held.begin, held.end, held.remaining_depth, held.mode);
}

Reader Reader::replay(const HeldValue& held, VariantIndex rule) const {
  Mode mode = held.mode;
  mode.variant_index = rule;
  return Reader(text_, held.begin, held.end, held.remaining_depth, mode);
}

void Reader::skip_ws() { cur_ = scan::space_end_blocks(cur_, end_); }

Token Reader::peek_after_space() {
  skip_ws();
  if (cur_ == end_) return Token::end;
  return detail::token_of_byte[static_cast<unsigned char>(*cur_)];
}

void Reader::enter() {
  if (--remaining_depth_ == 0) fail(ErrorKind::depth_limit, "recursion limit exceeded");
}

void Reader::begin_object() {
  if (peek() != Token::object) fail_type("map");
  enter();
  ++cur_;
  first_ = true;
}

bool Reader::next_key(std::string_view& key) {
  // Compact text first: `,"key":` (or `"key":` just after the brace), a
  // short plain key and its colon with no white space between.
  if (end_ - cur_ >= 2) {
    const char* quote = cur_ + (first_ ? 0 : 1);
    if (*quote == '"' && (first_ || *cur_ == ',')) {
      const char* close = scan::short_plain_string_end(quote + 1, end_);
      if (close != nullptr && end_ - close >= 2 && close[1] == ':') {
        key = {quote + 1, static_cast<std::size_t>(close - quote - 1)};
        cur_ = close + 2;
        first_ = false;
        return true;
      }
    }
  }
  skip_ws();
  if (cur_ == end_) fail_syntax("EOF while parsing an object");
  if (*cur_ == '}') {
    ++cur_;
    leave();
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
  if (*cur_ != '"') fail_syntax("key must be a string");
  ++cur_;
  if (const char* close = scan::short_plain_string_end(cur_, end_)) {
    key = {cur_, static_cast<std::size_t>(close - cur_)};
    cur_ = close + 1;
    if (cur_ < end_ && *cur_ == ':') {  // compact text
      ++cur_;
      return true;
    }
  } else {
    bool escaped = false;
    key = scan_key_or_string(&scratch_, escaped);
  }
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
  return true;
}

void Reader::expect_literal(std::string_view word) {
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

bool Reader::take_null() {
  if (peek() != Token::null) return false;
  expect_literal("null");
  return true;
}

std::string_view Reader::read_string_view() {
  if (peek() != Token::string) fail_type("a string");
  ++cur_;
  if (const char* close = scan::short_plain_string_end(cur_, end_)) {
    const std::string_view text{cur_, static_cast<std::size_t>(close - cur_)};
    cur_ = close + 1;
    return text;
  }
  bool escaped = false;
  return scan_key_or_string(&scratch_, escaped);
}

void Reader::read_string(std::string& out) {
  if (peek() != Token::string) fail_type("a string");
  ++cur_;
  if (const char* close = scan::short_plain_string_end(cur_, end_)) {
    out.assign(cur_, close);
    cur_ = close + 1;
    return;
  }
  // Escapes are decoded in the scratch buffer, which keeps its size from one
  // string to the next, and the result copied once.
  bool escaped = false;
  out.assign(scan_key_or_string(&scratch_, escaped));
}

// Reads the rest of a string whose opening quote is consumed. Without
// escapes the result is a view into the text and `out` is untouched; with
// escapes the decoded text is written to `out` and the view refers to it.
std::string_view Reader::scan_key_or_string(std::string* out, bool& escaped) {
  const char* start = cur_;
  bool ill = false;
  const char* p = scan::string_run_end_checked(cur_, end_, &ill);
  if (p == nullptr) {
    bool high = false;
    p = find_special<true>(cur_, end_, &high);
    ill = high && first_invalid_utf8(start, p, end_) != nullptr;
  }
  if (ill) {
    if (const char* bad = first_invalid_utf8_scalar(start, p)) {
      cur_ = bad;
      fail_syntax("invalid unicode code point");
    }
  }
  if (p == end_) {
    cur_ = p;
    fail_syntax("EOF while parsing a string");
  }
  if (*p == '"') {  // the common case: no escape
    cur_ = p + 1;
    return {start, static_cast<std::size_t>(p - start)};
  }
  if (*p == '\\') {
    escaped = true;
    // The buffer lives as long as the reader: sized once for the common
    // string rather than grown from nothing in steps.
    out->reserve(std::max<std::size_t>(256, 2 * static_cast<std::size_t>(p - start)));
    out->assign(start, p);
    cur_ = p;
    scan_string<true>(out);  // decodes this escape and everything after it
    return *out;
  }
  cur_ = p;
  fail_syntax("control character (\\u0000-\\u001F) found while parsing a string");
}

// Scans a string from cur_ (just after the quote, or at an escape in the
// middle of one) to just after its closing quote. With Validate, UTF-8 and
// surrogate pairs are checked and the decoded text is appended to `out` when
// it is given; without, only the JSON grammar is checked (skipped values).
template <bool Validate>
void Reader::scan_string(std::string* out) {
  if (out != nullptr) {
    scan_string_in<Validate, true>(out);
  } else {
    scan_string_in<Validate, false>(nullptr);
  }
}

// The loop of scan_string, once for strings decoded into `out` and once for
// strings only scanned, so that neither asks at every run and escape which
// it is.
template <bool Validate, bool Decode>
void Reader::scan_string_in(std::string* out) {
  // The caller has checked the UTF-8 before cur_. The multi-byte characters
  // after it are checked once for the whole string, when it ends, or before
  // any failure in it is reported: an ill-formed sequence before the point of
  // failure is the failure then, as it comes first.
  const char* const from = cur_;
  bool high = false;  // a byte of 0x80 or above seen since `from`
  // While decoding, `out` serves as a buffer: the decoded bytes up to `to`,
  // then room up to `to_end` that grows geometrically and is never
  // initialised; it is cut to the decoded length at the closing quote, or
  // before a failure is reported.
  char* to = Decode ? out->data() + out->size() : nullptr;
  char* to_end = to;
  auto cut = [&] {
    if constexpr (Decode) out->resize(static_cast<std::size_t>(to - out->data()));
  };
  auto check_utf8_before = [&](const char* stop) {
    if constexpr (Validate) {
      if (high) {
        if (const char* bad = first_invalid_utf8(from, stop, end_)) {
          cut();
          cur_ = bad;
          fail_syntax("invalid unicode code point");
        }
      }
    }
  };
  // A failure at `at` in the part of the string that ends at `stop`.
  auto fail_at = [&](const char* stop, const char* at, const char* message) {
    check_utf8_before(stop);
    cut();
    cur_ = at;
    fail_syntax(message);
  };
  // At least `more` bytes of room after `to`: all the buffer already has
  // first (it keeps its size from one string to the next), then twice that.
  auto room = [&](std::size_t more) {
    if (static_cast<std::size_t>(to_end - to) >= more) return;
    const auto used = static_cast<std::size_t>(to - out->data());
    const std::size_t size = std::max({used + more, 2 * out->size(), out->capacity()});
    out->resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    to = out->data() + used;
    to_end = out->data() + out->size();
  };

  // The plain run at `run`, copied to `out` as it is scanned when decoding.
  auto run_end = [&](const char* run) {
    bool run_high = false;
    if constexpr (!Decode) {
      const char* stop = find_special<Validate>(run, end_, &run_high);
      high = high || run_high;
      return stop;
    } else {
      for (;;) {
        room(64);
        const scan::Copied copied = scan::string_run_copy_blocks<Validate>(run, end_, to, to_end, &run_high);
        high = high || run_high;
        to = copied.to;
        if (copied.ended) return copied.from;
        run = copied.from;
      }
    }
  };

  const char* p = cur_;
  const char* run = p;
  for (;;) {
    if constexpr (Decode) {
      // Plain runs and one-letter escapes in wide blocks where there are,
      // up to whatever else comes (the loop below takes that).
      room(64);
      const scan::Decoded decoded = scan::string_decode_blocks(run, end_, to, to_end);
      high = high || decoded.high;
      to = decoded.to;
      run = decoded.from;
    }
    // Where the wide loop stopped at a quote or a backslash, the run ends
    // there; anywhere else the narrower scan goes on from it.
    const bool stopped = Decode && run < end_ && (*run == '"' || *run == '\\');
    p = stopped ? run : run_end(run);
    if (p == end_) fail_at(p, p, "EOF while parsing a string");
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      check_utf8_before(p);
      cut();
      cur_ = p + 1;
      return;
    }
    if (c < 0x20) fail_at(p, p, "control character (\\u0000-\\u001F) found while parsing a string");
    // An escape.
    const char* const escape = p;
    if (end_ - p < 2) fail_at(escape, escape, "EOF while parsing a string");
    const char e = p[1];
    p += 2;
    if (e != 'u') {
      const char simple = scan::escaped_char[static_cast<unsigned char>(e)];
      if (simple == 0) fail_at(escape, escape, "invalid escape");
      if constexpr (Decode) {
        room(1);
        *to++ = simple;
      }
      run = p;
      continue;
    }
    auto hex4 = [&](const char* q) -> std::uint32_t {
      if (end_ - q < 4) fail_at(escape, q, "EOF while parsing a string");
      const int d0 = scan::hex_digit[static_cast<unsigned char>(q[0])];
      const int d1 = scan::hex_digit[static_cast<unsigned char>(q[1])];
      const int d2 = scan::hex_digit[static_cast<unsigned char>(q[2])];
      const int d3 = scan::hex_digit[static_cast<unsigned char>(q[3])];
      if ((d0 | d1 | d2 | d3) < 0) {
        for (int i = 0; i < 4; ++i) {
          if (scan::hex_digit[static_cast<unsigned char>(q[i])] < 0) fail_at(escape, q + i, "invalid escape");
        }
      }
      return static_cast<std::uint32_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
    };
    std::uint32_t cp = hex4(p);
    p += 4;
    if constexpr (Validate) {
      if (cp >= 0xdc00 && cp <= 0xdfff) fail_at(escape, p, "lone leading surrogate in hex escape");
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') fail_at(escape, p, "unexpected end of hex escape");
        std::uint32_t low = hex4(p + 2);
        if (low < 0xdc00 || low > 0xdfff) fail_at(escape, p + 2, "lone leading surrogate in hex escape");
        p += 6;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      }
      if constexpr (Decode) {
        room(4);
        to += web_text::encode_utf8(to, cp);
      }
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
  if (*p == '0') {
    ++p;
    n.fits_u64 = true;
    n.magnitude = 0;
  } else if (is_digit(static_cast<unsigned char>(*p))) {
    // The first digit is not 0, so up to 19 digits always fit 64 bits.
    const char* digits = p;
    std::uint64_t v = 0;
    if constexpr (eight_at_a_time) {
      while (end_ - p >= 8 && p - digits < 16) {
        std::uint64_t chunk = load8(p);
        if (!all_digits(chunk)) break;
        v = v * 100000000u + eight_digit_value(chunk);
        p += 8;
      }
    }
    for (; p < end_ && is_digit(static_cast<unsigned char>(*p)); ++p) {
      v = v * 10 + static_cast<std::uint64_t>(*p - '0');
      if (p - digits == 18) {  // 19 digits so far: from here each one is checked
        ++p;
        break;
      }
    }
    bool fits = true;
    for (; p < end_ && is_digit(static_cast<unsigned char>(*p)); ++p) {
      auto d = static_cast<std::uint64_t>(*p - '0');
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
    p = skip_digits(p, end_);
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
  if (!n.integral) n.fits_u64 = false;
  n.text = {start, static_cast<std::size_t>(p - start)};
  cur_ = p;
  return n;
}

double Reader::number_to_double(const NumberText& n) const {
  if (n.fits_u64) {
    auto v = static_cast<double>(n.magnitude);
    return n.negative ? -v : v;
  }
  if (const std::optional<double> exact = exact_double(n.text)) return *exact;
  double v = 0;
  auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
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
        if (exp10 < 100000000) exp10 = exp10 * 10 + (t[i] - '0');
      }
      if (neg) exp10 = -exp10;
    }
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
  // An integer or a number with a fraction whose digits make at most 15
  // (prices, loads, ratios), without an exponent: both parts are read at
  // once and make an exact mantissa below 2^53, which one division by an
  // exact power of ten rounds correctly, as number_to_double does. Anything
  // else (and a number near the end of the text) takes the full reading.
  if (end_ - cur_ >= 34) {
    const bool negative = *cur_ == '-';
    const char* const digits = cur_ + (negative ? 1 : 0);
    const digits::Run whole = digits::short_run(digits);
    if (whole.count >= 1 && whole.count <= 15 && (digits[0] != '0' || whole.count == 1)) {
      const char* p = digits + whole.count;
      std::uint64_t mantissa = whole.value;
      int decimals = 0;
      if (*p == '.') {
        const digits::Run fraction = digits::short_run(p + 1);
        if (fraction.count >= 1 && whole.count + fraction.count <= 15) {
          mantissa = mantissa * digits::powers_of_ten[fraction.count] + fraction.value;
          decimals = fraction.count;
          p += 1 + fraction.count;
        } else {
          p = nullptr;
        }
      }
      if (p != nullptr && *p != 'e' && *p != 'E' && *p != '.') {
        static constexpr double exact_powers[] = {
            1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        double v = static_cast<double>(mantissa);
        if (decimals != 0) v /= exact_powers[decimals];
        cur_ = p;
        return negative ? -v : v;
      }
    }
  }
  return number_to_double(read_number());
}

template <bool Validate>
void Reader::skip_impl() {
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
  // A value held back is counted (it is read later); a skipped one only when
  // the mode says so. A container opened where a read would fail fails here.
  const bool counted = Validate || mode_.skipped_nesting == SkippedNesting::counted;
  auto open = [&](char kind) {
    if (counted && remaining_depth_ - static_cast<int>(stack_.size() - base) - 1 <= 0) {
      fail(ErrorKind::depth_limit, "recursion limit exceeded");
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
          if (counted) {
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
          if (counted) {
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
        NumberText n = read_number();
        if constexpr (Validate) {
          if (!n.fits_u64) (void)number_to_double(n);
        }
        break;
      }
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      if (stack_.size() == base) return;
      skip_ws();
      if (cur_ == end_) fail_syntax("EOF while parsing a value");
      char top = stack_.back();
      if (*cur_ == ',') {
        ++cur_;
        if (top == '{') container_key();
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
  // A container is first tried a block at a time; what that scan does not
  // accept is walked value by value below, which reports any failure where
  // it stands.
  if (mode_.skipped_nesting == SkippedNesting::free && scan::blocks() != scan::Blocks::bytes) {
    skip_ws();
    if (const char* after = scan::skipped_container_end(cur_, end_, skip_carry_)) {
      cur_ = after;
      first_ = false;
      return;
    }
  }
  stack_.clear();
  skip_impl<false>();
  first_ = false;
}

HeldValue Reader::capture() {
  skip_ws();
  HeldValue held;
  held.begin = static_cast<std::size_t>(cur_ - text_.data());
  held.remaining_depth = remaining_depth_;
  held.mode = mode_;
  stack_.clear();
  skip_impl<true>();
  first_ = false;
  held.end = static_cast<std::size_t>(cur_ - text_.data());
  return held;
}

void Reader::finish() {
  skip_ws();
  if (cur_ != end_) fail(ErrorKind::trailing, "trailing characters");
}

void Reader::fail(ErrorKind kind, std::string message, std::string field) const {
  ReadError error{kind, std::move(message), std::move(field), 0, 0};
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
  if (!n.fits_u64) {
    fail(ErrorKind::invalid_value, fmt::format("invalid value: number `{}` out of range, expected {}", n.text, type));
  }
  fail(ErrorKind::invalid_value, fmt::format("invalid value: integer `{}`, expected {}", n.text, type));
}

template void Reader::scan_string<true>(std::string*);
template void Reader::scan_string<false>(std::string*);

}  // namespace json
