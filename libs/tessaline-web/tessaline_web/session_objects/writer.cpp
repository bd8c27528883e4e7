/*
 * Drains queued commands into a memory of pending entries and brings the store up to date one
 * entry at a time. Each pass of the loop checks the stop instant, takes a batch of commands, drops
 * entries that would change nothing, then writes the entry due first or waits. An entry goes
 * through take, write_one and record in that order, so it is out of the pending memory while its
 * write runs. The slots, the remembered objects and their two indexes describe each other and must
 * change together. One coroutine owns the memory, so it has no lock.
 */
#include "tessaline_web/session_objects/writer.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "log_text/log.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/session_objects/wake.hpp"
#include "tessaline_web/session_objects/write.hpp"

namespace tessaline_web::session_objects {

namespace {

namespace asio = boost::asio;
using Instant = runtime::Clock::Instant;

// Callers pass the running total, so the latest line tells how many updates this writer has
// dropped so far.
void log_drop(std::string_view message, std::uint64_t dropped) {
  log_text::warn(LOG_TARGET, message, {{"dropped", dropped}});
}

// Compares parsed instants, not text. An unreadable candidate loses, an unreadable held time gives
// way to a readable candidate, and equal times keep the held one.
bool later_time(const std::string& candidate, const std::string& held) {
  const auto next = rfc3339_instant(candidate);
  if (!next) return false;
  const auto now = rfc3339_instant(held);
  return !now || *next > *now;
}

// Merges a fresh update's content into a pending entry's update.
void merge(Update& into, Update&& from) {
  into.channel = std::move(from.channel);
  // From here on an absent field means "not seen this time", so it leaves the value gathered
  // earlier in place.
  if (from.status) into.status = std::move(from.status);
  if (from.last_reply_at) into.last_reply_at = std::move(from.last_reply_at);
  if (from.activity_at) into.activity_at = std::move(from.activity_at);
  if (from.transcript) into.transcript = std::move(from.transcript);
  if (from.cost) into.cost = from.cost;
  if (from.context_used) into.context_used = from.context_used;
  if (from.context_window) into.context_window = from.context_window;
  if (from.needs_you) into.needs_you = from.needs_you;
  if (from.pending_approvals) into.pending_approvals = from.pending_approvals;
  // The other fields follow arrival order; the sighting time moves only forward, so a late update
  // cannot set it back.
  if (later_time(from.at, into.at)) into.at = std::move(from.at);
}

// Handles one command: an update at once, a refusal with one listing.
asio::awaitable<void> receive_command(Command command, WriterMemory& memory, const morvane_objects::SharedStore& store,
                                      runtime::Clock& clock, std::optional<Instant> stop) {
  if (auto* changed = std::get_if<Command::Changed>(&command.kind)) {
    memory.coalesce(changed->org, changed->member, std::move(changed->update), true);
    co_return;
  }
  const auto& refusal = std::get<Command::Refusal>(command.kind);
  // What the writer knows of first, then what the store lists.
  for (Update& life : memory.known_lives(refusal.org, refusal.machine, refusal.channel)) {
    // The lives are copies, so adding entries here cannot upset the walk. Passing false adds the
    // member's reader edit without marking the content as seen.
    memory.coalesce(refusal.org, refusal.member, std::move(life), false);
  }
  const auto deadline = write_deadline(clock, stop);
  auto call = store->list(
      std::string(morvane_objects::SESSION_NAMESPACE), refusal.org, machine_text(refusal.machine) + "/", LIST_LIMIT);
  auto listed = co_await detail::bounded<morvane_objects::ListResult>(clock, deadline, store, std::move(call));
  // The lives known to the writer are pending by now, so a failed listing loses only those that it
  // did not know.
  if (!listed || !*listed) {
    log_text::warn(LOG_TARGET, "session object refusal discovery dropped: store unavailable or timed out");
    co_return;
  }
  const auto& found = **listed;
  // A listing that reaches the limit counts as capped even when `more` is not set; what was listed
  // is still handled below.
  if (found.snapshots.size() >= LIST_LIMIT || found.more) {
    log_text::warn(LOG_TARGET,
                   "session object refusal discovery capped; omitted lives remain fail closed on page reads");
  }
  for (const auto& item : found.snapshots) {
    if (item.deleted) continue;
    const auto state = State::read(item.value);
    if (!state || state->machine != refusal.machine || state->kept.channel != refusal.channel) continue;
    // A life already added from memory may come by again here; coalesce skips an edit equal to the
    // entry's last one.
    memory.coalesce(refusal.org, refusal.member, Update::removal(item.key, *state), false);
  }
}

}  // namespace

// The zero byte keeps the two key parts apart: "ab" with "c" and "a" with "bc" would otherwise
// file under the same text.
std::string WriterMemory::index_key(const Uuid& org, const Key& key) {
  std::string out(org.begin(), org.end());
  out += key.name_space();
  out.push_back('\0');
  out += key.id();
  return out;
}

void WriterMemory::reindex_written() {
  written_index_.clear();
  for (std::size_t i = 0; i < written_.size(); ++i) written_index_[index_key(written_[i].org, written_[i].key)] = i;
}

// The pointer leads into `written_`, so it holds only until record next adds or erases an object.
const Written* WriterMemory::written_for(const std::string& index) const {
  const auto it = written_index_.find(index);
  return it == written_index_.end() ? nullptr : &written_[it->second];
}

// The slot must still hold an entry, or `live_` would be counted down twice. The gap stays, so the
// places of other entries do not move.
void WriterMemory::clear(std::size_t place) {
  Slot& slot = slots_[place];
  slot.entry.reset();
  pending_index_.erase(slot.key);
  --live_;
}

void WriterMemory::compact() {
  // With 64 slots, 33 live entries leave the gaps alone (64 < 66) and 32 close them. Closing moves
  // entries, so places answered earlier no longer hold.
  if (slots_.size() < 64 || slots_.size() < 2 * live_) return;
  std::erase_if(slots_, [](const Slot& slot) { return !slot.entry; });
  pending_index_.clear();
  for (std::size_t i = 0; i < slots_.size(); ++i) pending_index_[slots_[i].key] = i;
}

void WriterMemory::coalesce(const Uuid& org, const Uuid& member, Update update, bool fresh) {
  const ReaderEdit edit{member, fresh};
  std::string index = index_key(org, update.key);
  if (const auto it = pending_index_.find(index); it != pending_index_.end()) {
    Slot& slot = slots_[it->second];
    Pending& entry = *slot.entry;
    // Only the last edit is compared, because order counts: edits A, B, A stay three, while A, A
    // becomes one.
    if (entry.reader_edits.empty() || entry.reader_edits.back() != edit) {
      // A full list drops the whole update, content included, and leaves the entry as it was.
      if (entry.reader_edits.size() >= MAX_READER_EDITS) {
        log_drop("session object update dropped: bounded reader edits full", ++drops_);
        return;
      }
      entry.reader_edits.push_back(edit);
    }
    // Set before the return below, since a reader edit alone can change the desired state.
    slot.unchecked = true;
    if (!fresh) return;
    merge(entry.update, std::move(update));
    entry.fresh = true;
    return;
  }
  if (live_ >= MAX_PENDING) {
    log_drop("session object update dropped: bounded pending keys full", ++drops_);
    return;
  }
  Slot slot;
  // Copied into the slot so that next_due needs no lookup; record keeps the copy in step
  // afterwards.
  if (const Written* known = written_for(index)) {
    slot.remembered = true;
    slot.written_at = known->written_at;
  }
  slot.entry.emplace(Pending{std::move(update), {edit}, org, fresh});
  // The index takes its copy of the text before the slot takes the original, and the size is the
  // place push_back fills next.
  pending_index_.emplace(index, slots_.size());
  slot.key = std::move(index);
  slots_.push_back(std::move(slot));
  ++live_;
}

std::vector<Update> WriterMemory::known_lives(const Uuid& org, const Uuid& machine, const std::string& channel) const {
  std::vector<Update> lives;
  for (const Slot& slot : slots_) {
    if (!slot.entry) continue;
    const Pending& entry = *slot.entry;
    if (entry.org == org && entry.update.machine == machine && entry.update.channel == channel) {
      lives.push_back(entry.update);
    }
  }
  for (const Written& known : written_) {
    if (known.org == org && known.state && known.state->machine == machine && known.state->kept.channel == channel) {
      lives.push_back(Update::removal(known.key, *known.state));
    }
  }
  return lives;
}

void WriterMemory::drop_unchanged(const ClassOf& class_of) {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (!slot.entry || !slot.unchecked) continue;
    slot.unchecked = false;
    const Written* known = written_for(slot.key);
    // Without a remembered state there is nothing to compare with, so the entry stays and
    // write_one reads the store.
    if (!known || !known->state) continue;
    const auto target = desired(*slot.entry, known->state, class_of);
    if (target && *target == *known->state) clear(i);
  }
  // Gaps are closed only after the walk, as doing so inside it would shift entries under `i`.
  compact();
}

