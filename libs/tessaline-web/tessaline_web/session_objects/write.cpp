/*
 * Brings one stored session object in line with one pending update. `write_one` checks the
 * machine's object, claims the session object, lets `under_claim` read, compare and write it, then
 * releases the claim. `desired` works out the target state without touching the store, and an
 * unchanged target costs no write. The store calls share one deadline through `within`, and the
 * `LeaseSlot` holds the lease from the claim until the release is confirmed.
 */
#include "tessaline_web/session_objects/write.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "log_text/log.hpp"
#include "tessaline_web/session_objects/wake.hpp"

namespace tessaline_web::session_objects {

namespace {

namespace asio = boost::asio;
using morvane_objects::StoreError;
using morvane_objects::StoreResult;

constexpr std::string_view WRITE_DROPPED =
    "session object write dropped: store rejected the change or 3 s deadline elapsed";

// Whether a stored value is one the machine wrote itself.
bool machine_written(const json::Value& value) {
  // A `source` that is missing or not a string counts as not written by the machine.
  const json::Value* source = value.find("source");
  const std::string* text = source != nullptr ? source->as_string() : nullptr;
  return text != nullptr && *text == "machine";
}

StoreError timed_out() {
  return StoreError{StoreError::Unavailable{"The session store timed out.", "session_object_write_timeout"}};
}

// The store's answer within the deadline; a passed deadline is the time-out
// error.
template <class T>
asio::awaitable<StoreResult<T>> within(runtime::Clock& clock, runtime::Clock::Instant deadline,
                                       const morvane_objects::SharedStore& store,
                                       asio::awaitable<StoreResult<T>> call) {
  // No stop wake is passed, so an empty answer can only mean that the deadline passed. It does not
  // tell whether the store had already acted on the call.
  auto answer = co_await detail::bounded<T>(clock, deadline, store, std::move(call));
  if (!answer) co_return std::unexpected(timed_out());
  co_return std::move(*answer);
}

// Steps 3 and 4 of the write under the claim: read, compare, write. Only
// ever awaited by `write_one`, whose frame owns what it is given.
asio::awaitable<StoreResult<WriteAnswer>> under_claim(const Pending& entry, const ClassOf& class_of,
                                                      const morvane_objects::SharedStore& store,
                                                      const morvane_objects::Lease& lease, runtime::Clock& clock,
                                                      runtime::Clock::Instant inner) {
  const Key& key = entry.update.key;
  auto read_call = store->get(key, entry.org);
  auto read = co_await within(clock, inner, store, std::move(read_call));
  if (!read) co_return std::unexpected(std::move(read.error()));
  const std::optional<Snapshot>& held = *read;
  if (held && (held->deleted || machine_written(held->value))) {
    // Left alone: this writer never brings back a deleted object, nor
    // writes over what the machine keeps.
    std::optional<State> as_read;
    // A deleted object answers no state, while a machine-written one answers what it holds; both
    // report that nothing was written.
    if (!held->deleted) as_read = State::read(held->value);
    co_return WriteAnswer{std::move(as_read), false};
  }
  std::optional<State> current;
  if (held) current = State::read(held->value);
  auto target = desired(entry, current, class_of);
  if (!target) co_return WriteAnswer{std::move(current), false};
  // An update that changes nothing ends here, after one read and no write.
  if (current && *target == *current) co_return WriteAnswer{std::move(current), false};

  json::Value value;
  try {
    // A throw is turned into an error result because an exception leaving this coroutine would
    // skip the release in `write_one`.
    value = target->value();
  } catch (const std::exception&) {
    co_return std::unexpected(
        StoreError{StoreError::BadState{"The session facts cannot be stored.", "session_object_bad_state"}});
  }
  auto write_call = store->write(lease, morvane_objects::WriteValue{std::move(value)});
  auto written = co_await within(clock, inner, store, std::move(write_call));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return WriteAnswer{std::move(*target), true};
}

WriteAnswer dropped() {
  log_text::warn(LOG_TARGET, WRITE_DROPPED);
  return WriteAnswer{};
}

}  // namespace

void LeaseSlot::put(morvane_objects::Lease taken) {
  std::lock_guard lock(mutex);
  lease = std::move(taken);
}

// Empties the slot under the lock, so of two callers only one gets the lease.
std::optional<morvane_objects::Lease> LeaseSlot::take() {
  std::lock_guard lock(mutex);
  return std::exchange(lease, std::nullopt);
}

// The limit counts from now, but a stop brings it forward to leave `RELEASE_MARGIN` before the
// stop. With a stop at exactly now + `RELEASE_MARGIN` the deadline is now, and `bounded` then
// makes no store call.
runtime::Clock::Instant write_deadline(const runtime::Clock& clock, std::optional<runtime::Clock::Instant> stop) {
  const auto deadline = clock.now() + WRITE_LIMIT;
  if (stop) return std::min(deadline, *stop - RELEASE_MARGIN);
  return deadline;
}

std::optional<State> desired(const Pending& entry, const std::optional<State>& current, const ClassOf& class_of) {
  const Update& update = entry.update;
  // Only a fresh entry may create an object; other entries can only edit one that exists.
  if (!current && !entry.fresh) return std::nullopt;
  State state;
  if (current) {
    state = *current;
  } else {
    state.v = 1;
    state.machine = update.machine;
    state.session = update.session;
    state.kept.channel = update.channel;
  }
  // Taken after a new object's first fields are set, so its starting channel does not count as a
  // change below.
  const State before = state;

  // Edits apply in order: adding a member twice keeps one entry, and an add followed by a remove
  // leaves the member out.
  for (const ReaderEdit& edit : entry.reader_edits) {
    auto& readers = state.readers;
    if (edit.add) {
      if (std::find(readers.begin(), readers.end(), edit.member) == readers.end()) readers.push_back(edit.member);
    } else {
      std::erase(readers, edit.member);
    }
  }

  KeptSession& kept = state.kept;
  // The channel is overwritten each time, while an optional field missing from the update keeps
  // its stored value.
  kept.channel = update.channel;
  if (update.cost) kept.cost = *update.cost;
  if (update.context_used) kept.context.used = *update.context_used;
  if (update.context_window) kept.context.window = *update.context_window;
  if (update.pending_approvals) kept.pending_approvals = update.pending_approvals;
  if (update.needs_you) kept.needs_you = update.needs_you;
  if (update.status) kept.status = update.status;
  if (update.last_reply_at) kept.last_reply_at = update.last_reply_at;
  if (update.activity_at) kept.activity_at = update.activity_at;
  if (update.transcript) kept.transcript = update.transcript;

  const bool platform = class_of && class_of(update.machine);
  kept.class_ = platform ? "morvane" : "customer";
  // Must follow the merge above: it clears both a transcript the update just brought and one
  // stored earlier. An empty `class_of` also ends up here.
  if (!platform) kept.transcript.reset();

  if (entry.fresh) {
    // An `at` that does not parse leaves the stored sighting as it was.
    if (const auto at = rfc3339_instant(update.at)) {
      // `seen_at` is still untouched here, so this compares the other kept fields; reader edits
      // lie outside `kept` and do not count.
      const bool changed = kept != before.kept;
      const auto seen = rfc3339_instant(before.kept.seen_at);
      // An `at` earlier than the stored sighting counts as recent.
      const bool recent = seen && *at - *seen < SEEN_REFRESH;
      // The sighting only moves forward, and without other changes only once `SEEN_REFRESH` has
      // passed. With 12:00:00 stored, a change at 12:00:01 moves it and a change at 11:59:59 does
      // not. An unchanged update within the refresh time keeps it, so the state stays equal and
      // `under_claim` skips the write.
      if ((changed || !recent) && (!seen || *at > *seen)) kept.seen_at = update.at;
    }
  }
  return state;
}

asio::awaitable<WriteAnswer> write_one(Pending entry, ClassOf class_of, morvane_objects::SharedStore store,
                                       LeaseSlot& slot, runtime::Clock& clock,
                                       std::optional<runtime::Clock::Instant> stop) {
  const auto deadline = write_deadline(clock, stop);

  // The machine object: a machine that keeps its own objects gets nothing
  // from this host.
  auto machine_call = store->get(machine_key(entry.update.machine), entry.org);
  auto machine = co_await within(clock, deadline, store, std::move(machine_call));
  if (!machine) co_return dropped();
  if (const auto& object = *machine; object && !object->deleted && machine_written(object->value)) {
    // A deliberate skip, so unlike `dropped` it logs no warning.
    co_return WriteAnswer{};
  }

  auto claim_call = store->claim(entry.update.key, entry.org);
  auto claimed = co_await within(clock, deadline, store, std::move(claim_call));
  if (!claimed) co_return dropped();
  const morvane_objects::Lease lease = *claimed;
  slot.put(lease);

  // The earlier inner deadline keeps `RELEASE_MARGIN` free for the release. The result is looked
  // at only after that, so a failed read or write still gives the claim back.
  auto result = co_await under_claim(entry, class_of, store, lease, clock, deadline - RELEASE_MARGIN);

  auto release_call = store->release(lease);
  auto released = co_await within(clock, deadline, store, std::move(release_call));
  // Returning before `take` leaves the lease in the slot when the release was not confirmed.
  if (!released) co_return dropped();
  slot.take();
  if (!result) co_return dropped();
  co_return std::move(*result);
}

}  // namespace tessaline_web::session_objects
