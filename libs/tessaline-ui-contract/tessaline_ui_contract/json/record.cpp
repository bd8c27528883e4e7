/*
 * Holds the non-template half of the record layer: wording for read failures, UUID conversion and
 * the step from text back to a value. The templates in the header call these functions while
 * walking a type. Failures leave through the reader's `fail`, while `parse_uuid` reports bad input
 * as an empty optional and leaves the error to its caller.
 */
#include "tessaline_ui_contract/json/record.hpp"

#include <fmt/format.h>

namespace tessaline_ui_contract::json {

void fail_unknown_variant(const Reader& r, std::string_view word, const std::string_view* words,
                          std::size_t count) {
  std::string expected;
  // Zero is handled apart because `words[0]` may not be read then. Three words give "expected one
  // of `a`, `b`, `c`".
  if (count == 0) {
    expected = "there are no variants";
  } else if (count == 1) {
    expected = fmt::format("expected `{}`", words[0]);
  } else if (count == 2) {
    expected = fmt::format("expected `{}` or `{}`", words[0], words[1]);
  } else {
    expected = "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) expected += ", ";
      fmt::format_to(std::back_inserter(expected), "`{}`", words[i]);
    }
  }
  r.fail(ErrorKind::unknown_variant, fmt::format("unknown variant `{}`, {}", word, expected));
}

std::string record_expecting(std::string_view name) { return fmt::format("struct {}", name); }

std::string record_length_expecting(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  // The hyphenated form (8-4-4-4-12) or 32 hex digits, in either case.
  Uuid id{};
  // Counts hex digits, not characters, so hyphens do not shift the bytes: character 9 of the
  // hyphenated form is digit 8 and starts byte 4. Both accepted lengths leave exactly 32 digits,
  // which keeps `nibble / 2` within 0 to 15.
  std::size_t nibble = 0;
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::nullopt;
      continue;
    }
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    auto& byte = id.data[nibble / 2];
    // The first digit of a pair sets the high half, the second is merged in: "a7" gives 0xa0, then
    // 0xa7.
    byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : (byte | v));
    ++nibble;
  }
  return id;
}

std::string uuid_text(const Uuid& id) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens go before these bytes, two digits each, giving 32 + 4 = 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[id.data[i] >> 4]);
    out.push_back(hex[id.data[i] & 0xf]);
  }
  return out;
}

Uuid read_uuid(Reader& r) {
  std::string_view text = r.read_string_view();
  auto id = parse_uuid(text);
  // `fail` must not return, since the next line dereferences `id`.
  if (!id) r.fail(ErrorKind::invalid_value, fmt::format("invalid value: string \"{}\", expected a UUID", text));
  return *id;
}

void write_uuid(Writer& w, const Uuid& id) { w.string(uuid_text(id)); }

Value value_of_text(std::string_view text) {
  // The text comes from this layer's own writer, so it is well-formed; only a
  // structure nested beyond the reading limit could fail, and gives null.
  try {
    Reader r(text, Mode{.buffered = false, .from_value = true});
    Value out;
    read_value(r, out);
    return out;
  } catch (ReadFailure&) {
    return Value();
  }
}

}  // namespace tessaline_ui_contract::json
