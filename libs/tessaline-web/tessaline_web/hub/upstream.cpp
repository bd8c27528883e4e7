// The upstream task: one per upstream, started by `Hub::subscribe`.
//
// It opens the machine's page-events stream of the session (always from its
// start), keeps the frames in the upstream's state within the frame limits,
// hands pieces to the views, keeps the session object body in step, and
// ends the upstream once with its reason.
//
// A reader coroutine of its own pulls the stream's frames one at a time
// into a mailbox, so that the task's waits (stop, the 2-second tick, the
// bind task, a frame) are all waits that take nothing: whichever wins the
// race, the others lose nothing, and no frame read is ever dropped. Each
// pass of the stream loop looks at the four sources starting from a
// randomly chosen one and serves exactly one that is ready, so none is
// always served first.

#include <algorithm>
#include <limits>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/session_objects/body.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"

namespace tessaline_web::hub {

namespace {

using namespace std::chrono_literals;
namespace together = tessaline_ui_contract::together;
using session_objects::Body;
using session_objects::SessionObjects;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::UiPort;
using tessaline_ui_contract::ops::live::LiveEvents;
using tessaline_ui_contract::ops::live::LiveFrameKind;
using tessaline_ui_contract::ops::live::LiveResume;
using FrameRead = LiveEvents::Read;
using Nudge = runtime::Watch<std::uint64_t>;

// The frame limits: during the replay, and from its end on.
constexpr std::uint64_t REPLAY_BYTES = 10'551'296;
constexpr std::size_t REPLAY_FRAMES_BEFORE = 65'535;
constexpr std::uint64_t GROWTH_BYTES = 4'194'304;
constexpr std::size_t READY_FRAMES = 32'768;
constexpr auto TICK = 2s;
constexpr auto RETRY_PAUSE = 1s;
constexpr auto OPEN_LIMIT = 15s;
constexpr auto REPLAY_LIMIT = 30s;

void raise(Nudge& nudge) {
  nudge.modify([](std::uint64_t& n) {
    ++n;
    return true;
  });
}

// One frame read at a time, from the reader to the task.
struct Mailbox {
  Mailbox(const asio::any_io_executor& executor, std::shared_ptr<Nudge> nudge)
      : nudge(std::move(nudge)), taken(executor, 0) {}

  std::mutex mutex;
  std::optional<FrameRead> slot;
  // Raised when a read is put in the slot.
  const std::shared_ptr<Nudge> nudge;
  // Raised when the task took the read.
  Nudge taken;

