/*
 * Runs one page's raw session stream over a machine connection of its own. `open_at` opens that
 * connection first, so a refusal reaches the caller as a plain error, and otherwise hands back a
 * producer that runs a shared `Direct`. Its `run` gives the opening steps a replay callback, then
 * passes on one journal frame after another. The replay callback may replace `events_` through
 * `reopen`, so the frame loop reads whichever stream the replay ended with. A false answer from
 * the sink or from the view's steps ends the run without a further item.
 */
#include "tessaline_web/stream/direct.hpp"

#include <utility>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/cost.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/opening.hpp"

namespace tessaline_web::stream {

namespace direct_steps {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = tessaline_ui_contract::ops::live;
using namespace std::chrono_literals;
using contract::PortError;
using contract::Result;
using live::LiveEvents;
using live::LiveFrame;

constexpr auto REPLAY_WAIT = 30s;
// Only reported as the limit in the opening notice; the loop in `reopen` sets no timer with it.
constexpr auto OPEN_LIMIT = 15s;
constexpr auto RETRY_PAUSE = 1s;

// Takes the stream by shared pointer, so the background task keeps its own hold on it even when
// `events_` is replaced.
asio::awaitable<Result<ReplayDone>> read_replay(std::shared_ptr<LiveEvents> events) {
  co_return co_await snapshot(*events);
}

asio::awaitable<void> join_task(runtime::Task<Result<ReplayDone>> task) { co_await task.join(); }

// The stream of one raw view, from the opened machine stream on.
class Direct {
 public:
  Direct(std::shared_ptr<const contract::UiPort> port, Watch watch, WatchFacts facts, LiveEvents events)
      : view_(std::move(port), std::move(watch), std::move(facts)),
        events_(std::make_shared<LiveEvents>(std::move(events))) {}

  // Static because `open_at` needs the request before a `Direct` exists. `reopen` builds the same
  // one again, so a reopened stream starts from the same `after` as the first and not from a later
  // position.
  static live::LiveResume request_of(const Watch& watch) {
    live::LiveResume request;
    request.channel = watch.channel;
    request.after = watch.after;
    // One character made in place: g++ 12 at -O3 takes the assignment of a
    // literal here for an overlapping copy (a false -Wrestrict), and the
    // build keeps -Werror.
    request.raw.emplace(1, '1');
    if (watch.goal) request.goal = true;
    return request;
  }

  asio::awaitable<void> run(Sink sink) {
    FrameSteps steps;
    steps.raw = true;
    steps.drop_goal_without_flag = false;
    Opening how;
    // Captures `this` and the local `sink` by reference; both outlive the callback's use because
    // `run` stays suspended here until `open` has finished.
    how.replay = [this, &sink](bool& slow_sent) { return replay(sink, slow_sent); };
    how.asked = request_of(view_.watch);
    if (!co_await view_.open(steps, sink, how)) co_return;
    for (;;) {
      // A read has three outcomes: an error, which is masked and sent as the last item; an empty
      // value, which is the end of the stream and closes the run quietly; or a frame.
      LiveEvents::Read read = co_await events_->next_frame();
      if (!read) {
        Item failed = masked(std::move(read.error()));
        co_await sink(std::move(failed));
        co_return;
      }
      if (!read->has_value()) co_return;
      if ((*read)->kind() == live::LiveFrameKind::keep_alive) continue;
      if (!co_await view_.send_frame(steps, **read, sink)) co_return;
    }
  }

 private:
  PortError masked(PortError error) const { return view_.masked(std::move(error)); }

  // Opens the machine's stream anew after a slow replay: slow openings get
  // a notice, a second's pause and another try, without end.
  asio::awaitable<bool> reopen(const Sink& sink) {
    // Each pass builds a new request, since the call consumes it. Only a `slow` failure goes round
    // again; any other is sent to the sink and ends the stream. `began` restarts with each pass,
    // so a notice reports the wait of that one try.
    for (;;) {
      const auto began = view_.clock->now();
      live::LiveResume request = request_of(view_.watch);
      auto opened = co_await view_.port->live_page_events(std::move(request));
      if (opened) {
        events_ = std::make_shared<LiveEvents>(std::move(*opened));
        co_return true;
      }
      if (opened.error().code != contract::ErrorCode::slow) {
        Item sent8 = masked(std::move(opened.error()));
        co_await sink(std::move(sent8));
        co_return false;
      }
      Slow slow{"live/page_events opening", waited_since(*view_.clock, began), OPEN_LIMIT};
      if (!co_await sink(std::move(slow))) co_return false;
      co_await view_.clock->sleep_for(RETRY_PAUSE);
    }
  }

