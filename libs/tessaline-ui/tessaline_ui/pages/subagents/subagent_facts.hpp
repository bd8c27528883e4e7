#pragma once

// The drawable facts of a session's `sessions/activity` answer: what its
// agent's subagents, teammates and background tasks are doing, or the name
// of an agent program that does not report them. The answer is checked
// whole: a missing fact, a subagent without its name, type, teammate flag or
// status, a task without its kind ("shell" or "monitor", exactly), label or
// status, an unknown status or a time that is not RFC 3339 refuses it with
// one fixed error that tells the person to update the program on that
// machine.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/sessions_subagents.hpp"

namespace tessaline_ui::pages::subagents {

// A row's status, from the machine's words "Running", "Idle", "Failed",
// "Done" and "Stopped" (exact).
enum class ItemStatus : std::uint8_t { Running, Idle, Failed, Done, Stopped };

// One subagent or teammate.
struct Subagent {
  std::string id;
  std::string name;
  std::string agent_type;
  std::optional<std::string> description;
  std::optional<std::string> model;
  bool teammate = false;
  ItemStatus status = ItemStatus::Running;
  std::optional<events::OffsetDateTime> started;
  std::optional<events::OffsetDateTime> last_activity;
  bool operator==(const Subagent&) const = default;
};

// One background shell or monitor.
struct BackgroundTask {
  std::string id;
  bool monitor = false;  // kind "monitor"; clear for "shell"
  std::string label;
  ItemStatus status = ItemStatus::Running;
  std::optional<events::OffsetDateTime> started;
  std::optional<events::OffsetDateTime> finished;
  bool operator==(const BackgroundTask&) const = default;
};

// The refusal of an incomplete answer (code `refused`).
tessaline_ui_contract::PortError missing_facts();

// A row as the pages hold it, or `missing_facts()`.
tessaline_ui_contract::Result<Subagent> subagent(tessaline_ui_contract::ops::sessions::SubagentRow row);
tessaline_ui_contract::Result<BackgroundTask> task(tessaline_ui_contract::ops::sessions::TaskRow row);

// What a reporting agent runs now, in the machine's order.
struct Activity {
  std::vector<Subagent> subagents;
  std::vector<BackgroundTask> tasks;
  bool operator==(const Activity&) const = default;
};

// The agent program does not report subagents.
struct Unreported {
  std::string harness;
  bool operator==(const Unreported&) const = default;
};
// It does: what runs and whether the session is working.
struct Reported {
  Activity activity;
  bool busy = false;
  bool operator==(const Reported&) const = default;
};

struct Facts {
  // The moment described, carried with the machine's UTC offset.
  events::OffsetDateTime at;
  std::variant<Unreported, Reported> what;
  bool operator==(const Facts&) const = default;

  // The facts of the answer at `at` (the caller's clock), or the refusal.
  static tessaline_ui_contract::Result<Facts> from_read(tessaline_ui_contract::ops::sessions::SessionActivity read,
                                                        std::chrono::sys_time<std::chrono::nanoseconds> at);
};

}  // namespace tessaline_ui::pages::subagents
