// Declarations that change the wire without a word if they compile. CTest
// compiles this file once per SLIP_* variant and expects the error that names
// the slip; SLIP_NONE must compile, so the others fail for their own reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"

struct Row {
  std::string name;
  std::optional<std::string> note;

  template <class = void>
  static constexpr auto json_record() {
    using R = Row;
#if defined(SLIP_OMIT_ON_PLAIN_MEMBER)
    return json::record<R>("Row", json::no_array, json::field("name", &R::name, json::omit_if_absent));
#elif defined(SLIP_REQUIRED_ON_OPTIONAL_MEMBER)
    return json::record<R>("Row", json::no_array, json::field("note", &R::note));
#else
    return json::record<R>(
        "Row", json::no_array, json::field("name", &R::name), json::field("note", &R::note, json::null_if_absent));
#endif
  }
};

enum class Colour : std::uint8_t { red, green, blue };

constexpr auto json_words(Colour) {
#if defined(SLIP_WORD_MISSING)
  return std::to_array<std::string_view>({"red", "green"});
#elif defined(SLIP_WORD_EXTRA)
  return std::to_array<std::string_view>({"red", "green", "blue", "violet"});
#else
  return std::to_array<std::string_view>({"red", "green", "blue"});
#endif
}

// Records declare their form as a template, compiled where it is called:
// the slips show here, where the form is first used.
[[maybe_unused]] constexpr auto row_form = Row::json_record();
static_assert(json::word_of(Colour::green) == "green");
