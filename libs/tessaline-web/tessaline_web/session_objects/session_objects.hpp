#pragma once

// `SessionObjects`: the web host's front for the session and machine
// objects kept in the organisation's object store, so that a page can still
// answer from them when a machine falls silent.
//
// Writing, behind the pages' backs: the observed port and the page host
// hand it the rows of every session list a machine answers (`listed`), the
// hub the live state of each open session (`enqueue`), and a machine's
// refusal of a member's view of a session (`refused`). None of these
// waits: each command goes on a bounded queue (1,024) to the one writer
// task, which coalesces them per object and writes each object at most
// once every 2 seconds, only when it changes (writer.hpp, write.hpp). A
// full queue drops the command with a WARN line.
//
// Reading (machine_reads.cpp): the machine object and the session objects
// the machine itself keeps (`inventory_sessions`, `machine_sessions`,
// `machine_away`, `machine_owned`) and the session objects this host wrote
// (`newest`); each store call is bounded to 300 ms and any doubt answers
// nothing. The machine object is read once per viewer and machine every 2
// seconds (`machine_snapshot`).
//
// Keeping answers in step (watch.cpp): `watch_machine` follows a kept
// machine object's revision for pages, and `changing_answer` makes kept
// reads of a machine unusable for 15 seconds after a state-changing call.
//
// Without an object store (the desktop form) nothing is queued, no task
// runs and every read answers nothing. Everything is keyed by the viewer's
// organisation and member: a key without both queues and reads nothing.
//
// Locks: `change_marks`, `machine_snapshots` and `machine_watches` each
// have their own mutex, held only to scan, insert or remove and never
// across a store call; `changing_answer` alone nests two of them,
// `change_marks` first, then `machine_snapshots`.
//
// Shared as `std::shared_ptr`; dropping the last share closes the queue,
// and the writer then writes what is pending, releases any claim and ends.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "morvane_objects/store.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui_contract/session_object.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/session_objects/records.hpp"
#include "tessaline_web/session_objects/watch_stream.hpp"

