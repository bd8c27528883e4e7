#pragma once

// Records declared once. A record type gives its JSON form as a static
// `json_record()` that lists its fields (key, member, presence, optional
// validator) and its positional array rule; object reading, array reading,
// writing, reading from a held value and the value form all derive from it:
//
//   struct Notice {
//     std::optional<std::string> code;
//     std::optional<std::int64_t> since;
//
//     template <class = void>
//     static constexpr auto json_record() {
//       using R = Notice;
//       return json::record<R>("Notice", json::array_any_length,
//                              json::field("code", &R::code, json::null_if_absent),
//                              json::field("since", &R::since, json::null_if_absent));
//     }
//   };
//
// `json_record()` is a template with an unused parameter, so that its body
// is compiled only where it is called: a source that includes a record
// header then compiles the declarations only. As a plain member function its
// body, a tuple of every field, is compiled by every source that includes
// the header (the contract's records cost each such source some nine
// seconds). A declaration's checks run where its family's source compiles
// the record's reader and writer.
//
// Enums name their words through an ADL function `json_words(E)` returning an
// array of words in enumerator order; types with a reading of their own
// (tagged unions) give static `json_read(Reader&, T&)` and
// `json_write(Writer&, const T&)`.
//
// A member that is itself a record can stand flattened in its owner with
// `json::flatten(&Owner::member)`: its keys sit at the owner's level. See
// `Flattened` below for how such an owner reads and writes.
//
// This header only declares. The reading and writing engine is in
// record_impl.hpp, which a record family's source includes to compile its
// records' readers and writers once (`TESSALINE_JSON_COMPILE`); callers and
// tests reach them through the entry points at the end of this header.

#include <array>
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

#include "json/error.hpp"
#include "json/value.hpp"

namespace json {

class Reader;
struct Mode;
class Writer;

using Uuid = boost::uuids::uuid;

// ---------------------------------------------------------------------------
// Type traits

namespace detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_string_map = false;
template <class V, class C, class A>
inline constexpr bool is_string_map<std::map<std::string, V, C, A>> = true;
template <class T>
inline constexpr bool is_std_array = false;
template <class T, std::size_t N>
inline constexpr bool is_std_array<std::array<T, N>> = true;
template <class T>
inline constexpr bool is_tuple = false;
template <class... Ts>
inline constexpr bool is_tuple<std::tuple<Ts...>> = true;
template <class A, class B>
inline constexpr bool is_tuple<std::pair<A, B>> = true;
template <class T>
inline constexpr bool always_false = false;
}  // namespace detail

// ---------------------------------------------------------------------------
// Declaring records

// What a field does when its key is missing or null, and how it is written.
enum class Presence : std::uint8_t {
  required,        // missing fails; null fails unless the member keeps any JSON value
  null_if_absent,  // std::optional: missing or null is absent; absent is written as null
  omit_if_absent,  // std::optional: missing or null is absent; absent is left out
  defaulted,       // missing keeps the member's initial value; null fails; always written
};
inline constexpr Presence required = Presence::required;
inline constexpr Presence null_if_absent = Presence::null_if_absent;
inline constexpr Presence omit_if_absent = Presence::omit_if_absent;
inline constexpr Presence defaulted = Presence::defaulted;

namespace detail {
// Absence needs a member that can be absent: a std::optional, and only then.
template <class M>
constexpr bool presence_fits(Presence presence) {
  const bool can_be_absent = presence == Presence::null_if_absent || presence == Presence::omit_if_absent;
  return can_be_absent == is_optional<M>;
}
// Never defined: reached only while a record is declared at compile time,
// where calling it is the error that names the slip.
void presence_does_not_fit_the_member_type();
}  // namespace detail

template <class Owner, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M Owner::*member;
  Presence presence;
  // Runs after the value is read; a text refuses the read with that message.
  const char* (*check)(const M&) = nullptr;
};

