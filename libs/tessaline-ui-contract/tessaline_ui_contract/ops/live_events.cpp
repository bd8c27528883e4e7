#include "tessaline_ui_contract/ops/live_events.hpp"

#include <atomic>
#include <cstring>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "runtime/serial.hpp"
#include "runtime/wake.hpp"

namespace tessaline_ui_contract::ops::live {

static_assert(std::is_same_v<StreamInstant, runtime::Clock::Instant>);
static_assert(std::is_same_v<StreamDuration, runtime::Clock::Duration>);

namespace {

// A buffer that grew for a long line is given back once it is empty again.
constexpr std::size_t KEPT_BUFFER_CAPACITY = 1 << 20;

// The last line a thread read as a frame to forward, with what the stream's
// checks need of it. A machine writes the same line into every stream that
// follows one session, so a relay forwarding it to many readers parses it
// once on each thread; any other line is parsed as it comes. Reading a line
// as a frame depends on its text alone; the checks that depend on the
// stream (a hello only first, rising positions) are made for each stream.
struct CheckedLine {
  std::string text;
  LiveFrameKind kind = LiveFrameKind::keep_alive;
  std::optional<std::uint64_t> position;
  // Where `text` lay when it was read from a chunk shared with other
  // streams: the chunk and the line's place in it. A stream that meets the
  // line at the same place of the same chunk has the same bytes without
  // comparing them. The chunk is not kept alive by this (a stream's chunks
  // are given back once read), but its count is: while this weak count
  // holds it, no other chunk can have it, so a chunk with this count and
  // address that is alive now has been alive, and unchanged, since.
  std::weak_ptr<const std::string> chunk;
  const std::string* chunk_address = nullptr;
  std::size_t offset = 0;

  bool lies_at(const std::shared_ptr<const std::string>& in, std::size_t at, std::size_t length) const {
    return in && in.get() == chunk_address && !chunk.owner_before(in) && !in.owner_before(chunk) && offset == at &&
           text.size() == length;
  }
};

// Longer lines are parsed each time rather than kept by every thread.
constexpr std::size_t CHECKED_LINE_LIMIT = 64 * 1024;

CheckedLine& last_checked_line() {
  thread_local CheckedLine line;
  return line;
}

}  // namespace

asio::awaitable<BodyChunk> BodySource::next_chunk_with(asio::cancellation_slot cancel) {
  co_return co_await asio::co_spawn(
      co_await asio::this_coro::executor, next_chunk(), asio::bind_cancellation_slot(cancel, asio::use_awaitable));
}

bool BodySource::take_ready(BodyChunk& chunk, std::shared_ptr<runtime::detail::Wake>&) {
  // Only a source that says `waits_on_wake` is asked.
  chunk = BodyChunk::failed();
  return true;
}

PortError stream_idle() {
  return PortError{ErrorCode::slow,
                   ErrorLines{"The live connection stopped answering. Reconnect to continue.",
                              "stream_idle; cause: no complete event or keep-alive for 30 seconds; fix: reconnect "
                              "from the last position"}};
}

// What one pass of the line reader came to.
struct LiveEvents::Step {
  // `forwarded`: a line handed to `forward_` as it came, standing for its
  // frame, which is not built.
  enum class What : std::uint8_t { frame, forwarded, end, failure, idle, cancelled };

  What what = What::end;
  std::optional<LiveFrame> frame;
  std::optional<PortError> error;

  static Step of(LiveFrame frame) { return Step{What::frame, std::move(frame), std::nullopt}; }
  static Step failed(PortError error) { return Step{What::failure, std::nullopt, std::move(error)}; }
  static Step just(What what) { return Step{what, std::nullopt, std::nullopt}; }
};

// What one wait for body bytes came to.
enum class LiveEvents::Wait : std::uint8_t { bytes, ended, failed, too_large, idle, cancelled };

// A stream's idle deadline: one sleeper for the stream, not a timer started
// and cancelled for every chunk. A wait re-arms it by moving `deadline` on
// (`runtime::Clock::Deadline`: the sleeper, woken for a deadline that has
// since moved, sleeps again until the new one). When the deadline passes
// while a wait is under way, the sleeper cancels that wait's pull; when it
// passes with no wait under way, the sleeper ends and the next wait starts
// another. Everything here runs on the waits' executor, which runs one step
// at a time (`runtime::is_serial`).
struct LiveEvents::IdleWatch {
  IdleWatch(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock)
      : clock(std::move(clock)), deadline(*this->clock, this->clock->now()), executor(std::move(executor)) {}

  // (What every wait touches first, together.)
  std::shared_ptr<runtime::Clock> clock;  // outlives `deadline`
  runtime::Clock::Deadline deadline;
  bool waiting = false;      // a pull is under way
  bool fired = false;        // the sleeper cancelled that pull: the deadline passed
  bool pulled_back = false;  // that pull was cancelled, by the sleeper or the caller
  // The sleeper is alive. Atomic only for the holder's destructor, which may
  // look from another thread before it posts the stop.
  std::atomic<bool> sleeping = false;
  asio::cancellation_signal pull;  // cancels the pull under way
  asio::cancellation_signal stop;  // ends the sleeper
  asio::any_io_executor executor;
  // A source's wake-up waited on under `pull`, its hook left in the slot
  // from wait to wait (`pull_hook`), its waits on `executor`, where every
  // wait under the watch is made; `pull_slot` hands the slot to any other
  // waiter instead.
  runtime::detail::WakeHook wake_hook;

