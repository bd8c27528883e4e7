/*
 * Compares, merges and summarises the session state kept in an object store. Cost equality first
 * reduces each total to what storage preserves, merging goes through the record's own JSON form,
 * and the list row is built from fields already held, with no lookup.
 */
#include "tessaline_ui_contract/session_object.hpp"

#include <cmath>
#include <utility>

#include "json/record_impl.hpp"

namespace tessaline_ui_contract::session_object {

namespace {

// The total as it reads back from its stored form.
std::optional<double> stored_total(const std::optional<double>& total) {
  if (total && std::isfinite(*total)) return total;
  return std::nullopt;
}

}  // namespace

bool operator==(const KeptCost& a, const KeptCost& b) {
  return stored_total(a.total_usd) == stored_total(b.total_usd) && a.turn_count == b.turn_count;
}

void KeptSession::write_into(json::Value& owner) const {
  json::Value mine = json::to_value(*this);
  const auto* members = mine.as_object();
  if (members == nullptr) return;
  // Absent optionals are present here as null, so they overwrite an older value in the owner; keys
  // the record does not name stay.
  for (const auto& member : *members) owner.set(member.key, member.value);
}

ops::slice::SessionSummary MachineSessionObject::summary() const {
  ops::slice::SessionSummary row;
  row.id = session;
  row.channel = kept.channel;
  row.source = "machine";
  row.status = kept.status;
  // One kept time fills both `updated_at` and `activity_at`.
  row.updated_at = kept.activity_at;
  row.last_reply_at = kept.last_reply_at;
  row.last_context_tokens = kept.context.used;
  row.pinned_at = pinned_at;
  // Makes the tags present but empty, which differs from absent.
  row.tags.emplace();
  // Two zeros leave the background absent; 0 agents and 2 tasks give {0, 2}.
  if (background.agents != 0 || background.tasks != 0) {
    row.background = ops::slice::BackgroundWork{background.agents, background.tasks};
  }
  row.needs_you = kept.needs_you;
  row.activity_at = kept.activity_at;
  row.scheduled = false;
  row.turn_ended_at = turn_ended_at;
  return row;
}

}  // namespace tessaline_ui_contract::session_object

// The readers and writers of this family's records, compiled once here.
namespace session_object = tessaline_ui_contract::session_object;
TESSALINE_JSON_COMPILE(session_object::KeptCost);
TESSALINE_JSON_COMPILE(session_object::KeptContext);
TESSALINE_JSON_COMPILE(session_object::KeptTurn);
TESSALINE_JSON_COMPILE(session_object::KeptSession);
TESSALINE_JSON_COMPILE(session_object::MachineObject);
TESSALINE_JSON_COMPILE(session_object::MachineBackground);
TESSALINE_JSON_COMPILE(session_object::MachineSessionObject);
