/*
 * Runs the hub watch of a session: it gets a subscription, plays the opening and then passes live
 * items to a sink. `watch_items` resumes or subscribes and wraps the result in `Items`, whose
 * `run` fills the hooks of `Opening`, calls `open`, and loops until the subscription ends or the
 * sink declines. `body` is the hook that waits for the replay the hub keeps. Streams of one
 * upstream share their drawings through `PageShared`; typed ones use only its frame views.
 */
#include "tessaline_web/stream/watch.hpp"

#include <utility>

#include <boost/asio/deferred.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui/pages/session/permission_cards.hpp"
#include "tessaline_ui_contract/together.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/cards.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/opening.hpp"
#include "tessaline_web/stream/replay.hpp"
#include "tessaline_web/stream/shared_drawing.hpp"

namespace tessaline_web::stream {

namespace watch_steps {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = tessaline_ui_contract::ops::live;
using namespace std::chrono_literals;
using contract::PortError;
using contract::Result;
using live::LiveFrame;
using live::LiveFrameKind;

// How long `body` waits before its own slow notice: 30 seconds for the first, a day for those
// after it. Neither limit ends the wait.
constexpr auto BODY_FIRST_WAIT = 30s;
constexpr auto BODY_LATER_WAIT = 86400s;

// What every page stream of one upstream draws once for all of them.
struct PageShared {
  std::shared_ptr<SharedCards> cards = std::make_shared<SharedCards>();
  std::shared_ptr<DrawnPrompts> prompts = std::make_shared<DrawnPrompts>();
  std::shared_ptr<DrawnRows> rows = std::make_shared<DrawnRows>();
  std::shared_ptr<DrawnWire> wire = std::make_shared<DrawnWire>();
  std::shared_ptr<FrameViews> views = std::make_shared<FrameViews>();
};

}  // namespace watch_steps

using namespace watch_steps;

PortError resume_gap() {
  PortError error;
  error.code = contract::ErrorCode::refused;
  error.lines.human = std::string(RESUME_GAP_HUMAN);
  error.lines.agent =
      "resume_gap; cause: the session hub holds no live body with this position (it restarted, the last view left, "
      "or the body was renewed); fix: subscribe again without after";
  return error;
}

// ---------------------------------------------------------------------------
// The hub watch

struct Items::State : StreamView {
  State(hub::Subscription subscription, std::shared_ptr<const contract::UiPort> port, Watch watch, WatchFacts facts)
      : StreamView(std::move(port), std::move(watch), std::move(facts)), sub(std::move(subscription)) {}

  hub::Subscription sub;
  // The cards this stream last pushed.
  std::shared_ptr<const CardsDrawn> pushed;

