#pragma once

// A pull reader over JSON bytes with the contract's strict rules: strict
// numbers and strings, a nesting counter of 128 for values that are read (the
// outermost value is level 1, so 127 levels are read and a 128th fails), and
// skipping of unknown values without building them and without recursion
// (outside the counter, unless the reading counts skipped values too).
//
// Failures unwind as `ReadFailure` (see error.hpp); the entry points in
// record.hpp turn them into `ReadError` values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/digits.hpp"
#include "json/error.hpp"
#include "json/skip_carry.hpp"
#include "web_text/integer.hpp"

namespace json {

// The kind of the next value, judged by its first byte.
enum class Token : std::uint8_t { object, array, string, number, boolean, null, end, invalid };

// Whether an enum may stand as its order number (its index among the
// enum's words) instead of its word. Content that came before the tag saying
// how to read it is held back and read later with indices accepted; content
// read in place takes words only. Readers over held content carry the rule
// on to everything they read.
enum class VariantIndex : bool { refused, accepted };

// Whether a skipped value (under a key the record does not name) counts
// against the nesting counter. Walked without recursion, it may by default
// nest to any depth as long as it is well-formed; a request body the relay
// router reads holds every value to the counter, skipped ones included.
enum class SkippedNesting : bool { free, counted };

// The rules a reader reads by, set where its bytes came from.
struct Mode {
  VariantIndex variant_index = VariantIndex::refused;
  // Re-read from an in-memory value: failures carry no position.
  bool from_value = false;
  SkippedNesting skipped_nesting = SkippedNesting::free;
};

// A number as it stands in the text, checked against the JSON grammar.
struct NumberText {
  std::string_view text;
  bool negative = false;
  bool integral = false;        // no fraction and no exponent
  bool fits_u64 = false;        // integral and its magnitude fits 64 bits
  std::uint64_t magnitude = 0;  // valid when fits_u64
};

// One value held back to be read later (see Reader::capture): where its
// bytes stand in the text, the nesting counter there and the rules it was
// read under.
struct HeldValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  int remaining_depth = 0;
  Mode mode;
};

namespace detail {
// The kind of value each first byte begins (see Reader::peek).
inline constexpr auto token_of_byte = [] {
  std::array<Token, 256> table{};
  table.fill(Token::invalid);
  table['{'] = Token::object;
  table['['] = Token::array;
  table['"'] = Token::string;
  table['t'] = table['f'] = Token::boolean;
  table['n'] = Token::null;
  table['-'] = Token::number;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = Token::number;
  return table;
}();

// Whether the `n` bytes at `a` and `b` are equal. Keys are mostly shorter
// than 17 bytes: those are compared as two machine words that may overlap,
// in place, where memcmp of a length known only at run time is a call.
inline bool same_key_bytes(const char* a, const char* b, std::size_t n) {
  auto word8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  auto word4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return ((word8(a) ^ word8(b)) | (word8(a + n - 8) ^ word8(b + n - 8))) == 0;
  }
  if (n >= 4) return ((word4(a) ^ word4(b)) | (word4(a + n - 4) ^ word4(b + n - 4))) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
}  // namespace detail

class Reader {
 public:
  static constexpr int MAX_DEPTH = 128;

  // `max_depth` lifts the nesting counter only for texts this layer wrote
  // itself (the value form of a record); outside input always reads at 128.
  explicit Reader(std::string_view text, Mode mode = {}, int max_depth = MAX_DEPTH);

  // A reader over a held value, sharing the original text so that failures
  // point into it: under the rules it was held with, or with its variant
  // index rule set.
  Reader replay(const HeldValue& held) const;
  Reader replay(const HeldValue& held, VariantIndex rule) const;
  // This reader, from where it stands, with its variant index rule set.
  Reader with(VariantIndex rule) const {
    Reader copy = *this;
    copy.mode_.variant_index = rule;
    return copy;
  }

  Mode mode() const { return mode_; }

  // Skips white space and classifies the next value without consuming it.
  // In compact text the next byte is the value's first: that case is
  // answered here, in the caller.
  Token peek() {
    if (cur_ != end_) {
      const auto c = static_cast<unsigned char>(*cur_);
      if (c > ' ') return detail::token_of_byte[c];
    }
    return peek_after_space();
  }

  // Objects: begin_object() consumes '{'; next_key() gives each key in turn
  // (the view lives until the next string is read) and returns false once
  // '}' is consumed.
  void begin_object();
  bool next_key(std::string_view& key);
  // Consumes the next key when it is `key` written plainly in compact text
  // (`,"key":`, or `"key":` just after the brace) and returns true; else
  // consumes nothing and returns false, and next_key() reads what is there.
  // `key` must hold no quote, backslash or control byte. A record tries the
  // key it expects next this way: the reading goes on from a place known
  // before the key's bytes are looked at.
  [[gnu::always_inline]] bool take_key(std::string_view key) {
    const std::size_t n = key.size();
    const std::size_t lead = first_ ? 0 : 1;
    if (static_cast<std::size_t>(end_ - cur_) < n + 3 + lead) return false;
    const char* quote = cur_ + lead;
    if ((lead != 0 && *cur_ != ',') || quote[0] != '"' || quote[n + 1] != '"' || quote[n + 2] != ':') return false;
    if (!detail::same_key_bytes(quote + 1, key.data(), n)) return false;
    cur_ = quote + n + 3;
    first_ = false;
    return true;
  }

