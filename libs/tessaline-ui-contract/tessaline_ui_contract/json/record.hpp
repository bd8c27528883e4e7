#pragma once

// Records declared once. A record type gives its JSON form as a static
// `json_record()` that lists its fields (key, member, presence, optional
// validator) and its positional array rule; object reading, array reading,
// writing, reading from a held value and the value form all derive from it:
//
//   struct Notice {
//     std::optional<std::string> code;
//     std::optional<std::int64_t> since;
//     static constexpr auto json_record() {
//       return json::record<Notice>("Notice", json::any_length,
//                                   json::field("code", &Notice::code, json::optional),
//                                   json::field("since", &Notice::since, json::optional));
//     }
//   };
//
// Enums name their words through an ADL function `json_words(E)` returning an
// array of words in order; types with a reading of their own (tagged unions)
// give static `json_read(Reader&, T&)` and `json_write(Writer&, const T&)`.
//
// A member that is itself a record can stand flattened in its owner with
// `json::flatten(&Owner::member)`: its keys sit at the owner's level. See
// `Flattened` below for how such an owner reads and writes.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "tessaline_ui_contract/json/error.hpp"
#include "tessaline_ui_contract/json/reader.hpp"
#include "tessaline_ui_contract/json/value.hpp"
#include "tessaline_ui_contract/json/writer.hpp"

namespace tessaline_ui_contract::json {

using Uuid = boost::uuids::uuid;

// ---------------------------------------------------------------------------
// Declaring records

enum class Presence : std::uint8_t {
  required,   // missing fails; null fails unless the field keeps any JSON value
  optional,   // std::optional: missing or null is absent; absent is written as null
  omitted,    // std::optional: missing or null is absent; absent is left out when writing
  defaulted,  // missing keeps the member's initial value; null fails; always written
};
inline constexpr Presence required = Presence::required;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence omitted = Presence::omitted;
inline constexpr Presence defaulted = Presence::defaulted;

template <class Owner, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M Owner::*member;
  Presence presence;
  // Runs after the value is read; a text refuses the read with that message.
  const char* (*check)(const M&) = nullptr;
};

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member,
                                Presence presence = Presence::required,
                                const char* (*check)(const M&) = nullptr) {
  return Field<Owner, M>{key, member, presence, check};
}

// A member record whose keys stand at its owner's level instead of under a
// key of their own. Reading the owner object:
//   1. the owner takes its own keys (a repeated one fails as usual);
//   2. every other key that the flattened record knows is held back with its
//      value (checked as a read would check it); keys that neither knows are
//      skipped like any unknown key;
//   3. the owner's fields are then checked in declaration order, the
//      flattened record taking its place among them: it reads the held-back
//      keys (a repeated one fails) and checks its own required fields in its
//      own order.
// Writing puts the flattened record's keys, in its own order and under its
// own presence rules, at the place of the flatten field. A record with a
// flattened part has no positional array form (declare it `no_array`), no
// query form, and the flattened record must itself be a declared record
// without flattened parts.
template <class Owner, class M>
struct Flattened {
  using Member = M;
  M Owner::*member;
};

template <class Owner, class M>
constexpr Flattened<Owner, M> flatten(M Owner::*member) {
  return Flattened<Owner, M>{member};
}

// Which arrays a record accepts as its positional form.
struct ArrayForm {
  static constexpr std::size_t ALL = static_cast<std::size_t>(-1);
  bool allowed = true;
  std::size_t min_elements = ALL;  // shorter arrays fail; ALL: every field
};
inline constexpr ArrayForm all_elements{};
inline constexpr ArrayForm any_length{true, 0};
constexpr ArrayForm at_least(std::size_t n) { return ArrayForm{true, n}; }
inline constexpr ArrayForm no_array{false, 0};

template <class T, class... Fs>
struct Record {
  std::string_view name;
  ArrayForm array;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);

  constexpr std::size_t min_elements() const {
    return array.min_elements == ArrayForm::ALL ? size : array.min_elements;
  }
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, ArrayForm array, Fs... fields) {
  return Record<T, Fs...>{name, array, std::tuple<Fs...>{fields...}};
}

// ---------------------------------------------------------------------------
// Type traits