  std::optional<FrameRead> take() {
    std::optional<FrameRead> got;
    {
      std::lock_guard lock(mutex);
      got = std::exchange(slot, std::nullopt);
    }
    if (got) raise(taken);
    return got;
  }
};

// Reads the stream into the mailbox until its end, a failure or the
// task's cancellation.
asio::awaitable<void> read_frames(LiveEvents events, std::shared_ptr<Mailbox> box) {
  auto taken = box->taken.subscribe();
  for (;;) {
    FrameRead read = co_await events.next_frame();
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    const bool last = !read || !read->has_value();
    {
      std::lock_guard lock(box->mutex);
      box->slot = std::move(read);
    }
    raise(*box->nudge);
    if (last) co_return;
    for (;;) {
      {
        std::lock_guard lock(box->mutex);
        if (!box->slot) break;
      }
      if (!co_await taken.changed()) co_return;
    }
  }
}

asio::awaitable<std::optional<Body>> bind_then_nudge(std::shared_ptr<SessionObjects> objects,
                                                     std::shared_ptr<const UiPort> port, std::string session,
                                                     cache::ViewerKey viewer, Uuid machine,
                                                     std::vector<std::shared_ptr<const LiveFrame>> frames,
                                                     std::shared_ptr<Nudge> nudge) {
  auto body = co_await session_objects::bind(
      std::move(objects), std::move(port), std::move(session), std::move(viewer), machine, std::move(frames));
  raise(*nudge);
  co_return body;
}

std::uint64_t frame_size(const LiveFrame& frame) {
  try {
    std::string text;
    tessaline_ui_contract::ops::live::write_frame(text, frame);
    return text.size();
  } catch (...) {
    return std::numeric_limits<std::uint64_t>::max() / 2;  // fails every limit
  }
}

// Whether a kept frame puts the message being written into the body (the
// agent's message itself), or ends its turn: the words so far are no longer
// the hub's to hand on.
bool ends_writing(const LiveFrame& frame) {
  const auto* event = std::get_if<tessaline_ui_contract::ops::live::LiveEvent>(&frame.data);
  if (event == nullptr || !event->event) return false;
  const json::Value* type = event->event->find("type");
  const std::string* word = type != nullptr ? type->as_string() : nullptr;
  return word != nullptr && (*word == "assistant" || *word == "result" || *word == "turn_complete" || *word == "error");
}

// How a pass of the stream loop ended the stream.
struct Outcome {
  std::optional<UpstreamEnd> end;  // none: start the stream over
};

class Runner {
 public:
  Runner(std::shared_ptr<const UiPort> port, std::shared_ptr<Upstream> upstream, std::weak_ptr<Inner> hub)
      : port_(std::move(port)),
        upstream_(std::move(upstream)),
        hub_(std::move(hub)),
        clock_(upstream_->clock),
        stop_(upstream_->stop.subscribe()),
        nudge_(std::make_shared<Nudge>(upstream_->executor, 0)),
        nudged_(nudge_->subscribe()),
        random_(std::random_device{}()) {
    auto inner = hub_.lock();
    objects_ = inner ? inner->objects : SessionObjects::without_store(clock_);
    request_.channel = upstream_->key.session;
    request_.goal = true;
    request_.pieces = true;
    next_tick_ = clock_->now();
  }

  asio::awaitable<void> go() {
    for (;;) {
      if (stopped()) co_return co_await end(UpstreamEnd::closed());
      opened_at_ = clock_->now();
      LiveResume request = request_;
      auto open = port_->live_page_events(std::move(request));
      auto stop = stop_.changed();
      auto raced = together::unless(std::move(open), std::move(stop));
      auto won = co_await std::move(raced);
      if (!won) co_return co_await end(UpstreamEnd::closed());
      auto opened = std::move(*won);
      if (!opened) {
        PortError error = std::move(opened.error());
        bool never_opened = false;
        {
          std::lock_guard lock(upstream_->state_mutex);
          never_opened = upstream_->state.opened.absent();
        }
        if (never_opened || error.code != ErrorCode::slow) co_return co_await end(UpstreamEnd::failed(error));
        set_phase("live/page_events opening", OPEN_LIMIT, false);
        co_await pause();
        continue;
      }
      {
        std::lock_guard lock(upstream_->state_mutex);
        if (upstream_->state.opened.absent()) upstream_->state.opened.opened = true;
        upstream_->state.turn = opened->turn();
      }
      upstream_->changed();
      start_reader(std::move(*opened));
      Outcome outcome = co_await stream_loop();
      co_await stop_reader();
      if (outcome.end) co_return co_await end(std::move(*outcome.end));
      co_await pause();  // a replay stall: start over after a second
    }
  }

 private:
  bool stopped() const { return stop_.get() || stop_.closed(); }

  // Sleeps the retry pause, or less when told to stop.
  asio::awaitable<void> pause() {
    auto sleep = clock_->sleep_for(RETRY_PAUSE);
    auto stop = stop_.changed();
    co_await together::any_of(std::move(sleep), std::move(stop));
  }

  void set_phase(std::string label, runtime::Clock::Duration limit, bool clear_frames) {
    const auto now = clock_->now();
    const auto elapsed = now > opened_at_ ? now - opened_at_ : runtime::Clock::Duration::zero();
    {
      std::lock_guard lock(upstream_->state_mutex);
      State& state = upstream_->state;
      if (clear_frames) {
        state.frames.clear();
        state.kept_bytes = 0;
        state.writing.clear();
      }
      ++state.generation;
      state.phase = Phase{std::move(label), elapsed, limit};
    }
    upstream_->changed();
  }