std::optional<std::pair<std::size_t, Instant>> WriterMemory::next_due(Instant now) const {
  if (live_ == 0) return std::nullopt;
  // With the memory full, a new object waits for the first remembered one
  // that may go.
  std::optional<Instant> room;
  // Forgetting an object also forgets when it was written, so one may go only once its spacing is
  // over. If the earliest write was at 10 s, a new object is due at 12 s.
  if (written_.size() >= MAX_WRITTEN) {
    for (const Written& w : written_) {
      const auto at = w.written_at ? *w.written_at + WRITE_SPACING : now;
      if (!room || at < *room) room = at;
    }
  }
  std::optional<std::pair<std::size_t, Instant>> best;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (!slot.entry) continue;
    const Instant at = !slot.remembered ? room.value_or(now) : slot.written_at ? *slot.written_at + WRITE_SPACING : now;
    // Overdue times lie before `now` and so win: at 15 s, an object written at 10 s is due at 12 s
    // and goes ahead of a new one due at 15 s.
    if (!best || at < best->second) best = std::pair{i, at};
  }
  return best;
}

Pending WriterMemory::take(std::size_t place) {
  Pending out = std::move(*slots_[place].entry);
  clear(place);
  compact();
  return out;
}

std::vector<Pending> WriterMemory::pending() const {
  std::vector<Pending> out;
  for (const Slot& slot : slots_) {
    if (slot.entry) out.push_back(*slot.entry);
  }
  return out;
}