namespace detail {
template <class T> inline constexpr bool is_optional = false;
template <class T> inline constexpr bool is_optional<std::optional<T>> = true;
template <class T> inline constexpr bool is_vector = false;
template <class T, class A> inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T> inline constexpr bool is_string_map = false;
template <class V, class C, class A>
inline constexpr bool is_string_map<std::map<std::string, V, C, A>> = true;
template <class T> inline constexpr bool is_std_array = false;
template <class T, std::size_t N> inline constexpr bool is_std_array<std::array<T, N>> = true;
template <class T> inline constexpr bool is_tuple = false;
template <class... Ts> inline constexpr bool is_tuple<std::tuple<Ts...>> = true;
template <class A, class B> inline constexpr bool is_tuple<std::pair<A, B>> = true;
template <class T> inline constexpr bool always_false = false;
template <class F> inline constexpr bool is_flattened = false;
template <class O, class M> inline constexpr bool is_flattened<Flattened<O, M>> = true;

template <class Rec>
consteval bool has_flattened(const Rec& rec) {
  return std::apply([](const auto&... f) { return (is_flattened<std::remove_cvref_t<decltype(f)>> || ...); },
                    rec.fields);
}
}  // namespace detail

template <class T>
concept IsRecord = requires { T::json_record(); };
template <class T>
concept HasOwnReading = requires(Reader& r, Writer& w, T& t) {
  T::json_read(r, t);
  T::json_write(w, t);
};
template <class T>
concept IsWordEnum = std::is_enum_v<T> && requires(T e) { json_words(e); };

// ---------------------------------------------------------------------------
// Failures that need more than the reader's own helpers

[[noreturn]] void fail_unknown_variant(const Reader& r, std::string_view word,
                                       const std::string_view* words, std::size_t count);
std::string record_expecting(std::string_view name);  // "struct Name"
std::string record_length_expecting(std::string_view name, std::size_t fields);

Uuid read_uuid(Reader& r);
void write_uuid(Writer& w, const Uuid& id);
std::string uuid_text(const Uuid& id);  // lower-case hyphenated
std::optional<Uuid> parse_uuid(std::string_view text);

// ---------------------------------------------------------------------------
// Enums

template <IsWordEnum E>
E read_enum(Reader& r) {
  static constexpr auto words = json_words(E{});
  auto lookup = [&](std::string_view word) -> std::optional<E> {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) return static_cast<E>(i);
    }
    return std::nullopt;
  };
  switch (r.peek()) {
    case Token::string: {
      std::string_view word = r.read_string_view();
      if (auto e = lookup(word)) return *e;
      fail_unknown_variant(r, word, words.data(), words.size());
    }
    case Token::object: {
      // {"word": null}: the word as the single key of an object.
      r.begin_object();
      std::string_view word;
      if (!r.next_key(word)) r.fail(ErrorKind::invalid_value, "expected a variant word, found an empty map");
      auto e = lookup(word);
      if (!e) fail_unknown_variant(r, word, words.data(), words.size());
      r.read_null();
      std::string_view extra;
      if (r.next_key(extra)) r.fail_syntax("expected `}`");
      return *e;
    }
    case Token::number:
      if (r.mode().buffered) {
        auto index = r.read_integer<std::uint64_t>();
        if (index >= words.size()) {
          r.fail(ErrorKind::invalid_value,
                 "invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
                     std::to_string(words.size()));
        }
        return static_cast<E>(index);
      }
      [[fallthrough]];
    default: r.fail_type("a variant word");
  }
}

template <IsWordEnum E>
constexpr std::string_view word_of(E e) {
  constexpr auto words = json_words(E{});
  return words[static_cast<std::size_t>(e)];
}

// ---------------------------------------------------------------------------
// Reading and writing any supported type

template <class T>
void read(Reader& r, T& out);
template <class T>
void write(Writer& w, const T& v);

