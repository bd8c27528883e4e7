#pragma once

// The engine behind declared records (record.hpp): reading and writing every
// supported type, records in their object and array forms, flattened parts
// and enums. Only sources that compile readers and writers include it: a
// record family's source, the layer's own sources, and tests of records made
// up for the test.
//
// A family's source compiles each of its records once, at global scope:
//
//   TESSALINE_JSON_COMPILE(tessaline_ui_contract::ops::slice::Notice);
//
// Everything else calls the entry points of record.hpp, which link to these.

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

// The reader and writer of type T, compiled in this source.
#define TESSALINE_JSON_COMPILE(T)                 \
  template void json::read<T>(json::Reader&, T&); \
  template void json::write<T>(json::Writer&, const T&)

namespace json {

// ---------------------------------------------------------------------------
// Failures and UUIDs

std::string record_expecting(std::string_view name);  // "struct Name"
std::string record_length_expecting(std::string_view name, std::size_t fields);

Uuid read_uuid(Reader& r);
void write_uuid(Writer& w, const Uuid& id);

// ---------------------------------------------------------------------------
// Enums

template <IsWordEnum E>
E read_enum(Reader& r) {
  switch (r.peek()) {
    case Token::string: {
      std::string_view word = r.read_string_view();
      if (auto e = enum_of_word<E>(word)) return *e;
      fail_unknown_variant<E>(r, word);
    }
    case Token::object: {
      // {"word": null}: the word as the single key of an object.
      r.begin_object();
      std::string_view word;
      if (!r.next_key(word)) r.fail(ErrorKind::invalid_value, "expected a variant word, found an empty map");
      auto e = enum_of_word<E>(word);
      if (!e) fail_unknown_variant<E>(r, word);
      r.read_null();
      std::string_view extra;
      if (r.next_key(extra)) r.fail_syntax("expected `}`");
      return *e;
    }
    case Token::number:
      if (r.mode().variant_index == VariantIndex::accepted) {
        auto index = r.read_integer<std::uint64_t>();
        if (index >= enum_count<E>) {
          r.fail(ErrorKind::invalid_value,
                 "invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
                     std::to_string(enum_count<E>));
        }
        return static_cast<E>(index);
      }
      [[fallthrough]];
    default: r.fail_type("a variant word");
  }
}

// ---------------------------------------------------------------------------
// Reading and writing any supported type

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
  HeldValue value;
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

// The keys of a record's own fields in declaration order, for finding a
// key's field without trying each field in turn. A flattened part has no key
// of its own: its slot never matches.
template <std::size_t N>
struct OwnKeys {
  std::array<std::string_view, N> keys{};
  std::array<bool, N> own{};
  // Whether the key has no byte that a string writes other than as itself
  // (a quote, a backslash, a control byte), so that Reader::take_key can
  // match it against the text's bytes.
  std::array<bool, N> plain{};
  // The fields whose keys could be a key of a given length (the last slot
  // for every length from it on) and with a given first byte (its low five
  // bits), one bit each: a key is compared only with the few keys that pass
  // both, and a key the record does not know mostly with none.
  static constexpr std::size_t slots = 32;
  std::array<std::uint64_t, slots> by_length{};
  std::array<std::uint64_t, slots> by_first{};

  static constexpr std::size_t length_slot(std::size_t size) { return size < slots ? size : slots - 1; }
  static constexpr std::size_t first_slot(char c) { return static_cast<unsigned char>(c) & (slots - 1); }

  // The index of the field named `key`, or N. Peers write a record's keys in
  // the order the record declares them, so the field after the last one
  // found is tried first; any other order still finds every key.
  std::size_t find(std::string_view key, std::size_t expected) const {
    auto same = [&](std::size_t i) {
      return own[i] && keys[i].size() == key.size() && same_key_bytes(keys[i].data(), key.data(), key.size());
    };
    if (expected < N && same(expected)) return expected;
    if constexpr (N <= 64) {
      std::uint64_t candidates = by_length[length_slot(key.size())];
      if (!key.empty()) candidates &= by_first[first_slot(key[0])];
      for (; candidates != 0; candidates &= candidates - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctzll(candidates));
        if (same(i)) return i;
      }
    } else {
      for (std::size_t i = 0; i < N; ++i) {
        if (same(i)) return i;
      }
    }
    return N;
  }
};

