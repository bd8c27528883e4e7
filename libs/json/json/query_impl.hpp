/*
 * Turns a record into query text and back by walking the field list that T::json_record() gives at
 * compile time. Writing goes through the fields in order and hands each present value to
 * append_query_scalar. Reading starts from decoded pairs, matches each key against the fields,
 * parses its text with parse_query_scalar and then looks for required fields that never came.
 * Failures travel as returned values here, not as ReadFailure: a scalar gives back a message, and
 * read_pairs wraps it in a ReadError that names the field.
 */
#pragma once

// The engine of the URL query form (query.hpp): the query text of each
// scalar type and of a record's fields. Included by the sources that compile
// request records, each once:
//
//   TESSALINE_JSON_COMPILE_QUERY(tessaline_ui_contract::ops::sessions::SessionListRequest);

#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/query.hpp"
#include "json/record.hpp"
#include "web_text/integer.hpp"

// The query reader and writer of record T, compiled in this source.
#define TESSALINE_JSON_COMPILE_QUERY(T)                        \
  template void json::append_query<T>(std::string&, const T&); \
  template std::expected<T, json::ReadError> json::from_query<T>(std::string_view)

// The form reader of record T, compiled in this source.
#define TESSALINE_JSON_COMPILE_FORM(T) template std::expected<T, json::ReadError> json::from_form<T>(std::string_view)

namespace json {

namespace detail {

// A query value's text for each scalar type; nullopt means "write no pair".
template <class T>
void append_query_scalar(std::string& out, const T& v) {
  // bool must be tested before the integral branch, because it is an integral type too and
  // std::to_string would write 1 or 0.
  if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_enum_v<T>) {
    append_form_encoded(out, word_of(v));
  } else if constexpr (std::is_integral_v<T>) {
    out.append(std::to_string(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_form_encoded(out, v);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    out.append(uuid_text(v));
  } else {
    static_assert(always_false<T>, "no query form for this type");
  }
}

// Parses one decoded query value; returns an error message on failure.
template <class T>
std::optional<std::string> parse_query_scalar(std::string_view text, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    if (text == "true") {
      out = true;
    } else if (text == "false") {
      out = false;
    } else {
      return "invalid value: expected `true` or `false`";
    }
    return std::nullopt;
  } else if constexpr (std::is_enum_v<T>) {
    if (auto e = enum_of_word<T>(text)) {
      out = *e;
      return std::nullopt;
    }
    return "unknown variant `" + std::string(text) + "`";
  } else if constexpr (std::is_integral_v<T>) {
    // Decimal digits with one optional sign: '+' always, '-' for signed types.
    std::string_view digits = text;
    bool negative = false;
    // For an unsigned type a '-' is left in place, so "-5" fails the digit check below instead of
    // being read as a negative number.
    if (!digits.empty() && (digits[0] == '+' || (std::is_signed_v<T> && digits[0] == '-'))) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!web_text::all_decimal_digits(digits)) return "invalid digit found in string";
    const auto magnitude = web_text::decimal_magnitude(digits);
    if (!magnitude) return "number too large to fit in target type";
    // The sign is applied only here, since the lowest value of a signed type has a magnitude its
    // positive side cannot hold: -128 fits std::int8_t, 128 does not.
    const std::optional<T> value = web_text::integer_from<T>(negative, *magnitude);
    if (!value) return negative ? "number too small to fit in target type" : "number too large to fit in target type";
    out = *value;
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.assign(text);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, Uuid>) {
    auto id = parse_uuid(text);
    if (!id) return "invalid UUID";
    out = *id;
    return std::nullopt;
  } else {
    static_assert(always_false<T>, "no query form for this type");
  }
}

template <class T, class Rec, std::size_t... I>
void append_query(std::string& query, const T& v, const Rec& rec, std::index_sequence<I...>) {
  (
      [&] {
        const auto& f = std::get<I>(rec.fields);
        const auto& m = v.*(f.member);
        auto pair = [&](const auto& value) {
          // The separator depends on the text so far, not on the field index, so skipped optionals
          // leave no stray '&' and earlier pairs are kept: "a=1" plus key "n" with value 2 gives
          // "a=1&n=2".
          if (!query.empty()) query.push_back('&');
          append_form_encoded(query, f.key);
          query.push_back('=');
          append_query_scalar(query, value);
        };
        if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>) {
          if (m) pair(*m);
        } else {
          pair(m);
        }
      }(),
      ...);
}

