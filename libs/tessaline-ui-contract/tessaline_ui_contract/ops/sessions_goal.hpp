#pragma once

// The "sessions/goal" answer `SessionGoal` (its `GoalFact` is in shared_facts.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"

namespace tessaline_ui_contract::ops::sessions {

// The answer of "sessions/goal": the session's channel and its goal, the
// goal written as null when the session has none.
struct SessionGoal {
  std::string channel;
  std::optional<GoalFact> goal;

  bool operator==(const SessionGoal&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = SessionGoal;
    return json::record<R>("SessionGoal",
                           json::array_at_least(1),
                           json::field("channel", &R::channel),
                           json::field("goal", &R::goal, json::null_if_absent));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions

// Compiled once, in sessions_goal.cpp: a source that includes the engine
// (json/record_impl.hpp) links to those instead of compiling its own.
TESSALINE_JSON_EXTERN(tessaline_ui_contract::ops::sessions::SessionGoal);