void WriterMemory::record(const Pending& entry, std::optional<State> state, bool wrote, Instant now) {
  const std::string index = index_key(entry.org, entry.update.key);
  const Written* known = nullptr;
  if (const auto it = written_index_.find(index); it != written_index_.end()) {
    Written& held = written_[it->second];
    // A failed write answers nothing, which replaces the old state, so the next sighting is not
    // dropped as unchanged.
    held.state = std::move(state);
    // A call that changed nothing keeps the old time and so does not delay the next write.
    if (wrote) held.written_at = now;
    known = &held;
  } else {
    const bool evicted = written_.size() >= MAX_WRITTEN;
    if (evicted) {
      // The earliest write goes first; one never written counts earliest.
      auto oldest = written_.begin();
      for (auto w = written_.begin(); w != written_.end(); ++w) {
        if (!w->written_at) {
          oldest = w;
          break;
        }
        if (oldest->written_at && *w->written_at < *oldest->written_at) oldest = w;
      }
      // A pending entry of the forgotten object must lose its copied facts too, and the key has to
      // be read before the erase below.
      if (const auto gone = pending_index_.find(index_key(oldest->org, oldest->key)); gone != pending_index_.end()) {
        slots_[gone->second].remembered = false;
        slots_[gone->second].written_at.reset();
      }
      written_.erase(oldest);
    }
    written_.push_back(
        Written{std::move(state), entry.update.key, wrote ? std::optional<Instant>(now) : std::nullopt, entry.org});
    // The erase moved later objects down by one, so the index is rebuilt; a plain append needs one
    // new line in it.
    if (evicted) {
      reindex_written();
    } else {
      written_index_.emplace(index, written_.size() - 1);
    }
    known = &written_.back();
  }
  if (const auto it = pending_index_.find(index); it != pending_index_.end()) {
    Slot& slot = slots_[it->second];
    slot.unchecked = true;
    slot.remembered = true;
    slot.written_at = known->written_at;
  }
}

