/*
 * Turns one live frame of the machine into the fragments a page stream sends, and reads the
 * starting state of a resumed stream. `FrameSteps::frame` filters the frame against what the page
 * already has, then draws it through the renderer, and last fits in the cost and account
 * fragments; `piece` is the short path for parts of a reply. Both change state that belongs to one
 * stream (`since`, `replay_count`, the renderer, the hold), so frames must be passed in order,
 * each finished before the next. The smaller functions build the context, environment and clock
 * words the drawing uses from the same `WatchFacts`.
 */
#include "tessaline_ui_contract/ops/sessions_head.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_web/stream/steps.hpp"

#include <array>
#include <utility>

#include <date/tz.h>
#include <fmt/format.h>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/finishing/secure.hpp"
#include "tessaline_web/stream/cost.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/frame_facts.hpp"

namespace tessaline_web::stream {

namespace shared_steps {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = tessaline_ui_contract::ops::live;
namespace sessions = tessaline_ui_contract::ops::sessions;
using namespace std::chrono_literals;
using contract::PortError;
using contract::Result;
using live::LiveFrame;
using live::LiveFrameKind;

// The limit told to the page in a slow notice. Whether a read was slow is decided by the port's
// error code, not measured against this.
constexpr auto READ_LIMIT = 15s;
constexpr auto RETRY_PAUSE = 1s;
// Instants outside these two bounds get no local day, so `machine_time_words` writes them as plain
// numbers.
constexpr std::int64_t FIRST_SECOND = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t LAST_SECOND = 253402300799;   // 9999-12-31T23:59:59Z

// Holds its own copy of the facts, because the context that shares it may outlive the caller's.
class MachineClock final : public tessaline_ui::request::LocalTime {
 public:
  explicit MachineClock(WatchFacts facts) : facts_(std::move(facts)) {}
  std::string words(std::int64_t at, std::int64_t now) const override { return machine_time_words(facts_, at, now); }

 private:
  WatchFacts facts_;
};

// `keep` leaves the cost as it stands, which differs from `clear`: that one leaves the renderer
// with no cost at all.
void apply(Renderer& renderer, const CostChange& change) {
  switch (change.kind) {
    case CostChange::Kind::keep: break;
    case CostChange::Kind::clear: renderer.cost.reset(); break;
    case CostChange::Kind::set: renderer.cost = change.cost; break;
  }
}

}  // namespace shared_steps

using namespace shared_steps;

Fragment named_fragment(std::string_view event, std::string data) {
  Fragment out;
  out.event = event;
  out.data = std::move(data);
  return out;
}

Item one_fragment(Fragment fragment) {
  std::vector<Fragment> out;
  out.push_back(std::move(fragment));
  return out;
}

// Never negative: a clock that reads the same or earlier than `began` gives zero.
std::chrono::nanoseconds waited_since(runtime::Clock& clock, runtime::Clock::Instant began) {
  const auto now = clock.now();
  return now > began ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - began) : std::chrono::nanoseconds(0);
}

