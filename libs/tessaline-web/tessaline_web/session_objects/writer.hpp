#pragma once

// The writer task behind a `SessionObjects` that holds a store. It takes
// the queued commands, merges every change of one object into one pending
// entry, writes each object at most once every 2 seconds through
// `write_one`, remembers what it last knew to be stored so that sightings
// which change nothing never reach the store, and, for a refusal, takes
// the member off the readers of every kept life of the channel (pending,
// remembered, and listed from the store).
//
// Bounds: 1,024 pending objects with 1,024 reader edits each, 1,024
// remembered objects, 1,024 commands taken per pass before due writes are
// looked at. What goes beyond a bound is dropped with a WARN line; nothing
// is reported back to a caller and nothing is retried on its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "morvane_objects/store.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/session_objects/records.hpp"

namespace tessaline_web::session_objects {

inline constexpr std::size_t MAX_PENDING = 1024;
inline constexpr std::size_t MAX_READER_EDITS = 1024;
inline constexpr std::size_t MAX_WRITTEN = 1024;
inline constexpr std::size_t COMMANDS_PER_PASS = 1024;
// One object is written at most this often.
inline constexpr std::chrono::seconds WRITE_SPACING{2};

// What the writer last knew to be stored for one object.
struct Written {
  // What the last `write_one` for the key answered.
  std::optional<State> state;
  Key key;
  // When a write last changed the object.
  std::optional<runtime::Clock::Instant> written_at;
  Uuid org{};
};

// The writer's own memory: the pending entries in arrival order and the
// remembered objects, each looked up by organisation and key. An entry
// taken or dropped leaves a gap that is closed once gaps are the many, so
// a write costs no shifting of the entries behind it; each entry carries
// what the memory knows of its object's last write, so choosing the next
// write looks nothing up.
class WriterMemory {
 public:
  // Merges an update into the entry of its object (`fresh`: content seen on
  // a machine; otherwise it only carries the member's reader edit).
  void coalesce(const Uuid& org, const Uuid& member, Update update, bool fresh);
  // The lives of a refused channel the writer knows of, as removals: the
  // pending entries' updates and the remembered states' removals.
  std::vector<Update> known_lives(const Uuid& org, const Uuid& machine, const std::string& channel) const;
  // Drops the pending entries whose desired state is the remembered one.
  void drop_unchanged(const ClassOf& class_of);
  // The pending entry to write next (its place) and when it is due; ties go
  // to the earlier entry.
  std::optional<std::pair<std::size_t, runtime::Clock::Instant>> next_due(runtime::Clock::Instant now) const;
  // Takes the entry at a place `next_due` answered out of pending; the
  // others keep their order.
  Pending take(std::size_t place);
  // Records what a write answered for its entry.
  void record(const Pending& entry, std::optional<State> state, bool wrote, runtime::Clock::Instant now);

  // The pending entries in arrival order (a copy, for checks).
  std::vector<Pending> pending() const;
  std::size_t pending_count() const { return live_; }
  const std::vector<Written>& written() const { return written_; }
  std::uint64_t coalesce_drops() const { return drops_; }

 private:
  struct Slot {
    // None once taken or dropped.
    std::optional<Pending> entry;
    // The organisation and key as the indexes file them.
    std::string key;
    // Changed since `drop_unchanged` last looked.
    bool unchecked = true;
    // Whether the object is remembered, and when a write last changed it.
    bool remembered = false;
    std::optional<runtime::Clock::Instant> written_at;
  };

  static std::string index_key(const Uuid& org, const Key& key);
  void reindex_written();
  const Written* written_for(const std::string& index) const;
  // Empties a slot.
  void clear(std::size_t place);
  // Closes the gaps once they outnumber the entries.
  void compact();

  std::vector<Slot> slots_;
  std::size_t live_ = 0;
  std::unordered_map<std::string, std::size_t> pending_index_;
  std::vector<Written> written_;
  std::unordered_map<std::string, std::size_t> written_index_;
  std::uint64_t drops_ = 0;
};

namespace detail {
struct Queue;
struct Control;
}  // namespace detail

// The task body, started by `SessionObjects::with_class`; runs until the
// queue is closed and what is pending is handled.
boost::asio::awaitable<void> writer_loop(morvane_objects::SharedStore store, ClassOf class_of,
                                         std::shared_ptr<detail::Queue> queue, std::shared_ptr<runtime::Clock> clock,
                                         std::shared_ptr<detail::Control> control);

}  // namespace tessaline_web::session_objects
