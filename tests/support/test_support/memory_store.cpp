/*
 * Plays the object store over one State guarded by a single mutex. Each asynchronous operation
 * first awaits begin(), which logs the call, takes its scripted outcome and does the waiting; only
 * then does it lock State, so claims are judged by the time at which the wait is over. A write
 * needs the lease that claim() returned, whose token must match a live claim. The direct methods,
 * such as put(), skip begin(), so they neither appear in the log nor use up scripted outcomes.
 */
#include "test_support/memory_store.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace test_support {

namespace {

using morvane_objects::Lease;
using morvane_objects::ListResult;
using morvane_objects::StoreError;
using morvane_objects::StoreResult;

// The same answer covers a claim that expired, was released or never matched the lease's token.
StoreError lost(std::string human) {
  return StoreError{StoreError::Lost{std::move(human), "lost; cause: the claim is not live; fix: claim again"}};
}

StoreError dropped() {
  return StoreError{StoreError::Unavailable{"The call was dropped.", "unavailable; cause: the caller went"}};
}

}  // namespace

struct MemoryStore::State {
  struct Stored {
    Uuid scope{};
    Snapshot snapshot;
  };
  struct Claim {
    Uuid scope{};
    Key key;
    std::string token;
    runtime::Clock::Instant expires;
  };

  mutable std::mutex mutex;
  std::vector<Stored> objects;               // in the order first stored
  // Holds positions in `objects`, which stay valid because objects are never erased, only marked
  // deleted.
  std::map<std::string, std::size_t> index;  // by scope and key
  std::vector<Claim> claims;
  // One counter for the whole store: writes to two different objects get revisions 1 and 2, not 1
  // and 1.
  std::int64_t revision = 0;
  std::uint64_t tokens = 0;
  Duration lease_life;
  // Per call: what the coming calls do: answer as usual, fail, or hang.
  struct Scripted {
    std::optional<StoreError> error;
    bool hang = false;
  };
  // Each call takes one entry from the front of its kind's queue; a default entry means "answer as
  // usual".
  std::map<StoreCall, std::deque<Scripted>> failures;
  std::map<StoreCall, Duration> delays;
  std::map<StoreCall, bool> hung;
  std::vector<StoreCallEntry> log;

  // The zero byte keeps namespace and id apart: without it "ab" with "c" and "a" with "bc" would
  // share one entry.
  static std::string index_of(const Uuid& scope, const Key& key) {
    std::string out(scope.begin(), scope.end());
    out += key.name_space();
    out.push_back('\0');
    out += key.id();
    return out;
  }
  // The pointer goes into a vector, so it holds only until the next object is added and only under
  // the lock.
  Stored* find(const Uuid& scope, const Key& key) {
    const auto it = index.find(index_of(scope, key));
    return it == index.end() ? nullptr : &objects[it->second];
  }

  // Drops the claims whose life has passed.
  void expire(runtime::Clock::Instant now) {
    // A claim is over at the very instant it expires: taken at 0 s with a life of 30 s, it is gone
    // at 30 s.
    std::erase_if(claims, [&](const Claim& c) { return c.expires <= now; });
  }

  // Overwriting keeps the object's place in the listing order and clears its deleted mark. The
  // caller must hold the mutex for as long as it uses the returned reference.
  Snapshot& store(const Uuid& scope, const Key& key, json::Value value, runtime::Clock::WallTime at) {
    Stored* held = find(scope, key);
    if (held == nullptr) {
      index.emplace(index_of(scope, key), objects.size());
      objects.push_back(Stored{scope, Snapshot{key, {}, 0, {}, false}});
      held = &objects.back();
    }
    held->snapshot.value = std::move(value);
    held->snapshot.version = ++revision;
    held->snapshot.written_at = at;
    held->snapshot.deleted = false;
    return held->snapshot;
  }
};

MemoryStore::MemoryStore(std::shared_ptr<runtime::Clock> clock, Duration lease_life)
    : clock_(std::move(clock)), state_(std::make_shared<State>()) {
  state_->lease_life = lease_life;
}

MemoryStore::~MemoryStore() = default;