  runtime::detail::WakeHook& pull_hook() {
    if (!wake_hook.attached()) wake_hook.attach(pull.slot(), executor);
    return wake_hook;
  }
  asio::cancellation_slot pull_slot() {
    wake_hook.detach();
    return pull.slot();
  }
};

LiveEvents::WatchHolder& LiveEvents::WatchHolder::operator=(WatchHolder&& other) noexcept {
  if (this != &other) {
    stop();
    watch = std::move(other.watch);
  }
  return *this;
}

LiveEvents::WatchHolder::~WatchHolder() { stop(); }

void LiveEvents::WatchHolder::stop() {
  if (!watch || !watch->sleeping.load()) return;
  // On the sleeper's executor, so never beside its own steps.
  asio::post(watch->executor, [watch = watch] {
    if (watch->sleeping.load()) watch->stop.emit(asio::cancellation_type::terminal);
  });
}

// The stream's waits ended by a signal of the caller's (`end_waits_with`):
// whether it was emitted, and the watch of the wait under way, whose pull
// the emission ends. Shared with the hook, which the signal's owner clears
// before the stream goes; `waiting` is set only while a wait is under way.
// The stream's first idle watch is made in the same block (`watch`, held
// through the block's count), so that a wait finds both in one place.
struct LiveEvents::WaitsEnd {
  bool emitted = false;
  IdleWatch* waiting = nullptr;
  std::optional<IdleWatch> watch;
};

void LiveEvents::end_waits_with(asio::cancellation_slot slot) {
  if (!slot.is_connected()) return;
  waits_end_ = std::make_shared<WaitsEnd>();
  slot.assign([end = waits_end_](asio::cancellation_type) {
    end->emitted = true;
    if (IdleWatch* watch = end->waiting) {
      watch->pulled_back = true;
      watch->pull.emit(asio::cancellation_type::terminal);
    }
  });
}

bool LiveEvents::abandoned(const asio::cancellation_state& state) const {
  return abandoned(state.cancelled() != asio::cancellation_type::none);
}

bool LiveEvents::abandoned(bool cancelled) const { return cancelled || (waits_end_ && waits_end_->emitted); }

// The sleeper of an `IdleWatch`.
asio::awaitable<void> LiveEvents::sleep_out(std::shared_ptr<IdleWatch> watch) {
  bool reached = false;
  try {
    reached = co_await watch->deadline.sleep();
  } catch (const std::exception&) {
    // Stopped before the sleep could start.
  }
  if (reached && watch->waiting) {
    watch->fired = true;
    watch->pulled_back = true;
    watch->pull.emit(asio::cancellation_type::terminal);
  }
  watch->sleeping = false;
}

LiveEvents LiveEvents::upstream(std::string channel, std::optional<std::uint64_t> after,
                                std::unique_ptr<BodySource> body, std::shared_ptr<runtime::Clock> clock) {
  LiveEvents events;
  events.channel_ = std::move(channel);
  events.last_position_ = after;
  events.upstream_ = std::move(body);
  events.upstream_waits_on_wake_ = events.upstream_ && events.upstream_->waits_on_wake();
  events.clock_ = clock ? std::move(clock) : std::make_shared<runtime::SystemClock>();
  return events;
}

LiveEvents LiveEvents::held(std::string channel, std::optional<std::uint64_t> turn, std::vector<LiveEvent> events) {
  LiveEvents value;
  value.channel_ = std::move(channel);
  value.turn_ = turn;
  value.events_ = std::move(events);
  return value;
}

LiveEvents LiveEvents::ready(std::string body) {
  LiveEvents value;
  value.body_ = std::move(body);
  return value;
}

std::span<const LiveEvent> LiveEvents::held_events() const {
  if (!events_) return {};
  return std::span<const LiveEvent>(*events_).subspan(next_event_);
}

void LiveEvents::consume(std::size_t count) {
  head_ += count;
  if (head_ == (shared_ ? shared_->size() : buffer_.size())) {
    head_ = 0;
    if (shared_) {
      shared_.reset();
    } else if (buffer_.capacity() > KEPT_BUFFER_CAPACITY) {
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
  }
}

// The checks of a frame read on this stream: a hello only first, positions
// rising strictly. A frame that passes is counted as seen.
bool LiveEvents::admit(LiveFrameKind kind, std::optional<std::uint64_t> position) {
  if (kind == LiveFrameKind::hello && frame_seen_) return false;
  if (position && last_position_ && *position <= *last_position_) return false;
  frame_seen_ = true;
  if (position) last_position_ = position;
  return true;
}

// Hands the line of `length` bytes at the front of the unread ones to
// `forward_` as received, its line feed kept: a part of a shared chunk, or
// bytes of its own (a buffer that holds just this line handed over whole).
void LiveEvents::forward_line(std::size_t length) {
  if (shared_) {
    forward_->part = std::string_view(*shared_).substr(head_, length + 1);
    if (head_ + length + 1 == shared_->size()) {
      forward_->shared = std::move(shared_);
      head_ = 0;
    } else {
      forward_->shared = shared_;
      head_ += length + 1;
    }
  } else if (head_ == 0 && length + 1 == buffer_.size()) {
    forward_->own = std::move(buffer_);
    buffer_ = std::string();
    head_ = 0;
  } else {
    forward_->own.assign(buffer_, head_, length + 1);
    consume(length + 1);
  }
}

// Takes the line of `length` bytes at the front of the buffer. Nothing is
// consumed unless the frame passes every check; an error frame is consumed
// and then fails the read, except while the stream opens, when it is the
// first frame and is held like any other. A line forwarded stands for its
// frame: the reader takes the line, so the frame read to check it is not
// moved on through every caller.
LiveEvents::Step LiveEvents::take_line(std::size_t length) {
  const std::string_view text((shared_ ? shared_->data() : buffer_.data()) + head_, length);
  if (forward_) {
    const CheckedLine& checked = last_checked_line();
    if (checked.lies_at(shared_, head_, length) || (!checked.text.empty() && text == checked.text)) {
      if (!admit(checked.kind, checked.position)) return Step::failed(PortError::invalid_response());
      forward_line(length);
      return Step::just(Step::What::forwarded);
    }
  }
  auto frame = parse_frame(text);
  if (!frame) return Step::failed(PortError::invalid_response());
  if (!admit(frame->kind(), frame->position())) return Step::failed(PortError::invalid_response());
  const bool failure = frame->kind() == LiveFrameKind::error && !opening_;
  if (forward_ && !failure) {
    if (length <= CHECKED_LINE_LIMIT && frame->kind() != LiveFrameKind::error) {
      CheckedLine& checked = last_checked_line();
      checked.text.assign(text);
      checked.kind = frame->kind();
      checked.position = frame->position();
      if (shared_) {
        checked.chunk = shared_;
        checked.chunk_address = shared_.get();
        checked.offset = head_;
      } else {
        checked.chunk.reset();
        checked.chunk_address = nullptr;
      }
    }
    forward_line(length);
    return Step::just(Step::What::forwarded);
  }
  consume(length + 1);
  if (failure) return Step::failed(std::get<PortError>(std::move(frame->data)));
  return Step::of(std::move(*frame));
}

// Takes a chunk a wait has brought: bytes go into the buffer at once, so
// that a chunk taken from the body is never lost with an abandoned call.
// What an `abandoned` wait answers means nothing; a real end or failure is
// answered again to the next call.
LiveEvents::Wait LiveEvents::take_chunk(BodyChunk& chunk, bool abandoned) {
  if (chunk.kind == BodyChunk::Kind::bytes) {
    const std::string_view bytes = chunk.text();
    if (buffered_bytes() + bytes.size() > STREAM_BUFFER_LIMIT) {
      refused_chunk_ = true;
      return Wait::too_large;
    }
    if (shared_) {
      // The unread end of a shared chunk (a line not yet whole) becomes the
      // stream's own, to be joined with what follows.
      buffer_.assign(*shared_, head_);
      shared_.reset();
      head_ = 0;
    }
    if (head_ > 0) {
      buffer_.erase(0, head_);
      head_ = 0;
    }
    // A chunk that starts the unread bytes is read where it lies: shared
    // bytes stay as they are for the other streams and are not copied.
    if (buffer_.empty() && chunk.shared) {
      shared_ = std::move(chunk.shared);
    } else if (buffer_.empty()) {
      buffer_ = std::move(chunk.bytes);
    } else {
      buffer_.append(bytes);
    }
    return Wait::bytes;
  }
  if (abandoned) return Wait::cancelled;
  return chunk.kind == BodyChunk::Kind::end ? Wait::ended : Wait::failed;
}

// Waits for the next chunk, bound to the caller's own cancellation.
asio::awaitable<LiveEvents::Wait> LiveEvents::pull_chunk() {
  BodyChunk chunk;
  try {
    chunk = co_await upstream_->next_chunk();
  } catch (const std::exception&) {
    // A cancelled coroutine refuses to start the wait; a source that throws
    // is a broken transport.
    chunk = BodyChunk::failed();
  }
  const bool cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
  co_return take_chunk(chunk, cancelled);
}

// Whether the stream's idle watch was made on `executor`. Such an executor
// was found to run one step at a time when the watch was made, and a strand
// or an event loop's one thread stays so: a read on it is not asked again.
bool LiveEvents::watch_on(const asio::any_io_executor& executor) const {
  return watch_.watch && watch_.watch->executor == executor;
}

// The stream's idle watch for a wait on `executor` until `deadline`: the
// watch kept from the last wait, its deadline moved on, or a new one
// (`on_watch`: the watch is on `executor`, as `watch_on` answered). A
// deadline earlier than the one slept on (a shorter idle limit than the last
// wait's) takes a sleeper of its own.
LiveEvents::IdleWatch& LiveEvents::arm_watch(const asio::any_io_executor& executor, runtime::Clock::Instant deadline,
                                             bool on_watch) {
  if (!on_watch || (watch_.watch->sleeping && deadline < watch_.watch->deadline.at())) {
    // (Copied first: `executor` may be the old watch's own.)
    asio::any_io_executor place = executor;
    watch_ = WatchHolder();
    if (waits_end_ && !waits_end_->watch) {
      waits_end_->watch.emplace(std::move(place), clock_);
      watch_.watch = std::shared_ptr<IdleWatch>(waits_end_, &*waits_end_->watch);
    } else {
      watch_.watch = std::make_shared<IdleWatch>(std::move(place), clock_);
    }
  }
  IdleWatch& watch = *watch_.watch;
  watch.deadline.move_to(deadline);
  watch.waiting = true;
  watch.fired = false;
  watch.pulled_back = false;
  if (!watch.sleeping) {
    watch.sleeping = true;
    asio::co_spawn(executor, sleep_out(watch_.watch), asio::bind_cancellation_slot(watch.stop.slot(), asio::detached));
  }
  return watch;
}

// A wait that races the pull against a sleep of its own, on a strand: for
// executors that may run two steps at once, and for a deadline already
// passed (the pull still takes a chunk that is ready).
asio::awaitable<LiveEvents::Wait> LiveEvents::wait_raced(runtime::Clock::Instant deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto pull = pull_chunk();
  auto sleep = clock_->sleep_until(deadline);
  auto race = runtime::on_strand(std::move(pull) || std::move(sleep));
  auto raced = co_await std::move(race);
  if (raced.index() == 0) co_return std::get<0>(raced);
  // The clock answers false when its wait was cancelled instead.
  co_return std::get<1>(raced) ? Wait::idle : Wait::cancelled;
}

// The first step of a wait under the stream's idle watch: arms the watch
// and hooks the caller's cancellation to it. What reaches the caller's slot
// has passed the caller's own filter: it ends the wait. The watch is the
// stream's (`watch_`), which outlives the wait; the hook is gone by the
// time the wait ends (Asio clears the caller's slot when the waiting
// coroutine resumes, and `end_watched_wait` clears it too), so it holds the
// watch by its address, not by a count of its own.
LiveEvents::IdleWatch& LiveEvents::begin_watched_wait(asio::cancellation_state& state,
                                                      const asio::any_io_executor& executor,
                                                      runtime::Clock::Instant deadline, bool on_watch) {
  IdleWatch& watch = arm_watch(executor, deadline, on_watch);
  if (waits_end_) {
    // The stream's own signal ends the wait: nothing to hook.
    waits_end_->waiting = &watch;
    return watch;
  }
  asio::cancellation_slot caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([watch = &watch](asio::cancellation_type) {
      watch->pulled_back = true;
      watch->pull.emit(asio::cancellation_type::terminal);
    });
  }
  return watch;
}

// The last step of a wait under the idle watch, once its pull has brought
// `chunk`.
LiveEvents::Wait LiveEvents::end_watched_wait(IdleWatch& watch, asio::cancellation_state& state, BodyChunk& chunk) {
  if (!waits_end_) {
    asio::cancellation_slot caller = state.slot();
    if (caller.is_connected()) caller.clear();
  }
  return end_watched_wait(watch, abandoned(state), chunk);
}

// The same, the call's abandonment as it stands now (`abandoned_now`), once
// the caller's hook, if any, is cleared.
LiveEvents::Wait LiveEvents::end_watched_wait(IdleWatch& watch, bool abandoned_now, BodyChunk& chunk) {
  Wait wait = take_chunk(chunk, watch.pulled_back || abandoned_now);
  if (waits_end_) waits_end_->waiting = nullptr;
  watch.waiting = false;
  if (wait == Wait::cancelled && watch.fired) wait = Wait::idle;
  // An abandoned wait, or a stream that will not be waited on again, keeps
  // no sleeper.
  if (wait != Wait::bytes || abandoned_now) {
    if (watch.sleeping) watch.stop.emit(asio::cancellation_type::terminal);
  }
  // A chunk refused as too large while the call was being abandoned is
  // answered as the abandonment (see `wait_for_bytes`).
  if (abandoned_now) return Wait::cancelled;
  return wait;
}

bool LiveEvents::take_ready_under(const IdleWatch& watch, BodyChunk& chunk,
                                  std::shared_ptr<runtime::detail::Wake>& round) {
  if (upstream_->take_ready(chunk, round)) return true;
  // Pulled back while the source was asked: no wait begins.
  if (watch.pulled_back) {
    chunk = BodyChunk::failed();
    return true;
  }
  return false;
}

// A wait for the next chunk. With a deadline still ahead, on an executor
// that runs one step at a time, the wait is under the stream's idle watch:
// the pull alone, made in the waiting coroutine (a live stream's every chunk
// comes this way, so it costs no coroutine frame of its own; the frame
// reader makes it in its own frame, between `begin_watched_wait` and
// `end_watched_wait`) and bound to the watch's signal, which the sleeper
// emits if the deadline passes first and through which the caller's
// cancellation reaches it too.
asio::awaitable<LiveEvents::Wait> LiveEvents::wait_for_bytes(std::optional<runtime::Clock::Instant> deadline) {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Wait wait = Wait::cancelled;
  if (abandoned(state)) {
    // The caller was cancelled, or the stream's waits ended, before the
    // wait could start.
  } else if (const bool on_watch = deadline && watch_on(executor);
             deadline && (on_watch || runtime::is_serial(executor)) && clock_->now() < *deadline) {
    IdleWatch& watch = begin_watched_wait(state, executor, *deadline, on_watch);
    BodyChunk chunk;
    try {
      chunk = co_await upstream_->next_chunk_with(watch.pull_slot());
    } catch (const std::exception&) {
      // As in `pull_chunk`.
      chunk = BodyChunk::failed();
    }
    wait = end_watched_wait(watch, state, chunk);
  } else {
    try {
      if (!deadline) {
        wait = co_await pull_chunk();
      } else {
        wait = co_await wait_raced(*deadline);
      }
    } catch (const std::exception&) {
      // The caller was cancelled before the wait could start.
      wait = Wait::cancelled;
    }
  }
  // A chunk refused as too large while the call was being abandoned is
  // answered as the abandonment too: the refusal is kept in the value and
  // the next call reports it. Answering it here would drop the upstream in
  // `next_frame` and hand the failure to a caller that ignores it, so the
  // stream would then seem to end cleanly.
  if (abandoned(state)) co_return Wait::cancelled;
  co_return wait;
}

// What the bytes already received come to, looked at from `scan` bytes past
// the front of the unread ones (a caller's own mark, moved on here): a line
// read as a step, a limit passed, the end of a stream without upstream, or
// nothing when the reader must wait for more.
std::optional<LiveEvents::Step> LiveEvents::buffered_step(std::size_t& scan) {
  const char* front = (shared_ ? shared_->data() : buffer_.data()) + head_;
  const std::size_t held = buffered_bytes();
  if (scan < held) {
    if (const void* lf = std::memchr(front + scan, '\n', held - scan)) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - front);
      if (length > STREAM_LINE_LIMIT) return Step::failed(PortError::response_body_limit());
      return take_line(length);
    }
    scan = held;
  }
  // A partial line past the limit is refused without waiting for its end.
  if (held > STREAM_LINE_LIMIT) return Step::failed(PortError::response_body_limit());
  if (!upstream_) return Step::just(Step::What::end);
  if (refused_chunk_) return Step::failed(PortError::response_body_limit());
  return std::nullopt;
}

