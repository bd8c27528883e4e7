#pragma once

// A session's goal: `GoalFact` and the "sessions/goal" answer `SessionGoal`.

#include <cstdint>
#include <optional>
#include <string>

#include "tessaline_ui_contract/json/record.hpp"

namespace tessaline_ui_contract::ops::sessions {

// A session's goal: a condition in words that the agent works towards and
// that is checked until it is met, given up or cleared. Every field is
// optional and every key is always written (null when absent); the status
// word and the times travel as the machine sent them, unchecked. Carried by
// `SessionGoal`, the transcript window and the `goal_update` frame.
struct GoalFact {
  std::optional<std::string> condition;
  std::optional<std::string> set_at;       // RFC 3339 text
  std::optional<std::string> status;       // "active", "met", "cleared", "gave_up" or any other word
  std::optional<std::uint32_t> checks;     // checks of an active goal so far
  std::optional<std::string> last_reason;  // why the latest check found it not met
  std::optional<std::string> at;           // when the goal reached its status, RFC 3339 text
  std::optional<std::uint64_t> iterations; // checks a met goal took
  std::optional<std::string> reason;       // why it was met or given up

  bool operator==(const GoalFact&) const = default;

  static constexpr auto json_record() {
    return json::record<GoalFact>("GoalFact", json::any_length,
                                  json::field("condition", &GoalFact::condition, json::optional),
                                  json::field("set_at", &GoalFact::set_at, json::optional),
                                  json::field("status", &GoalFact::status, json::optional),
                                  json::field("checks", &GoalFact::checks, json::optional),
                                  json::field("last_reason", &GoalFact::last_reason, json::optional),
                                  json::field("at", &GoalFact::at, json::optional),
                                  json::field("iterations", &GoalFact::iterations, json::optional),
                                  json::field("reason", &GoalFact::reason, json::optional));
  }
};

// The answer of "sessions/goal": the session's channel and its goal, the
// goal written as null when the session has none.
struct SessionGoal {
  std::string channel;
  std::optional<GoalFact> goal;

  bool operator==(const SessionGoal&) const = default;

  static constexpr auto json_record() {
    return json::record<SessionGoal>("SessionGoal", json::at_least(1),
                                     json::field("channel", &SessionGoal::channel),
                                     json::field("goal", &SessionGoal::goal, json::optional));
  }
};

}  // namespace tessaline_ui_contract::ops::sessions