  void start_reader(LiveEvents events) {
    box_ = std::make_shared<Mailbox>(upstream_->executor, nudge_);
    reader_ = runtime::spawn_task(upstream_->executor, read_frames(std::move(events), box_));
  }

  asio::awaitable<void> stop_reader() {
    if (reader_) {
      reader_->cancel();
      co_await reader_->join();
      reader_.reset();
    }
    box_.reset();
  }

  asio::awaitable<Outcome> stream_loop() {
    for (;;) {
      const unsigned first = std::uniform_int_distribution<unsigned>(0, 3)(random_);
      bool served = false;
      for (unsigned k = 0; k < 4 && !served; ++k) {
        switch ((first + k) % 4) {
          case 0:
            if (stopped()) co_return Outcome{UpstreamEnd::closed()};
            break;
          case 1:
            if (clock_->now() >= next_tick_) {
              const auto now = clock_->now();
              while (next_tick_ <= now) next_tick_ += TICK;  // missed ticks are skipped
              push();
              served = true;
            }
            break;
          case 2:
            if (bind_ && bind_->done()) {
              take_bind();
              served = true;
            }
            break;
          case 3:
            if (auto read = box_->take()) {
              if (auto outcome = handle(std::move(*read))) co_return std::move(*outcome);
              served = true;
            }
            break;
        }
      }
      if (served) continue;
      auto stop = stop_.changed();
      auto tick = clock_->sleep_until(next_tick_);
      auto nudge = nudged_.changed();
      if (bind_) {
        auto bound = bind_->join();
        co_await together::any_of(std::move(stop), std::move(tick), std::move(nudge), std::move(bound));
      } else {
        co_await together::any_of(std::move(stop), std::move(tick), std::move(nudge));
      }
    }
  }

  // One read of the stream; an outcome when it ends the stream.
  std::optional<Outcome> handle(FrameRead read) {
    if (!read) {
      bool replaying = false;
      {
        std::lock_guard lock(upstream_->state_mutex);
        replaying = !upstream_->state.ready;
      }
      if (read.error().code == ErrorCode::slow && replaying) {
        set_phase("live/page_events replay", REPLAY_LIMIT, true);
        return Outcome{std::nullopt};
      }
      return Outcome{UpstreamEnd::failed(std::move(read.error()))};
    }
    if (!read->has_value()) {
      std::lock_guard lock(upstream_->state_mutex);
      if (upstream_->state.ready) return Outcome{UpstreamEnd::closed()};
      return Outcome{UpstreamEnd::failed(invalid_stream())};
    }
    auto frame = std::make_shared<const LiveFrame>(std::move(**read));
    switch (frame->kind()) {
      case LiveFrameKind::hello:
      case LiveFrameKind::keep_alive: return std::nullopt;
      case LiveFrameKind::piece: hand_piece(std::get<LivePiece>(frame->data)); return std::nullopt;
      default: return keep(std::move(frame));
    }
  }

  void hand_piece(const LivePiece& piece) {
    std::size_t count = 0;
    {
      std::lock_guard lock(upstream_->state_mutex);
      State& state = upstream_->state;
      count = state.frames.size();
      // The words so far are kept for views yet to come; the piece itself
      // goes only to those listening now.
      if (state.ready) state.writing.take(piece, count);
    }
    if (upstream_->pieces.receivers() == 0) return;  // nobody listens: dropped
    // Views wait on the change count alone: a piece raises it too.
    if (upstream_->pieces.send(PieceItem{count, std::make_shared<const LivePiece>(piece)})) upstream_->piece_sent();
  }