// What a wait for body bytes ends the read with; nothing when bytes came.
std::optional<LiveEvents::Step> LiveEvents::step_after(Wait wait) {
  switch (wait) {
    case Wait::bytes: return std::nullopt;
    case Wait::ended:
      // A last line without its line feed is never read as a frame.
      if (buffered_bytes() != 0) return Step::failed(PortError::invalid_response());
      upstream_.reset();
      return Step::just(Step::What::end);
    case Wait::failed: return Step::failed(PortError::offline());
    case Wait::too_large: return Step::failed(PortError::response_body_limit());
    case Wait::idle: return Step::just(Step::What::idle);
    case Wait::cancelled: break;
  }
  return Step::just(Step::What::cancelled);
}

// The shared line reader. `deadline` bounds only the waits for body bytes: a
// whole line already received is read even after it has passed.
// (`next_frame_with_idle` runs the same loop in its own frame.)
asio::awaitable<LiveEvents::Step> LiveEvents::read_upstream(std::optional<runtime::Clock::Instant> deadline) {
  std::size_t scan = 0;  // from the front of the unread bytes; this call's own
  for (;;) {
    std::optional<Step> step = buffered_step(scan);
    if (!step) {
      const Wait wait = co_await wait_for_bytes(deadline);
      step = step_after(wait);
    }
    if (step) co_return std::move(*step);
  }
}