namespace tessaline_web::session_objects {

namespace asio = boost::asio;
using cache::ViewerKey;
using tessaline_ui_contract::session_object::MachineObject;
using tessaline_ui_contract::session_object::MachineSessionObject;

// The bounds.
inline constexpr std::size_t QUEUE_CAPACITY = 1024;
inline constexpr std::size_t MAX_SNAPSHOTS = 1024;
inline constexpr std::size_t MAX_CHANGE_MARKS = 1024;
inline constexpr std::size_t MAX_WATCHES = 1024;
// How long a read of the machine object is shared, and the store's time
// for one read.
inline constexpr std::chrono::seconds SNAPSHOT_LIFE{2};
inline constexpr std::chrono::milliseconds READ_LIMIT{300};
// A machine object older than this is not used.
inline constexpr std::chrono::milliseconds MACHINE_OBJECT_LIFE{25'000};
// How long a state-changing answer keeps kept reads of its machine away.
inline constexpr std::chrono::seconds CHANGE_MARK_LIFE{15};

// The key's member id, when it is a member's key.
const Uuid* member_of(const ViewerKey& key);

// Every machine is a customer's: what this host keeps.
bool machine_class(const Uuid& machine);

// What `inventory_sessions` answers: the machine's session objects the
// viewer may read, newest first, and the machine object's revision.
struct Inventory {
  std::vector<MachineSessionObject> sessions;
  std::int64_t revision = 0;

  bool operator==(const Inventory&) const = default;
};

namespace detail {
struct Queue;
struct Control;
struct WatchEntry;
}  // namespace detail

class SessionObjects : public std::enable_shared_from_this<SessionObjects> {
  struct Made {};

 public:
  // With a store: makes the command queue and starts the writer on a
  // strand of `executor`. Without one: no queue and no task (`executor`
  // is then unused).
  static std::shared_ptr<SessionObjects> with_class(morvane_objects::SharedStore store, ClassOf class_of,
                                                    std::shared_ptr<runtime::Clock> clock,
                                                    asio::any_io_executor executor = {});
  // The desktop form: no store, every machine a customer's.
  static std::shared_ptr<SessionObjects> without_store(std::shared_ptr<runtime::Clock> clock);

  SessionObjects(Made, morvane_objects::SharedStore store, ClassOf class_of, std::shared_ptr<runtime::Clock> clock,
                 asio::any_io_executor executor);
  ~SessionObjects();
  SessionObjects(const SessionObjects&) = delete;
  SessionObjects& operator=(const SessionObjects&) = delete;

  // ---- writing ------------------------------------------------------------

  // Whether updates of this viewer are taken: a store is held, the key
  // carries an organisation and a member, and the objects are not closed.
  bool accepts(const ViewerKey& key) const;
  // Queues the update for the key's organisation and member; false when it
  // was not queued (not accepted, or the queue was full).
  bool enqueue(const ViewerKey& key, Update update);
  // The one place a command goes on the queue; false when it did not (no
  // queue, silently; a full or finished queue, counted and logged).
  bool handover(Command command);
  // `enqueue` for each update in order, the answers ignored.
  void listed(const ViewerKey& key, std::vector<Update> updates);
  // Queues the refusal of the key's member on the channel of the machine,
  // under the same conditions as `enqueue`. Never waits.
  void refused(const ViewerKey& key, std::string_view channel, const Uuid& machine);
  // Commands dropped because the queue was full or finished.
  std::uint64_t dropped() const;

  // ---- reading (machine_reads.cpp) -----------------------------------------

  // The machine object when it may be used now: not deleted, written under
  // 25 s ago (a future time counts as fresh), readable as `MachineObject`
  // with `v` 1, `source` "machine", an inventory, the asked machine and
  // `inventory_complete` not false, and no live change mark stands for the
  // key's organisation and the machine.
  std::optional<MachineObject> usable(const ViewerKey& key, const Uuid& machine, const Snapshot& snapshot) const;
  // The kept machine object, shared per viewer and machine for 2 seconds
  // (an absent object too); nothing on a store failure or time-out.
  asio::awaitable<std::optional<Snapshot>> machine_snapshot(ViewerKey key, Uuid machine) const;
  // The machine's own session objects the viewer may read, newest first,
  // with the machine object's revision. `strict` wants a usable machine
  // object and every inventory entry sound; the loose form skips.unreadable
  // entries and looks at neither age nor marks.
  asio::awaitable<std::optional<Inventory>> inventory_sessions(ViewerKey key, Uuid machine, bool strict) const;
  asio::awaitable<std::optional<std::vector<MachineSessionObject>>> machine_sessions(ViewerKey key, Uuid machine) const;
  asio::awaitable<std::optional<std::vector<KeptSession>>> machine_away(ViewerKey key, Uuid machine) const;
  // Whether the kept machine object says the machine keeps its own objects.
  asio::awaitable<bool> machine_owned(ViewerKey key, Uuid machine) const;
  // The session objects this host kept for the machine that the viewer may
  // read, one per channel (the newest life), in the store's order; empty
  // when nothing is kept or the read failed.
  asio::awaitable<std::vector<State>> newest(ViewerKey key, Uuid machine) const;

  // ---- keeping in step (watch.cpp) -----------------------------------------

  // A page's stream of the kept machine object's revision: "watching", then
  // "rail_changed" whenever the revision differs from the one last sent.
  // Nothing when the key names no organisation, no store is held or 1,024
  // watchers run.
  std::unique_ptr<WatchStream> watch_machine(const ViewerKey& key, const Uuid& machine);
  // Marks the machine changing for 15 seconds for the key's organisation
  // and forgets the viewer's shared read of its machine object. Never waits.
  void changing_answer(const ViewerKey& key, const Uuid& machine);
  // Whether a live change mark stands for the key's organisation and the
  // machine.
  bool changing(const ViewerKey& key, const Uuid& machine) const;
  // Watchers running now.
  std::size_t watchers() const;

  // ---- closing -------------------------------------------------------------

  // Takes no more commands and lets the watchers stop after their current
  // tick. With `stop`, the writer gives up what is pending once `stop` −
  // 200 ms is reached and bounds its store calls by it.
  void close(std::optional<runtime::Clock::Instant> stop = std::nullopt);

  bool holds_store() const { return store_ != nullptr; }
  // Whether the machine's sessions are the platform's own (their
  // transcripts are kept).
  bool platform_machine(const Uuid& machine) const { return class_of_ && class_of_(machine); }
  const std::shared_ptr<runtime::Clock>& clock() const { return clock_; }

 private:
  struct Mark {
    Uuid org;
    Uuid machine;
    runtime::Clock::Instant expires;
  };

  bool marked(const Uuid& org, const Uuid& machine) const;
  // The machine watcher's task and the stream relay's (watch.cpp).
  static asio::awaitable<void> watcher(std::shared_ptr<SessionObjects> self, ViewerKey key, Uuid org, Uuid machine,
                                       std::shared_ptr<detail::WatchEntry> entry);

  const morvane_objects::SharedStore store_;
  const ClassOf class_of_;
  const std::shared_ptr<runtime::Clock> clock_;
  const asio::any_io_executor executor_;
  std::shared_ptr<detail::Control> control_;
  mutable std::mutex sender_mutex_;
  std::shared_ptr<detail::Queue> sender_;
  std::atomic<std::uint64_t> dropped_{0};
  mutable cache::ViewerCache<std::optional<Snapshot>> machine_snapshots_;
  mutable std::mutex marks_mutex_;
  std::vector<Mark> change_marks_;
  mutable std::mutex watches_mutex_;
  std::vector<std::shared_ptr<detail::WatchEntry>> machine_watches_;
};

}  // namespace tessaline_web::session_objects