  // The replay, with its one notice after 30 seconds, and a new stream
  // after a slow machine.
  asio::awaitable<std::optional<ReplayDone>> replay(const Sink& sink, bool& slow_sent) {
    for (;;) {
      const auto began = view_.clock->now();
      // The read runs as its own task so that the 30-second timer can pass without stopping it.
      auto task = runtime::Task<Result<ReplayDone>>::spawn(view_.facts.executor, read_replay(events_));
      // Cancels the read on every way out of this pass, including a refused notice or the
      // destruction of this coroutine while it waits. Declared after `task`, so it runs while the
      // task still exists.
      struct Cancel {
        runtime::Task<Result<ReplayDone>>& task;
        ~Cancel() { task.cancel(); }
      } cancel_on_exit{task};
      // Gives the index of whichever finishes first: 0 for the read, 1 for the timer.
      const std::size_t first = co_await tessaline_ui_contract::together::any_of(
          join_task(task), view_.clock->sleep_until(began + REPLAY_WAIT));
      // The timer only brings a notice. The same read is then awaited with no further limit: one
      // that takes 45 s sends a notice at 30 s and still delivers its replay at 45 s.
      if (first == 1) {
        slow_sent = true;
        Slow slow{"live/page_events replay", waited_since(*view_.clock, began), REPLAY_WAIT};
        if (!co_await sink(std::move(slow))) co_return std::nullopt;
        co_await task.join();
      }
      // The outer optional is empty when the task left no result, which is reported as an
      // unreadable stream. The inner result holds either the replay or the machine's error.
      auto got = task.take();
      if (!got) {
        Item sent9 = masked(invalid());
        co_await sink(std::move(sent9));
        co_return std::nullopt;
      }
      if (*got) co_return std::move(**got);
      PortError error = std::move(got->error());
      if (error.code != contract::ErrorCode::slow) {
        Item sent10 = masked(std::move(error));
        co_await sink(std::move(sent10));
        co_return std::nullopt;
      }
      // The machine itself gave up as slow, so this stream is finished with. A read that had
      // already passed 30 s gets a second notice here, with the longer wait. After the pause a new
      // stream is opened and the replay is read again from its start.
      slow_sent = true;
      Slow slow{"live/page_events replay", waited_since(*view_.clock, began), REPLAY_WAIT};
      if (!co_await sink(std::move(slow))) co_return std::nullopt;
      co_await view_.clock->sleep_for(RETRY_PAUSE);
      if (!co_await reopen(sink)) co_return std::nullopt;
    }
  }

  StreamView view_;
  std::shared_ptr<LiveEvents> events_;
};

}  // namespace direct_steps

using namespace direct_steps;

asio::awaitable<Result<Producer>> open_at(std::shared_ptr<const contract::UiPort> port, Watch watch, WatchFacts facts) {
  // Built while `watch` is still whole; it is moved into `Direct` below, as are `facts`, whose
  // secrets mask a failed opening.
  live::LiveResume request = Direct::request_of(watch);
  auto opened = co_await port->live_page_events(std::move(request));
  if (!opened) co_return std::unexpected(finishing::redact_error(std::move(opened.error()), facts.secrets));
  auto direct = std::make_shared<Direct>(std::move(port), std::move(watch), std::move(facts), std::move(*opened));
  // `std::function` needs a copyable callable, hence the shared pointer; copies of the producer
  // share one `Direct` and one stream. The capture lives in the closure and not in the coroutine's
  // frame, so the producer must stay alive until its awaitable has finished.
  Producer producer = [direct](Sink sink) -> asio::awaitable<void> { co_await direct->run(std::move(sink)); };
  co_return producer;
}

}  // namespace tessaline_web::stream