asio::awaitable<LiveEvents::Read> LiveEvents::read_frame() {
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return std::unexpected(PortError::offline());
  }
  Step step = co_await read_upstream(std::nullopt);
  switch (step.what) {
    case Step::What::frame: co_return std::move(step.frame);
    // (Only while the router's answer reads, which reads through
    // `next_frame_then`: the line stands for its frame.)
    case Step::What::forwarded: co_return LiveFrame{LiveFrame::KeepAlive{}};
    case Step::What::failure: co_return std::unexpected(std::move(*step.error));
    case Step::What::end: co_return std::nullopt;
    case Step::What::idle:
    case Step::What::cancelled: break;
  }
  co_return std::unexpected(PortError::offline());
}

asio::awaitable<Result<void>> LiveEvents::read_opening() {
  // A machine that refuses the stream after answering 200 says so in a first
  // `error` frame: the stream still opens, and its holder meets the error as
  // the first thing it reads.
  opening_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{opening_};
  for (;;) {
    Read read = co_await read_frame();
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) co_return std::unexpected(PortError::invalid_response());
    LiveFrame& frame = **read;
    if (auto* hello = std::get_if<LiveFrame::Hello>(&frame.data)) {
      // Only a first frame can be a hello; the reader refuses a later one.
      channel_ = std::move(hello->channel);
      turn_ = hello->turn;
      continue;
    }
    held_frame_ = std::move(frame);
    co_return Result<void>{};
  }
}

