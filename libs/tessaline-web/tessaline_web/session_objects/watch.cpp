// Keeping answers drawn from kept objects in step with the machine: the
// machine watch (one watcher per organisation and machine reads the kept
// machine object every 2 seconds and publishes its revision; one relay per
// page stream sends "watching", then "rail_changed" whenever the revision
// differs from the one it last sent) and the change marks.

#include <algorithm>
#include <utility>

#include "tessaline_web/session_objects/session_objects.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/session_objects/wake.hpp"

namespace tessaline_web::session_objects {

namespace {

using Instant = runtime::Clock::Instant;

// How often a watcher reads the machine object.
constexpr std::chrono::seconds WATCH_PERIOD{2};

}  // namespace

namespace detail {

// The latest revision a watcher published, shared by its receivers. A
// receiver is its relay's wake, rung on every publication and when the
// watcher stops; the watcher's own wake rings when the last receiver goes.
struct WatchCell {
  explicit WatchCell(asio::any_io_executor executor) : watcher(std::make_shared<Wake>(std::move(executor))) {}

  mutable std::mutex mutex;
  std::optional<std::string> value;
  std::uint64_t version = 0;
  bool stopped = false;
  std::vector<std::shared_ptr<Wake>> receivers;
  const std::shared_ptr<Wake> watcher;

  void publish(std::string text) {
    std::vector<std::shared_ptr<Wake>> ring;
    {
      std::lock_guard lock(mutex);
      value = std::move(text);
      ++version;
      ring = receivers;
    }
    for (const auto& wake : ring) wake->ring();
  }
  void stop() {
    std::vector<std::shared_ptr<Wake>> ring;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      ring = receivers;
    }
    for (const auto& wake : ring) wake->ring();
  }
  bool has_receivers() const {
    std::lock_guard lock(mutex);
    return !receivers.empty();
  }
  void join(std::shared_ptr<Wake> wake) {
    std::lock_guard lock(mutex);
    receivers.push_back(std::move(wake));
  }
  // Joins only a watch that still has a receiver and has not stopped.
  bool join_live(const std::shared_ptr<Wake>& wake) {
    std::lock_guard lock(mutex);
    if (receivers.empty() || stopped) return false;
    receivers.push_back(wake);
    return true;
  }
  void leave(const std::shared_ptr<Wake>& wake) {
    bool last = false;
    {
      std::lock_guard lock(mutex);
      std::erase(receivers, wake);
      last = receivers.empty();
    }
    if (last) watcher->ring();
  }
};

struct WatchEntry {
  Uuid org{};
  Uuid machine{};
  std::shared_ptr<WatchCell> cell;
};

}  // namespace detail

// The page's stream: the relay puts frames, the page takes them.
struct WatchStream::Shared {
  explicit Shared(asio::any_io_executor executor)
      : page(std::make_shared<detail::Wake>(executor)),
        relay(std::make_shared<detail::Wake>(executor)),
        frames(WATCH_STREAM_CAPACITY, page, relay) {}
  std::shared_ptr<detail::Wake> page;
  std::shared_ptr<detail::Wake> relay;
  detail::Pipe<SseFrame> frames;
};

WatchStream::WatchStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

WatchStream::~WatchStream() {
  if (shared_) shared_->frames.leave();
}

asio::awaitable<std::optional<SseFrame>> WatchStream::next() {
  const auto shared = shared_;
  co_return co_await shared->frames.take();
}

namespace {

// One page stream's relay: "watching", then each revision that differs
// from the last one sent. Ends when the page goes or the watcher stops.
asio::awaitable<void> relay(std::shared_ptr<detail::WatchCell> cell, std::shared_ptr<WatchStream::Shared> stream) {
  struct Leave {
    detail::WatchCell& cell;
    WatchStream::Shared& stream;
    ~Leave() {
      cell.leave(stream.relay);
      stream.frames.close();
    }
  } leave{*cell, *stream};

  if (!co_await stream->frames.put(SseFrame::make("watching", json::Value::object({})))) co_return;
  std::optional<std::string> last;
  std::optional<std::uint64_t> seen;
  for (;;) {
    std::optional<std::string> value;
    bool stopped = false;
    bool advanced = false;
    {
      std::lock_guard lock(cell->mutex);
      advanced = cell->version != seen;
      if (advanced) {
        value = cell->value;
        seen = cell->version;
      }
      stopped = cell->stopped;
    }
    if (advanced) {
      if (!value) {
        last.reset();
      } else if (value != last) {
        auto frame = SseFrame::make("rail_changed", json::Value::object({{"print", json::Value(*value)}}));
        if (!co_await stream->frames.put(std::move(frame))) co_return;
        last = std::move(value);
      }
      continue;
    }
    if (stopped || stream->frames.left()) co_return;
    co_await stream->relay->wait();
  }
}

}  // namespace

