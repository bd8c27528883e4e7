#pragma once

// The records of the kept session objects: which objects exist and how
// their keys are made, the `Update` that carries one change of a session
// object, the `Command` on the writer's queue, the writer's coalesced
// `Pending` entry, `State`, a session object as this host stores it, and
// what the folder's parts share beside them (`ClassOf`, `LIST_LIMIT`).
//
// Objects (every store call also names the organisation, so objects of two
// organisations never meet):
// - a session object, one per life of a session: class "tessaline.session",
//   id the machine id (hyphenated, lower case), the session row's `id` and
//   its `created_at` in whole microseconds since the Unix epoch (UTC, a
//   minus sign before 1970), joined by "/"; a session id reused with a new
//   creation time is a new life and a new object;
// - a machine object: class "tessaline.machine", id the machine id. This
//   host never writes one; it reads what the machine keeps there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "json/record.hpp"
#include "morvane_objects/store.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_ui_contract/session_object.hpp"

namespace tessaline_web::session_objects {

using Uuid = boost::uuids::uuid;
using morvane_objects::Key;
using morvane_objects::Snapshot;
using tessaline_ui_contract::session_object::KeptCost;
using tessaline_ui_contract::session_object::KeptSession;
using tessaline_ui_contract::session_object::KeptTurn;

// The module path of every line the session objects log.
inline constexpr std::string_view LOG_TARGET = "tessaline_web::session_objects";

// Whether a machine's sessions are the platform's own ("morvane", whose
// transcripts are kept) or a customer's.
using ClassOf = std::function<bool(const Uuid& machine)>;

// The objects listed at most per read.
inline constexpr std::uint32_t LIST_LIMIT = 1000;

// The machine id as keys and stored values write it: hyphenated, lower case.
std::string machine_text(const Uuid& machine);
// The key of a machine's object; always valid.
Key machine_key(const Uuid& machine);
// A revision as the kept answers carry it: 16 lower-case hexadecimal
// digits, a negative revision as its 64-bit two's complement.
std::string revision_text(std::int64_t revision);
// Reads a decimal signed 64-bit number: an optional "+" or "-", then
// digits only, within range.
std::optional<std::int64_t> generation(std::string_view text);
// A time as updates carry it: RFC 3339 in UTC with the offset "+00:00",
// a fraction only when there is one, to the microsecond.
std::string utc_text(std::chrono::system_clock::time_point now);
// An RFC 3339 time as an instant, or nothing.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> rfc3339_instant(std::string_view text);

// A session object as this host stores it: the session's kept facts
// beside the format version, the machine, the session's id and the members
// who may read it. Two states are equal when all of these are, the
// readers in order.
struct State {
  // The format version: 1 for objects this host creates; an object read
  // back keeps its own.
  std::uint8_t v = 1;
  // The machine the session runs on.
  Uuid machine{};
  // The session's id (the row's `id`).
  std::string session;
  // Member ids that may read the object.
  std::vector<Uuid> readers;
  // The kept facts, flattened beside the fields above.
  KeptSession kept;

  bool operator==(const State&) const = default;

  template <class = void>
  static constexpr auto json_record() {
    using R = State;
    return json::record<R>("State",
                           json::no_array,
                           json::field("v", &R::v),
                           json::field("machine", &R::machine),
                           json::field("session", &R::session),
                           json::field("readers", &R::readers),
                           json::flatten(&R::kept));
  }

  // The state a stored value holds, or nothing when the value lacks one of
  // "v", "machine", "session" and "readers" or a key has the wrong type.
  static std::optional<State> read(const json::Value& value);
  // The value to store.
  json::Value value() const;
};

// One change of one session object, field by field: a field at its
// unchanged value leaves the stored field alone.
struct Update {
  Update(Key key, std::string session, std::string channel, std::string at, Uuid machine)
      : key(std::move(key)),
        session(std::move(session)),
        channel(std::move(channel)),
        at(std::move(at)),
        machine(machine) {}

  // Open approvals; set when present, never cleared by an update.
  std::optional<std::uint64_t> pending_approvals;
  // Spending, replaced whole.
  std::optional<KeptCost> cost;
  // The context's used tokens and window: outer nothing leaves the stored
  // value, inner nothing stores null.
  std::optional<std::optional<std::int64_t>> context_used;
  std::optional<std::optional<std::int64_t>> context_window;
  // Which object.
  Key key;
  // The session's id; stored when the object is created.
  std::string session;
  // The session's channel; always stored.
  std::string channel;
  // When the update was made (RFC 3339); the candidate for "seen_at".
  std::string at;
  std::optional<std::string> status;
  std::optional<std::string> last_reply_at;
  std::optional<std::string> activity_at;
  std::optional<std::vector<KeptTurn>> transcript;
  // The machine; stored when the object is created.
  Uuid machine{};
  std::optional<bool> needs_you;

  bool operator==(const Update&) const = default;

  // The update for one row of a machine's session list, made at `now`:
  // nothing when the row's `created_at` is missing or not RFC 3339, its
  // `id` is empty, or the key would break the key rules.
  static std::optional<Update> row(const Uuid& machine, const tessaline_ui_contract::ops::sessions::SessionRow& row,
                                   std::chrono::system_clock::time_point now);
  // An update that changes nothing of the stored object: its key, its
  // session, channel and machine from the state, `at` its "seen_at".
  static Update removal(Key key, const State& state);
  // Every changeable field back to unchanged; key, session, channel, `at`
  // and machine stay.
  void clear();
};

// The element of the writer's queue.
struct Command {
  // A change seen on a machine, from `enqueue`.
  struct Changed {
    Update update;
    Uuid org{};
    Uuid member{};
  };
  // A machine refused or did not find a member's session: the member
  // leaves the readers of every kept life of the channel on the machine.
  struct Refusal {
    std::string channel;
    Uuid org{};
    Uuid member{};
    Uuid machine{};
  };
  std::variant<Changed, Refusal> kind;
};

// One reader edit of a pending entry: the member joins the readers
// (`add`) or leaves them.
struct ReaderEdit {
  Uuid member{};
  bool add = true;

  bool operator==(const ReaderEdit&) const = default;
};

// The writer's coalesced entry for one object.
struct Pending {
  // The merged changes.
  Update update;
  // Reader edits in arrival order; at most `MAX_READER_EDITS`.
  std::vector<ReaderEdit> reader_edits;
  // The organisation the object is kept in.
  Uuid org{};
  // Whether the entry carries content seen on the machine (an update), not
  // reader edits alone.
  bool fresh = false;
};

}  // namespace tessaline_web::session_objects