// The frame reader, its answer handed on through `finish` (a `Finish` is
// called with the read and whether the call was cancelled by then, or,
// through `forwarded`, for a line handed to `forward_` as it was received).
// The reader's own coroutine keeps only what lives across its waits: every
// other step is one of the plain steps below, so that its frame stays small
// enough for Asio's per-thread cache of coroutine frames, from which a
// stream that waits for every frame takes it again each time.
template <class Out, class Finish>
asio::awaitable<Out> LiveEvents::next_frame_then(runtime::Clock::Duration idle, Finish finish) {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  std::size_t scan = 0;  // from the front of the unread bytes; this call's own
  std::optional<Out> answer = answer_at_hand<Out>(finish, scan, abandoned(state));
  if (answer) co_return std::move(*answer);
  // The waits under the idle watch are made here, as `wait_for_bytes` makes
  // them, so that a chunk costs no coroutine frame for the wait (each frame
  // alive across the wait of every stream is a heap block unless it fits
  // Asio's cache).
  // (The clock read once a wait: the first is the read's start.)
  runtime::Clock::Instant now = clock_->now();
  const runtime::Clock::Instant deadline = now + idle;
  // A stream whose waits end by its caller's signal is read on one
  // executor for its life (`end_waits_with`): once its watch is made there,
  // the reads' executor is neither asked for nor compared again.
  asio::any_io_executor executor;
  bool on_watch = waits_end_ && watch_.watch;
  if (!on_watch) {
    executor = co_await asio::this_coro::executor;
    on_watch = watch_on(executor);
  }
  const bool serial = on_watch || runtime::is_serial(executor);
  for (;;) {
    Wait wait = Wait::cancelled;
    if (abandoned(state)) {
      // Cancelled, or the stream's waits ended, before this wait.
    } else if (serial && now < deadline) {
      IdleWatch& watch = begin_watched_wait(state, on_watch ? watch_.watch->executor : executor, deadline, on_watch);
      // From the first wait on, the watch is on the reads' executor.
      on_watch = true;
      BodyChunk chunk;
      try {
        // A source read through its wake-up is waited on here, with no
        // coroutine frame of its own: a chunk there is taken at once, and
        // a wake-up (which takes nothing) is followed by asking again.
        if (upstream_waits_on_wake_) {
          for (;;) {
            std::shared_ptr<runtime::detail::Wake> wake;
            if (take_ready_under(watch, chunk, wake)) break;
            boost::system::error_code ec;
            std::tie(ec) = co_await wake->async_receive(watch.pull_hook(), asio::as_tuple(asio::deferred));
            // Cancelled: nothing was taken; the chunk answered is ignored.
            // (A wake-up ends a wait with `channel_closed` or
            // `channel_cancelled` only: the value tells them apart.)
            if (ec.value() != asio::experimental::error::channel_closed) {
              chunk = BodyChunk::failed();
              break;
            }
          }
        } else {
          chunk = co_await upstream_->next_chunk_with(watch.pull_slot());
        }
      } catch (const std::exception&) {
        // As in `pull_chunk`.
        chunk = BodyChunk::failed();
      }
      wait = end_watched_wait(watch, state, chunk);
    } else {
      wait = co_await wait_for_bytes(deadline);
    }
    answer = answer_after_wait<Out>(wait, finish, scan, abandoned(state));
    if (answer) co_return std::move(*answer);
    now = clock_->now();
  }
}

