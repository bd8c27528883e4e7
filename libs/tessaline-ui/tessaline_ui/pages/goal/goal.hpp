#pragma once

// A session's goal: the machine's goal fact checked into `GoalState`, and the
// goal strip the chat page shows above the conversation, its placeholder, the
// hidden listener that swaps it on `goal_update`, and the one-line form sent
// as a server-sent event's data.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "markup/markup.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/shared_facts.hpp"

namespace tessaline_ui::pages::goal {

using Time = events::OffsetDateTime;
using Now = std::chrono::sys_time<std::chrono::nanoseconds>;

// The agent is still working towards the goal.
struct Active {
  std::uint32_t checks = 0;  // checks made so far
  std::optional<std::string> last_reason;

  bool operator==(const Active&) const = default;
};

// The goal was met.
struct Met {
  std::optional<std::uint64_t> iterations;  // checks it took
  std::optional<std::string> reason;
  std::optional<Time> at;

  bool operator==(const Met&) const = default;
};

// The person cleared the goal.
struct Cleared {
  std::optional<Time> at;

  bool operator==(const Cleared&) const = default;
};

// The agent gave up on the goal.
struct GaveUp {
  std::optional<std::string> reason;
  std::optional<Time> at;

  bool operator==(const GaveUp&) const = default;
};

using GoalStatus = std::variant<Active, Met, Cleared, GaveUp>;

// A checked goal.
struct GoalState {
  std::string condition;
  std::optional<Time> set_at;
  GoalStatus status;

  bool operator==(const GoalState&) const = default;

  // No fact: no goal. A fact without its condition or status, with another
  // status word, an active goal without checks, or a time (`at` for every
  // status, `set_at`) that is not RFC 3339 gives `missing_goal()`.
  static std::expected<std::optional<GoalState>, tessaline_ui_contract::PortError> from_fact(
      const tessaline_ui_contract::ops::sessions::GoalFact* fact);
};

// The goal's missing-facts failure (code `refused`).
tessaline_ui_contract::PortError missing_goal();

// The strip; empty for no goal or a cleared one. Times are shown in the
// current event environment's zone.
markup::Markup strip(const std::optional<GoalState>& goal, Now now);

// `div#goal-slot.goal-slot` holding the strip.
markup::Markup slot(const std::optional<GoalState>& goal, Now now);

// The hidden listener that puts each `goal_update` event into the slot.
markup::Markup sse_listener();

// The strip as one event data line: carriage returns as "&#13;", line feeds
// as "&#10;"; empty markup as "<!-- no goal -->".
std::string sse_data(const markup::Markup& strip);

// A `time` element: `datetime` in UTC, the full local time as its title,
// and "%H:%M" (same local day as now) or "%-d %b %H:%M" as its text.
markup::Markup local_time(Now t, Now now);

}  // namespace tessaline_ui::pages::goal
