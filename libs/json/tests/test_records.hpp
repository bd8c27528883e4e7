/*
 * Each plain record here describes itself through json_record, which pairs a JSON key with a
 * member pointer and a rule for absence; the order of the fields is also the order of the array
 * form. Enums get their JSON words from a json_words overload chosen by the argument's type. Frame
 * has no such description and instead reads and writes itself by hand, with Outer and Fault as its
 * content. Defaulted equality lets a test compare a whole record after a round trip.
 */
#pragma once

// Small records that exercise every presence rule and field type of the JSON
// layer, shared by the layer's tests.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"
#include "json/query_impl.hpp"
#include "json/record_impl.hpp"
#include "json/tagged.hpp"

namespace test_records {

// Words and enumerators are matched by position, so dark_blue, the third enumerator, takes the
// third word. A new colour needs an entry at the same place in both.
enum class Colour : std::uint8_t { red, green, dark_blue };
constexpr auto json_words(Colour) { return std::to_array<std::string_view>({"red", "green", "dark_blue"}); }

// One field per presence rule, in the order the array form uses.
struct Presences {
  std::string id;                      // required
  std::optional<std::string> label;    // optional, written as null
  std::optional<std::uint32_t> count;  // optional, left out when absent
  bool enabled = false;                // defaulted
  std::string description;             // defaulted
  json::Value variables;               // any value, defaulted to null
  std::optional<json::Value> input;    // any value, optional: null is absent

  bool operator==(const Presences&) const = default;

  // As a template, this function is instantiated only where a file uses it, so including the
  // header alone does not build the description.
  template <class = void>
  static constexpr auto json_record() {
    using R = Presences;
    // The 1 counts the leading required field, id; the six fields after it each have a rule for
    // absence. A further required field would have to stand next to id and raise this number.
    return json::record<R>("Presences",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("label", &R::label, json::null_if_absent),
                           json::field("count", &R::count, json::omit_if_absent),
                           json::field("enabled", &R::enabled, json::defaulted),
                           json::field("description", &R::description, json::defaulted),
                           json::field("variables", &R::variables, json::defaulted),
                           json::field("input", &R::input, json::null_if_absent));
  }
};

// A required any-value field: missing fails, null is a value.
struct Change {
  std::string id;
  json::Value changes;

  bool operator==(const Change&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Change;
    // Neither field has a rule for absence, so the array form has to hold both.
    return json::record<R>(
        "Change", json::array_with_all_fields, json::field("id", &R::id), json::field("changes", &R::changes));
  }
};

// Every scalar and container type, each optional so that one can be tried alone.
struct Typed {
  // A new member also needs a field entry in json_record. Without one it would still count in
  // operator== but never reach the JSON, and a round trip would compare unequal.
  std::optional<std::uint8_t> u8;
  std::optional<std::uint32_t> u32;
  std::optional<std::int32_t> i32;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  std::optional<double> f64;
  std::optional<bool> flag;
  std::optional<std::string> text;
  std::optional<std::vector<std::string>> list;
  std::optional<std::map<std::string, std::string>> map;
  std::optional<std::array<std::int64_t, 2>> pair;
  std::optional<std::tuple<std::string, std::uint64_t>> kind;
  std::optional<json::Uuid> uuid;
  std::optional<Colour> colour;
  std::optional<json::Value> any;

  bool operator==(const Typed&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Typed;
    // No field is required here, so the array form needs no minimum length, and a Typed with one
    // member set writes just that key.
    return json::record<R>("Typed",
                           json::array_any_length,
                           json::field("u8", &R::u8, json::omit_if_absent),
                           json::field("u32", &R::u32, json::omit_if_absent),
                           json::field("i32", &R::i32, json::omit_if_absent),
                           json::field("u64", &R::u64, json::omit_if_absent),
                           json::field("i64", &R::i64, json::omit_if_absent),
                           json::field("f64", &R::f64, json::omit_if_absent),
                           json::field("flag", &R::flag, json::omit_if_absent),
                           json::field("text", &R::text, json::omit_if_absent),
                           json::field("list", &R::list, json::omit_if_absent),
                           json::field("map", &R::map, json::omit_if_absent),
                           json::field("pair", &R::pair, json::omit_if_absent),
                           json::field("kind", &R::kind, json::omit_if_absent),
                           json::field("uuid", &R::uuid, json::omit_if_absent),
                           json::field("colour", &R::colour, json::omit_if_absent),
                           json::field("any", &R::any, json::omit_if_absent));
  }
};

// A field checked by a validator while it is read.
inline const char* nonblank_short(const std::string& s) {
  // The size is in bytes, not characters: 200 bytes pass and 201 fail, so 101 two-byte UTF-8
  // letters are too long. Blanks are not trimmed, and one other character is enough: " a" passes,
  // while " \t" fails because the search finds nothing but blanks.
  if (s.empty() || s.size() > 200 || s.find_first_not_of(" \t\r\n") == std::string::npos) {
    // The message is a string literal, so the pointer stays valid after the return.
    return "expected a nonblank identifier of at most 200 bytes";
  }
  // Null means that the text is accepted.
  return nullptr;
}

struct Target {
  std::string id;
  std::optional<std::string> channel;