asio::awaitable<void> writer_loop(morvane_objects::SharedStore store, ClassOf class_of,
                                  std::shared_ptr<detail::Queue> queue, std::shared_ptr<runtime::Clock> clock,
                                  std::shared_ptr<detail::Control> control) {
  // However the task ends, the queue learns that its receiver is gone.
  struct Leave {
    detail::Queue& queue;
    ~Leave() { queue.pipe.leave(); }
  } leave{*queue};

  WriterMemory memory;
  LeaseSlot slot;
  bool closed = false;
  std::optional<Instant> stop;
  for (;;) {
    stop = control->stop_at();
    // Stops 200 ms early, which leaves time for the release after the loop.
    if (stop && clock->now() >= *stop - RELEASE_MARGIN) {
      log_text::warn(LOG_TARGET,
                     "session object writer dropped remaining updates at shutdown deadline",
                     {{"pending", memory.pending_count()}, {"queued", queue->pipe.size()}});
      break;
    }

    for (std::size_t taken = 0; taken < COMMANDS_PER_PASS; ++taken) {
      auto command = queue->pipe.try_take();
      if (!command) break;
      co_await receive_command(std::move(*command), memory, store, *clock, stop);
    }
    if (queue->pipe.finished()) closed = true;

    memory.drop_unchanged(class_of);

    std::optional<Instant> due;
    if (memory.pending_count() == 0) {
      // A closed queue ends the loop only when nothing is pending; until then the remaining
      // entries are still written when due.
      if (closed) break;
    } else {
      const auto [index, at] = *memory.next_due(clock->now());
      if (clock->now() >= at) {
        const Pending entry = memory.take(index);
        auto answer = co_await write_one(entry, class_of, store, slot, *clock, stop);
        memory.record(entry, std::move(answer.state), answer.wrote, clock->now());
        // Back to the top after each write, so waiting commands are merged before the next entry
        // is chosen.
        continue;
      }
      if (closed) {
        co_await clock->sleep_until(stop ? std::min(at, *stop - RELEASE_MARGIN) : at);
        continue;
      }
      due = at;
    }
    // Wakes no later than the stop margin, so that the check at the top of the loop can act on it.
    if (stop) due = std::min(due.value_or(*stop - RELEASE_MARGIN), *stop - RELEASE_MARGIN);
    // Commands left over from a full pass are taken at once.
    if (queue->pipe.size() > 0) continue;
    if (due) {
      co_await tessaline_ui_contract::together::any_of(queue->wake->wait(), clock->sleep_until(*due));
    } else {
      // With nothing pending and no stop known, only the wake signal brings the loop round again.
      co_await queue->wake->wait();
    }
  }

  if (auto lease = slot.take()) {
    // Uses the stop instant itself, spending the margin that the loop kept back.
    const Instant deadline = stop ? *stop : clock->now() + WRITE_LIMIT;
    auto call = store->release(std::move(*lease));
    auto released = co_await detail::bounded<void>(*clock, deadline, store, std::move(call));
    if (!released || !*released) {
      log_text::warn(LOG_TARGET, "session object writer release timed out; claim expires with its lease");
    }
  }
}

}  // namespace tessaline_web::session_objects
