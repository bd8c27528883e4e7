#pragma once

// The URL query form of GET requests (application/x-www-form-urlencoded as
// the URL Standard defines it), driven by the same field lists as JSON.
//
// Writing: pairs in field order; letters, digits and "*-._" as they are,
// space as '+', every other byte as %XX with upper-case hex; an absent
// optional writes no pair. Reading: '+' is a space, percent escapes are
// decoded, invalid UTF-8 becomes U+FFFD; unknown keys are skipped, a repeated
// known key fails, a missing required key fails; a present key always gives
// a value, so an empty number or flag fails.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaline_ui_contract/json/record.hpp"

namespace tessaline_ui_contract::json {

void append_form_encoded(std::string& out, std::string_view text);
// Decodes one name or value: '+' to space, %XX escapes, then UTF-8 with
// replacement of invalid sequences.
std::string form_decode(std::string_view text);
// Splits a query (without '?') into decoded pairs; empty pieces are dropped.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

namespace detail {

// A query value's text for each scalar type; nullopt means "write no pair".
template <class T>
void append_query_scalar(std::string& out, const T& v) {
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
    static constexpr auto words = json_words(T{});
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == text) {
        out = static_cast<T>(i);
        return std::nullopt;
      }
    }
    return "unknown variant `" + std::string(text) + "`";
  } else if constexpr (std::is_integral_v<T>) {
    // Decimal digits with one optional sign: '+' always, '-' for signed types.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || (std::is_signed_v<T> && digits[0] == '-'))) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty()) return "invalid digit found in string";
    std::uint64_t magnitude = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return "invalid digit found in string";
      auto d = static_cast<std::uint64_t>(c - '0');
      if (magnitude > (UINT64_MAX - d) / 10) return "number too large to fit in target type";
      magnitude = magnitude * 10 + d;
    }
    using U = std::make_unsigned_t<T>;
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
      if (magnitude > max + 1u) return "number too small to fit in target type";
      out = static_cast<T>(static_cast<U>(0u - static_cast<U>(magnitude)));
    } else {
      if (magnitude > max) return "number too large to fit in target type";
      out = static_cast<T>(magnitude);
    }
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

template <class T, class Rec, std::size_t... I>
std::expected<T, ReadError> read_query(std::string_view query, const Rec& rec,
                                       std::index_sequence<I...>) {
  T out{};
  std::bitset<sizeof...(I) + 1> seen;
  std::optional<ReadError> error;
  for (auto& [key, text] : parse_form(query)) {
    (void)([&] {
      const auto& f = std::get<I>(rec.fields);
      if (key != f.key) return false;
      if (seen[I]) {
        error = ReadError{ErrorKind::duplicate_field, "duplicate field `" + std::string(f.key) + "`",
                          std::string(f.key)};
        return true;
      }
      seen[I] = true;
      auto& m = out.*(f.member);
      std::optional<std::string> problem;
      if constexpr (is_optional<std::remove_cvref_t<decltype(m)>>) {
        m.emplace();
        problem = parse_query_scalar(text, *m);
      } else {
        problem = parse_query_scalar(text, m);
      }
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
        if (!error && !seen[I] && f.presence == Presence::required) {
          error = ReadError{ErrorKind::missing_field, "missing field `" + std::string(f.key) + "`",
                            std::string(f.key)};
        }
      }(),
      ...);
  if (error) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace detail

// Appends the record's pairs to `query` (which may already hold the
// transport's own pairs). A record with no pairs leaves it unchanged.
template <IsRecord T>
void append_query(std::string& query, const T& v) {
  static constexpr auto rec = T::json_record();
  static_assert(!detail::has_flattened(rec), "a record with a flattened part has no query form");
  detail::append_query(query, v, rec, std::make_index_sequence<decltype(rec)::size>{});
}

template <IsRecord T>
std::string to_query(const T& v) {
  std::string query;
  append_query(query, v);
  return query;
}

template <IsRecord T>
std::expected<T, ReadError> from_query(std::string_view query) {
  static constexpr auto rec = T::json_record();
  static_assert(!detail::has_flattened(rec), "a record with a flattened part has no query form");
  return detail::read_query<T>(query, rec, std::make_index_sequence<decltype(rec)::size>{});
}

}  // namespace tessaline_ui_contract::json