asio::awaitable<void> SessionObjects::watcher(std::shared_ptr<SessionObjects> self, ViewerKey key, Uuid org,
                                              Uuid machine, std::shared_ptr<detail::WatchEntry> entry) {
  const auto cell = entry->cell;
  struct Stop {
    SessionObjects& self;
    const std::shared_ptr<detail::WatchEntry>& entry;
    ~Stop() {
      {
        std::lock_guard lock(self.watches_mutex_);
        std::erase(self.machine_watches_, entry);
      }
      entry->cell->stop();
    }
  } stop{*self, entry};

  runtime::Clock& clock = *self->clock_;
  const Key object_key = machine_key(machine);
  Instant tick = clock.now();
  for (;;) {
    if (!cell->has_receivers()) co_return;
    if (clock.now() < tick) {
      co_await tessaline_ui_contract::together::any_of(clock.sleep_until(tick), cell->watcher->wait());
      continue;
    }
    tick += WATCH_PERIOD;
    auto call = self->store_->get(object_key, org);
    auto read = co_await detail::bounded<std::optional<Snapshot>>(
        clock, clock.now() + READ_LIMIT, self->store_, std::move(call), cell->watcher.get());
    if (!read || !*read || !**read) co_return;
    if (!self->usable(key, machine, ***read)) co_return;
    cell->publish(revision_text((**read)->version));
    if (self->control_->closed.load()) co_return;
  }
}

std::unique_ptr<WatchStream> SessionObjects::watch_machine(const ViewerKey& key, const Uuid& machine) {
  if (!key.org || !store_) return nullptr;
  const Uuid org = *key.org;
  auto stream = std::make_shared<WatchStream::Shared>(executor_);
  std::shared_ptr<detail::WatchCell> cell;
  std::shared_ptr<detail::WatchEntry> started;
  {
    std::lock_guard lock(watches_mutex_);
    for (const auto& entry : machine_watches_) {
      if (entry->org == org && entry->machine == machine && entry->cell->join_live(stream->relay)) {
        cell = entry->cell;
        break;
      }
    }
    if (!cell) {
      std::erase_if(machine_watches_, [](const auto& entry) { return !entry->cell->has_receivers(); });
      if (machine_watches_.size() >= MAX_WATCHES) return nullptr;
      cell = std::make_shared<detail::WatchCell>(executor_);
      cell->join(stream->relay);
      started = std::make_shared<detail::WatchEntry>(detail::WatchEntry{org, machine, cell});
      machine_watches_.push_back(started);
    }
  }
  if (started) {
    asio::co_spawn(
        asio::make_strand(executor_), watcher(shared_from_this(), key, org, machine, started), asio::detached);
  }
  asio::co_spawn(asio::make_strand(executor_), relay(cell, stream), asio::detached);
  return std::make_unique<WatchStream>(std::move(stream));
}

bool SessionObjects::changing(const ViewerKey& key, const Uuid& machine) const {
  return key.org && marked(*key.org, machine);
}

std::size_t SessionObjects::watchers() const {
  std::lock_guard lock(watches_mutex_);
  return machine_watches_.size();
}

void SessionObjects::changing_answer(const ViewerKey& key, const Uuid& machine) {
  if (!key.org) return;
  const Uuid org = *key.org;
  const auto now = clock_->now();
  std::lock_guard marks(marks_mutex_);
  std::erase_if(change_marks_,
                [&](const Mark& mark) { return mark.expires <= now || (mark.org == org && mark.machine == machine); });
  if (change_marks_.size() < MAX_CHANGE_MARKS) change_marks_.push_back(Mark{org, machine, now + CHANGE_MARK_LIFE});
  // Still under the marks' lock: the shared read of this viewer goes too.
  machine_snapshots_.remove(key.for_machine(machine));
}

}  // namespace tessaline_web::session_objects
