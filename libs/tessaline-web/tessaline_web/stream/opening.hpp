#pragma once

// The opening both session streams share, the hub watch (watch.hpp) and the
// direct stream of a raw view (direct.hpp): hello, the preparation (the
// replay for a fresh view, the head and the latest window for a resumed
// one), the cost to start from, skipped history, the catch-up, the
// renderer, the snapshot's frames, the opening fragments and ready. What
// differs between the two is in `Opening`; each then runs its own live loop
// through `send_frame`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/stream/cards.hpp"
#include "tessaline_web/stream/steps.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_web::stream {

// What differs between the two streams' openings.
struct Opening {
  // A fresh view's wait for the replay; none when the stream ended (its
  // item already sent). Sets the flag when it sent a slow notice.
  std::function<boost::asio::awaitable<std::optional<ReplayDone>>(bool& slow_sent)> replay;
  // What the stream asked the machine for, for the skipped-history check.
  tessaline_ui_contract::ops::live::LiveResume asked;
  // A fresh view's catch-up after it was read, when the page named `since`.
  std::function<void(CatchUp& catch_up, std::uint64_t since)> on_catch_up;
  // Sent after the snapshot's frames are filtered, before the opening
  // fragments; false ends the stream.
  std::function<boost::asio::awaitable<bool>(const Sink& sink)> before_opening;
  // Where the page streams of one hub share the prompt messages they draw.
  std::shared_ptr<DrawnPrompts> drawn_prompts;
  // Where they share the live rows they draw.
  std::shared_ptr<DrawnRows> drawn_rows;
};

// One view's stream: what its opening and live loop read.
struct StreamView {
  StreamView(std::shared_ptr<const tessaline_ui_contract::UiPort> port, Watch watch, WatchFacts facts);

  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  Watch watch;
  WatchFacts facts;
  tessaline_ui::request::Context context;
  std::shared_ptr<runtime::Clock> clock;

  // Runs after the fragments of a frame that says a tool request may have
  // opened or closed went into the sink (cards.hpp): false when the caller
  // went. None: the stream pushes no cards.
  std::function<boost::asio::awaitable<bool>(const tessaline_ui_contract::ops::live::LiveFrame&, CardsSign,
                                             const Sink&)>
      push_cards;

  // The failure with the route's secrets masked out.
  tessaline_ui_contract::PortError masked(tessaline_ui_contract::PortError error) const;

  // The opening into `sink`, with `steps` (its `raw` and goal flags set by
  // the caller) ready for the live loop, and the snapshot's frames sent.
  // False when the stream ended (its item already sent) or the caller went.
  boost::asio::awaitable<bool> open(FrameSteps& steps, const Sink& sink, const Opening& how) const;

  // One frame through the steps into `sink`: false when the stream ends
  // (a failure, sent masked) or the caller went. `shared`: the frame as
  // the hub keeps it for every stream, when it is that one.
  boost::asio::awaitable<bool> send_frame(FrameSteps& steps, const tessaline_ui_contract::ops::live::LiveFrame& frame,
                                          const Sink& sink, const FrameViews::Frame& shared = nullptr) const;
};

}  // namespace tessaline_web::stream
