#include "tessaline_web/stream/direct.hpp"

#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/clock.hpp"
#include "runtime/on_strand.hpp"
#include "runtime/task.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "tessaline_web/parts/secure.hpp"
#include "tessaline_web/stream/cost.hpp"
#include "tessaline_web/stream/failures.hpp"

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
constexpr auto OPEN_LIMIT = 15s;
constexpr auto RETRY_PAUSE = 1s;

Fragment named_fragment(std::string_view event, std::string data) {
  Fragment out;
  out.event = event;
  out.data = std::move(data);
  return out;
}

std::vector<Fragment> single(Fragment fragment) {
  std::vector<Fragment> out;
  out.push_back(std::move(fragment));
  return out;
}

std::chrono::nanoseconds waited_since(runtime::Clock& clock, runtime::Clock::Instant began) {
  const auto now = clock.now();
  return now > began ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - began) : std::chrono::nanoseconds(0);
}

asio::awaitable<Result<ReplayDone>> read_replay(std::shared_ptr<LiveEvents> events) {
  co_return co_await snapshot(*events);
}

asio::awaitable<void> join_task(runtime::Task<Result<ReplayDone>> task) { co_await task.join(); }

// The stream of one raw view, from the opened machine stream on.
class Direct {
 public:
  Direct(std::shared_ptr<const contract::UiPort> port, Watch watch, WatchFacts facts, LiveEvents events)
      : port_(std::move(port)),
        watch_(std::move(watch)),
        facts_(std::move(facts)),
        context_(stream_context(facts_)),
        clock_(facts_.clock ? facts_.clock : std::make_shared<runtime::SystemClock>()),
        events_(std::make_shared<LiveEvents>(std::move(events))) {}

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
    const std::string& channel = watch_.channel;
    Item sent1 = single(named_fragment(names::HELLO, "connected:" + channel));
    if (!co_await sink(std::move(sent1))) co_return;
    bool slow_sent = false;
    const bool fresh = !watch_.after;
    std::optional<StartRead> start;
    std::optional<ReplayDone> done;
    std::optional<tessaline_ui::events::LogContext> window_context;
    if (fresh) {
      start = session_cost(port_, channel, clock_, facts_.executor);
      done = co_await replay(sink, slow_sent);
      if (!done) co_return;
    } else {
      auto got = co_await read_resumed(*port_, channel, sink, facts_.secrets, *clock_, slow_sent);
      if (!got) co_return;
      done = std::move(got->done);
      window_context = std::move(got->log_context);
    }
    const std::optional<Cost> cost = co_await head_cost(std::move(start));
    const live::LiveResume asked = request_of(watch_);
    const bool skipped = co_await replay_may_skip(watch_.since, asked, *done, *port_);
    FrameSteps steps;
    steps.raw = true;
    steps.drop_goal_without_flag = false;
    if (fresh) {
      std::string for_catch_up = channel;
      steps.catch_up = co_await CatchUp::read(watch_.since, done->boundary, *port_, std::move(for_catch_up));
    }
    auto renderer = Renderer::new_at(
        done->events, done->snapshot, done->boundary, true, stream_environment(facts_), done->first, clock_);
    if (!renderer) {
      Item sent2 = masked(std::move(renderer.error()));
      co_await sink(std::move(sent2));
      co_return;
    }
    steps.renderer = std::move(*renderer);
    if (window_context) {
      steps.renderer.log_context = std::move(*window_context);
      steps.renderer.settled = true;
    }
    if (cost) {
      steps.renderer.cost = *cost;
      steps.renderer.settled = true;
    }
    Item sent3 = single(Fragment::notice(PREPARATION_COMPLETE));
    if (slow_sent && !co_await sink(std::move(sent3))) co_return;
    steps.since = watch_.since;
    std::vector<LiveFrame> queue;
    for (LiveFrame& frame : done->frames) {
      const auto position = frame.position();
      if (watch_.after && position && *position <= *watch_.after) continue;
      if (!steps.below_since(frame)) queue.push_back(std::move(frame));
    }
    if (auto initial = steps.renderer.initial(); !initial.empty()) {
      if (!co_await sink(std::move(initial))) co_return;
    }
    Item sent4 = single(named_fragment(names::READY, "connected:" + channel));
    if (!co_await sink(std::move(sent4))) co_return;
    Item sent5 = single(Fragment::notice(SKIPPED_HISTORY));
    if (skipped && !co_await sink(std::move(sent5))) co_return;
    steps.after = watch_.after;
    steps.goal = watch_.goal;
    steps.replay_count = 0;
    auto handle = [&](const LiveFrame& frame) -> asio::awaitable<bool> {
      auto got = co_await steps.frame(frame, *port_, channel, context_, facts_.admin, *clock_);
      if (!got) {
        Item sent6 = masked(std::move(got.error()));
        co_await sink(std::move(sent6));
        co_return false;
      }
      if (got->empty()) co_return true;
      co_return co_await sink(std::move(*got));
    };
    for (const LiveFrame& frame : queue) {
      if (!co_await handle(frame)) co_return;
    }
    queue.clear();
    for (;;) {
      LiveEvents::Read read = co_await events_->next_frame();
      if (!read) {
        Item sent7 = masked(std::move(read.error()));
        co_await sink(std::move(sent7));
        co_return;
      }
      if (!read->has_value()) co_return;
      if ((*read)->kind() == live::LiveFrameKind::keep_alive) continue;
      if (!co_await handle(**read)) co_return;
    }
  }

 private:
  PortError masked(PortError error) const { return accounts::redact_error(std::move(error), facts_.secrets); }

  // Opens the machine's stream anew after a slow replay: slow openings get
  // a notice, a second's pause and another try, without end.
  asio::awaitable<bool> reopen(const Sink& sink) {
    for (;;) {
      const auto began = clock_->now();
      live::LiveResume request = request_of(watch_);
      auto opened = co_await port_->live_page_events(std::move(request));
      if (opened) {
        events_ = std::make_shared<LiveEvents>(std::move(*opened));
        co_return true;
      }
      if (opened.error().code != contract::ErrorCode::slow) {
        Item sent8 = masked(std::move(opened.error()));
        co_await sink(std::move(sent8));
        co_return false;
      }
      Slow slow{"live/page_events opening", waited_since(*clock_, began), OPEN_LIMIT};
      if (!co_await sink(std::move(slow))) co_return false;
      co_await clock_->sleep_for(RETRY_PAUSE);
    }
  }

  // The replay, with its one notice after 30 seconds, and a new stream
  // after a slow machine.
  asio::awaitable<std::optional<ReplayDone>> replay(const Sink& sink, bool& slow_sent) {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      const auto began = clock_->now();
      auto task = runtime::Task<Result<ReplayDone>>::spawn(facts_.executor, read_replay(events_));
      struct Cancel {
        runtime::Task<Result<ReplayDone>>& task;
        ~Cancel() { task.cancel(); }
      } cancel_on_exit{task};
      auto raced = co_await runtime::on_strand(join_task(task) || clock_->sleep_until(began + REPLAY_WAIT));
      if (raced.index() == 1) {
        slow_sent = true;
        Slow slow{"live/page_events replay", waited_since(*clock_, began), REPLAY_WAIT};
        if (!co_await sink(std::move(slow))) co_return std::nullopt;
        co_await task.join();
      }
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
      slow_sent = true;
      Slow slow{"live/page_events replay", waited_since(*clock_, began), REPLAY_WAIT};
      if (!co_await sink(std::move(slow))) co_return std::nullopt;
      co_await clock_->sleep_for(RETRY_PAUSE);
      if (!co_await reopen(sink)) co_return std::nullopt;
    }
  }

  std::shared_ptr<const contract::UiPort> port_;
  Watch watch_;
  WatchFacts facts_;
  tessaline_ui::request::Context context_;
  std::shared_ptr<runtime::Clock> clock_;
  std::shared_ptr<LiveEvents> events_;
};

}  // namespace direct_steps

using namespace direct_steps;

asio::awaitable<Result<Producer>> open_at(std::shared_ptr<const contract::UiPort> port, Watch watch, WatchFacts facts) {
  live::LiveResume request = Direct::request_of(watch);
  auto opened = co_await port->live_page_events(std::move(request));
  if (!opened) co_return std::unexpected(accounts::redact_error(std::move(opened.error()), facts.secrets));
  auto direct = std::make_shared<Direct>(std::move(port), std::move(watch), std::move(facts), std::move(*opened));
  Producer producer = [direct](Sink sink) -> asio::awaitable<void> { co_await direct->run(std::move(sink)); };
  co_return producer;
}

}  // namespace tessaline_web::stream