// Pairs are handled in the order sent and the first failure ends the read, so a bad value is
// reported ahead of a missing field. Line and column stay 0 in these errors.
template <class T, class Rec, std::size_t... I>
std::expected<T, ReadError> read_pairs(std::vector<std::pair<std::string, std::string>> pairs, const Rec& rec,
                                       std::index_sequence<I...>) {
  T out{};
  std::bitset<sizeof...(I) + 1> seen;
  std::optional<ReadError> error;
  // The fold over || tries the fields in turn and stops at the first lambda that returns true. If
  // all return false, the key is unknown and the pair is passed over.
  for (auto& [key, text] : pairs) {
    (void)([&] {
      const auto& f = std::get<I>(rec.fields);
      if (key != f.key) return false;
      // Tested before parsing, so a repeated key fails even when both values are the same.
      if (seen[I]) {
        error =
            ReadError{ErrorKind::duplicate_field, "duplicate field `" + std::string(f.key) + "`", std::string(f.key)};
        return true;
      }
      seen[I] = true;
      auto& m = out.*(f.member);
      std::optional<std::string> problem;
      if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>) {
        // The optional is filled before parsing, so a present key never reads as absent: an empty
        // text gives an optional string holding "", and fails for an optional integer.
        m.emplace();
        problem = parse_query_scalar(text, *m);
      } else {
        problem = parse_query_scalar(text, m);
      }
      // The check sees only a value that parsed, and a null result from it means the value is
      // accepted.
      if (!problem && f.check != nullptr) {
        if (const char* message = f.check(m)) problem = message;
      }
      if (problem) error = ReadError{ErrorKind::invalid_value, *problem, std::string(f.key)};
      return true;
    }() || ...);
    if (error) return std::unexpected(std::move(*error));
  }
  (
      [&] {
        const auto& f = std::get<I>(rec.fields);
        // Of several missing fields the first in field order is reported. A field that is not
        // required keeps the value that T out{} gave it.
        if (!error && !seen[I] && f.presence == Presence::required) {
          error = ReadError{ErrorKind::missing_field, "missing field `" + std::string(f.key) + "`", std::string(f.key)};
        }
      }(),
      ...);
  if (error) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace detail

template <IsRecord T>
void append_query(std::string& query, const T& v) {
  static constexpr auto rec = T::json_record();
  // Refused at compile time, as the code above handles each field as a single key with one scalar
  // value.
  static_assert(!detail::has_flattened(rec), "a record with a flattened part has no query form");
  detail::append_query(query, v, rec, std::make_index_sequence<decltype(rec)::size>{});
}

template <IsRecord T>
std::expected<T, ReadError> from_query(std::string_view query) {
  static constexpr auto rec = T::json_record();
  static_assert(!detail::has_flattened(rec), "a record with a flattened part has no query form");
  return detail::read_pairs<T>(parse_form(query), rec, std::make_index_sequence<decltype(rec)::size>{});
}

template <IsRecord T>
std::expected<T, ReadError> from_form(std::string_view body) {
  static constexpr auto rec = T::json_record();
  static_assert(!detail::has_flattened(rec), "a record with a flattened part has no form");
  // Differs from from_query only in the splitter, which leaves the decoded bytes as they are.
  return detail::read_pairs<T>(parse_form_bytes(body), rec, std::make_index_sequence<decltype(rec)::size>{});
}

}  // namespace json
