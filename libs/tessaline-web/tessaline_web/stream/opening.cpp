#include "tessaline_web/stream/opening.hpp"

#include <utility>
#include <vector>

#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/cost.hpp"
#include "tessaline_web/stream/failures.hpp"

namespace tessaline_web::stream {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = tessaline_ui_contract::ops::live;
using contract::PortError;
using live::LiveFrame;

StreamView::StreamView(std::shared_ptr<const contract::UiPort> port, Watch watch, WatchFacts facts)
    : port(std::move(port)),
      watch(std::move(watch)),
      facts(std::move(facts)),
      context(stream_context(this->facts)),
      clock(this->facts.clock ? this->facts.clock : std::make_shared<runtime::SystemClock>()) {}

PortError StreamView::masked(PortError error) const { return finishing::redact_error(std::move(error), facts.secrets); }

asio::awaitable<bool> StreamView::open(FrameSteps& steps, const Sink& sink, const Opening& how) const {
  const std::string& channel = watch.channel;
  // 1. Hello.
  Item hello = one_fragment(named_fragment(names::HELLO, "connected:" + channel));
  if (!co_await sink(std::move(hello))) co_return false;
  bool slow_sent = false;
  const bool fresh = !watch.after;
  std::optional<StartRead> start;
  std::optional<ReplayDone> done;
  std::optional<tessaline_ui::events::LogContext> window_context;
  std::vector<json::Value> window_events;
  std::uint64_t window_first = 0;
  if (fresh) {
    // 2. The start read of the cost beside the replay.
    start = session_cost(port, channel, clock, facts.executor);
    done = co_await how.replay(slow_sent);
    if (!done) co_return false;
  } else {
    // 3. The head and the window.
    auto got = co_await read_resumed(*port, channel, sink, facts.secrets, *clock, slow_sent);
    if (!got) co_return false;
    done = std::move(got->done);
    window_context = std::move(got->log_context);
    window_events = std::move(got->window_events);
    window_first = got->window_first;
  }
  // 4. The cost to start from, skipped history and the catch-up.
  const std::optional<Cost> cost = co_await head_cost(std::move(start));
  const bool skipped = co_await replay_may_skip(watch.since, how.asked, *done, *port);
  if (fresh) {
    std::string for_catch_up = channel;
    steps.catch_up = co_await CatchUp::read(watch.since, done->boundary, *port, std::move(for_catch_up));
    if (steps.catch_up && watch.since && how.on_catch_up) how.on_catch_up(*steps.catch_up, *watch.since);
  }
  // 5. The renderer.
  auto renderer = Renderer::new_at_kept(
      done->events, done->snapshot, done->boundary, steps.raw, stream_environment(facts), done->first, clock);
  if (!renderer) {
    Item failed = masked(std::move(renderer.error()));
    co_await sink(std::move(failed));
    co_return false;
  }
  steps.renderer = std::move(*renderer);
  if (window_context) {
    steps.renderer.log_context = std::move(*window_context);
    steps.renderer.settled = true;
  }
  // A resumed view has no replay: the newest turn's records come from the
  // window it read.
  if (!steps.raw) {
    for (std::size_t i = 0; i < window_events.size(); ++i) {
      if (const auto view = tessaline_ui::events::chat_view(window_events[i])) {
        (void)steps.renderer.follow_turn(*view, window_first + i, std::nullopt);
      }
    }
  }
  if (cost) {
    steps.renderer.cost = *cost;
    steps.renderer.settled = true;
  }
  // The page's turn count follows from the rows only when the stream sends
  // every row from where the page counted: a fresh view whose replay starts
  // there.
  if (fresh && watch.turns && watch.turns_from && watch.since == watch.turns_from) {
    steps.renderer.page_turns = TurnCount(*watch.turns, *watch.turns_from);
  }
  steps.renderer.drawn_prompts = how.drawn_prompts;
  steps.renderer.drawn_rows = how.drawn_rows;
  steps.renderer.link_base = facts.link_base;
  // A page that tells its turn count is the chat page: its newest turn's
  // card is drawn with the stream's rows too.
  steps.renderer.chat_page = watch.turns.has_value();
  steps.renderer.channel = channel;
  // 6. The slow notice cleared.
  Item prepared = one_fragment(Fragment::notice(PREPARATION_COMPLETE));
  if (slow_sent && !co_await sink(std::move(prepared))) co_return false;
  // 7. The snapshot's frames, filtered.
  steps.since = watch.since;
  // The frames stay shared (with the hub's kept body): each is drawn only
  // when the page has room for it (step 12), never all at once.
  std::vector<ReplayFrame> queue;
  for (ReplayFrame& frame : done->frames) {
    const auto position = frame->position();
    if (watch.after && position && *position <= *watch.after) continue;
    if (!steps.below_since(*frame)) queue.push_back(std::move(frame));
  }
  done->frames.clear();
  done->events.clear();
  // 8. What the stream sends before the opening fragments.
  if (how.before_opening && !co_await how.before_opening(sink)) co_return false;
  // 9-11. The opening fragments, ready, skipped history.
  if (auto initial = steps.renderer.initial(); !initial.empty()) {
    if (!co_await sink(std::move(initial))) co_return false;
  }
  Item ready = one_fragment(named_fragment(names::READY, "connected:" + channel));
  if (!co_await sink(std::move(ready))) co_return false;
  Item skipped_notice = one_fragment(Fragment::notice(SKIPPED_HISTORY));
  if (skipped && !co_await sink(std::move(skipped_notice))) co_return false;
  // 12. The snapshot's frames through the live steps.
  steps.after = watch.after;
  steps.goal = watch.goal;
  steps.replay_count = 0;
  for (ReplayFrame& frame : queue) {
    // Let go of each frame once it is drawn.
    const ReplayFrame drawn = std::exchange(frame, nullptr);
    if (!co_await send_frame(steps, *drawn, sink, drawn)) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> StreamView::send_frame(FrameSteps& steps, const LiveFrame& frame, const Sink& sink,
                                             const FrameViews::Frame& shared) const {
  auto got = co_await steps.frame(frame, *port, watch.channel, context, facts.admin, *clock, shared);
  if (!got) {
    Item failed = masked(std::move(got.error()));
    co_await sink(std::move(failed));
    co_return false;
  }
  const CardsSign sign = push_cards ? cards_sign(frame, *got) : CardsSign::none;
  if (!got->empty() && !co_await sink(std::move(*got))) co_return false;
  if (sign == CardsSign::none) co_return true;
  co_return co_await push_cards(frame, sign, sink);
}

}  // namespace tessaline_web::stream
