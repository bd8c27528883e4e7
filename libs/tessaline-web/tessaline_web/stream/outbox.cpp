#include "tessaline_web/stream/outbox.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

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

namespace {

// A queued piece: the outbox's own bytes or bytes shared with other pages.
using Piece = std::variant<std::string, Outbox::Shared>;

// The bytes of a queued piece, wherever they lie.
std::string_view bytes_of(const Piece& piece) {
  if (const auto* own = std::get_if<std::string>(&piece)) return *own;
  return **std::get_if<Outbox::Shared>(&piece);
}

}  // namespace

struct Outbox::State {
  State(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock, OutboxLimits limits)
      : clock(std::move(clock)), limits(limits), filled(executor, 0), drained(executor, 0) {}

  const std::shared_ptr<runtime::Clock> clock;
  const OutboxLimits limits;

  mutable std::mutex mutex;
  std::deque<Piece> queue;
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
  // The body waits on `filled` for a piece or the end; puts waiting on
  // `drained` for room. Set under the lock after subscribing, so a bell is
  // rung only for a wait that needs it: a page that reads as fast as its
  // pieces come costs no wake-up but the one that starts its writer.
  bool body_waits = false;
  std::size_t puts_waiting = 0;

  // Rung when a piece or the end is queued, and when room is made (or the
  // page goes).
  Bell filled;
  Bell drained;

  // Under the lock. The room kept for the last notice is not for pieces.
  bool fits(std::size_t size) const {
    if (held == 0) return true;
    const std::size_t room = limits.bytes - std::min(limits.bytes, OUTBOX_LAST_ROOM);
    return held <= room && size <= room - held;
  }
  // Under the lock; answers whether the body must be woken.
  bool take(Piece piece) {
    held += bytes_of(piece).size();
    most = std::max(most, held);
    queue.push_back(std::move(piece));
    return wake_body();
  }
  bool wake_body() {
    const bool wake = body_waits;
    body_waits = false;
    return wake;
  }
};

namespace {

// The body the server reads: asking for a piece says the last one was
// written. It keeps each piece as it lies, shared or its own, for the
// server to write from there.
class OutboxBody final : public net::StreamSource {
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

  bool keeps_pieces() const override { return true; }
  std::string_view kept_piece() const override { return bytes_of(kept_); }

  bool kept_piece_now() override { return written_then_take() == Taken::piece; }

  asio::awaitable<bool> next_kept_piece() override {
    // A piece already queued is taken without a wait.
    Taken taken = written_then_take();
    if (taken != Taken::none) co_return taken == Taken::piece;
    auto filled = state_->filled.subscribe();
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        taken = take_locked(kept_);
        state_->body_waits = taken == Taken::none;
      }
      if (taken != Taken::none) co_return taken == Taken::piece;
      if (!co_await filled.changed()) {
        std::lock_guard lock(state_->mutex);
        state_->body_waits = false;
        co_return false;
      }
    }
  }

  asio::awaitable<std::optional<std::string>> next_piece() override {
    if (!co_await next_kept_piece()) co_return std::nullopt;
    if (auto* own = std::get_if<std::string>(&kept_)) co_return std::move(*own);
    co_return std::string(bytes_of(kept_));
  }

 private:
  enum class Taken : std::uint8_t { piece, ended, none };

  // Counts the last piece as written, then takes the next one when it is
  // queued, or finds the end.
  Taken written_then_take() {
    kept_ = std::string();
    bool made_room = false;
    Taken taken = Taken::none;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->writing != 0) {
        state_->held -= state_->writing;
        state_->writing = 0;
        made_room = state_->puts_waiting != 0;
      }
      taken = take_locked(kept_);
    }
    if (made_room) ring(state_->drained);
    return taken;
  }

  // Under the lock: the next queued piece, or the end.
  Taken take_locked(Piece& out) {
    if (!state_->queue.empty()) {
      out = std::move(state_->queue.front());
      state_->queue.pop_front();
      state_->writing = bytes_of(out).size();
      return Taken::piece;
    }
    return state_->finished ? Taken::ended : Taken::none;
  }

  std::shared_ptr<Outbox::State> state_;
  Piece kept_;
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

asio::awaitable<Outbox::Put> Outbox::put(std::string piece) { return put_piece(std::move(piece)); }
asio::awaitable<Outbox::Put> Outbox::put(Shared piece) { return put_piece(std::move(piece)); }
Outbox::Put Outbox::try_put(std::string piece) {
  Piece held = std::move(piece);
  return try_put_piece(held);
}
Outbox::Put Outbox::try_put(Shared piece) {
  Piece held = std::move(piece);
  return try_put_piece(held);
}

asio::awaitable<Outbox::Put> Outbox::put_piece(Piece piece) {
  // Most puts find room at once: no wait, no subscription.
  const Put now = try_put_piece(piece);
  if (now != Put::stalled) co_return now;
  // `try_put_piece` leaves a piece that does not fit where it was.
  auto room = state_->drained.subscribe();
  std::optional<runtime::Clock::Instant> deadline;
  struct Waiting {
    State& state;
    bool counted = false;
    void count(bool on) {
      if (counted == on) return;
      counted = on;
      if (on) {
        ++state.puts_waiting;
      } else {
        --state.puts_waiting;
      }
    }
    ~Waiting() {
      std::lock_guard lock(state.mutex);
      count(false);
    }
  } waiting{*state_};
  bool wake = false;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->gone || state_->finished) co_return Put::gone;
      if (state_->fits(bytes_of(piece).size())) {
        wake = state_->take(std::move(piece));
        break;
      }
      waiting.count(true);
    }
    const auto now_at = state_->clock->now();
    if (!deadline) deadline = now_at + state_->limits.stall;
    if (now_at >= *deadline) co_return Put::stalled;
    auto woke = tessaline_ui_contract::together::unless(room.changed(), state_->clock->sleep_until(*deadline));
    const std::optional<bool> changed = co_await std::move(woke);
    if (changed && !*changed) co_return Put::gone;
  }
  if (wake) ring(state_->filled);
  co_return Put::queued;
}

Outbox::Put Outbox::try_put_piece(Piece& piece) {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gone || state_->finished) return Put::gone;
    if (!state_->fits(bytes_of(piece).size())) return Put::stalled;
    wake = state_->take(std::move(piece));
  }
  if (wake) ring(state_->filled);
  return Put::queued;
}

void Outbox::close_with(std::string notice) {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->gone || state_->finished) return;
    wake = state_->take(std::move(notice));
    state_->finished = true;
  }
  if (wake) ring(state_->filled);
}

void Outbox::finish() {
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    state_->finished = true;
    wake = state_->wake_body();
  }
  if (wake) ring(state_->filled);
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