namespace detail {

template <class T, class F>
void read_field(Reader& r, T& out, const F& f) {
  auto& m = out.*(f.member);
  read(r, m);  // an optional member reads null as absent
  if (f.check != nullptr) {
    if (const char* message = f.check(m)) r.fail(ErrorKind::invalid_value, message);
  }
}

template <class T, class Rec, std::size_t... I>
void read_record_array(Reader& r, T& out, const Rec& rec, std::index_sequence<I...>) {
  r.begin_array();
  const std::size_t min = rec.min_elements();
  bool ended = false;
  (
      [&] {
        if (ended) return;
        if (!r.next_element()) {
          ended = true;
          if (I < min) r.fail_length(I, record_length_expecting(rec.name, Rec::size));
          return;
        }
        read_field(r, out, std::get<I>(rec.fields));
      }(),
      ...);
  if (!ended && r.next_element()) r.fail_length(Rec::size + 1, "fewer elements in array");
}

// A key of an owner object held back for the owner's flattened part.
struct HeldMember {
  std::string key;
  Span value;
};

// Whether `key` names a field of the record M.
template <class M>
bool record_has_key(std::string_view key) {
  static constexpr auto rec = M::json_record();
  return std::apply([&](const auto&... f) { return ((key == f.key) || ...); }, rec.fields);
}

// Reads a flattened part from the keys its owner held back.
template <class M, class Rec, std::size_t... I>
void read_flattened_part(Reader& r, M& out, const std::vector<HeldMember>& held, const Rec& rec,
                         std::index_sequence<I...>) {
  std::bitset<sizeof...(I) + 1> seen;
  for (const HeldMember& member : held) {
    (void)([&] {
      const auto& f = std::get<I>(rec.fields);
      if (member.key != f.key) return false;
      if (seen[I]) r.fail_duplicate(f.key);
      seen[I] = true;
      Reader value = r.replay(member.value);
      read_field(value, out, f);
      return true;
    }() || ...);
  }
  (
      [&] {
        const auto& f = std::get<I>(rec.fields);
        if (!seen[I] && f.presence == Presence::required) r.fail_missing(f.key);
      }(),
      ...);
}

template <class M>
void read_flattened(Reader& r, M& out, const std::vector<HeldMember>& held) {
  static_assert(IsRecord<M>, "only a declared record can be flattened");
  static constexpr auto rec = M::json_record();
  static_assert(!has_flattened(rec), "a flattened record cannot flatten another");
  read_flattened_part(r, out, held, rec, std::make_index_sequence<decltype(rec)::size>{});
}

// The object form of a record: its own keys read in place, keys of a
// flattened part (see `Flattened`) held back for it, every other key skipped.
template <class T, class Rec, std::size_t... I>
void read_record_object(Reader& r, T& out, const Rec& rec, std::index_sequence<I...>) {
  r.begin_object();
  std::bitset<sizeof...(I) + 1> seen;
  std::vector<HeldMember> held;
  std::string_view key;
  while (r.next_key(key)) {
    bool own = ([&] {
      const auto& f = std::get<I>(rec.fields);
      if constexpr (is_flattened<std::remove_cvref_t<decltype(f)>>) {
        return false;
      } else {
        if (key != f.key) return false;
        if (seen[I]) r.fail_duplicate(f.key);
        seen[I] = true;
        read_field(r, out, f);
        return true;
      }
    }() || ...);
    if (own) continue;
    bool wanted = ([&] {
      using F = std::remove_cvref_t<decltype(std::get<I>(rec.fields))>;
      if constexpr (is_flattened<F>) {
        return record_has_key<typename F::Member>(key);
      } else {
        return false;
      }
    }() || ...);
    if (wanted) {
      // The key view dies with the next string read, so copy it first.
      std::string held_key(key);
      Span value = r.capture();
      held.push_back(HeldMember{std::move(held_key), value});
    } else {
      r.skip_value();
    }
  }
  (
      [&] {
        const auto& f = std::get<I>(rec.fields);
        if constexpr (is_flattened<std::remove_cvref_t<decltype(f)>>) {
          read_flattened(r, out.*(f.member), held);
        } else {
          if (!seen[I] && f.presence == Presence::required) r.fail_missing(f.key);
        }
      }(),
      ...);
}

template <class F>
constexpr bool is_required(const F& f) {
  if constexpr (is_flattened<F>) {
    return true;
  } else {
    return f.presence == Presence::required;
  }
}

// Fields past the shortest accepted array must not be required.
template <class Rec, std::size_t... I>
consteval bool array_form_consistent(const Rec& rec, std::index_sequence<I...>) {
  if (!rec.array.allowed) return true;
  if (has_flattened(rec)) return false;  // flattened parts have no place in an array
  const std::size_t min = rec.min_elements();
  return ((I < min || !is_required(std::get<I>(rec.fields))) && ...);
}

template <class T>
void read_record(Reader& r, T& out) {
  static constexpr auto rec = T::json_record();
  using Indices = std::make_index_sequence<decltype(rec)::size>;
  static_assert(array_form_consistent(rec, Indices{}),
                "a field that arrays may leave off must not be required, and a record with a "
                "flattened part takes no array form");
  Token t = r.peek();
  if (t == Token::object) {
    read_record_object(r, out, rec, Indices{});
  } else if (t == Token::array && rec.array.allowed) {
    if constexpr (!has_flattened(rec)) read_record_array(r, out, rec, Indices{});
  } else {
    r.fail_type(record_expecting(rec.name));
  }
}

// Writes the members of a record into an object that is already open.
template <class T, class Rec, std::size_t... I>
void write_record_members(Writer& w, const T& v, const Rec& rec, std::index_sequence<I...>) {
  (
      [&] {
        const auto& f = std::get<I>(rec.fields);
        const auto& m = v.*(f.member);
        using M = std::remove_cvref_t<decltype(m)>;
        if constexpr (is_flattened<std::remove_cvref_t<decltype(f)>>) {
          static constexpr auto part = M::json_record();
          write_record_members(w, m, part, std::make_index_sequence<decltype(part)::size>{});
        } else {
          if constexpr (is_optional<M>) {
            if (f.presence == Presence::omitted && !m) return;
          }
          w.key(f.key);
          write(w, m);
        }
      }(),
      ...);
}

template <class T, class Rec, std::size_t... I>
void write_record(Writer& w, const T& v, const Rec& rec, std::index_sequence<I...> indices) {
  w.begin_object();
  write_record_members(w, v, rec, indices);
  w.end_object();
}

template <class Tuple, std::size_t... I>
void read_tuple(Reader& r, Tuple& out, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  r.begin_array();
  (
      [&] {
        if (!r.next_element()) r.fail_length(I, "a tuple of size " + std::to_string(n));
        read(r, std::get<I>(out));
      }(),
      ...);
  if (r.next_element()) r.fail_length(n + 1, "fewer elements in array");
}

}  // namespace detail