// A field. Null-if-absent and omit-if-absent take a std::optional member;
// required and defaulted take any other member. A mismatch does not compile.
template <class Owner, class M>
consteval Field<Owner, M> field(std::string_view key, M Owner::*member, Presence presence = Presence::required,
                                const char* (*check)(const M&) = nullptr) {
  if (!detail::presence_fits<M>(presence)) detail::presence_does_not_fit_the_member_type();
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

// Which JSON arrays a record accepts as its positional form: its fields in
// declaration order, the trailing ones possibly left off.
struct ArrayForm {
  static constexpr std::size_t ALL = static_cast<std::size_t>(-1);
  bool allowed = true;
  std::size_t min_elements = ALL;  // shorter arrays fail; ALL: every field
};
inline constexpr ArrayForm array_with_all_fields{};
inline constexpr ArrayForm array_any_length{true, 0};
constexpr ArrayForm array_at_least(std::size_t n) { return ArrayForm{true, n}; }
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

namespace detail {
template <class F>
inline constexpr bool is_flattened = false;
template <class O, class M>
inline constexpr bool is_flattened<Flattened<O, M>> = true;

template <class Rec>
consteval bool has_flattened(const Rec& rec) {
  return std::apply([](const auto&... f) { return (is_flattened<std::remove_cvref_t<decltype(f)>> || ...); },
                    rec.fields);
}
}  // namespace detail

template <class T>
concept IsRecord = requires {
  T::json_record();
};
template <class T>
concept HasOwnReading = requires(Reader& r, Writer& w, T& t) {
  T::json_read(r, t);
  T::json_write(w, t);
};
template <class T>
concept IsWordEnum = std::is_enum_v<T> && requires(T e) {
  json_words(e);
};

// ---------------------------------------------------------------------------
// Enums
//
// An enum's words are indexed by its enumerators, which count from 0 without
// gaps. `words_of` checks at compile time that the words cover the enum
// exactly: an enumerator added without its word, or a word without its
// enumerator, does not compile.

namespace detail {
// Whether V is one of its enum's named enumerators: the compiler spells a
// named value by its name and any other value as a cast.
template <auto V>
consteval bool names_enumerator() {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr std::size_t at = signature.rfind("V = ");
  static_assert(at != std::string_view::npos, "unexpected function signature form");
  return signature[at + 4] != '(';
}

template <class E, std::size_t... I>
consteval bool enumerators_are(std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  return (names_enumerator<static_cast<E>(I)>() && ...) && !names_enumerator<static_cast<E>(n)>();
}
}  // namespace detail

template <IsWordEnum E>
constexpr auto words_of() {
  constexpr auto words = json_words(E{});
  static_assert(detail::enumerators_are<E>(std::make_index_sequence<words.size()>{}),
                "an enum's words must name its enumerators 0..N-1, each once");
  return words;
}

// How many enumerators E has; tables indexed by E are checked against it.
template <IsWordEnum E>
inline constexpr std::size_t enum_count = words_of<E>().size();

template <IsWordEnum E>
constexpr std::string_view word_of(E e) {
  constexpr auto words = words_of<E>();
  return words[static_cast<std::size_t>(e)];
}

template <IsWordEnum E>
constexpr std::optional<E> enum_of_word(std::string_view word) {
  constexpr auto words = words_of<E>();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

// "unknown variant `word`, expected one of ..." naming the words.
[[noreturn]] void fail_unknown_variant(const Reader& r, std::string_view word, const std::string_view* words,
                                       std::size_t count);
template <IsWordEnum E>
[[noreturn]] void fail_unknown_variant(const Reader& r, std::string_view word) {
  constexpr auto words = words_of<E>();
  fail_unknown_variant(r, word, words.data(), words.size());
}

// ---------------------------------------------------------------------------
// UUIDs

std::string uuid_text(const Uuid& id);  // lower-case hyphenated
std::optional<Uuid> parse_uuid(std::string_view text);

// ---------------------------------------------------------------------------
// Reading and writing
//
// `read` and `write` handle every supported type. They are defined in
// record_impl.hpp; a record's are compiled in its family's source.

template <class T>
void read(Reader& r, T& out);
template <class T>
void write(Writer& w, const T& v);

namespace detail {
using ReadInto = void (*)(Reader&, void*);
using WriteFrom = void (*)(Writer&, const void*);

template <class T>
void read_into(Reader& r, void* out) {
  read(r, *static_cast<T*>(out));
}
template <class T>
void write_from(Writer& w, const void* v) {
  write(w, *static_cast<const T*>(v));
}

// The typed entry points below pass their type through these, so that a
// caller compiles only a call.
std::optional<ReadError> read_text(std::string_view text, bool from_value, ReadInto read, void* out);
std::optional<ReadError> read_text_under(std::string_view text, const Mode& mode, ReadInto read, void* out);
std::optional<ReadError> read_here(Reader& r, ReadInto read, void* out);
void append_text(std::string& out, WriteFrom write, const void* v);
Value value_of_own_text(std::string_view text);
}  // namespace detail

// Reads a whole text: one value followed only by white space.
template <class T>
std::expected<T, ReadError> from_text(std::string_view text) {
  T out{};
  if (auto error = detail::read_text(text, false, &detail::read_into<T>, &out)) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

// Reads a whole text under the given rules (reader.hpp), such as counting
// skipped values against the nesting counter.
template <class T>
std::expected<T, ReadError> from_text(std::string_view text, const Mode& mode) {
  T out{};
  if (auto error = detail::read_text_under(text, mode, &detail::read_into<T>, &out)) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

// Reads one value from the middle of a larger text; the reader stops after it.
template <class T>
std::expected<T, ReadError> try_read(Reader& r) {
  T out{};
  if (auto error = detail::read_here(r, &detail::read_into<T>, &out)) return std::unexpected(std::move(*error));
  return out;
}

// Reads from an in-memory value under the same rules as from text. Failures
// carry no position.
template <class T>
std::expected<T, ReadError> from_value(const Value& v) {
  T out{};
  if (auto error = detail::read_text(to_text(v), true, &detail::read_into<T>, &out)) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  detail::append_text(out, &detail::write_from<T>, &v);
  return out;
}

// Parses a JSON text into a free value (object members sorted by key), under
// the usual reading rules.
std::expected<Value, ReadError> value_of_text(std::string_view text);

// The value form: the record as an in-memory value, members sorted by key.
template <class T>
Value to_value(const T& v) {
  return detail::value_of_own_text(to_text(v));
}

}  // namespace json

// Declares that the reader and writer of T are compiled elsewhere (by
// `TESSALINE_JSON_COMPILE(T)` in its family's source, record_impl.hpp). A
// family's header names its compiled records so: a source that includes the
// engine for a record of its own (a test's made-up record, a page's own
// form) then calls the family's reader of every other record instead of
// compiling the whole engine for it again, and so does every source batched
// with it.
#define TESSALINE_JSON_EXTERN(T)                         \
  extern template void json::read<T>(json::Reader&, T&); \
  extern template void json::write<T>(json::Writer&, const T&)