// What a read comes to without a wait for body bytes: the abandonment of a
// call already cancelled, the held frame, a line of the bytes at hand, or,
// past the upstream, the held events and the end; nothing when it must wait.
template <class Out, class Finish>
std::optional<Out> LiveEvents::answer_at_hand(Finish& finish, std::size_t& scan, bool cancelled) {
  if (cancelled) return finish(Read(std::unexpected(PortError::offline())), true);
  if (held_frame_) {
    LiveFrame frame = std::move(*held_frame_);
    held_frame_.reset();
    // A held error frame is answered the way a later one would be: as its
    // failure, which ends the upstream answer.
    if (auto* error = std::get_if<PortError>(&frame.data)) {
      upstream_.reset();
      return finish(Read(std::unexpected(std::move(*error))), cancelled);
    }
    return finish(Read(std::move(frame)), cancelled);
  }
  if (!upstream_) return answer_past_upstream<Out>(finish, cancelled);
  std::optional<Step> step = buffered_step(scan);
  if (!step) return std::nullopt;
  return answer_step<Out>(*step, finish, cancelled);
}

// What a read comes to once a wait for body bytes has ended with `wait`;
// nothing when it must wait again.
template <class Out, class Finish>
std::optional<Out> LiveEvents::answer_after_wait(Wait wait, Finish& finish, std::size_t& scan, bool cancelled) {
  // (One expression: the step is made where it is kept, not moved there.)
  std::optional<Step> step = wait == Wait::bytes ? buffered_step(scan) : step_after(wait);
  if (!step) return std::nullopt;
  return answer_step<Out>(*step, finish, cancelled);
}

