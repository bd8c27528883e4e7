#pragma once

// The identifier rule of the machine, flow and schedule requests, and the
// three small targets that carry identifiers: `MachineTarget` (one agent,
// schedule or flow), `FlowRunTarget` (one run of one flow) and
// `AgentReadRequest` (an optional agent).
//
// The rule is a field check, so it runs wherever a request record is read:
// the relay router's query and body readers. The machine client writes
// whatever its caller gives, and answers are never checked by it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace tessaline_ui_contract::ops::machine {

// The longest identifier a request may carry, in UTF-8 bytes as received.
inline constexpr std::size_t SHORT_MAX_BYTES = 200;

// A required identifier: not blank once Unicode white space is trimmed from
// both ends, and at most SHORT_MAX_BYTES bytes untrimmed. The value keeps its
// white space. Gives the refusal text, or nullptr when the text passes.
const char* check_short(const std::string& text);

// An optional identifier: absent passes; a given text, empty included, must
// pass the rule of `check_short`.
const char* check_optional_short(const std::optional<std::string>& text);

// The object of one machine-level read or write: a flow, an agent or a
// schedule, by its identifier.
struct MachineTarget {
  std::string id;

  bool operator==(const MachineTarget&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = MachineTarget;
    return json::record<R>(
        "MachineTarget", json::array_with_all_fields, json::field("id", &R::id, json::required, check_short));
  }
};

// One run of one flow, with the run-event position after which the caller
// wants events (absent when it has none). The position is signed in every
// form.
struct FlowRunTarget {
  std::string id;
  std::string run_id;
  std::optional<std::int64_t> after;

  bool operator==(const FlowRunTarget&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = FlowRunTarget;
    return json::record<R>("FlowRunTarget",
                           json::array_at_least(2),
                           json::field("id", &R::id, json::required, check_short),
                           json::field("run_id", &R::run_id, json::required, check_short),
                           json::field("after", &R::after, json::null_if_absent));
  }
};

// The request of the two agent reads: the agent the read is about, absent
// when it concerns no particular agent.
struct AgentReadRequest {
  std::optional<std::string> id;

  bool operator==(const AgentReadRequest&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = AgentReadRequest;
    return json::record<R>("AgentReadRequest",
                           json::array_any_length,
                           json::field("id", &R::id, json::null_if_absent, check_optional_short));
  }
};

}  // namespace tessaline_ui_contract::ops::machine

// Compiled once, in machine_ids.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::MachineTarget);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::FlowRunTarget);
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::machine::AgentReadRequest);
