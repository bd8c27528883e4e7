#pragma once

// Person messages: the flat lines a person following a session from the
// phone sees in place of the machine's raw transcript events (a prompt, a
// reply, a notice, a permission request, a change of the session's state,
// an event of the stream itself), with their word enums, the permission
// reference they carry, and the folding of the machine's status words into
// the three states a person is shown.
//
// The event renderer and the event streams make the lines; the phone API
// serves them. Lines are written and read back (credentials are masked in
// the written text, see masking.hpp), so whatever the writer gives must read
// back to an equal line.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/hub.hpp"

namespace tessaline_ui_contract::ops::phone {

// What a line is.
enum class PersonKind : std::uint8_t { you, agent, status, approval, notice, control };
constexpr auto json_words(PersonKind) {
  return std::to_array<std::string_view>({"you", "agent", "status", "approval", "notice", "control"});
}

// The state of a session as a person is shown it.
enum class PersonStatus : std::uint8_t { working, idle, asleep };
constexpr auto json_words(PersonStatus) { return std::to_array<std::string_view>({"working", "idle", "asleep"}); }

// What happened to the stream, on a control line.
enum class PersonControl : std::uint8_t { replay_complete, advance, reset, rebase, gap, notice, error };
constexpr auto json_words(PersonControl) {
  return std::to_array<std::string_view>({"replay_complete", "advance", "reset", "rebase", "gap", "notice", "error"});
}

// The control word of a boundary frame's change: the word of the same name.
constexpr PersonControl person_control_of(hub::BoundaryChange change) {
  switch (change) {
    case hub::BoundaryChange::advance: return PersonControl::advance;
    case hub::BoundaryChange::reset: return PersonControl::reset;
    case hub::BoundaryChange::rebase: return PersonControl::rebase;
  }
  return PersonControl::advance;
}

// Whether a permission request still waits for an answer.
enum class ApprovalState : std::uint8_t { pending, resolved };
constexpr auto json_words(ApprovalState) { return std::to_array<std::string_view>({"pending", "resolved"}); }

// The phone state for a machine's session status word, compared whole and
// case-sensitively; none for any other word, the empty text included.
std::optional<PersonStatus> person_status_from_machine(std::string_view machine_status);

// The permission request an approval line is about. An absent tool is left
// out; the positional form holds all three values.
struct ApprovalRef {
  std::string request_id;
  std::optional<std::string> tool;
  ApprovalState state = ApprovalState::pending;

  bool operator==(const ApprovalRef&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = ApprovalRef;
    return json::record<R>("ApprovalRef",
                           json::array_with_all_fields,
                           json::field("request_id", &R::request_id),
                           json::field("tool", &R::tool, json::omit_if_absent),
                           json::field("state", &R::state));
  }
};

// One line a person reads. `v`, `kind` and `truncated` are always written
// (`truncated` also when false, and read as false when missing); every
// other absent member is left out. The record cuts and limits nothing.
struct PersonMessage {
  std::uint32_t v = 1;                    // line format version; any is read
  std::optional<std::string> id;          // see `approval_line` and the producers for its forms
  std::optional<std::uint64_t> position;  // the live journal position of the frame it was made from
  std::optional<std::uint64_t> index;     // the event's transcript index
  std::optional<std::string> at;          // the event's time as the machine sent it
  PersonKind kind = PersonKind::you;
  std::optional<std::string> text;
  bool truncated = false;  // the machine trimmed the event's content
  std::optional<PersonStatus> status;
  std::optional<ApprovalRef> approval;
  std::optional<PersonControl> control;
  std::optional<std::uint64_t> count;     // replay_complete: events the replay held
  std::optional<std::uint64_t> boundary;  // advance, reset, rebase: the transcript boundary
  std::optional<std::string> code;        // a snake_case word naming a notice or control event

  bool operator==(const PersonMessage&) const = default;

  // The line of a permission request: id "a:" and the request id, kind
  // "approval", the reference with the given values, nothing else. A caller
  // that made it from a transcript event sets `at`, `index` and `position`.
  static PersonMessage approval_line(std::string request_id, std::optional<std::string> tool, ApprovalState state);

  template <class = void>
  static constexpr auto json_record() {
    using R = PersonMessage;
    return json::record<R>("PersonMessage",
                           json::array_at_least(6),
                           json::field("v", &R::v),
                           json::field("id", &R::id, json::omit_if_absent),
                           json::field("position", &R::position, json::omit_if_absent),
                           json::field("index", &R::index, json::omit_if_absent),
                           json::field("at", &R::at, json::omit_if_absent),
                           json::field("kind", &R::kind),
                           json::field("text", &R::text, json::omit_if_absent),
                           json::field("truncated", &R::truncated, json::defaulted),
                           json::field("status", &R::status, json::omit_if_absent),
                           json::field("approval", &R::approval, json::omit_if_absent),
                           json::field("control", &R::control, json::omit_if_absent),
                           json::field("count", &R::count, json::omit_if_absent),
                           json::field("boundary", &R::boundary, json::omit_if_absent),
                           json::field("code", &R::code, json::omit_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::phone

// Compiled once, in person.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::ApprovalRef);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PersonMessage);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PersonKind);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PersonStatus);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::PersonControl);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::phone::ApprovalState);
