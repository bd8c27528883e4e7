#pragma once

// What the hosted core keeps so that pages need not wait for the platform:
// machine records reused while they are asked again beside the page, kept
// copies of records and machine lists for the offline window, the refusal
// generation, and the door session lists read beside the machine list.
//
// Everything of one person for one machine is filed under the pass index
// (`access::pass_index`): the viewer's key whose list holds the credential
// only as "credential:" and its fingerprint (`cache::credential_entry`),
// so that a refusal finds and forgets every record of a credential at once.
//
// Locks: each table has its own, held for one look-up or update. The only
// place two are held together is `keep_since` and `forget_in`: the
// generation first, then the records; never the other way round.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/broadcast.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/door/client.hpp"

namespace tessaline_web::core {

// How long kept copies and kept lists live after their last confirmation.
inline constexpr std::chrono::seconds KEPT_FOR{600};
// How long the platform counts as recently silent after it gave no answer.
inline constexpr std::chrono::seconds SILENT_FOR{15};
// How long a door session-list read stands for its key.
inline constexpr std::chrono::seconds DOOR_LIST_FOR{10};
// How long hosted-door pages read each part alone once the door knew no
// bundles.
inline constexpr std::chrono::seconds DOOR_ALONE_FOR{600};

// The most entries of each table.
inline constexpr std::size_t RECORDS_CAP = 1'000;
inline constexpr std::size_t KEPT_MACHINES_CAP = 1'000;
inline constexpr std::size_t KEPT_LISTS_CAP = 100;
inline constexpr std::size_t DOOR_LISTS_CAP = 1'000;

// A machine record the platform confirmed, reused while it is asked again.
struct ConfirmedRecord {
  // The record as the platform gave it.
  clients::Machine machine;
  // When it was confirmed (monotonic).
  cache::Instant confirmed{};
};

using Records = cache::ViewerCache<ConfirmedRecord>;
using KeptMachines = cache::ViewerCache<clients::Machine>;
using KeptLists = cache::ViewerCache<std::vector<clients::Uuid>>;

// The refusal generation of machine records: every forget moves it on, and
// a record asked before a forget is not kept after it.
struct Generation {
  std::mutex mutex;
  std::uint64_t value = 0;

  std::uint64_t read() {
    std::lock_guard lock(mutex);
    return value;
  }
};

// The pass indexes whose record is being asked again beside a page.
class Asking {
 public:
  // Lists the key; false when it already is listed.
  bool begin(const cache::ViewerKey& key);
  void end(const cache::ViewerKey& key);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<cache::ViewerKey> keys_;
};

// An instant that a later call moves or clears (the silent period, the
// no-bundle period).
class InstantCell {
 public:
  void set(cache::Instant at);
  void clear();
  std::optional<cache::Instant> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<cache::Instant> at_;
};

// What a door session-list read answers.
using DoorListing = std::expected<door::Listed, tessaline_ui_contract::PortError>;

// A cell that is filled once, by the read beside the machine list or by
// the Sessions pane, whichever comes first. One caller claims the read that
// fills it; every other caller waits for that read's outcome.
class ListingCell {
 public:
  explicit ListingCell(boost::asio::any_io_executor executor) : value_(std::move(executor)) {}

  // Fills the cell and wakes every waiter; false (and the value dropped)
  // when it was filled before.
  bool fill(DoorListing value) { return value_.set(std::move(value)); }
  // A copy of the value, once filled.
  std::optional<DoorListing> value() const;
  // Claims the one read that fills the cell: true for the first caller
  // only, who must fill it (`Filling` fills it with a failure when that
  // caller goes away first).
  bool claim();
  // Waits until the cell is filled; none when the wait was cancelled.
  boost::asio::awaitable<std::optional<DoorListing>> wait();

 private:
  runtime::Broadcast<DoorListing> value_;
  std::atomic<bool> claimed_{false};
};

// Held by the caller that claimed a cell: fills the cell with an `offline`
// failure when that caller ends without filling it (a cancelled read), so
// that no waiter waits for ever and nobody is shown the stand-in failure
// (a failure in a cell sends the page to the door again).
class Filling {
 public:
  explicit Filling(std::shared_ptr<ListingCell> cell) : cell_(std::move(cell)) {}
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;
  ~Filling();

 private:
  std::shared_ptr<ListingCell> cell_;
};

// A door session-list read started for one viewer and machine.
struct DoorRead {
  // The organisation slug the read was made for.
  std::string slug;
  // Filled with the read's outcome.
  std::shared_ptr<ListingCell> cell;
};

using DoorLists = cache::ViewerCache<DoorRead>;

// Keeps the record under the pass index unless a forget came after
// `since` was read, for `keep_for` (zero: the key's old record is dropped
// and nothing is kept): true when the generation was unchanged (also when
// nothing was kept because the keep time is zero or the table is full).
bool keep_since(Generation& generation, std::uint64_t since, Records& records, const cache::ViewerKey& index,
                const clients::Machine& machine, std::chrono::steady_clock::duration keep_for);

// Keeps a copy of the record for 600 seconds and adds its id to the
// viewer's kept list (which then lives 600 seconds again).
void remember_in(KeptMachines& kept_machines, KeptLists& kept_lists, const clients::Viewer& viewer,
                 const clients::Machine& machine);

// Moves the generation on and drops every record of the credential.
void forget_in(Generation& generation, Records& records, std::string_view credential);

// Whether a key's list names the credential tag exactly.
bool names_credential(const cache::ViewerKey& key, std::string_view tag);

// The key of a viewer's kept list: the pass index without a machine.
cache::ViewerKey list_key(const clients::Viewer& viewer);

}  // namespace tessaline_web::core