// The answer of a step of the line reader: any failure drops the upstream
// answer; a clean end goes on to the held events.
template <class Out, class Finish>
Out LiveEvents::answer_step(Step& step, Finish& finish, bool cancelled) {
  switch (step.what) {
    case Step::What::forwarded: return finish.forwarded(cancelled);
    case Step::What::frame: return finish(Read(std::move(step.frame)), cancelled);
    case Step::What::failure:
      upstream_.reset();
      return finish(Read(std::unexpected(std::move(*step.error))), cancelled);
    case Step::What::idle: upstream_.reset(); return finish(Read(std::unexpected(stream_idle())), cancelled);
    case Step::What::cancelled: return finish(Read(std::unexpected(PortError::offline())), cancelled);
    case Step::What::end: break;  // the body ended cleanly: on to the held events
  }
  return answer_past_upstream<Out>(finish, cancelled);
}

// The held events once the upstream answer is done with, then the end.
template <class Out, class Finish>
Out LiveEvents::answer_past_upstream(Finish& finish, bool cancelled) {
  if (events_ && next_event_ < events_->size()) {
    return finish(Read(LiveFrame{std::move((*events_)[next_event_++])}), cancelled);
  }
  return finish(Read(std::optional<LiveFrame>()), cancelled);
}

bool LiveEvents::reads_in_place() const {
  // Its waits end by the server's signal, its watch is made (on the one
  // executor it is read on), and its source is read through its wake-up.
  return waits_end_ && watch_.watch && upstream_waits_on_wake_;
}

// `next_frame_then`'s steps, the waits made by the caller: its answer at
// hand, or else the waits from now on.
template <class Out, class Finish>
bool LiveEvents::start_in_place(runtime::Clock::Duration idle, Finish& finish, bool cancelled,
                                std::optional<Out>& out) {
  in_place_scan_ = 0;
  out = answer_at_hand<Out>(finish, in_place_scan_, abandoned(cancelled));
  if (out) return true;
  // (The clock read once a wait: the first is the read's start.)
  const runtime::Clock::Instant now = clock_->now();
  in_place_deadline_ = now + idle;
  return step_in_place<Out>(false, false, now, finish, cancelled, out);
}

// The read once its wait on the wake-up has ended (`woken`: not
// cancelled).
template <class Out, class Finish>
bool LiveEvents::resume_in_place(bool woken, Finish& finish, bool cancelled, std::optional<Out>& out) {
  return step_in_place<Out>(true, woken, {}, finish, cancelled, out);
}

// Each wait under the idle watch, as `next_frame_then` makes them (from
// the end of one, when `resumed`: the source asked again, as after each
// wake-up; else from `now`), until one must be waited on (false:
// `in_place_round_` names it) or the read answers. A deadline passed
// between waits (bytes that came without a whole line, just as it passed)
// still takes a chunk at hand, as the raced wait does, and otherwise ends
// the read idle.
template <class Out, class Finish>
bool LiveEvents::step_in_place(bool resumed, bool woken, runtime::Clock::Instant now, Finish& finish, bool cancelled,
                               std::optional<Out>& out) {
  for (;;) {
    Wait wait = Wait::cancelled;
    if (resumed) {
      resumed = false;
      in_place_round_.reset();
      IdleWatch& watch = *watch_.watch;
      BodyChunk chunk;
      if (!woken) {
        // Cancelled: nothing was taken; the chunk answered is ignored.
        chunk = BodyChunk::failed();
      } else if (!take_ready_under(watch, chunk, in_place_round_)) {
        // A caller cancelled by now begins no wait (its wait would throw).
        if (!abandoned(cancelled)) return false;
        in_place_round_.reset();
        chunk = BodyChunk::failed();
      }
      wait = end_watched_wait(watch, abandoned(cancelled), chunk);
    } else if (abandoned(cancelled)) {
      // Cancelled, or the stream's waits ended, before this wait.
    } else if (now < in_place_deadline_) {
      IdleWatch& watch = arm_watch(watch_.watch->executor, in_place_deadline_, true);
      waits_end_->waiting = &watch;
      BodyChunk chunk;
      if (!take_ready_under(watch, chunk, in_place_round_)) return false;
      wait = end_watched_wait(watch, abandoned(cancelled), chunk);
    } else {
      BodyChunk chunk;
      std::shared_ptr<runtime::detail::Wake> ignored;
      wait = upstream_->take_ready(chunk, ignored) ? take_chunk(chunk, false) : Wait::idle;
    }
    out = answer_after_wait<Out>(wait, finish, in_place_scan_, abandoned(cancelled));
    if (out) return true;
    now = clock_->now();
  }
}

namespace {

// `next_frame_with_idle`'s way of answering: the read as it came. (A line is
// forwarded only while the router's answer reads; it would stand for its
// frame, a keep-alive to any other reader.)
struct AnswerRead {
  LiveEvents::Read operator()(LiveEvents::Read&& read, bool) const { return std::move(read); }
  LiveEvents::Read forwarded(bool) const { return LiveEvents::Read(LiveFrame{LiveFrame::KeepAlive{}}); }
};

}  // namespace