  // Arrays: begin_array() consumes '['; next_element() returns true while an
  // element follows and false once ']' is consumed.
  void begin_array();
  bool next_element();

  // Scalars. Each fails with invalid_type when the next value is of another kind.
  bool read_bool();
  void read_null();
  bool take_null();                     // consumes a null and returns true, or returns false
  std::string_view read_string_view();  // lives until the next string is read
  void read_string(std::string& out);   // replaces `out`
  NumberText read_number();
  template <class T>
  T read_integer();
  double read_double();

  // Skips one well-formed value, building nothing: of any depth, or within
  // the nesting counter when the mode counts skipped values.
  void skip_value();
  // Checks one value as a read would (counter, UTF-8, surrogates) and holds
  // it back to be read later with replay().
  HeldValue capture();

  // Only white space may follow.
  void finish();

  // Failures.
  [[noreturn]] void fail(ErrorKind kind, std::string message, std::string field = {}) const;
  // "invalid type: <what is next>, expected <expected>"
  [[noreturn]] void fail_type(std::string_view expected);
  // "invalid length N, expected <expected>"
  [[noreturn]] void fail_length(std::size_t length, std::string_view expected) const;
  [[noreturn]] void fail_missing(std::string_view field) const;
  [[noreturn]] void fail_duplicate(std::string_view field) const;
  [[noreturn]] void fail_syntax(std::string message) const;

  // Converts a number to a double: any JSON number within the double range.
  double number_to_double(const NumberText& n) const;

 private:
  Reader(std::string_view text, std::size_t begin, std::size_t end, int depth, Mode mode);

  void skip_ws();
  Token peek_after_space();
  void enter();
  void leave() { ++remaining_depth_; }
  std::string_view scan_key_or_string(std::string* out, bool& escaped);
  template <bool Validate>
  void scan_string(std::string* out);
  template <bool Validate, bool Decode>
  void scan_string_in(std::string* out);
  template <bool Validate>
  void skip_impl();
  void expect_literal(std::string_view word);
  [[noreturn]] void fail_integer_range(const NumberText& n, std::string_view type);

  std::string_view text_;  // the whole text (for positions)
  const char* cur_;
  const char* end_;
  int remaining_depth_ = MAX_DEPTH;
  bool first_ = false;  // just after '{' or '[' (no ',' expected)
  Mode mode_;
  std::string scratch_;
  std::string stack_;           // container kinds while skipping
  scan::SkipCarry skip_carry_;  // the chunk the last block skip ended in
};

template <class T>
inline constexpr std::string_view integer_type_name = std::is_signed_v<T> ? (sizeof(T) == 1   ? "i8"
                                                                             : sizeof(T) == 2 ? "i16"
                                                                             : sizeof(T) == 4 ? "i32"
                                                                                              : "i64")
                                                                          : (sizeof(T) == 1   ? "u8"
                                                                             : sizeof(T) == 2 ? "u16"
                                                                             : sizeof(T) == 4 ? "u32"
                                                                                              : "u64");

template <class T>
T Reader::read_integer() {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (peek() != Token::number) fail_type(integer_type_name<T>);
  // Most integers are short and plainly written: up to 15 digits without a
  // leading zero, a fraction or an exponent, read at once. Anything else
  // (and a number near the end of the text) takes the full reading below,
  // which gives every refusal.
  if (end_ - cur_ >= 17) {
    const bool negative = *cur_ == '-';
    const char* const digits = cur_ + (negative ? 1 : 0);
    const digits::Run run = digits::short_run(digits);
    if (run.count >= 1 && run.count <= 15 && (digits[0] != '0' || run.count == 1) && !(negative && run.value == 0)) {
      const char after = digits[run.count];
      if (after != '.' && after != 'e' && after != 'E') {
        if (const std::optional<T> value = web_text::integer_from<T>(negative, run.value)) {
          cur_ = digits + run.count;
          return *value;
        }
      }
    }
  }
  NumberText n = read_number();
  if (!n.integral || (n.negative && n.magnitude == 0 && n.fits_u64)) {
    // A fraction, an exponent or -0 makes a float in JSON's number model.
    fail(ErrorKind::invalid_type,
         "invalid type: floating point `" + std::string(n.text) + "`, expected " + std::string(integer_type_name<T>));
  }
  if (!n.fits_u64) fail_integer_range(n, integer_type_name<T>);
  const std::optional<T> value = web_text::integer_from<T>(n.negative, n.magnitude);
  if (!value) fail_integer_range(n, integer_type_name<T>);
  return *value;
}

}  // namespace json
