/*
 * Gives the JSON layer's tests a set of small types with known rules, so reading and writing can
 * be checked apart from real messages. The plain records describe themselves through a static
 * json_record that ties key names to member pointers, the enums supply word lists, and Frame reads
 * and writes itself by hand. The order of the field calls is also the order of the array form, so
 * moving one changes what a positional text means. Defaulted equality on the structs lets a test
 * compare a value with its round trip.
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

#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/json.hpp"

namespace test_records {

namespace json = tessaline_ui_contract::json;

enum class Colour : std::uint8_t { red, green, dark_blue };
// The words stand in enumerator order, so the two lists must change together. The unnamed
// parameter only selects this overload by type.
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

  static constexpr auto json_record() {
    // at_least(1) lets the array form stop after id, the only required field; the optional,
    // omitted and defaulted fields that follow can be left off the end.
    return json::record<Presences>(
        "Presences", json::at_least(1), json::field("id", &Presences::id),
        json::field("label", &Presences::label, json::optional),
        json::field("count", &Presences::count, json::omitted),
        json::field("enabled", &Presences::enabled, json::defaulted),
        json::field("description", &Presences::description, json::defaulted),
        json::field("variables", &Presences::variables, json::defaulted),
        json::field("input", &Presences::input, json::optional));
  }
};

// A required any-value field: missing fails, null is a value.
struct Change {
  std::string id;
  json::Value changes;

  bool operator==(const Change&) const = default;

  static constexpr auto json_record() {
    return json::record<Change>("Change", json::all_elements, json::field("id", &Change::id),
                                json::field("changes", &Change::changes));
  }
};

// Every scalar and container type, each optional so that one can be tried alone.
struct Typed {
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

  static constexpr auto json_record() {
    // Since each field is omitted when absent, a value with u8 set to 7 alone is written as
    // {"u8":7}, with no other keys to get in the way.
    return json::record<Typed>(
        "Typed", json::any_length, json::field("u8", &Typed::u8, json::omitted),
        json::field("u32", &Typed::u32, json::omitted), json::field("i32", &Typed::i32, json::omitted),
        json::field("u64", &Typed::u64, json::omitted), json::field("i64", &Typed::i64, json::omitted),
        json::field("f64", &Typed::f64, json::omitted), json::field("flag", &Typed::flag, json::omitted),
        json::field("text", &Typed::text, json::omitted), json::field("list", &Typed::list, json::omitted),
        json::field("map", &Typed::map, json::omitted), json::field("pair", &Typed::pair, json::omitted),
        json::field("kind", &Typed::kind, json::omitted), json::field("uuid", &Typed::uuid, json::omitted),
        json::field("colour", &Typed::colour, json::omitted), json::field("any", &Typed::any, json::omitted));
  }
};

// A field checked by a validator while it is read.
inline const char* nonblank_short(const std::string& s) {
  // The size is in bytes, so a length of 200 passes and 201 fails whatever the characters. Only
  // these four ASCII characters count as blank, and one other byte is enough to pass: " a " is
  // accepted with its spaces.
  if (s.empty() || s.size() > 200 || s.find_first_not_of(" \t\r\n") == std::string::npos) {
    return "expected a nonblank identifier of at most 200 bytes";
  }
  return nullptr;
}

struct Target {
  std::string id;
  std::optional<std::string> channel;

  bool operator==(const Target&) const = default;

  static constexpr auto json_record() {
    // required is spelled out because the validator comes after the presence argument. channel has
    // no validator, so a blank one is accepted.
    return json::record<Target>("Target", json::at_least(1),
                                json::field("id", &Target::id, json::required, &nonblank_short),
                                json::field("channel", &Target::channel, json::optional));
  }
};

// A record nesting another record, for the positional form and nesting counts.
struct Outer {
  Target target;
  std::vector<Target> more;
  std::optional<Colour> colour;

  bool operator==(const Outer&) const = default;

  static constexpr auto json_record() {
    // [["a"],[]] is the shortest kind of array form: a target with just an id, an empty more, and
    // no colour. more is required, so an empty list still has to be given.
    return json::record<Outer>("Outer", json::at_least(2), json::field("target", &Outer::target),
                               json::field("more", &Outer::more),
                               json::field("colour", &Outer::colour, json::optional));
  }
};

// An adjacently tagged frame: a unit kind and kinds with content.
enum class FrameKind : std::uint8_t { ping, note, error };
constexpr auto json_words(FrameKind) { return std::to_array<std::string_view>({"ping", "note", "error"}); }

struct Frame {
  FrameKind kind = FrameKind::ping;
  std::optional<Outer> note;
  std::optional<tessaline_ui_contract::PortError> error;

  bool operator==(const Frame&) const = default;

  static void json_read(json::Reader& r, Frame& out) {
    json::read_adjacent<FrameKind>(r, "Frame", "kind", "data", [&](FrameKind kind, json::Reader* data) {
      out.kind = kind;
      switch (kind) {
        case FrameKind::ping:
          // A null pointer means the frame had no data key: a ping may leave it out, but data that
          // is there must be null.
          if (data != nullptr) data->read_null();
          return;
        case FrameKind::note:
          // The dereference below depends on fail_missing not returning.
          if (data == nullptr) r.fail_missing("data");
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

  // note or error must be set when kind names it, because the matching optional is dereferenced
  // here. A ping is written as {"kind":"ping"} with no data key. A payload that does not match
  // kind is left out, so such a frame does not compare equal after a round trip.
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