  bool operator==(const Target&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Target;
    // The validator follows the presence rule in the argument list, which is why id spells out
    // json::required here while other records leave it off.
    return json::record<R>("Target",
                           json::array_at_least(1),
                           json::field("id", &R::id, json::required, &nonblank_short),
                           json::field("channel", &R::channel, json::null_if_absent));
  }
};

// A record nesting another record, for the positional form and nesting counts.
struct Outer {
  Target target;
  std::vector<Target> more;
  std::optional<Colour> colour;

  bool operator==(const Outer&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Outer;
    // The 2 covers target and more, which must both be present; only the trailing colour may be
    // left off.
    return json::record<R>("Outer",
                           json::array_at_least(2),
                           json::field("target", &R::target),
                           json::field("more", &R::more),
                           json::field("colour", &R::colour, json::null_if_absent));
  }
};

// A failure carried as content: an enum and a list, as a machine's error is.
enum class FaultCode : std::uint8_t { config, offline, slow };
constexpr auto json_words(FaultCode) { return std::to_array<std::string_view>({"config", "offline", "slow"}); }

struct Fault {
  FaultCode code = FaultCode::config;
  std::vector<std::string> lines;

  bool operator==(const Fault&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = Fault;
    return json::record<R>(
        "Fault", json::array_with_all_fields, json::field("code", &R::code), json::field("lines", &R::lines));
  }
};

// An adjacently tagged frame: a unit kind and kinds with content.
enum class FrameKind : std::uint8_t { ping, note, error };
constexpr auto json_words(FrameKind) { return std::to_array<std::string_view>({"ping", "note", "error"}); }

struct Frame {
  // With ping as the default, a default Frame is already complete, since ping needs no content.
  FrameKind kind = FrameKind::ping;
  std::optional<Outer> note;
  std::optional<Fault> error;

  bool operator==(const Frame&) const = default;

  // Starting from a default Frame, a read sets just the optional that belongs to the kind: note
  // for note, error for error, neither for ping. The data reader is null when the frame has no
  // "data" key.
  static void json_read(json::Reader& r, Frame& out) {
    json::read_adjacent<FrameKind>(
        r, "Frame", "kind", "data", [&](FrameKind kind, json::Reader* data, json::ContentAt) {
          out.kind = kind;
          switch (kind) {
            case FrameKind::ping:
              // A ping may leave "data" out or give it as null; a value that is present still has
              // to be consumed.
              if (data != nullptr) data->read_null();
              return;
            case FrameKind::note:
              // A note cannot do without content, and the read below dereferences data, so
              // fail_missing must not return.
              if (data == nullptr) r.fail_missing("data");
              // The optional has to hold an Outer before *out.note can be passed on to be filled.
              out.note.emplace();
              json::read(*data, *out.note);
              return;
            case FrameKind::error:
              if (data == nullptr) r.fail_missing("data");
              out.error.emplace();
              json::read(*data, *out.error);
              return;
          }
        });
  }

  // The optional matching f.kind must be set, because it is dereferenced unchecked. A ping writes
  // {"kind":"ping"} with no "data" key, which json_read accepts.
  static void json_write(json::Writer& w, const Frame& f) {
    w.begin_object();
    w.key("kind");
    json::write(w, f.kind);
    if (f.kind == FrameKind::note) {
      w.key("data");
      json::write(w, *f.note);
    } else if (f.kind == FrameKind::error) {
      w.key("data");
      json::write(w, *f.error);
    }
    w.end_object();
  }
};

}  // namespace test_records