  asio::awaitable<void> run(Sink& sink);
  // The session's cards read from the machine and drawn for the page.
  asio::awaitable<CardsDrawn> read_cards() const;
  // The fresh view's wait for the kept body's replay; none when the watch
  // ended (its item already sent).
  asio::awaitable<std::optional<ReplayDone>> body(Sink& sink, bool& slow_sent);
};

Items::Items(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the class, because destroying the `unique_ptr` needs the complete
// `State`.
Items::Items(Items&&) noexcept = default;
Items& Items::operator=(Items&&) noexcept = default;
Items::~Items() = default;

std::shared_ptr<DrawnWire> Items::drawn_wire() const {
  // A moved-from object has no state, and a typed watch shares no page drawings; both give null.
  if (!state_ || state_->facts.typed) return nullptr;
  return state_->sub.upstream()->page_shared.get<PageShared>()->wire;
}

std::shared_ptr<DrawnRows> Items::drawn_rows() const {
  if (!state_ || state_->facts.typed) return nullptr;
  return state_->sub.upstream()->page_shared.get<PageShared>()->rows;
}

asio::awaitable<void> Items::run(Sink sink) {
  if (state_) co_await state_->run(sink);
}

asio::awaitable<std::optional<ReplayDone>> Items::State::body(Sink& sink, bool& slow_sent) {
  auto began = clock->now();
  runtime::Clock::Duration limit = BODY_FIRST_WAIT;
  // Starts at the current generation, so only a phase reported after this view arrived is told.
  std::uint64_t seen = sub.generation();
  std::vector<std::shared_ptr<const LiveFrame>> frames;
  const auto& upstream = sub.upstream();
  for (;;) {
    // Marked before the state is read: a change that lands between the read and the wait then
    // still counts as new and wakes `changed()`.
    sub.mark_seen();
    std::optional<std::size_t> ready;
    std::optional<PortError> failure;
    std::optional<hub::Phase> notice;
    {
      // What the loop needs is copied out under the lock, which is released before any `co_await`.
      // Held across a suspension, it would block other users of the state and might be released on
      // another thread.
      std::lock_guard lock(upstream->state_mutex);
      const hub::State& state = upstream->state;
      // Tested before `ending`, so a replay that is complete is still served when the upstream has
      // ended since.
      if (state.ready) {
        ready = state.ready;
        // `ready` is the index of the replay's last frame: with 4, frames 0 to 4 are taken and the
        // subscription goes on at 5.
        frames.assign(state.frames.begin(), state.frames.begin() + static_cast<std::ptrdiff_t>(*state.ready + 1));
      } else if (state.ending) {
        // The upstream's own error is used only when it failed and left one; any other end gives
        // the general failure.
        failure = state.ending->kind == hub::UpstreamEnd::Kind::failed && state.ending->error ? *state.ending->error
                                                                                              : invalid();
      } else if (state.generation != seen && state.phase) {
        notice = state.phase;
        seen = state.generation;
      }
    }
    if (ready) {
      sub.set_position(*ready + 1);
      break;
    }
    if (failure) {
      Item sent1 = masked(std::move(*failure));
      co_await sink(std::move(sent1));
      co_return std::nullopt;
    }
    if (notice) {
      slow_sent = true;
      Slow slow{notice->label,
                std::chrono::duration_cast<std::chrono::nanoseconds>(notice->elapsed),
                std::chrono::duration_cast<std::chrono::nanoseconds>(notice->limit)};
      if (!co_await sink(std::move(slow))) co_return std::nullopt;
      // The wait is measured anew from each notice. The loop then reads the state again, since it
      // may have changed while the sink was busy.
      began = clock->now();
      continue;
    }
    const auto deadline = began + limit;
    if (clock->now() >= deadline) {
      slow_sent = true;
      Slow slow{"live/page_events replay",
                waited_since(*clock, began),
                std::chrono::duration_cast<std::chrono::nanoseconds>(limit)};
      if (!co_await sink(std::move(slow))) co_return std::nullopt;
      began = clock->now();
      limit = BODY_LATER_WAIT;
      continue;
    }
    // Waits for a change or the deadline, whichever comes first. No value means the deadline won,
    // and the check above then sends the notice; true means the state is worth reading again;
    // false means no more changes will come, which ends the watch.
    auto waited = tessaline_ui_contract::together::unless(sub.changed(), clock->sleep_until(deadline));
    const std::optional<bool> woke = co_await std::move(waited);
    if (woke && !*woke) {
      Item sent2 = masked(invalid());
      co_await sink(std::move(sent2));
      co_return std::nullopt;
    }
  }
  // The kept frames are shared, not copied: a view's replay holds only
  // pointers into the body every view reads.
  Replay replay;
  for (auto& frame : frames) {
    auto pushed = replay.push(std::move(frame));
    if (!pushed) {
      Item sent3 = masked(std::move(pushed.error()));
      co_await sink(std::move(sent3));
      co_return std::nullopt;
    }
    // Stops at the frame that completes the replay. If the frames run out first, the watch ends
    // with the general failure below.
    if (*pushed) co_return std::move(**pushed);
  }
  Item sent4 = masked(invalid());
  co_await sink(std::move(sent4));
  co_return std::nullopt;
}

asio::awaitable<CardsDrawn> Items::State::read_cards() const {
  CardsDrawn out;
  // A failed read keeps what the page shows.
  auto drawn = co_await tessaline_ui::pages::session::read_permission_cards(*port, watch.channel, context);
  // When the read failed, `cards` stays unset, which tells it apart from cards that were read.
  if (drawn) out.cards = on_one_line(drawn->view());
  co_return out;
}

asio::awaitable<void> Items::State::run(Sink& sink) {
  FrameSteps steps;
  Opening how;
  const std::shared_ptr<PageShared> shared = sub.upstream()->page_shared.get<PageShared>();
  // Every view of the upstream, typed or not, reads each frame's chat view
  // made once: it depends on the frame alone.
  steps.views = shared->views;
  if (!facts.typed) {
    how.drawn_prompts = shared->prompts;
    how.drawn_rows = shared->rows;
    // The page's cards come with the frames that may change them.
    push_cards = [this, cards = shared->cards](
                     const LiveFrame& frame, CardsSign sign, const Sink& to) -> asio::awaitable<bool> {
      const auto at = frame.position();
      // Without a position the frame cannot be placed among the shared drawings, so nothing is
      // pushed. The answer is true because false would stop the stream.
      if (!at) co_return true;
      auto drawn = co_await cards->after(*at, sign, [this] { return read_cards(); });
      // Equal text is not sent twice. `pushed` is null at first, so this stream's first drawing
      // goes out whatever it says.
      if (!drawn || (pushed && *pushed->cards == *drawn->cards)) co_return true;
      pushed = drawn;
      Item sent = one_fragment(named_fragment(names::PERMISSIONS_UPDATE, *drawn->cards));
      co_return co_await to(std::move(sent));
    };
  }
  // Holds `this` and `sink` by reference; both outlive `how`, which lives in this coroutine's
  // frame.
  how.replay = [this, &sink](bool& slow_sent) { return body(sink, slow_sent); };
  how.asked.channel = watch.channel;
  how.asked.after = watch.after;
  how.asked.goal = true;
  how.asked.pieces = true;
  // Rows the hub has settled are held back no further than it settled them.
  how.on_catch_up = [this](CatchUp& catch_up, std::uint64_t since) { catch_up.limit = sub.settled_through(since); };
  // The live turn, before the opening fragments.
  how.before_opening = [this](const Sink& to) -> asio::awaitable<bool> {
    // A typed watch gets neither of these fragments; a page always gets the first, and the second
    // only when a turn is known.
    if (facts.typed) co_return true;
    Item pushes = one_fragment(named_fragment(names::PERMISSIONS_PUSHED, "1"));
    if (!co_await to(std::move(pushes))) co_return false;
    const auto turn = sub.turn();
    if (!turn) co_return true;
    Item sent = one_fragment(named_fragment(names::STREAM_TURN, std::to_string(*turn)));
    co_return co_await to(std::move(sent));
  };
  // On false there is no live loop to run. On true, `steps` carries over what the opening left in
  // it.
  if (!co_await open(steps, sink, how)) co_return;
  for (;;) {
    // Deferred: the wait takes no coroutine frame of its own.
    hub::Subscription::Item item = co_await sub.async_next(asio::deferred);
    switch (item.kind) {
      case hub::Subscription::Item::Kind::piece: {
        // Pieces are skipped for typed watches, in keeping with `watch_items`, which asks for them
        // only on page streams.
        if (facts.typed || !item.piece) break;
        auto got = steps.piece(*item.piece, facts.secrets);
        if (!got) {
          Item sent14 = masked(std::move(got.error()));
          co_await sink(std::move(sent14));
          co_return;
        }
        // A piece that is held back gives an empty list, and no item is sent for it.
        if (!got->empty() && !co_await sink(std::move(*got))) co_return;
        break;
      }
      case hub::Subscription::Item::Kind::frame:
        // The frame is passed twice: once to be read, once as the hub's shared pointer, so that
        // its chat view can come from `steps.views`.
        if (!co_await send_frame(steps, *item.frame, sink, item.frame)) co_return;
        break;
      // A closed subscription ends without an item. A rotated one sends the gap, so the page knows
      // to replay, and a failed one sends its masked error.
      case hub::Subscription::Item::Kind::closed: co_return;
      case hub::Subscription::Item::Kind::rotated: {
        Item gap = Gap{};
        co_await sink(std::move(gap));
        co_return;
      }
      case hub::Subscription::Item::Kind::failed: {
        Item failed = masked(item.error.value_or(invalid()));
        co_await sink(std::move(failed));
        co_return;
      }
    }
  }
}

asio::awaitable<Result<Items>> watch_items(hub::Hub& hub, hub::HubKey key, std::shared_ptr<const contract::UiPort> port,
                                           Watch watch, WatchFacts facts) {
  // Refers to `facts`, so it may only be called before `facts` is moved into the state below.
  auto mask = [&](PortError error) { return finishing::redact_error(std::move(error), facts.secrets); };
  std::optional<hub::Subscription> sub;
  // A page that names a position is resumed there or refused with the gap; it is not given a fresh
  // subscription instead.
  if (watch.after) {
    auto found = hub.resume(key, *watch.after);
    if (!found) co_return std::unexpected(mask(resume_gap()));
    sub.emplace(std::move(*found));
  } else {
    // A copy, since `port` itself is still needed for the state.
    std::shared_ptr<const contract::UiPort> for_hub = port;
    auto got = co_await hub.subscribe(std::move(key), std::move(for_hub));
    if (!got) co_return std::unexpected(mask(std::move(got.error())));
    sub.emplace(std::move(*got));
  }
  std::optional<runtime::Watch<hub::ApprovalValue>::Receiver> approvals;
  if (facts.typed) {
    // Taken while `sub` is still here; the subscription is moved into the state just after.
    approvals.emplace(sub->approvals());
  } else {
    sub->with_pieces();
  }
  Items items(std::make_unique<Items::State>(std::move(*sub), std::move(port), std::move(watch), std::move(facts)));
  items.approvals = std::move(approvals);
  co_return items;
}

}  // namespace tessaline_web::stream
