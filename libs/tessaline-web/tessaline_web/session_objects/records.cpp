/*
 * Turns machine ids, revisions, times and session rows into the keys, texts and records that the
 * store and the writer work with. A session row becomes an `Update` whose key joins machine,
 * session id and creation time, and the reading side later takes that time back out of the key
 * with `generation` to tell a session's lives apart. Stored values pass through `State::read` and
 * `State::value`, which rest on the JSON code compiled at the end.
 */
#include "tessaline_web/session_objects/records.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "json/date_time.hpp"
#include "json/record_impl.hpp"
#include "web_text/rfc3339.hpp"
#include "web_text/integer.hpp"

namespace tessaline_web::session_objects {

std::string machine_text(const Uuid& machine) { return boost::uuids::to_string(machine); }

Key machine_key(const Uuid& machine) {
  // A hyphenated UUID keeps the key rules, so the key is always made.
  return *Key::create(morvane_objects::MACHINE_NAMESPACE, machine_text(machine));
}

// The cast keeps the bit pattern: 255 gives "00000000000000ff" and -1 gives "ffffffffffffffff".
std::string revision_text(std::int64_t revision) {
  return fmt::format("{:016x}", static_cast<std::uint64_t>(revision));
}

std::optional<std::int64_t> generation(std::string_view text) { return web_text::signed_decimal<std::int64_t>(text); }

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> rfc3339_instant(std::string_view text) {
  const auto read = json::read_date_time(text);
  if (!read) return std::nullopt;
  return std::chrono::sys_time<std::chrono::nanoseconds>(read->seconds) + read->fraction;
}

std::optional<State> State::read(const json::Value& value) {
  auto state = json::from_value<State>(value);
  if (!state) return std::nullopt;
  return std::move(*state);
}

json::Value State::value() const { return json::to_value(*this); }

std::string utc_text(std::chrono::system_clock::time_point now) {
  return web_text::rfc3339_utc(
      std::chrono::floor<std::chrono::microseconds>(now), web_text::Fraction::shortest, "+00:00");
}

std::optional<Update> Update::row(const Uuid& machine, const tessaline_ui_contract::ops::sessions::SessionRow& row,
                                  std::chrono::system_clock::time_point now) {
  if (!row.created_at) return std::nullopt;
  // A time that cannot be read ends the row, since the key depends on it. For
  // 1969-12-31T23:59:59.25Z the seconds are -1 and the fraction 0.25, so the key ends in
  // -1,000,000 + 250,000, written "-750000".
  const auto created = json::read_date_time(*row.created_at);
  if (!created) return std::nullopt;
  // Whole microseconds since the epoch, rounded down: the fraction is
  // never negative, so the seconds' floor carries the sign.
  const std::int64_t micros = created->seconds.time_since_epoch().count() * 1'000'000 +
                              std::chrono::duration_cast<std::chrono::microseconds>(created->fraction).count();
  if (row.id.empty()) return std::nullopt;
  auto key =
      Key::create(morvane_objects::SESSION_NAMESPACE, fmt::format("{}/{}/{}", machine_text(machine), row.id, micros));
  if (!key) return std::nullopt;
  Update update(std::move(*key), row.id, row.channel, utc_text(now), machine);
  update.status = row.status;
  update.last_reply_at = row.last_reply_at;
  update.activity_at = row.activity_at;
  update.needs_you = row.needs_you;
  // A row without a token count leaves the outer optional empty, so the stored count stays; a row
  // never stores null here.
  if (row.last_context_tokens) update.context_used = std::optional<std::int64_t>(*row.last_context_tokens);
  return update;
}

// Passing the stored `seen_at` as `at`, not the current time, keeps a reader edit from looking
// like a new sighting of the session.
Update Update::removal(Key key, const State& state) {
  return Update(std::move(key), state.session, state.kept.channel, state.kept.seen_at, state.machine);
}

// Each optional field of `Update` needs its line here; one left out would survive the clearing and
// be applied again.
void Update::clear() {
  pending_approvals.reset();
  cost.reset();
  context_used.reset();
  context_window.reset();
  status.reset();
  last_reply_at.reset();
  activity_at.reset();
  transcript.reset();
  needs_you.reset();
}

}  // namespace tessaline_web::session_objects

// The readers and writers of this family's records, compiled once here.
namespace session_objects = tessaline_web::session_objects;
TESSALINE_JSON_COMPILE(session_objects::State);
