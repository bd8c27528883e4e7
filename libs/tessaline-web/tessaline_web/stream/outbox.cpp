#include "tessaline_web/stream/outbox.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/stream_waits.hpp"
#include "runtime/serial.hpp"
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
      : clock(std::move(clock)), limits(limits), filled(executor, 0), drained(executor, 0) {}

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
  // page goes). The reader's bell is rung through `ring_filled`.
  Bell filled;
  Bell drained;
  // The producer waits for room: a piece written rings `drained` only then.
  bool waiting_for_room = false;

  // The reader's side of `filled` when it reads on one serial executor (the
  // server's connection): its wait is a timer that never fires by itself,
  // cancelled on that executor when the bell rings, so a ring costs a count
  // and, while the reader waits, one post. Any other reader waits on the
  // watch. Under `mutex`, but `timer`, the reader's own.
  std::uint64_t rung = 0;
  enum class Reader : std::uint8_t { unknown, serial, watch } reader = Reader::unknown;
  std::optional<asio::any_io_executor> reader_waits;
  std::optional<asio::steady_timer> timer;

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

// Rings the reader's bell: the waiting serial reader's timer is cancelled on
// its executor; a reader on the watch is told through it.
void ring_filled(const std::shared_ptr<Outbox::State>& state) {
  std::optional<asio::any_io_executor> waiting;
  bool watch = false;
  {
    std::lock_guard lock(state->mutex);
    ++state->rung;
    waiting = std::exchange(state->reader_waits, std::nullopt);
    watch = state->reader == Outbox::State::Reader::watch;
  }
  if (waiting) {
    asio::post(*waiting, [state] {
      if (state->timer) state->timer->cancel();
    });
  }
  if (watch) ring(state->filled);
}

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
      ring_filled(state);
      ring(state->drained);
    });
  }

  asio::awaitable<std::optional<std::string>> next_piece() override {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::optional<Bell::Receiver> filled;
    bool made_room = false;
    bool serial = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->reader == Outbox::State::Reader::unknown) {
        state_->reader = runtime::is_serial(executor) ? Outbox::State::Reader::serial : Outbox::State::Reader::watch;
      }
      serial = state_->reader == Outbox::State::Reader::serial;
      if (state_->writing != 0) {
        state_->held -= state_->writing;
        state_->writing = 0;
        made_room = state_->waiting_for_room;
      }
    }
    if (!serial) filled.emplace(state_->filled.subscribe());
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
        // Waiting: a ring from here on cancels the timer.
        if (serial && !piece && !ended) state_->reader_waits = executor;
      }
      if (piece || ended) co_return piece;
      if (!serial) {
        if (!co_await filled->changed()) co_return std::nullopt;
        continue;
      }
      if (!state_->timer) state_->timer.emplace(executor, asio::steady_timer::time_point::max());
      (void)co_await state_->timer->async_wait(asio::as_tuple(asio::use_awaitable));
      {
        std::lock_guard lock(state_->mutex);
        state_->reader_waits.reset();
      }
      // The reader's own cancellation ends the wait and the body's reading.
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        co_return std::nullopt;
      }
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
      if (state_->gone || state_->finished) {
        state_->waiting_for_room = false;
        co_return Put::gone;
      }
      if (state_->fits(piece.size())) {
        state_->waiting_for_room = false;
        state_->take(std::move(piece));
        break;
      }
      // No room: the reader rings `drained` as it makes some.
      state_->waiting_for_room = true;
    }
    const auto now = state_->clock->now();
    if (!deadline) deadline = now + state_->limits.stall;
    if (now >= *deadline) {
      std::lock_guard lock(state_->mutex);
      state_->waiting_for_room = false;
      co_return Put::stalled;
    }
    auto woke = tessaline_ui_contract::together::unless(room.changed(), state_->clock->sleep_until(*deadline));
    const std::optional<bool> changed = co_await std::move(woke);
    if (changed && !*changed) co_return Put::gone;
  }
  ring_filled(state_);
  co_return Put::queued;
}

Outbox::Put Outbox::try_put(std::string piece) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gone || state_->finished) return Put::gone;
    if (!state_->fits(piece.size())) return Put::stalled;
    state_->take(std::move(piece));
  }
  ring_filled(state_);
  return Put::queued;
}

void Outbox::close_with(std::string notice) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gone || state_->finished) return;
    state_->take(std::move(notice));
    state_->finished = true;
  }
  ring_filled(state_);
}

void Outbox::finish() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->finished = true;
  }
  ring_filled(state_);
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