// Gives "HH:MM" when `at` falls on the same local day as `now`, else the weekday before it. At
// offset 0, `at` = 1000000 is day 11 with 49600 seconds left, so 13:46, and 11 % 7 = 4 picks
// "Mon". The weekday form carries no date, so instants a week apart read alike. Without a known
// zone the answer is "unknown", whatever the instant.
std::string machine_time_words(const WatchFacts& facts, std::int64_t at, std::int64_t now) {
  const date::time_zone* zone =
      facts.time_zone ? tessaline_ui::events::Environment::find_zone(*facts.time_zone) : nullptr;
  if (zone == nullptr) return "unknown";
  auto day_of = [&](std::int64_t t) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
    if (t < FIRST_SECOND || t > LAST_SECOND) return std::nullopt;
    const date::sys_seconds instant{std::chrono::seconds(t)};
    // The offset is the one in force at `t` itself, so `at` and `now` may have different offsets
    // across a daylight saving change.
    const std::int64_t local = t + zone->get_info(instant).offset.count();
    std::int64_t day = local / 86400;
    std::int64_t rest = local % 86400;
    // Division truncates towards zero, so instants before 1970 need a step back: local -3600 gives
    // day 0 and rest -3600, corrected to day -1 and 82800, which is 23:00.
    if (rest < 0) {
      rest += 86400;
      day -= 1;
    }
    return std::pair{day, rest};
  };
  const auto shown = day_of(at);
  const auto current = day_of(now);
  if (!shown) return fmt::format("unix time {}", at);
  const int hour = static_cast<int>(shown->second / 3600);
  const int minute = static_cast<int>(shown->second % 3600 / 60);
  // A `now` out of range has no day to compare with, so the weekday form is used.
  if (current && current->first == shown->first) return fmt::format("{:02}:{:02}", hour, minute);
  static constexpr std::array<std::string_view, 7> DAYS = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  // The second `+ 7` and `% 7` keep the index in 0..6 for negative days: day -1 gives 6, "Wed".
  const auto weekday = ((shown->first % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  return fmt::format("{} {:02}:{:02}", DAYS[static_cast<std::size_t>(weekday)], hour, minute);
}

// A link base that `LinkBase::make` refuses leaves the frame's default base in place, while the
// path is still built from the text as given.
tessaline_ui::request::Context stream_context(const WatchFacts& facts) {
  tessaline_ui::request::Frame frame;
  if (auto base = tessaline_ui::base::LinkBase::make(facts.link_base)) frame.base = *base;
  frame.local_time = std::make_shared<const MachineClock>(facts);
  frame.hosted = true;
  return tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, facts.link_base + "/", {});
}

tessaline_ui::events::Environment stream_environment(const WatchFacts& facts) {
  tessaline_ui::events::Environment environment;
  environment.viewer = facts.member;
  environment.utc_offset_seconds = facts.utc_offset;
  if (facts.time_zone) environment.time_zone = tessaline_ui::events::Environment::find_zone(*facts.time_zone);
  return environment;
}

// Holds for replayed transcript events with an index only; live events and replayed ones without
// an index always pass. The bound is exclusive: with `since` at 40, row 39 is dropped and row 40
// is shown.
bool FrameSteps::below_since(const LiveFrame& frame) const {
  if (!since) return false;
  const auto* event = std::get_if<live::LiveEvent>(&frame.data);
  return event != nullptr && event->source && *event->source == TRANSCRIPT_REPLAY && event->transcript_index &&
         *event->transcript_index < *since;
}

