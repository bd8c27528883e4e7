#pragma once

// Stand-in for the person-line vocabulary that the phone answers carry: the
// session state word `PersonStatus`, the line kind `PersonKind` and the line
// `PersonMessage`. The page-link family owns these types, with the rest of
// the line's fields, its other words and the functions that make lines. Only
// the part the phone records below use is declared here, under the same
// names, members and JSON rules, so that this header gives way to that
// family's header without touching the phone records or their tests. The
// line is compiled in phone_person_stand_in.cpp; two definitions in one
// tree fail to link, which marks the place to switch over.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaline_ui_contract/json/record.hpp"

namespace tessaline_ui_contract::ops::phone {

// The state of a session as a person is shown it.
enum class PersonStatus : std::uint8_t {
  working,  // the agent is at work
  idle,     // nothing runs that the person waits for
  asleep,   // the session sleeps or is closed
};

constexpr auto json_words(PersonStatus) { return std::to_array<std::string_view>({"working", "idle", "asleep"}); }

// What a person's line is.
enum class PersonKind : std::uint8_t { you, agent, status, approval, notice, control };

constexpr auto json_words(PersonKind) {
  return std::to_array<std::string_view>({"you", "agent", "status", "approval", "notice", "control"});
}

// One line of a session as a person follows it (its first eight fields).
// `v` and `kind` are required; `truncated` is always written and reads as
// false when missing; the other fields are left out when absent.
struct PersonMessage {
  std::uint32_t v = 1;
  std::optional<std::string> id;
  std::optional<std::uint64_t> position;
  std::optional<std::uint64_t> index;
  std::optional<std::string> at;
  PersonKind kind = PersonKind::you;
  std::optional<std::string> text;
  bool truncated = false;

  bool operator==(const PersonMessage&) const = default;

  static constexpr auto json_record() {
    using R = PersonMessage;
    return json::record<R>("PersonMessage", json::array_at_least(6),
                           json::field("v", &R::v),
                           json::field("id", &R::id, json::omit_if_absent),
                           json::field("position", &R::position, json::omit_if_absent),
                           json::field("index", &R::index, json::omit_if_absent),
                           json::field("at", &R::at, json::omit_if_absent),
                           json::field("kind", &R::kind),
                           json::field("text", &R::text, json::omit_if_absent),
                           json::field("truncated", &R::truncated, json::defaulted));
  }
};

}  // namespace tessaline_ui_contract::ops::phone
