#pragma once

// Readers for tagged unions, where a word says how to read the rest:
//
// - adjacent: {"kind": word, "data": value} in either key order, other keys
//   skipped, or the array [word, value]. Content that comes before its tag is
//   held back and read once the tag is known, with the same result.
// - internal: {"type": word, ...the variant's own keys} in any order.
// - external: {"word": value}, or the bare word for variants without content.
//
// Each takes a callback that reads the content for a tag. The callbacks and
// the writers are the tagged type's own; these only fix the framing.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/reader.hpp"
#include "json/record_impl.hpp"

namespace json {

// How an adjacently tagged value is framed.
struct Adjacent {
  std::string_view tag_key;      // "kind", "code"
  std::string_view content_key;  // "data", "lines"
  std::string_view expecting;    // what a value of another JSON type was expected to be
  // How content that comes before its tag reads enums: by default it may
  // give them as their order numbers too (see VariantIndex).
  VariantIndex held_content = VariantIndex::accepted;
};

// Where an adjacently tagged value's content stood.
enum class ContentAt : std::uint8_t { after_tag, before_tag, absent };

// Reads {"<tag>": word, "<content>": value} with the keys in either order and
// other keys skipped, or the array [word, value] (exactly two elements).
// read_tag(Reader&) reads the tag; read_content(tag, Reader* content,
// ContentAt at) reads the content of `tag` from `content`, which is nullptr
// when the content key is absent.
template <class ReadTag, class ReadContent>
void read_adjacent(Reader& r, const Adjacent& form, ReadTag&& read_tag, ReadContent&& read_content) {
  using Tag = std::remove_cvref_t<decltype(read_tag(r))>;
  switch (r.peek()) {
    case Token::object: {
      r.begin_object();
      std::optional<Tag> tag;
      std::optional<HeldValue> held;
      bool content_seen = false;
      std::string_view key;
      while (r.next_key(key)) {
        if (key == form.tag_key) {
          if (tag) r.fail_duplicate(form.tag_key);
          tag = read_tag(r);
        } else if (key == form.content_key) {
          if (content_seen) r.fail_duplicate(form.content_key);
          content_seen = true;
          if (tag) {
            read_content(*tag, &r, ContentAt::after_tag);
          } else {
            held = r.capture();
          }
        } else {
          r.skip_value();
        }
      }
      if (!tag) r.fail_missing(form.tag_key);
      if (held) {
        Reader content = r.replay(*held, form.held_content);
        read_content(*tag, &content, ContentAt::before_tag);
      } else if (!content_seen) {
        read_content(*tag, nullptr, ContentAt::absent);
      }
      return;
    }
    case Token::array: {
      r.begin_array();
      if (!r.next_element()) r.fail_length(0, form.expecting);
      Tag tag = read_tag(r);
      if (!r.next_element()) r.fail_length(1, form.expecting);
      read_content(tag, &r, ContentAt::after_tag);
      if (r.next_element()) r.fail_length(3, "fewer elements in array");
      return;
    }
    default: r.fail_type(form.expecting);
  }
}

// The same with a tag that reads as an enum word, by the usual enum rules.
template <class Tag, class ReadContent>
void read_adjacent(Reader& r, std::string_view name, std::string_view tag_key, std::string_view content_key,
                   ReadContent&& read_content) {
  const std::string expecting = "adjacently tagged enum " + std::string(name);
  read_adjacent(
      r,
      Adjacent{tag_key, content_key, expecting},
      [](Reader& reader) {
        Tag tag{};
        read(reader, tag);
        return tag;
      },
      read_content);
}

// read_variant(Tag tag, Reader& object) reads the whole object (tag key
// included, which the variant skips as unknown) as the variant of `tag`.
template <class Tag, class F>
void read_internal(Reader& r, std::string_view name, std::string_view tag_key, F&& read_variant) {
  if (r.peek() != Token::object) r.fail_type("internally tagged enum " + std::string(name));
  HeldValue whole = r.capture();
  std::optional<Tag> tag;
  {
    Reader scan = r.replay(whole);
    scan.begin_object();
    std::string_view key;
    while (scan.next_key(key)) {
      if (key == tag_key) {
        if (tag) scan.fail_duplicate(tag_key);
        tag.emplace();
        read(scan, *tag);
      } else {
        scan.skip_value();
      }
    }
  }
  if (!tag) r.fail_missing(tag_key);
  Reader object = r.replay(whole, VariantIndex::accepted);
  read_variant(*tag, object);
}

// read_variant(Tag tag, Reader* content) reads the value under the word, or
// gets nullptr for a bare word.
template <IsWordEnum Tag, class F>
void read_external(Reader& r, std::string_view name, F&& read_variant) {
  auto lookup = [&](std::string_view word) -> Tag {
    if (auto tag = enum_of_word<Tag>(word)) return *tag;
    fail_unknown_variant<Tag>(r, word);
  };
  switch (r.peek()) {
    case Token::string: read_variant(lookup(r.read_string_view()), nullptr); return;
    case Token::object: {
      r.begin_object();
      std::string_view word;
      if (!r.next_key(word)) r.fail(ErrorKind::invalid_value, "expected a variant word, found an empty map");
      read_variant(lookup(word), &r);
      std::string_view extra;
      if (r.next_key(extra)) r.fail_syntax("expected `}`");
      return;
    }
    default: r.fail_type("enum " + std::string(name));
  }
}

}  // namespace json