// Returns the error the call must answer with, or nothing when it may go on. Logging and taking
// the script happen together under the lock, before any wait, so calls use up scripted outcomes in
// the order they began, and a call that hangs is still logged.
boost::asio::awaitable<std::optional<StoreError>> MemoryStore::begin(StoreCallEntry entry) {
  const StoreCall call = entry.call;
  Duration latency{};
  bool hung = false;
  std::optional<StoreError> failure;
  {
    std::lock_guard lock(state_->mutex);
    state_->log.push_back(std::move(entry));
    if (auto it = state_->delays.find(call); it != state_->delays.end()) latency = it->second;
    hung = state_->hung[call];
    auto& queued = state_->failures[call];
    if (!queued.empty()) {
      failure = std::move(queued.front().error);
      // A standing hang also uses up a queued entry, and it wins over a queued error.
      hung = hung || queued.front().hang;
      queued.pop_front();
    }
  }
  // Keeps the clock alive however the call ends.
  const auto clock = clock_;
  if (hung) {
    co_await clock->sleep_until(runtime::Clock::Instant::max());
    co_return dropped();
  }
  if (latency > Duration::zero()) {
    if (!co_await clock->sleep_for(latency)) co_return dropped();
  }
  // A scripted error comes back only here, so it arrives after the delay set for that kind of
  // call.
  co_return failure;
}

boost::asio::awaitable<StoreResult<Lease>> MemoryStore::claim(Key key, Uuid scope) {
  const auto state = state_;
  StoreCallEntry entry{StoreCall::claim, key.name_space(), key.id(), scope};
  if (auto failure = co_await begin(std::move(entry))) {
    co_return std::unexpected(std::move(*failure));
  }
  std::lock_guard lock(state->mutex);
  const auto now = clock_->now();
  state->expire(now);
  for (const auto& c : state->claims) {
    if (c.scope == scope && c.key == key) {
      co_return std::unexpected(StoreError{StoreError::KeyBoundElsewhere{
          "Another writer holds this object.", "key_bound_elsewhere; cause: a live claim; fix: wait for it"}});
    }
  }
  // Tokens are never reused, so a lease from an ended claim can't pass for a later claim on the
  // same object.
  std::string token = std::to_string(++state->tokens);
  state->claims.push_back(State::Claim{scope, key, token, now + state->lease_life});
  co_return Lease{std::move(key), scope, "memory", std::move(token)};
}

boost::asio::awaitable<StoreResult<void>> MemoryStore::release(Lease lease) {
  const auto state = state_;
  StoreCallEntry entry{StoreCall::release, lease.key.name_space(), lease.key.id(), lease.scope};
  if (auto failure = co_await begin(std::move(entry))) {
    co_return std::unexpected(std::move(*failure));
  }
  std::lock_guard lock(state->mutex);
  state->expire(clock_->now());
  // Counted after expiry, so a drop in size can only come from the lease's own claim; an expired
  // one answers lost.
  const auto before = state->claims.size();
  std::erase_if(state->claims, [&](const State::Claim& c) {
    return c.scope == lease.scope && c.key == lease.key && c.token == lease.token;
  });
  if (state->claims.size() == before) co_return std::unexpected(lost("The claim has ended."));
  co_return StoreResult<void>{};
}

boost::asio::awaitable<StoreResult<std::optional<MemoryStore::Snapshot>>> MemoryStore::get(Key key, Uuid scope) {
  const auto state = state_;
  StoreCallEntry entry{StoreCall::get, key.name_space(), key.id(), scope};
  if (auto failure = co_await begin(std::move(entry))) {
    co_return std::unexpected(std::move(*failure));
  }
  std::lock_guard lock(state->mutex);
  // A deleted object is still returned, with its deleted mark set; an empty answer means the key
  // was never stored.
  if (const auto* held = state->find(scope, key)) co_return std::optional<Snapshot>(held->snapshot);
  co_return std::optional<Snapshot>{};
}

boost::asio::awaitable<StoreResult<ListResult>> MemoryStore::list(std::string name_space, Uuid scope,
                                                                  std::string prefix, std::uint32_t limit) {
  const auto state = state_;
  StoreCallEntry entry{StoreCall::list, name_space, prefix, scope};
  if (auto failure = co_await begin(std::move(entry))) {
    co_return std::unexpected(std::move(*failure));
  }
  std::lock_guard lock(state->mutex);
  ListResult out;
  for (const auto& o : state->objects) {
    if (o.scope != scope || o.snapshot.key.name_space() != name_space) continue;
    if (!o.snapshot.key.id().starts_with(prefix)) continue;
    // Tested only once a further match turns up, so `more` is exact: with limit 2, three matches
    // set it and two don't. Deleted objects count towards the limit too.
    if (out.snapshots.size() == limit) {
      out.more = true;
      break;
    }
    out.snapshots.push_back(o.snapshot);
  }
  co_return out;
}

