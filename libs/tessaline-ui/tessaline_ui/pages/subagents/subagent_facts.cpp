// Subagent facts: the checked form of a `sessions/activity` answer.

#include "tessaline_ui/pages/subagents/subagent_facts.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tessaline_ui::pages::subagents {

namespace ops = tessaline_ui_contract::ops::sessions;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::Result;

namespace subagent_facts_impl {

// One second less than a day (24 * 3600 - 1), the largest offset accepted in either direction.
constexpr std::int32_t MAX_OFFSET_SECONDS = 86399;

// Matched byte for byte, so "running" in lower case is an unknown word.
constexpr std::array<std::pair<std::string_view, ItemStatus>, 5> STATUS_WORDS{{
    {"Running", ItemStatus::Running},
    {"Idle", ItemStatus::Idle},
    {"Failed", ItemStatus::Failed},
    {"Done", ItemStatus::Done},
    {"Stopped", ItemStatus::Stopped},
}};

// An absent word and an unknown one both give none, and both callers refuse the row for it.
std::optional<ItemStatus> status_of(const std::optional<std::string>& word) {
  if (!word) return std::nullopt;
  for (const auto& [text, status] : STATUS_WORDS) {
    if (text == *word) return status;
  }
  return std::nullopt;
}

// An absent time stays absent; a present one must read as RFC 3339.
bool read_time(const std::optional<std::string>& text, std::optional<events::OffsetDateTime>& out) {
  if (!text) return true;
  // On a failed parse `out` ends up empty, just as for an absent time; only the returned false
  // tells the two apart.
  out = events::parse_rfc3339(*text);
  return out.has_value();
}

}  // namespace subagent_facts_impl

using namespace subagent_facts_impl;

// The one error for each check in this file. Its text lists all the causes together, so a check
// added below needs its cause named here too.
PortError missing_facts() {
  return PortError{
      tessaline_ui_contract::ErrorCode::refused,
      {"This machine sent an incomplete list of subagents, so they can't be shown. Update the Tessaline on that "
       "machine, then reload this page.",
       "missing_facts; cause: sessions/activity returned no reported flag, harness name, busy state, UTC offset, "
       "subagent or task list, or a row without its name, type, status or kind, or a time that is not RFC 3339; fix: "
       "update the machine's Tessaline so sessions/activity sends every fact"}};
}

// Takes the row by value to move its texts out, and does so only after the checks have passed.
// `id`, `description` and `model` are handed on unchecked, so a gap there does not refuse the row.
Result<Subagent> subagent(ops::SubagentRow row) {
  const auto status = status_of(row.status);
  if (!row.name || !row.agent_type || !row.teammate || !status) return std::unexpected(missing_facts());
  Subagent out;
  if (!read_time(row.started, out.started) || !read_time(row.last_activity, out.last_activity)) {
    return std::unexpected(missing_facts());
  }
  out.id = std::move(row.id);
  out.name = std::move(*row.name);
  out.agent_type = std::move(*row.agent_type);
  out.description = std::move(row.description);
  out.model = std::move(row.model);
  out.teammate = *row.teammate;
  out.status = *status;
  return out;
}

// The kind is checked against its two words first; that is why the single flag `monitor` is enough
// afterwards, with false meaning "shell".
Result<BackgroundTask> task(ops::TaskRow row) {
  if (!row.kind || (*row.kind != "shell" && *row.kind != "monitor")) return std::unexpected(missing_facts());
  if (!row.label) return std::unexpected(missing_facts());
  const auto status = status_of(row.status);
  if (!status) return std::unexpected(missing_facts());
  BackgroundTask out;
  if (!read_time(row.started, out.started) || !read_time(row.finished, out.finished)) {
    return std::unexpected(missing_facts());
  }
  out.id = std::move(row.id);
  out.monitor = *row.kind == "monitor";
  out.label = std::move(*row.label);
  out.status = *status;
  return out;
}

// All or nothing: the first missing fact or bad row refuses the whole answer, so a reader never
// gets a list that is silently short. Rows keep the order in which they were sent.
Result<Facts> Facts::from_read(ops::SessionActivity read, std::chrono::sys_time<std::chrono::nanoseconds> at) {
  const auto offset = read.utc_offset_seconds;
  // Checked before `reported`, since the offset is stored with `at` in both kinds of result.
  if (!offset || *offset < -MAX_OFFSET_SECONDS || *offset > MAX_OFFSET_SECONDS) return std::unexpected(missing_facts());
  if (!read.reported) return std::unexpected(missing_facts());
  Facts facts{events::OffsetDateTime{at, *offset}, Unreported{}};
  // A harness that does not report activity only has to give its name; lists and busy state are
  // not looked at.
  if (!*read.reported) {
    if (!read.harness_name) return std::unexpected(missing_facts());
    facts.what = Unreported{std::move(*read.harness_name)};
    return facts;
  }
  Reported reported;
  // An absent list is refused, but an empty one passes and means that there are no subagents. The
  // same holds for the tasks.
  if (!read.subagents) return std::unexpected(missing_facts());
  for (auto& row : *read.subagents) {
    auto one = subagent(std::move(row));
    if (!one) return std::unexpected(std::move(one.error()));
    reported.activity.subagents.push_back(std::move(*one));
  }
  if (!read.tasks) return std::unexpected(missing_facts());
  for (auto& row : *read.tasks) {
    auto one = task(std::move(row));
    if (!one) return std::unexpected(std::move(one.error()));
    reported.activity.tasks.push_back(std::move(*one));
  }
  if (!read.busy) return std::unexpected(missing_facts());
  reported.busy = *read.busy;
  facts.what = std::move(reported);
  return facts;
}

}  // namespace tessaline_ui::pages::subagents
