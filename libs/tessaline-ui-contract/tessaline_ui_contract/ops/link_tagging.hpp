#pragma once

// The framing shared by the page-link, hub-frame and message-page unions: a
// JSON object whose member `tag` (here "type" or "state") names the variant,
// and whose other members are the variant's own record.
//
//  - Reading: the tag is a JSON string equal to one of the words, compared
//    exactly (no order number, no one-key object). It may stand anywhere
//    among the members; a missing or repeated tag fails. The object is then
//    read as the variant's record, which skips the tag like any key it does
//    not know. Optionally the array [word, members...] is taken too.
//  - Writing: "{", the tag and its word, the variant's members under their
//    own presence rules, "}".
//
// Only the sources of those families include this header: it pulls in the
// reading engine.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "json/reader.hpp"
#include "json/record_impl.hpp"
#include "json/writer.hpp"

namespace tessaline_ui_contract::ops::tagging {

// The tag word: a JSON string naming one of E's words.
template <json::IsWordEnum E>
E read_word(json::Reader& r, std::string_view expecting) {
  if (r.peek() != json::Token::string) r.fail_type(expecting);
  const std::string_view word = r.read_string_view();
  if (auto e = json::enum_of_word<E>(word)) return *e;
  json::fail_unknown_variant<E>(r, word);
}

namespace detail {

template <class Variant, std::size_t I>
void read_alternative(json::Reader& r, Variant& out) {
  std::variant_alternative_t<I, Variant> v{};
  json::read(r, v);
  out = std::move(v);
}

// Reads the variant of index `index` from the object reader `r`.
template <class Variant, std::size_t... I>
void read_alternative_at(std::size_t index, json::Reader& r, Variant& out, std::index_sequence<I...>) {
  using Fn = void (*)(json::Reader&, Variant&);
  static constexpr Fn table[] = {&read_alternative<Variant, I>...};
  table[index](r, out);
}

}  // namespace detail

// No positional form: only objects read.
struct NoArray {
  template <class Variant>
  void operator()(std::size_t, json::Reader&, Variant&) const {}
};

// Reads the tagged union `out` (a std::variant whose alternatives follow E's
// words in order). `read_array(index, r, out)`, when given, reads the members
// after the word of an array whose '[' and word are consumed, up to and
// including its ']'.
template <json::IsWordEnum E, class Variant, class ReadArray = NoArray>
void read_tagged(json::Reader& r, Variant& out, std::string_view tag_key, std::string_view expecting,
                 ReadArray&& read_array = {}) {
  constexpr std::size_t n = std::variant_size_v<Variant>;
  static_assert(json::enum_count<E> == n, "one variant per tag word, in order");
  constexpr bool takes_arrays = !std::is_same_v<std::remove_cvref_t<ReadArray>, NoArray>;
  const json::Token t = r.peek();
  if (t == json::Token::object) {
    const json::HeldValue whole = r.capture();
    std::optional<E> tag;
    {
      json::Reader scan = r.replay(whole);
      scan.begin_object();
      std::string_view key;
      while (scan.next_key(key)) {
        if (key == tag_key) {
          if (tag) scan.fail_duplicate(tag_key);
          tag = read_word<E>(scan, "a tag word");
        } else {
          scan.skip_value();
        }
      }
    }
    if (!tag) r.fail_missing(tag_key);
    json::Reader object = r.replay(whole);
    detail::read_alternative_at(static_cast<std::size_t>(*tag), object, out, std::make_index_sequence<n>{});
    return;
  }
  if (takes_arrays && t == json::Token::array) {
    r.begin_array();
    if (!r.next_element()) r.fail_length(0, expecting);
    const E tag = read_word<E>(r, "a tag word");
    read_array(static_cast<std::size_t>(tag), r, out);
    return;
  }
  r.fail_type(expecting);
}

// Reads a record's fields from an open array in declaration order: at least
// `min` of them, the others left off from the end; the closing ']' is
// consumed. `expecting` names the shape for a short array.
template <class V>
void read_fields_in_array(json::Reader& r, V& out, std::size_t min, std::string_view expecting) {
  static constexpr auto rec = V::json_record();
  bool ended = false;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (ended) return;
              if (!r.next_element()) {
                ended = true;
                if (i < min) r.fail_length(i, expecting);
                return;
              }
              json::detail::read_field(r, out, f);
              ++i;
            }(),
            ...);
      },
      rec.fields);
  if (!ended && r.next_element()) r.fail_length(decltype(rec)::size + 1, "fewer elements in array");
}

// Writes {"<tag_key>": word, ...members of v}.
template <class V>
void write_tagged(json::Writer& w, std::string_view tag_key, std::string_view word, const V& v) {
  static constexpr auto rec = V::json_record();
  w.begin_object();
  w.key(tag_key);
  w.string(word);
  json::detail::write_record_members(w, v, rec, std::make_index_sequence<decltype(rec)::size>{});
  w.end_object();
}

// Writes the alternative that `data` holds under the word of its index.
template <json::IsWordEnum E, class Variant>
void write_variant(json::Writer& w, std::string_view tag_key, const Variant& data) {
  std::visit([&](const auto& v) { write_tagged(w, tag_key, json::word_of(static_cast<E>(data.index())), v); }, data);
}

}  // namespace tessaline_ui_contract::ops::tagging
