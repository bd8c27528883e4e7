/*
 * Appends JSON text to a caller's string, one call per token. A single flag, first_, decides the
 * commas: opening a container or writing a key sets it, and a finished value or closed container
 * clears it. No nesting is tracked, so the caller must balance begin and end calls and follow each
 * key with one value. Strings and doubles get their text from the two free functions at the end.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "web_text/integer.hpp"

namespace json {

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  first_ = true;
}

void Writer::end_object() {
  out_.push_back('}');
  // The closed container is now a finished item of its parent, so in [[],1] the 1 gets its comma
  // even though the inner array was empty.
  first_ = false;
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  first_ = true;
}

void Writer::end_array() {
  out_.push_back(']');
  first_ = false;
}

void Writer::key(std::string_view plain_key) {
  separate();
  out_.push_back('"');
  out_.append(plain_key);
  out_.append("\":");
  // Keeps a comma from being put between the colon and the value; the value then clears the flag,
  // so the next key gets one.
  first_ = true;
}

void Writer::escaped_key(std::string_view key) {
  separate();
  append_escaped(out_, key);
  out_.push_back(':');
  first_ = true;
}

void Writer::null() {
  separate();
  out_.append("null");
  first_ = false;
}

void Writer::boolean(bool v) {
  separate();
  out_.append(v ? "true" : "false");
  first_ = false;
}

void Writer::integer(std::int64_t v) {
  separate();
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  first_ = false;
}

void Writer::unsigned_integer(std::uint64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  first_ = false;
}

void Writer::number(double v) {
  separate();
  if (std::isfinite(v)) {
    append_double(out_, v);
  } else {
    // JSON has no spelling for NaN or the infinities.
    out_.append("null");
  }
  first_ = false;
}

void Writer::string(std::string_view v) {
  separate();
  append_escaped(out_, v);
  first_ = false;
}

void Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  first_ = false;
}

// Copies stretches that need no escape in one go. For a"b it appends a, then the escaped quote,
// and b goes out as the last run after the loop.
void append_escaped(std::string& out, std::string_view v) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + v.size() + 2);
  out.push_back('"');
  const char* run = v.data();
  const char* end = v.data() + v.size();
  for (const char* p = run; p < end; ++p) {
    // As a signed char, bytes from 0x80 up would be negative and pass for control characters;
    // unsigned, UTF-8 text goes through unchanged.
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
        out.append(u, sizeof u);
      }
    }
  }
  out.append(run, end);
  out.push_back('"');
}

void append_double(std::string& out, double v) {
  // std::to_chars gives the shortest round-trip digits in scientific form,
  // "d.ddde±XX"; they are then laid out in the familiar notation.
  char sci[32];
  // `v` must be finite, as infinities and NaN come out as words without digits.
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int n = 0;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  // The exponent after the "e", with its sign ("e+16", "e-07").
  const int e = p < r.ptr ? web_text::signed_decimal<int>(std::string_view(p + 1, r.ptr)).value_or(0) : 0;
  // value = 0.d1d2..dn * 10^point
  int point = e + 1;
  int k = point - n;  // value = digits * 10^k
  // Whole numbers below 10^16: 1e15 has point 16 and k 15, so fifteen zeros follow the 1. The
  // added ".0" keeps read_value from taking the number for an integer.
  if (k >= 0 && point <= 16) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    // Here k is negative, so at least one digit is left after the point: 12.5 has digits 125 and
    // point 2.
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(n - point));
  } else if (point > -5 && point <= 0) {
    // Small fractions down to 1e-5, which has point -4 and so four zeros before its digit.
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    // One digit stands before the point, so the exponent is point - 1: 1e16 has point 17 and, with
    // a single digit, no decimal point.
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    char buf[8];
    auto er = std::to_chars(buf, buf + sizeof buf, point - 1);
    out.append(buf, er.ptr);
  }
}

}  // namespace json
