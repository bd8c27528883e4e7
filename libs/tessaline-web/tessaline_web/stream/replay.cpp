/*
 * Gathers the frames that open a live stream into one `ReplayDone`, then judges whether the page
 * missed anything before it. `snapshot` feeds each frame it reads to `Replay::push`, which places
 * replayed events by their distance from the first one and yields a value only at the closing
 * frame. `replay_may_skip` works on that finished result and settles what it can locally before
 * asking the machine. The collected events are plain pointers into the shared frames, so whoever
 * keeps `events` must keep `frames` too.
 */
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/ops/sessions_queries.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_web/stream/replay.hpp"

#include <limits>
#include <string>
#include <utility>

#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/frame_facts.hpp"

namespace tessaline_web::stream {
namespace {

namespace live = tessaline_ui_contract::ops::live;
using tessaline_ui_contract::Result;

// The most replayed events and the furthest boundary or gap for which the
// machine is asked whether the skipped events matter.
constexpr std::size_t ASK_BELOW_REPLAYED = 50;
constexpr std::uint64_t ASK_BELOW_BOUNDARY = 4096;
constexpr std::uint64_t ASK_UP_TO_GAP = 50;

bool replayed(const live::LiveFrame& frame) {
  const auto* event = std::get_if<live::LiveEvent>(&frame.data);
  return event != nullptr && event->source && *event->source == TRANSCRIPT_REPLAY;
}

}  // namespace

Result<std::optional<ReplayDone>> Replay::push(live::LiveFrame frame) {
  return push(std::make_shared<const live::LiveFrame>(std::move(frame)));
}

Result<std::optional<ReplayDone>> Replay::push(ReplayFrame frame) {
  // Written once, only to be measured.
  std::string text;
  live::write_frame(text, *frame);
  const std::uint64_t size = text.size();
  // Tested by subtraction, because the sum itself could wrap to a small number and pass the limit
  // below.
  const std::uint64_t total = bytes > std::numeric_limits<std::uint64_t>::max() - size
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : bytes + size;
  if (total > REPLAY_BYTE_LIMIT || frames.size() >= REPLAY_FRAME_LIMIT) return std::unexpected(invalid());

  if (replayed(*frame)) {
    const auto& event = std::get<live::LiveEvent>(frame->data);
    if (!event.transcript_index) return std::unexpected(invalid());
    const std::uint64_t index = *event.transcript_index;
    const std::uint64_t first = base.value_or(index);
    // The first test guards the second: for an index below `first` the unsigned subtraction would
    // wrap. The first replayed frame is its own base, so it passes both.
    if (index < first || index - first > REPLAY_INDEX_SPREAD) return std::unexpected(invalid());
    base = first;
    const std::size_t offset = static_cast<std::size_t>(index - first);
    // With `base` 100, index 103 gives offset 3 and grows the list to four entries; 101 and 102
    // stay null until a frame brings them.
    if (events.size() < offset + 1) events.resize(offset + 1, nullptr);
    // A later frame for the same index wins.
    if (event.event) events[offset] = &*event.event;
    bytes = total;
    // Moving the shared pointer leaves the frame itself in place, so the pointer stored in
    // `events` stays valid.
    frames.push_back(std::move(frame));
    return std::optional<ReplayDone>();
  }

  if (const auto* done = std::get_if<live::LiveFrame::ReplayComplete>(&frame->data)) {
    if (!done->snapshot || !done->transcript_boundary) return std::unexpected(invalid());
    ReplayDone out;
    out.snapshot = *done->snapshot;
    out.boundary = *done->transcript_boundary;
    out.first = base.value_or(out.boundary);
    bytes = total;
    frames.push_back(std::move(frame));
    out.frames = std::exchange(frames, {});
    out.events = std::exchange(events, {});
    return std::optional<ReplayDone>(std::move(out));
  }

  bytes = total;
  frames.push_back(std::move(frame));
  return std::optional<ReplayDone>();
}

boost::asio::awaitable<Result<ReplayDone>> snapshot(live::LiveEvents& events) {
  Replay replay;
  for (;;) {
    live::LiveEvents::Read read = co_await events.next_frame();
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) co_return std::unexpected(invalid());
    auto pushed = replay.push(std::move(**read));
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    if (*pushed) co_return std::move(**pushed);
  }
}

boost::asio::awaitable<bool> replay_may_skip(std::optional<std::uint64_t> since, const live::LiveResume& resume,
                                             const ReplayDone& replay, const tessaline_ui_contract::UiPort& port) {
  const std::uint64_t first = replay.first;
  const std::uint64_t boundary = replay.boundary;
  // The left-out stretch runs from `since` up to, not including, `first`: 10 and 15 leave out 10
  // to 14.
  if (!since || *since >= first) co_return false;

  if (const auto& window = replay.snapshot.observe_window) {
    // A window that ends at the boundary decides without a request. With `since` 10 and `first`
    // 15, a start of 8 answers false and a start of 12 answers true.
    if (window->end == boundary && window->total >= boundary) co_return *since<window->start || window->start> first;
    co_return true;
  }

  const std::uint64_t gap = first - *since;
  std::size_t count = 0;
  for (const auto& frame : replay.frames) count += replayed(*frame) ? 1 : 0;
  // A gap of exactly 50 is still asked about, while 50 replayed events or a boundary of 4096
  // already answer true.
  if (count >= ASK_BELOW_REPLAYED || boundary >= ASK_BELOW_BOUNDARY || gap > ASK_UP_TO_GAP ||
      (resume.raw && *resume.raw == "1")) {
    co_return true;
  }

  tessaline_ui_contract::ops::sessions::RawWindowRequest request;
  request.channel = resume.channel;
  request.before = first;
  request.n = gap;
  request.history = true;
  auto answer = co_await port.sessions_raw_window(std::move(request));
  if (!answer) co_return true;
  const auto& window = *answer;
  // The answer counts only if it covers exactly the gap; otherwise a relevant event could lie
  // outside what is checked below.
  if (window.channel != resume.channel || window.start != since || window.end != first || !window.total ||
      *window.total < boundary) {
    co_return true;
  }
  if (!window.events || window.events->size() != gap) co_return true;
  for (const json::Value& event : *window.events) {
    if (tessaline_ui::events::is_chat_relevant(event)) co_return true;
  }
  // Reached only once every event in the gap was seen and none matters to the chat.
  co_return false;
}

}  // namespace tessaline_web::stream