template <class T>
void read(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = r.read_bool();
  } else if constexpr (std::is_enum_v<T>) {
    out = read_enum<T>(r);
  } else if constexpr (std::is_integral_v<T>) {
    out = r.read_integer<T>();
  } else if constexpr (std::is_floating_point_v<T>) {
    out = static_cast<T>(r.read_double());
  } else if constexpr (std::is_same_v<T, std::string>) {
    r.read_string(out);
  } else if constexpr (std::is_same_v<T, Value>) {
    read_value(r, out);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    out = read_uuid(r);
  } else if constexpr (detail::is_optional<T>) {
    if (r.take_null()) {
      out.reset();
    } else {
      out.emplace();
      read(r, *out);
    }
  } else if constexpr (detail::is_vector<T>) {
    if (r.peek() != Token::array) r.fail_type("a sequence");
    out.clear();
    r.begin_array();
    while (r.next_element()) {
      out.emplace_back();
      read(r, out.back());
    }
  } else if constexpr (detail::is_string_map<T>) {
    if (r.peek() != Token::object) r.fail_type("a map");
    out.clear();
    r.begin_object();
    std::string_view key;
    while (r.next_key(key)) {
      std::string k(key);
      typename T::mapped_type v{};
      read(r, v);
      out.insert_or_assign(std::move(k), std::move(v));  // a repeated key keeps the last value
    }
  } else if constexpr (detail::is_std_array<T> || detail::is_tuple<T>) {
    if (r.peek() != Token::array) r.fail_type("a tuple");
    detail::read_tuple(r, out, std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (HasOwnReading<T>) {
    T::json_read(r, out);
  } else if constexpr (IsRecord<T>) {
    detail::read_record(r, out);
  } else {
    static_assert(detail::always_false<T>, "no JSON reading for this type");
  }
}

template <class T>
void write(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_enum_v<T>) {
    w.string(word_of(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    write_value(w, v);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    write_uuid(w, v);
  } else if constexpr (detail::is_optional<T>) {
    if (v) {
      write(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T> || detail::is_std_array<T>) {
    w.begin_array();
    for (const auto& item : v) write(w, item);
    w.end_array();
  } else if constexpr (detail::is_tuple<T>) {
    w.begin_array();
    std::apply([&](const auto&... items) { (write(w, items), ...); }, v);
    w.end_array();
  } else if constexpr (detail::is_string_map<T>) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.escaped_key(key);
      write(w, item);
    }
    w.end_object();
  } else if constexpr (HasOwnReading<T>) {
    T::json_write(w, v);
  } else if constexpr (IsRecord<T>) {
    static constexpr auto rec = T::json_record();
    detail::write_record(w, v, rec, std::make_index_sequence<decltype(rec)::size>{});
  } else {
    static_assert(detail::always_false<T>, "no JSON writing for this type");
  }
}

// ---------------------------------------------------------------------------
// Entry points

namespace detail {
template <class T>
std::expected<T, ReadError> read_whole(std::string_view text, Mode mode) {
  try {
    Reader r(text, mode);
    T out{};
    read(r, out);
    r.finish();
    return out;
  } catch (ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}
}  // namespace detail

// Reads a whole text: one value followed only by white space.
template <class T>
std::expected<T, ReadError> from_text(std::string_view text) {
  return detail::read_whole<T>(text, Mode{});
}

// Reads one value from the middle of a larger text; the reader stops after it.
template <class T>
std::expected<T, ReadError> try_read(Reader& r) {
  try {
    T out{};
    read(r, out);
    return out;
  } catch (ReadFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

// Reads from an in-memory value under the same rules as from text. Failures
// carry no position.
template <class T>
std::expected<T, ReadError> from_value(const Value& v) {
  return detail::read_whole<T>(to_text(v), Mode{.buffered = false, .from_value = true});
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  Writer w(out);
  write(w, v);
  return out;
}

// Parses text this layer wrote into a value (object members sorted by key).
Value value_of_text(std::string_view text);

// The value form: the record as an in-memory value, members sorted by key.
template <class T>
Value to_value(const T& v) {
  return value_of_text(to_text(v));
}

}  // namespace tessaline_ui_contract::json