// An empty list means the frame has nothing for the page; an error comes from the chip, the
// account's cost or the drawing. The order of the steps matters: a frame dropped by step 2 changes
// no state, so a reset boundary the page already has does not clear `since`. The arguments taken
// by reference must live until the coroutine ends, as it suspends in steps 7 and 8.
asio::awaitable<Result<std::vector<Fragment>>> FrameSteps::frame(const LiveFrame& input, const contract::UiPort& port,
                                                                 const std::string& channel,
                                                                 const tessaline_ui::request::Context& context,
                                                                 bool admin, runtime::Clock& clock,
                                                                 const FrameViews::Frame& shared) {
  std::vector<Fragment> none;
  const LiveFrameKind kind = input.kind();
  // 1. The machine's hello never reaches the page; goal updates only when
  // the page asked for them.
  if (kind == LiveFrameKind::hello) co_return none;
  if (kind == LiveFrameKind::goal_update && drop_goal_without_flag && !goal) co_return none;
  // 2. What the page already holds.
  const std::optional<std::uint64_t> position = input.position();
  // With `after` at 100, position 100 is dropped and 101 goes on. Frames without a position cannot
  // be compared and pass.
  if (after && position && *position <= *after) co_return none;
  // 3. A reset boundary shows replayed rows again.
  if (kind == LiveFrameKind::boundary_reset) since.reset();
  // The event's chat view, made once for every stream of the upstream.
  std::optional<FrameViews::View> view;
  ViewFacts facts;
  // The shared view is used only when `shared` is this very frame, so a view of another frame is
  // never drawn. An unset `view` means it was not looked up; a set but null one means the chat
  // shows nothing of the event.
  if (views && shared && shared.get() == &input && !raw && !renderer.raw && kind == LiveFrameKind::event) {
    FrameViews::Seen seen = views->chat_view_seen(shared);
    view = std::move(seen.view);
    facts = seen.facts;
  }
  // 4. Rows the page drew before it opened the stream.
  const bool held = catch_up && catch_up->held(input, view);
  // 5. Replayed rows below what the page drew.
  if (below_since(input)) co_return none;
  // 6. The replay count.
  const LiveFrame* frame = &input;
  // The count belongs to this stream while `input` may be shared with others, so it is written
  // into a copy. The copy lives here because `frame` points at it until the drawing is done.
  std::optional<LiveFrame> counted;
  if (const auto* event = std::get_if<live::LiveEvent>(&input.data)) {
    if (event->source && *event->source == TRANSCRIPT_REPLAY && event->event) {
      const bool counts = raw ? tessaline_ui::events::person_view(*event->event).has_value()
                              : tessaline_ui::events::is_chat_relevant(*event->event);
      // Rows dropped by steps 2 and 5 never get here and are not counted; rows that are `held`
      // are.
      if (counts) ++replay_count;
    }
  } else if (kind == LiveFrameKind::replay_complete) {
    counted = input;
    std::get<LiveFrame::ReplayComplete>(counted->data).replay_count = replay_count;
    // A later replay on the same stream counts from zero again.
    replay_count = 0;
    frame = &*counted;
  }
  // 7. The account chip of a live result or account notice.
  std::optional<AccountUpdate> account;
  if (wants_account_chip(*frame)) {
    std::string for_chip = channel;
    auto chip = co_await account_chip(port, std::move(for_chip), context, admin);
    if (!chip) co_return std::unexpected(std::move(chip.error()));
    account = std::move(*chip);
  }
  // 8. The machine's figures after a finished turn, and the account's.
  std::string for_cost = channel;
  // Worked out here but applied only in step 11, so the frame is drawn before `running` takes
  // effect. When the account's change also sets a cost, `running` comes later and wins.
  const CostChange running = co_await settled_cost(port, std::move(for_cost), renderer, *frame, clock);
  if (renderer.settled && account) {
    auto change = account_change(account->cost);
    if (!change) co_return std::unexpected(std::move(change.error()));
    apply(renderer, *change);
  }
  // 9. The frame's fragments.
  // Inside the page's context: the addresses of what is drawn for the
  // chat page's card are under its link base.
  auto drawn = context.sync_scope([&] { return renderer.frame(*frame, held, view, view ? &facts : nullptr); });
  if (!drawn) co_return std::unexpected(std::move(drawn.error()));
  std::vector<Fragment> fragments = std::move(*drawn);
  // 10. Rows the page has: their position still reaches it.
  if (held) without_rows(fragments, position.has_value(), position.value_or(0));
  // 11. The new running cost, just before the last fragment.
  if (running.kind != CostChange::Kind::keep) {
    apply(renderer, running);
    // Before the last, so that the closing fragment stays last: [a, b] becomes [a, cost, b]. With
    // no fragments the cost is the only one.
    auto at = fragments.empty() ? fragments.begin() : fragments.end() - 1;
    fragments.insert(at, renderer.cost_fragment());
  }
  // 12. The account chip first (after the row), the position on the last.
  if (account) {
    Fragment update = named_fragment(names::ACCOUNT_UPDATE, std::move(account->chip));
    const std::size_t at = !fragments.empty() && fragments.front().event == names::STREAM ? 1 : 0;
    fragments.insert(fragments.begin() + static_cast<std::ptrdiff_t>(at), std::move(update));
    // Only the last fragment may carry the position: a page cut off halfway would otherwise resume
    // after a frame it had received in part. At position 57, [row, cost] becomes [row, account,
    // cost with id 57]. The list is never empty here, as the chip was just put in.
    for (Fragment& f : fragments) f.id.reset();
    fragments.back().id = position;
  }
  co_return fragments;
}

