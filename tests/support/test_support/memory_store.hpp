#pragma once

// `MemoryStore`: an object store held in memory, for the tests of the kept
// session objects and for the page host's rig. It keeps objects per
// organisation with revisions, write times on the clock's wall time and
// deleted marks; it grants claims (a claim lives `lease_life` on the clock,
// a write needs the live claim, a second claim of a claimed object is
// refused), lists in the order objects were first stored, and logs every
// call as it begins. A test can make the next call of a kind fail with any
// store error, make calls of a kind wait on the clock before they answer,
// or make them never answer (they end only when the caller drops them).
//
// Safe to call from many threads; the lock is never held across a wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "morvane_objects/store.hpp"
#include "runtime/clock.hpp"

namespace test_support {

// The store's operations, as the call log names them.
enum class StoreCall : std::uint8_t { claim, release, get, list, write };

// One call as the store received it.
struct StoreCallEntry {
  StoreCall call = StoreCall::get;
  // The key's namespace; for a listing, the namespace listed.
  std::string name_space;
  // The key's id; for a listing, the prefix.
  std::string id;
  // The organisation the call was scoped by.
  morvane_objects::Uuid scope{};

  bool operator==(const StoreCallEntry&) const = default;
};

class MemoryStore final : public morvane_objects::ObjectStore {
 public:
  using Duration = runtime::Clock::Duration;
  using Key = morvane_objects::Key;
  using Snapshot = morvane_objects::Snapshot;
  using Uuid = morvane_objects::Uuid;

  explicit MemoryStore(std::shared_ptr<runtime::Clock> clock, Duration lease_life = std::chrono::seconds(30));
  ~MemoryStore() override;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  boost::asio::awaitable<morvane_objects::StoreResult<morvane_objects::Lease>> claim(Key key, Uuid scope) override;
  boost::asio::awaitable<morvane_objects::StoreResult<void>> release(morvane_objects::Lease lease) override;
  boost::asio::awaitable<morvane_objects::StoreResult<std::optional<Snapshot>>> get(Key key, Uuid scope) override;
  boost::asio::awaitable<morvane_objects::StoreResult<morvane_objects::ListResult>> list(std::string name_space,
                                                                                         Uuid scope, std::string prefix,
                                                                                         std::uint32_t limit) override;
  boost::asio::awaitable<morvane_objects::StoreResult<Snapshot>> write(morvane_objects::Lease lease,
                                                                       morvane_objects::WriteValue value) override;

  // Stores an object as a writer outside this program would (a machine
  // keeping its own objects): the next revision (or `revision` when
  // given), written now on the clock's wall time unless `written_at` says
  // otherwise, not deleted. Answers the revision.
  std::int64_t put(Uuid scope, const Key& key, json::Value value,
                   std::optional<runtime::Clock::WallTime> written_at = std::nullopt,
                   std::optional<std::int64_t> revision = std::nullopt);
  // Marks a stored object deleted (its value stays).
  void mark_deleted(Uuid scope, const Key& key);
  // The object as stored now.
  std::optional<Snapshot> object(Uuid scope, const Key& key) const;
  // Objects stored now, deleted ones included.
  std::size_t size() const;

  // After `skip` more calls of that kind answer as usual, the next one
  // fails with `error` without touching what is stored. Failures queue up
  // in the order given.
  void fail_next(StoreCall call, morvane_objects::StoreError error, std::size_t skip = 0);
  // Every later call of that kind waits `latency` on the clock first.
  void delay(StoreCall call, Duration latency);
  // Later calls of that kind never answer, until `hang(call, false)`.
  void hang(StoreCall call, bool on = true);
  // After `skip` more calls of that kind answer as usual, the next one
  // never answers (queued with the failures, in the order given).
  void hang_next(StoreCall call, std::size_t skip = 0);

  // Every call so far, in the order they began.
  std::vector<StoreCallEntry> calls() const;
  std::size_t count(StoreCall call) const;
  void clear_calls();
  // Claims live now.
  std::size_t claims() const;

  struct State;

 private:
  // The log entry, the error or the wait a call begins with.
  boost::asio::awaitable<std::optional<morvane_objects::StoreError>> begin(StoreCallEntry entry);

  std::shared_ptr<runtime::Clock> clock_;
  std::shared_ptr<State> state_;
};

}  // namespace test_support