asio::awaitable<LiveEvents::Read> LiveEvents::next_frame_with_idle(runtime::Clock::Duration idle) {
  return next_frame_then<Read>(idle, AnswerRead{});
}

// ---------------------------------------------------------------------------
// The router's answer

namespace {

void append_line(std::string& out, const LiveFrame& frame) {
  write_frame(out, frame);
  out.push_back('\n');
}

}  // namespace

StreamBody::StreamBody(std::string first, LiveEvents upstream)
    : upstream_(std::move(upstream)), pending_(std::move(first)) {}

asio::awaitable<std::optional<std::string>> StreamBody::next_piece() {
  // (The wait named: g++ 12 miscompiles a co_await negated in a condition.)
  const bool more = co_await next_kept_piece();
  if (!more) co_return std::nullopt;
  if (kept_.shared) co_return std::string(kept_.part);
  co_return std::move(kept_.own);
}

// The frame reader's answer kept as the body's piece.
struct StreamBody::Keep {
  StreamBody* body;
  bool operator()(LiveEvents::Read&& read, bool cancelled) const { return body->keep(read, cancelled); }
  // The line is in `kept_` as it came.
  bool forwarded(bool cancelled) const {
    body->upstream_->forward_ = nullptr;
    if (!cancelled) return true;
    body->kept_.clear();
    return false;  // abandoned, as in `keep`
  }
};

// A piece of an open upstream is read and kept in the frame reader's own
// coroutine, one frame a piece: a frame read whole goes on as the bytes
// that brought it (checked, not written again); a held frame or a failure
// is written.
asio::awaitable<bool> StreamBody::next_kept_piece() {
  kept_.clear();
  if (pending_ || !upstream_ || ended_) return hand_out();
  upstream_->forward_ = &kept_;
  return upstream_->next_frame_then<bool>(STREAM_IDLE_LIMIT, Keep{this});
}

StreamBody::PieceStep StreamBody::start_kept_piece(bool cancelled) {
  if (pending_ || !upstream_ || ended_ || !upstream_->reads_in_place()) return PieceStep{};
  kept_.clear();
  upstream_->forward_ = &kept_;
  std::optional<bool> more;
  Keep keep{this};
  const bool answered = upstream_->start_in_place<bool>(STREAM_IDLE_LIMIT, keep, cancelled, more);
  return piece_step(answered, more);
}

StreamBody::PieceStep StreamBody::resume_kept_piece(bool woken, bool cancelled) {
  std::optional<bool> more;
  Keep keep{this};
  const bool answered = upstream_->resume_in_place<bool>(woken, keep, cancelled, more);
  return piece_step(answered, more);
}

StreamBody::PieceStep StreamBody::piece_step(bool answered, const std::optional<bool>& more) {
  if (!answered) {
    LiveEvents& events = *upstream_;
    return PieceStep{PieceStep::What::wait, events.in_place_round_.get(), &events.watch_.watch->pull_hook()};
  }
  return PieceStep{*more ? PieceStep::What::piece : PieceStep::What::end, nullptr, nullptr};
}

void StreamBody::end_waits_with(asio::cancellation_slot slot) {
  if (upstream_) upstream_->end_waits_with(slot);
}

asio::awaitable<bool> StreamBody::hand_out() {
  if (pending_) {
    kept_.own = std::move(*pending_);
    pending_.reset();
    co_return true;
  }
  upstream_.reset();
  co_return false;
}

bool StreamBody::keep(LiveEvents::Read& read, bool cancelled) {
  upstream_->forward_ = nullptr;
  if (cancelled) {
    kept_.clear();
    return false;  // abandoned: the stream value is as it was
  }
  if (read && *read && !kept_.bytes().empty()) return true;
  kept_.clear();
  if (!read) {
    // The answer has begun under status 200: the failure goes out as the
    // stream's last frame.
    append_line(kept_.own, LiveFrame{std::move(read.error())});
    ended_ = true;
  } else if (!*read) {
    ended_ = true;
    return false;
  } else {
    append_line(kept_.own, **read);
  }
  return true;
}

StreamAnswer stream_answer(LiveEvents events) {
  StreamAnswer answer{200, "application/x-ndjson", "no-store", StreamBody()};
  if (events.body_) {
    answer.body = StreamBody(std::move(*events.body_));
    return answer;
  }
  std::string text;
  text.reserve(128 * (1 + events.held_events().size()));
  append_line(text, LiveFrame{LiveFrame::Hello{events.channel_, events.turn_}});
  if (events.has_upstream()) {
    answer.body = StreamBody(std::move(text), std::move(events));
    return answer;
  }
  // Everything is at hand: the same frames `next_frame` would answer.
  if (events.held_frame_) append_line(text, *events.held_frame_);
  for (const LiveEvent& event : events.held_events()) append_line(text, LiveFrame{event});
  answer.body = StreamBody(std::move(text));
  return answer;
}

StreamAnswer stream_answer(Result<LiveEvents> result) {
  if (result) return stream_answer(std::move(*result));
  HttpAnswer failure = result.error().http_answer();
  return StreamAnswer{failure.status, std::move(failure.content_type), "", StreamBody(std::move(failure.body))};
}

}  // namespace tessaline_ui_contract::ops::live