// When the hold lets nothing through, the answer is an empty list and not an error. Only what it
// passes on is drawn.
Result<std::vector<Fragment>> FrameSteps::piece(live::LivePiece piece, const json::SecretMask& secrets) {
  auto passed = hold.pass(std::move(piece), secrets);
  if (!passed) return std::vector<Fragment>{};
  const LiveFrame frame{std::move(*passed)};
  auto drawn = renderer.frame(frame);
  if (!drawn) return std::unexpected(std::move(drawn.error()));
  for (Fragment& f : *drawn) f.id.reset();  // pieces never carry a position
  return drawn;
}

// Reads the head, then the raw window, and builds the start from both. Nothing returned means the
// watch is over: either the failure has already been sent, masked, or the sink refused a slow
// notice, so the caller has nothing more to report. `slow_sent` is only ever set here, never
// cleared.
asio::awaitable<std::optional<ResumedStart>> read_resumed(const contract::UiPort& port, const std::string& channel,
                                                          const Sink& sink, const json::SecretMask& secrets,
                                                          runtime::Clock& clock, bool& slow_sent) {
  auto masked = [&](PortError error) { return finishing::redact_error(std::move(error), secrets); };
  // Each read is asked again after a second for as long as the machine is
  // slow; any other failure ends the watch.
  auto ask = [&]<class T>(std::string_view step, auto call) -> asio::awaitable<std::optional<T>> {
    for (;;) {
      // Taken anew for each attempt, so a notice tells the wait of that attempt and not the sum of
      // them.
      const auto began = clock.now();
      Result<T> got = co_await call();
      if (got) co_return std::move(*got);
      if (got.error().code != contract::ErrorCode::slow) {
        Item sent5 = masked(std::move(got.error()));
        co_await sink(std::move(sent5));
        co_return std::nullopt;
      }
      slow_sent = true;
      Slow slow{std::string(step), waited_since(clock, began), READ_LIMIT};
      if (!co_await sink(std::move(slow))) co_return std::nullopt;
      co_await clock.sleep_for(RETRY_PAUSE);
    }
  };
  // The request is built inside the callable because the port takes it by move, and every retry
  // needs a fresh one.
  auto head = co_await ask.template operator()<sessions::SessionHead>("sessions/head", [&] {
    sessions::SessionTarget target{channel};
    return port.sessions_head(std::move(target));
  });
  if (!head) co_return std::nullopt;
  auto window = co_await ask.template operator()<sessions::SessionTranscript>("sessions/raw_window", [&] {
    sessions::RawWindowRequest request{channel, std::nullopt, 50, true};
    return port.sessions_raw_window(std::move(request));
  });
  if (!window) co_return std::nullopt;
  std::optional<tessaline_ui::events::LogContext> log_context;
  if (window->log_context) log_context = tessaline_ui::events::LogContext::from_wire(*window->log_context);
  // The log context and the total are required, and a window lacking either ends the watch as
  // invalid. The events and their start are optional.
  if (!log_context || !window->total) {
    Item sent6 = masked(invalid());
    co_await sink(std::move(sent6));
    co_return std::nullopt;
  }
  ResumedStart out{ReplayDone{}, std::move(*log_context), {}, 0};
  if (head->session) out.done.snapshot.status = head->session->status;
  out.done.snapshot.cost = head->cost;
  out.done.snapshot.context = head->context;
  out.done.boundary = *window->total;
  out.done.first = 0;
  // Events are of use only with the index of the first one, so both are taken or neither; without
  // them the window stays empty and starts at 0.
  if (window->events && window->start) {
    out.window_events = std::move(*window->events);
    out.window_first = *window->start;
  }
  co_return out;
}

}  // namespace tessaline_web::stream
