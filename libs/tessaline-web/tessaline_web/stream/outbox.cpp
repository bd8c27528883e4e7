#include "tessaline_web/stream/outbox.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "net/stream_waits.hpp"
#include "runtime/watch.hpp"
#include "tessaline_ui_contract/together.hpp"

namespace tessaline_web::stream {

namespace asio = boost::asio;

namespace {

using Bell = runtime::Watch<std::uint64_t>;

void ring(Bell& bell) {
  bell.modify([](std::uint64_t& n) {
    ++n;
    return true;
  });
}

}  // namespace

struct Outbox::State {
  State(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock, OutboxLimits limits)
      : clock(std::move(clock)), limits(limits), filled(executor, 0), drained(executor, 0), left(executor, 0) {}

  const std::shared_ptr<runtime::Clock> clock;
  const OutboxLimits limits;

  mutable std::mutex mutex;
  std::deque<std::string> queue;
  // Queued bytes and the piece being written.
  std::size_t held = 0;
  // The size of the piece being written, counted in `held` until the
  // next piece is asked for.
  std::size_t writing = 0;
  std::size_t most = 0;
  // No more pieces: the body ends once the queue is empty.
  bool finished = false;
  // The page has gone.
  bool gone = false;
  // The body's waits were ended by its reader's signal: the next ask ends it.
  bool waits_ended = false;

  // Rung when a piece or the end is queued, and when room is made (or the
  // page goes).
  Bell filled;
  Bell drained;
  // Rung once, when the page goes (not on every piece, as `drained` is).
  Bell left;

  // Under the lock. The room kept for the last notice is not for pieces.
  bool fits(std::size_t size) const {
    if (held == 0) return true;
    const std::size_t room = limits.bytes - std::min(limits.bytes, OUTBOX_LAST_ROOM);
    return held <= room && size <= room - held;
  }
  void take(std::string piece) {
    held += piece.size();
    most = std::max(most, held);
    queue.push_back(std::move(piece));
  }
};

namespace {

// The body the server reads: asking for a piece says the last one was
// written. A reader that ends its waits by a signal of its own (the server,
// when the page leaves or at the stop) hooks it once for the stream.
class OutboxBody final : public net::StreamSource, public net::StreamWaitsEnd {
 public:
  explicit OutboxBody(std::shared_ptr<Outbox::State> state) : state_(std::move(state)) {}
  ~OutboxBody() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->gone = true;
      state_->queue.clear();
      state_->held = 0;
      state_->writing = 0;
    }
    ring(state_->drained);
    ring(state_->left);
  }

  // The wait under way, and every later ask, ends. The page counts as gone:
  // the producer's next put answers so.
  void end_waits_with(asio::cancellation_slot slot) override {
    if (!slot.is_connected()) return;
    slot.assign([state = state_](asio::cancellation_type) {
      {
        std::lock_guard lock(state->mutex);
        state->waits_ended = true;
        state->gone = true;
      }
      ring(state->filled);
      ring(state->drained);
      ring(state->left);
    });
  }

  asio::awaitable<std::optional<std::string>> next_piece() override {
    auto filled = state_->filled.subscribe();
    bool made_room = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->writing != 0) {
        state_->held -= state_->writing;
        state_->writing = 0;
        made_room = true;
      }
    }
    if (made_room) ring(state_->drained);
    for (;;) {
      std::optional<std::string> piece;
      bool ended = false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->waits_ended) {
          ended = true;
        } else if (!state_->queue.empty()) {
          piece = std::move(state_->queue.front());
          state_->queue.pop_front();
          state_->writing = piece->size();
        } else {
          ended = state_->finished;
        }
      }
      if (piece || ended) co_return piece;
      if (!co_await filled.changed()) co_return std::nullopt;
    }
  }

 private:
  std::shared_ptr<Outbox::State> state_;
};

}  // namespace

Outbox::Opened Outbox::open(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock,
                            OutboxLimits limits) {
  auto state = std::make_shared<State>(std::move(executor), std::move(clock), limits);
  Opened out;
  out.body = std::make_unique<OutboxBody>(state);
  out.outbox = std::make_shared<Outbox>(std::move(state));
  return out;
}

Outbox::Outbox(std::shared_ptr<State> state) : state_(std::move(state)) {}

asio::awaitable<Outbox::Put> Outbox::put(std::string piece) {
  auto room = state_->drained.subscribe();
  std::optional<runtime::Clock::Instant> deadline;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->gone || state_->finished) co_return Put::gone;
      if (state_->fits(piece.size())) {
        state_->take(std::move(piece));
        break;
      }
    }
    const auto now = state_->clock->now();
    if (!deadline) deadline = now + state_->limits.stall;
    if (now >= *deadline) co_return Put::stalled;
    auto woke = tessaline_ui_contract::together::unless(room.changed(), state_->clock->sleep_until(*deadline));
    const std::optional<bool> changed = co_await std::move(woke);
    if (changed && !*changed) co_return Put::gone;
  }
  ring(state_->filled);
  co_return Put::queued;
}

Outbox::Put Outbox::try_put(std::string piece) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gone || state_->finished) return Put::gone;
    if (!state_->fits(piece.size())) return Put::stalled;
    state_->take(std::move(piece));
  }
  ring(state_->filled);
  return Put::queued;
}

void Outbox::close_with(std::string notice) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gone || state_->finished) return;
    state_->take(std::move(notice));
    state_->finished = true;
  }
  ring(state_->filled);
}

void Outbox::finish() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->finished = true;
  }
  ring(state_->filled);
}

asio::awaitable<void> Outbox::page_gone() {
  auto rung = state_->left.subscribe();
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->gone) co_return;
    }
    // False when cancelled: the caller's race went the other way.
    if (!co_await rung.changed()) co_return;
  }
}

std::size_t Outbox::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

std::size_t Outbox::most_held() const {
  std::lock_guard lock(state_->mutex);
  return state_->most;
}

}  // namespace tessaline_web::stream
