#include "tessaline_web/stream/outbox.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "net/stream_waits.hpp"
#include "runtime/wake.hpp"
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
  std::deque<OutboxPiece> queue;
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
  void take(OutboxPiece piece) {
    held += piece.size();
    most = std::max(most, held);
    queue.push_back(std::move(piece));
  }
};

namespace {

// The body the server reads: asking for a piece says the last one was
// written. A reader that ends its waits by a signal of its own (the server,
// when the page leaves or at the stop) hooks it once for the stream. The
// server reads it by steps in its own coroutine once the first piece,
// read through `next_kept_piece`, has told the body the reads' executor:
// a wait is then on the bell's round, through a hook of the body's, which
// no signal fires (the reader's signal rings the bell instead).
class OutboxBody final : public net::StreamSource, public net::StreamWaitsEnd, public net::StreamSteps {
 public:
  explicit OutboxBody(std::shared_ptr<Outbox::State> state)
      : state_(std::move(state)), filled_(state_->filled.subscribe()) {}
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
    // (The wait named: g++ 12 miscompiles a co_await negated in a condition.)
    const bool more = co_await next_kept_piece();
    if (!more) co_return std::nullopt;
    co_return std::move(kept_).take();
  }

  bool keeps_pieces() const override { return true; }
  std::string_view kept_piece() const override { return kept_.bytes(); }

  asio::awaitable<bool> next_kept_piece() override {
    if (!executor_) {
      executor_.emplace(co_await asio::this_coro::executor);
      hook_.attach(asio::cancellation_slot(), *executor_);
    }
    written();
    for (;;) {
      filled_.mark_seen();
      const Taken taken = take();
      if (taken != Taken::none) co_return taken == Taken::piece;
      const bool changed = co_await filled_.changed();
      if (!changed) co_return false;
    }
  }

  Step start_kept_piece(bool cancelled) override {
    // The first piece tells the executor the reads are made on.
    if (!executor_) return Step{};
    written();
    return step(cancelled);
  }
  Step resume_kept_piece(bool woken, bool cancelled) override {
    round_.reset();
    if (!woken) return Step{Step::What::end};
    return step(cancelled);
  }

 private:
  enum class Taken : std::uint8_t { none, piece, end };

  // Asking for a piece says the last one was written: its room is made.
  void written() {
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
  }

  // The next piece kept, the end, or nothing queued yet.
  Taken take() {
    std::lock_guard lock(state_->mutex);
    if (state_->waits_ended) return Taken::end;
    if (!state_->queue.empty()) {
      kept_ = std::move(state_->queue.front());
      state_->queue.pop_front();
      state_->writing = kept_.size();
      return Taken::piece;
    }
    return state_->finished ? Taken::end : Taken::none;
  }

  // Takes what is queued, else hands over the bell's round to wait on.
  Step step(bool cancelled) {
    for (;;) {
      filled_.mark_seen();
      switch (take()) {
        case Taken::piece: return Step{Step::What::piece};
        case Taken::end: return Step{Step::What::end};
        case Taken::none: break;
      }
      if (cancelled) return Step{Step::What::end};
      switch (filled_.poll(round_)) {
        case Bell::Receiver::Ready::changed: continue;
        case Bell::Receiver::Ready::closed: return Step{Step::What::end};
        case Bell::Receiver::Ready::wait: return Step{Step::What::wait, round_.get(), &hook_};
      }
    }
  }

  std::shared_ptr<Outbox::State> state_;
  Bell::Receiver filled_;
  // The piece being written.
  OutboxPiece kept_;
  // The reads' executor, from the first; it outlives the hook.
  std::optional<asio::any_io_executor> executor_;
  runtime::detail::WakeHook hook_;
  // The round of the step's wait under way, held until it resumes.
  Bell::Receiver::Round round_;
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

asio::awaitable<Outbox::Put> Outbox::put(OutboxPiece piece) {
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

Outbox::Put Outbox::try_put(OutboxPiece piece) { return offer(piece); }

Outbox::Put Outbox::offer(OutboxPiece& piece) {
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
    state_->take(OutboxPiece(std::move(notice)));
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