boost::asio::awaitable<StoreResult<MemoryStore::Snapshot>> MemoryStore::write(Lease lease,
                                                                              morvane_objects::WriteValue value) {
  const auto state = state_;
  StoreCallEntry entry{StoreCall::write, lease.key.name_space(), lease.key.id(), lease.scope};
  if (auto failure = co_await begin(std::move(entry))) {
    co_return std::unexpected(std::move(*failure));
  }
  std::lock_guard lock(state->mutex);
  // A delay on writes can outlast the claim: with a 30 s life and a 30 s wait begun right after
  // claiming, the write answers lost and stores nothing.
  state->expire(clock_->now());
  const bool live = std::any_of(state->claims.begin(), state->claims.end(), [&](const State::Claim& c) {
    return c.scope == lease.scope && c.key == lease.key && c.token == lease.token;
  });
  if (!live) co_return std::unexpected(lost("The claim has ended."));
  // The claim stays in place with its expiry unchanged, so one lease can serve several writes
  // within its life.
  co_return state->store(lease.scope, lease.key, std::move(value.value), clock_->wall_now());
}

std::int64_t MemoryStore::put(Uuid scope, const Key& key, json::Value value,
                              std::optional<runtime::Clock::WallTime> written_at,
                              std::optional<std::int64_t> revision) {
  std::lock_guard lock(state_->mutex);
  Snapshot& stored = state_->store(scope, key, std::move(value), written_at.value_or(clock_->wall_now()));
  // Replaces the version on this object alone. The shared counter has moved by one as usual: after
  // a put at 50 on a fresh store, the next write gets 2.
  if (revision) stored.version = *revision;
  return stored.version;
}

void MemoryStore::mark_deleted(Uuid scope, const Key& key) {
  std::lock_guard lock(state_->mutex);
  // Leaves version and write time as they were; an unknown key is ignored.
  if (auto* held = state_->find(scope, key)) held->snapshot.deleted = true;
}

std::optional<MemoryStore::Snapshot> MemoryStore::object(Uuid scope, const Key& key) const {
  std::lock_guard lock(state_->mutex);
  if (const auto* held = state_->find(scope, key)) return held->snapshot;
  return std::nullopt;
}

std::size_t MemoryStore::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->objects.size();
}

void MemoryStore::fail_next(StoreCall call, StoreError error, std::size_t skip) {
  std::lock_guard lock(state_->mutex);
  auto& queued = state_->failures[call];
  // The skipped calls are padding entries placed behind whatever is already queued. On an empty
  // queue, a skip of 2 makes the third call fail; if one failure was queued before, it makes the
  // fourth fail as well as the first.
  for (std::size_t i = 0; i < skip; ++i) queued.emplace_back();
  queued.push_back(State::Scripted{std::move(error), false});
}

void MemoryStore::hang_next(StoreCall call, std::size_t skip) {
  std::lock_guard lock(state_->mutex);
  auto& queued = state_->failures[call];
  for (std::size_t i = 0; i < skip; ++i) queued.emplace_back();
  queued.push_back(State::Scripted{std::nullopt, true});
}

void MemoryStore::delay(StoreCall call, Duration latency) {
  std::lock_guard lock(state_->mutex);
  // Read when a call begins, so calls already waiting keep their old latency; zero turns the delay
  // off.
  state_->delays[call] = latency;
}

void MemoryStore::hang(StoreCall call, bool on) {
  std::lock_guard lock(state_->mutex);
  // Turning this off doesn't wake calls that already hang, since begin() copied the flag before
  // waiting.
  state_->hung[call] = on;
}

std::vector<StoreCallEntry> MemoryStore::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t MemoryStore::count(StoreCall call) const {
  std::lock_guard lock(state_->mutex);
  // Counts calls as they began, including those that failed or are still waiting.
  return static_cast<std::size_t>(
      std::count_if(state_->log.begin(), state_->log.end(), [&](const StoreCallEntry& e) { return e.call == call; }));
}

void MemoryStore::clear_calls() {
  std::lock_guard lock(state_->mutex);
  // Empties the log only; queued outcomes, delays, hangs, claims and objects stay.
  state_->log.clear();
}

std::size_t MemoryStore::claims() const {
  std::lock_guard lock(state_->mutex);
  return state_->claims.size();
}

}  // namespace test_support
