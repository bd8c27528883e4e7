// The read side of the kept session objects: the machine object, the
// session objects the machine keeps (its inventory) and the ones this host
// wrote. Every read is best effort: a missing store or scope, a store
// failure, a call over 300 ms or any doubt about an object gives an empty
// answer, and only `newest` logs.

#include <algorithm>
#include <utility>
#include <variant>

#include "json/record.hpp"
#include "log_text/log.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "tessaline_web/session_objects/wake.hpp"

namespace tessaline_web::session_objects {

namespace {

using Instant = runtime::Clock::Instant;

// A missing member (null) and a value that is not a string both answer false, so callers may pass
// the result of `find` directly.
bool is_text(const json::Value* value, std::string_view text) {
  const std::string* held = value != nullptr ? value->as_string() : nullptr;
  return held != nullptr && *held == text;
}

// The id's part after its last "/" as a generation.
std::optional<std::int64_t> trailing_generation(std::string_view id) {
  // The last "/" splits, so slashes earlier in the id do not matter: "m/a/b/-5" gives -5.
  const auto slash = id.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return generation(id.substr(slash + 1));
}

bool platform_class(const KeptSession& kept) { return kept.class_ == "morvane"; }

// Keeps one object per channel: a later generation replaces an earlier one
// in its place; an equal or earlier one is dropped.
template <class T, class Channel>
void keep_newest_life(std::vector<std::pair<std::int64_t, T>>& kept, std::int64_t n, T object, Channel channel) {
  for (auto& held : kept) {
    if (channel(held.second) == channel(object)) {
      // Lives compare as numbers, since as text "999" would come after "1000". With 5 held, 9
      // takes over its slot and a later 7 is dropped, so a channel keeps the position of its first
      // life.
      if (n > held.first) held = {n, std::move(object)};
      return;
    }
  }
  kept.emplace_back(n, std::move(object));
}

// The sort key of a kept session: its activity, else its last reply, else
// when it was seen.
const std::string& newest_key(const KeptSession& kept) {
  // The result refers into `kept`, so it is valid only while that session stays in place.
  if (kept.activity_at) return *kept.activity_at;
  if (kept.last_reply_at) return *kept.last_reply_at;
  return kept.seen_at;
}

}  // namespace

std::optional<MachineObject> SessionObjects::usable(const ViewerKey& key, const Uuid& machine,
                                                    const Snapshot& snapshot) const {
  if (snapshot.deleted) return std::nullopt;
  // `written_at` is a wall-clock time, so the age needs `wall_now`, while marks and cached reads
  // run on `now`. An age of 24,999.9 ms floors to 24,999 and passes; 25,000 does not.
  const auto age = std::chrono::floor<std::chrono::milliseconds>(clock_->wall_now() - snapshot.written_at);
  if (age >= MACHINE_OBJECT_LIFE) return std::nullopt;
  auto object = json::from_value<MachineObject>(snapshot.value);
  if (!object) return std::nullopt;
  // Only an explicit false in `inventory_complete` rejects the object; one that leaves it out
  // passes.
  if (object->v != 1 || object->source != "machine" || !object->inventory || object->machine != machine ||
      object->inventory_complete == std::optional<bool>(false)) {
    return std::nullopt;
  }
  if (!key.org || marked(*key.org, machine)) return std::nullopt;
  return std::move(*object);
}

bool SessionObjects::marked(const Uuid& org, const Uuid& machine) const {
  const auto now = clock_->now();
  std::lock_guard lock(marks_mutex_);
  for (const Mark& mark : change_marks_) {
    // The first mark for the pair decides, so the list must hold at most one per organisation and
    // machine. A mark is over at the very instant it expires.
    if (mark.org == org && mark.machine == machine) return mark.expires > now;
  }
  return false;
}

asio::awaitable<std::optional<Snapshot>> SessionObjects::machine_snapshot(ViewerKey key, Uuid machine) const {
  if (!store_ || !key.org || member_of(key) == nullptr) co_return std::nullopt;
  const ViewerKey cached = std::move(key).for_machine(machine);
  // A hit may itself be empty: it records that the store had no object, which saves asking again.
  if (auto hit = machine_snapshots_.get(cached, clock_->now())) co_return std::move(*hit);
  auto call = store_->get(machine_key(machine), *cached.org);
  auto read =
      co_await detail::bounded<std::optional<Snapshot>>(*clock_, clock_->now() + READ_LIMIT, store_, std::move(call));
  // A time-out or store failure returns before the insert, so the next caller asks the store
  // again; a successful read that found no object is inserted like any other.
  if (!read || !*read) co_return std::nullopt;
  machine_snapshots_.insert(cached, **read, clock_->now() + SNAPSHOT_LIFE);
  co_return std::move(**read);
}

// Joins two store reads: the machine object names the sessions, then the list brings their
// objects. The two are not one atomic read, so the strict form compares stamps to catch a session
// object that differs from what the inventory recorded.
asio::awaitable<std::optional<Inventory>> SessionObjects::inventory_sessions(ViewerKey key, Uuid machine,
                                                                             bool strict) const {
  const Uuid* member = member_of(key);
  if (!store_ || !key.org || member == nullptr) co_return std::nullopt;
  const Uuid org = *key.org;
  const Uuid reader = *member;
  auto snapshot = co_await machine_snapshot(key, machine);
  if (!snapshot) co_return std::nullopt;

  std::optional<MachineObject> object;
  if (strict) {
    object = usable(key, machine, *snapshot);
  } else if (auto read = json::from_value<MachineObject>(snapshot->value);
             read && read->source == "machine" && read->machine == machine && read->v == 1) {
    object = std::move(*read);
  }
  if (!object || !object->inventory) co_return std::nullopt;
  const auto& inventory = *object->inventory;

  const std::string prefix = machine_text(machine) + "/";
  auto call = store_->list(std::string(morvane_objects::SESSION_NAMESPACE), org, prefix, LIST_LIMIT);
  auto listed = co_await detail::bounded<morvane_objects::ListResult>(
      *clock_, clock_->now() + READ_LIMIT, store_, std::move(call));
  // A list cut short could lack an entry the inventory names, or a channel's newer life, so
  // neither form uses part of one.
  if (!listed || !*listed || (*listed)->more) co_return std::nullopt;
  auto& snapshots = (*listed)->snapshots;
  // The binary search below needs exactly this order; both compare the key's id as plain text.
  std::sort(
      snapshots.begin(), snapshots.end(), [](const Snapshot& a, const Snapshot& b) { return a.key.id() < b.key.id(); });

  std::vector<std::pair<std::int64_t, MachineSessionObject>> kept;
  for (const auto& [entry, stamp] : inventory) {
    const std::string id = prefix + entry;
    const auto found =
        std::lower_bound(snapshots.begin(), snapshots.end(), id, [](const Snapshot& s, const std::string& want) {
          return s.key.id() < want;
        });
    std::optional<MachineSessionObject> session;
    std::optional<std::int64_t> n;
    // `lower_bound` gives the first id not below the wanted one, which may belong to another
    // object, hence the equality test.
    if (found != snapshots.end() && found->key.id() == id && !found->deleted) {
      if (auto read = json::from_value<MachineSessionObject>(found->value)) session = std::move(*read);
    }
    const auto slash = entry.rfind('/');
    bool sound = session && session->source == "machine" && session->v == 1 && session->machine == machine &&
                 (!strict || session->stamp == stamp) && slash != std::string::npos;
    if (sound) {
      // For the entry "s1/1700" the generation is 1700 and the object's own `session` must be
      // "s1"; an object filed under another session's id is unsound.
      n = generation(std::string_view(entry).substr(slash + 1));
      sound = n && std::string_view(entry).substr(0, slash) == session->session;
    }
    if (!sound) {
      if (strict) co_return std::nullopt;
      continue;
    }
    if (!platform_class(session->kept)) session->kept.transcript.reset();
    keep_newest_life(kept, *n, std::move(*session), [](const MachineSessionObject& o) -> const std::string& {
      return o.kept.channel;
    });
  }

  Inventory out;
  out.revision = snapshot->version;
  // Readers are checked only after the newest life is chosen. If a channel's life 9 leaves the
  // viewer out and life 5 lists them, the channel is missing from the answer instead of showing
  // the outdated life 5.
  for (auto& [n, session] : kept) {
    if (std::find(session.readers.begin(), session.readers.end(), reader) != session.readers.end()) {
      out.sessions.push_back(std::move(session));
    }
  }
  // An empty inventory answers an empty list, but a filled one with no session for this viewer
  // answers nothing, so callers can tell the two apart.
  if (out.sessions.empty() && !inventory.empty()) co_return std::nullopt;
  // Sessions with equal keys stay in the order their channels first came up in the inventory.
  std::stable_sort(out.sessions.begin(), out.sessions.end(), [](const auto& a, const auto& b) {
    return newest_key(a.kept) > newest_key(b.kept);
  });
  co_return out;
}

asio::awaitable<std::optional<std::vector<MachineSessionObject>>> SessionObjects::machine_sessions(ViewerKey key,
                                                                                                   Uuid machine) const {
  auto read = co_await inventory_sessions(std::move(key), machine, true);
  if (!read) co_return std::nullopt;
  co_return std::move(read->sessions);
}

asio::awaitable<std::optional<std::vector<KeptSession>>> SessionObjects::machine_away(ViewerKey key,
                                                                                      Uuid machine) const {
  // The loose form lets a machine object older than 25 seconds, or one under a change mark, still
  // answer here.
  auto read = co_await inventory_sessions(std::move(key), machine, false);
  if (!read) co_return std::nullopt;
  std::vector<KeptSession> out;
  out.reserve(read->sessions.size());
  for (auto& session : read->sessions) out.push_back(std::move(session.kept));
  co_return out;
}

// Looks at `source` alone, so the answer stays true for an old machine object, a marked machine or
// an object without an inventory. A failed read answers false, the same as a machine that keeps
// nothing.
asio::awaitable<bool> SessionObjects::machine_owned(ViewerKey key, Uuid machine) const {
  auto snapshot = co_await machine_snapshot(std::move(key), machine);
  if (!snapshot || snapshot->deleted) co_return false;
  const auto* members = snapshot->value.as_object();
  co_return members != nullptr && !members->empty() && is_text(snapshot->value.find("source"), "machine");
}

asio::awaitable<std::vector<State>> SessionObjects::newest(ViewerKey key, Uuid machine) const {
  const Uuid* member = member_of(key);
  if (!store_ || !key.org || member == nullptr) co_return std::vector<State>{};
  const Uuid reader = *member;
  auto call =
      store_->list(std::string(morvane_objects::SESSION_NAMESPACE), *key.org, machine_text(machine) + "/", LIST_LIMIT);
  auto listed = co_await detail::bounded<morvane_objects::ListResult>(
      *clock_, clock_->now() + READ_LIMIT, store_, std::move(call));
  if (!listed || !*listed) {
    log_text::warn(LOG_TARGET, "session object read fell back: store unavailable or timed out");
    co_return std::vector<State>{};
  }
  const auto& found = **listed;
  // A full page counts as cut short even when `more` is false: 1,000 objects give an empty answer,
  // 999 are used.
  if (found.more || found.snapshots.size() >= LIST_LIMIT) co_return std::vector<State>{};

  std::vector<std::pair<std::int64_t, State>> kept;
  for (const auto& item : found.snapshots) {
    // Both kinds of session object share this namespace and prefix; those the machine wrote are
    // left to `inventory_sessions`.
    if (item.deleted || is_text(item.value.find("source"), "machine")) continue;
    const auto n = trailing_generation(item.key.id());
    if (!n) continue;
    auto state = State::read(item.value);
    if (!state || state->v != 1 || state->machine != machine) continue;
    if (!platform_class(state->kept)) state->kept.transcript.reset();
    keep_newest_life(kept, *n, std::move(*state), [](const State& s) -> const std::string& { return s.kept.channel; });
  }
  // Only what the viewer may read, as the machine's own objects are read:
  // a life the machine refused the viewer has the viewer off its readers.
  std::vector<State> out;
  for (auto& [n, state] : kept) {
    if (std::find(state.readers.begin(), state.readers.end(), reader) != state.readers.end()) {
      out.push_back(std::move(state));
    }
  }
  co_return out;
}

}  // namespace tessaline_web::session_objects
