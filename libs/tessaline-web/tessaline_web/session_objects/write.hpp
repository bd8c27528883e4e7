#pragma once

// The writer's unit of work: given one coalesced entry, work out the
// session object that should be stored (`desired`) and bring the store to
// it under a claim within 3 seconds (`write_one`):
//
// 1. Read the machine object; when the machine keeps its own session
//    objects ("source" "machine", not deleted) nothing is claimed or
//    written.
// 2. Claim the object; the lease waits in the lease slot until released.
// 3. Within the deadline less 200 ms (so the release can still be made):
//    read the object; a deleted one, or one the machine wrote, is left
//    alone; write the desired state when it differs from the stored one.
// 4. Release the claim. A failed release leaves the lease in the slot for
//    the writer to release when it stops.
//
// Every failure ends in one WARN line, "session object write dropped: store
// rejected the change or 3 s deadline elapsed", and the answer (nothing,
// not written); the store's own error texts are never logged.

#include <chrono>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "morvane_objects/store.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/session_objects/records.hpp"

namespace tessaline_web::session_objects {

// The time one write may take.
inline constexpr std::chrono::seconds WRITE_LIMIT{3};
// How much of it is kept back for the release.
inline constexpr std::chrono::milliseconds RELEASE_MARGIN{200};
// A sighting that changes nothing refreshes "seen_at" no more often.
inline constexpr std::chrono::seconds SEEN_REFRESH{600};

// A claim taken and not yet released, owned by the writer.
struct LeaseSlot {
  std::mutex mutex;
  std::optional<morvane_objects::Lease> lease;

  void put(morvane_objects::Lease taken);
  std::optional<morvane_objects::Lease> take();
};

// What `write_one` came to.
struct WriteAnswer {
  // The state read or written for the key; nothing when the object is
  // absent or deleted, the machine keeps its own objects, or the call
  // failed.
  std::optional<State> state;
  // Whether this call changed the stored object.
  bool wrote = false;

  bool operator==(const WriteAnswer&) const = default;
};

// Now + 3 s, or the stop instant less 200 ms when that is earlier.
runtime::Clock::Instant write_deadline(const runtime::Clock& clock,
                                       std::optional<runtime::Clock::Instant> stop = std::nullopt);

// The state to store for the entry over the current one, or nothing when
// nothing should be stored (no current object and no content seen).
std::optional<State> desired(const Pending& entry, const std::optional<State>& current, const ClassOf& class_of);

// Brings the store to the entry's desired state. Never fails: every
// failure is logged and answered as (nothing, not written). The entry and
// the class are the call's own copies: the write goes on for up to 3 s, past
// whatever the caller had when it started it; the slot and the clock must
// outlive it.
boost::asio::awaitable<WriteAnswer> write_one(Pending entry, ClassOf class_of, morvane_objects::SharedStore store,
                                              LeaseSlot& slot, runtime::Clock& clock,
                                              std::optional<runtime::Clock::Instant> stop = std::nullopt);

}  // namespace tessaline_web::session_objects