  std::optional<Outcome> keep(std::shared_ptr<const LiveFrame> frame) {
    const std::uint64_t size = frame_size(*frame);
    const bool completes = frame->kind() == LiveFrameKind::replay_complete;
    {
      std::lock_guard lock(upstream_->state_mutex);
      State& state = upstream_->state;
      const std::size_t count = state.frames.size();
      bool over = false;
      if (!state.ready) {
        over = state.kept_bytes + size > REPLAY_BYTES || count > REPLAY_FRAMES_BEFORE;
      } else {
        over = state.kept_bytes + size - state.ready_bytes > GROWTH_BYTES || count - *state.ready > READY_FRAMES;
      }
      if (over) {
        if (state.ready) return Outcome{UpstreamEnd::rotated()};
        return Outcome{UpstreamEnd::failed(invalid_stream())};
      }
      state.kept_bytes += size;
      if (ends_writing(*frame)) state.writing.clear();
      if (!state.ready && completes) {
        state.ready = count;
        state.ready_bytes = state.kept_bytes;
      }
      state.frames.push_back(frame);
    }
    upstream_->changed();
    if (completes && !bind_started_) {
      start_bind();
    } else if (body_) {
      body_->frame(*frame);
      push();
    }
    return std::nullopt;
  }

  void start_bind() {
    bind_started_ = true;
    std::vector<std::shared_ptr<const LiveFrame>> frames;
    {
      std::lock_guard lock(upstream_->state_mutex);
      frames = upstream_->state.frames;
    }
    taken_ = frames.size();
    const HubKey& key = upstream_->key;
    bind_ = runtime::Task<std::optional<Body>>::spawn(
        upstream_->executor,
        bind_then_nudge(objects_, port_, key.session, key.viewer, key.machine, std::move(frames), nudge_));
  }

  // Takes the finished bind task's body and feeds it the frames kept since.
  void take_bind() {
    auto got = bind_->take();
    bind_.reset();
    if (!got || !*got) return;
    body_.emplace(std::move(**got));
    std::vector<std::shared_ptr<const LiveFrame>> frames;
    {
      std::lock_guard lock(upstream_->state_mutex);
      frames = upstream_->state.frames;
    }
    for (std::size_t i = taken_; i < frames.size(); ++i) body_->frame(*frames[i]);
    push();
  }

  void push() {
    if (!body_ || !body_->dirty) return;
    if (objects_->enqueue(body_->viewer, body_->update)) {
      body_->update.clear();
      body_->dirty = false;
    }
  }

  asio::awaitable<void> end(UpstreamEnd reason) {
    const bool refused = reason.kind == UpstreamEnd::Kind::failed && reason.error &&
                         (reason.error->code == ErrorCode::refused || reason.error->code == ErrorCode::not_found);
    co_await stop_reader();
    if (bind_) {
      if (refused || !bind_->done()) {
        bind_->cancel();
        co_await bind_->join();
        bind_.reset();
      } else {
        take_bind();
      }
    }
    if (!refused) push();
    upstream_->finish(std::move(reason));
    const HubKey& key = upstream_->key;
    if (refused) objects_->refused(key.viewer, key.session, key.machine);
    if (auto inner = hub_.lock()) {
      std::lock_guard table(inner->table_mutex);
      std::erase(inner->upstreams, upstream_);
    }
    body_.reset();
  }

  std::shared_ptr<const UiPort> port_;
  std::shared_ptr<Upstream> upstream_;
  std::weak_ptr<Inner> hub_;
  std::shared_ptr<runtime::Clock> clock_;
  std::shared_ptr<SessionObjects> objects_;
  runtime::Watch<bool>::Receiver stop_;
  std::shared_ptr<Nudge> nudge_;
  Nudge::Receiver nudged_;
  LiveResume request_;
  std::optional<Body> body_;
  std::optional<runtime::Task<std::optional<Body>>> bind_;
  bool bind_started_ = false;
  std::size_t taken_ = 0;
  runtime::Clock::Instant opened_at_{};
  runtime::Clock::Instant next_tick_{};
  std::shared_ptr<Mailbox> box_;
  std::optional<runtime::TaskHandle> reader_;
  std::minstd_rand random_;
};

}  // namespace

asio::awaitable<void> run(std::shared_ptr<const UiPort> port, std::shared_ptr<Upstream> upstream,
                          std::weak_ptr<Inner> hub) {
  Runner runner(std::move(port), std::move(upstream), std::move(hub));
  co_await runner.go();
}

}  // namespace tessaline_web::hub
