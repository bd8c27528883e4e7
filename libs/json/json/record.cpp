#include "json/record.hpp"

#include <algorithm>

#include <climits>

#include <fmt/format.h>

#include "json/record_impl.hpp"
#include "web_text/hex.hpp"
#include "web_text/ascii.hpp"
#include "json/uuid_forms.hpp"
#include "web_text/uuid.hpp"

namespace json {

void fail_unknown_variant(const Reader& r, std::string_view word, const std::string_view* words, std::size_t count) {
  std::string expected;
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
  const auto bytes = web_text::uuid_bytes(text);
  if (!bytes) return std::nullopt;
  Uuid id{};
  std::copy(bytes->begin(), bytes->end(), id.data);
  return id;
}

std::optional<Uuid> parse_any_uuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45 && web_text::ascii_iequals(text.substr(0, 9), "urn:uuid:")) {
    text = text.substr(9);
  }
  return parse_uuid(text);
}

std::string uuid_text(const Uuid& id) {
  web_text::UuidBytes bytes{};
  std::copy(std::begin(id.data), std::end(id.data), bytes.begin());
  return web_text::uuid_text(bytes);
}

Uuid read_uuid(Reader& r) {
  std::string_view text = r.read_string_view();
  auto id = parse_uuid(text);
  if (!id) r.fail(ErrorKind::invalid_value, fmt::format("invalid value: string \"{}\", expected a UUID", text));
  return *id;
}

void write_uuid(Writer& w, const Uuid& id) { w.string(uuid_text(id)); }

std::expected<Value, ReadError> value_of_text(std::string_view text) {
  Value out;
  if (auto error = detail::read_text(text, false, &detail::read_into<Value>, &out)) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

namespace detail {

std::optional<ReadError> read_text(std::string_view text, bool from_value, ReadInto read, void* out) {
  return read_text_under(text, Mode{.from_value = from_value}, read, out);
}

std::optional<ReadError> read_text_under(std::string_view text, const Mode& mode, ReadInto read, void* out) {
  try {
    Reader r(text, mode);
    read(r, out);
    r.finish();
    return std::nullopt;
  } catch (ReadFailure& failure) {
    return std::move(failure.error);
  }
}

std::optional<ReadError> read_here(Reader& r, ReadInto read, void* out) {
  try {
    read(r, out);
    return std::nullopt;
  } catch (ReadFailure& failure) {
    return std::move(failure.error);
  }
}

void append_text(std::string& out, WriteFrom write, const void* v) {
  Writer w(out);
  write(w, v);
}

Value value_of_own_text(std::string_view text) {
  // The text is this layer's own writing: well-formed, and as deep as the
  // record it came from, which may hold a free value at the full reading
  // depth below a few levels of its own. The nesting counter is lifted so
  // that such a record keeps its whole value form.
  Reader r(text, Mode{.from_value = true}, INT_MAX);
  Value out;
  read_value(r, out);
  return out;
}

}  // namespace detail

}  // namespace json

// The scalar types and the free value, for callers that read them alone.
TESSALINE_JSON_COMPILE(bool);
TESSALINE_JSON_COMPILE(std::string);
TESSALINE_JSON_COMPILE(std::int32_t);
TESSALINE_JSON_COMPILE(std::int64_t);
TESSALINE_JSON_COMPILE(std::uint32_t);
TESSALINE_JSON_COMPILE(std::uint64_t);
TESSALINE_JSON_COMPILE(double);
TESSALINE_JSON_COMPILE(json::Value);
TESSALINE_JSON_COMPILE(json::Uuid);