template <class Rec, std::size_t... I>
consteval auto own_keys(const Rec& rec, std::index_sequence<I...>) {
  OwnKeys<sizeof...(I)> out;
  (
      [&] {
        using F = std::remove_cvref_t<decltype(std::get<I>(rec.fields))>;
        if constexpr (!is_flattened<F>) {
          const std::string_view key = std::get<I>(rec.fields).key;
          out.keys[I] = key;
          out.own[I] = true;
          out.plain[I] = true;
          if constexpr (sizeof...(I) <= 64) {
            out.by_length[out.length_slot(key.size())] |= std::uint64_t{1} << I;
            if (key.empty()) {
              for (std::uint64_t& slot : out.by_first) slot |= std::uint64_t{1} << I;
            } else {
              out.by_first[out.first_slot(key[0])] |= std::uint64_t{1} << I;
            }
          }
          for (const char c : key) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) out.plain[I] = false;
          }
        }
      }(),
      ...);
  return out;
}

// Calls `f` with the index `i` (below N) as a constant: for most records as
// one switch, which the compiler makes a jump table, rather than a test of
// each index in turn.
template <std::size_t N, class F>
[[gnu::always_inline]] inline void with_index(std::size_t i, F&& f) {
  if constexpr (N <= 16) {
    auto at = [&]<std::size_t K>(std::integral_constant<std::size_t, K> k) {
      if constexpr (K < N) f(k);
    };
    switch (i) {
      case 0: at(std::integral_constant<std::size_t, 0>{}); break;
      case 1: at(std::integral_constant<std::size_t, 1>{}); break;
      case 2: at(std::integral_constant<std::size_t, 2>{}); break;
      case 3: at(std::integral_constant<std::size_t, 3>{}); break;
      case 4: at(std::integral_constant<std::size_t, 4>{}); break;
      case 5: at(std::integral_constant<std::size_t, 5>{}); break;
      case 6: at(std::integral_constant<std::size_t, 6>{}); break;
      case 7: at(std::integral_constant<std::size_t, 7>{}); break;
      case 8: at(std::integral_constant<std::size_t, 8>{}); break;
      case 9: at(std::integral_constant<std::size_t, 9>{}); break;
      case 10: at(std::integral_constant<std::size_t, 10>{}); break;
      case 11: at(std::integral_constant<std::size_t, 11>{}); break;
      case 12: at(std::integral_constant<std::size_t, 12>{}); break;
      case 13: at(std::integral_constant<std::size_t, 13>{}); break;
      case 14: at(std::integral_constant<std::size_t, 14>{}); break;
      case 15: at(std::integral_constant<std::size_t, 15>{}); break;
      default: break;
    }
  } else {
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      (void)((i == K ? (f(std::integral_constant<std::size_t, K>{}), true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
  }
}

// The object form of a record: its own keys read in place, keys of a
// flattened part (see `Flattened`) held back for it, every other key skipped.
template <class T, class Rec, std::size_t... I>
void read_record_object(Reader& r, T& out, const Rec& rec, std::index_sequence<I...>) {
  static constexpr auto keys = own_keys(T::json_record(), std::index_sequence<I...>{});
  r.begin_object();
  std::bitset<sizeof...(I) + 1> seen;
  std::vector<HeldMember> held;
  std::string_view key;
  std::size_t expected = 0;
  for (;;) {
    // The field after the last one found comes next in most texts.
    std::size_t found = sizeof...(I);
    if (expected < sizeof...(I) && keys.plain[expected] && r.take_key(keys.keys[expected])) {
      found = expected;
    } else {
      if (!r.next_key(key)) break;
      found = keys.find(key, expected);
    }
    if (found < sizeof...(I)) {
      expected = found + 1;
      with_index<sizeof...(I)>(found, [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
        const auto& f = std::get<K>(rec.fields);
        if constexpr (!is_flattened<std::remove_cvref_t<decltype(f)>>) {
          if (seen[K]) r.fail_duplicate(f.key);
          seen[K] = true;
          read_field(r, out, f);
        }
      });
      continue;
    }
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
      HeldValue value = r.capture();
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
            if (f.presence == Presence::omit_if_absent && !m) return;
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

}  // namespace json
