#pragma once

// What both session streams share, the hub watch (watch.hpp) and the direct
// stream of a raw view (direct.hpp), below their common opening
// (opening.hpp): what a watch asks for, its items and where they go, the
// viewer's and the machine's facts, the live-loop steps of one frame, and
// the start of a resumed view.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "json/secret_mask.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/stream/catch_up.hpp"
#include "tessaline_web/stream/fragment.hpp"
#include "tessaline_web/stream/piece_hold.hpp"
#include "tessaline_web/stream/renderer.hpp"
#include "tessaline_web/stream/replay.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_web::stream {

// What one watch asks for.
struct Watch {
  // The journal position the page already holds.
  std::optional<std::uint64_t> after;
  // The transcript index below which the page holds every row.
  std::optional<std::uint64_t> since;
  // The session.
  std::string channel;
  // The page wants goal updates.
  bool goal = false;
  // The page's count of turns up to the transcript index `turns_from`, as
  // it numbers its cards (see `TurnCount`).
  std::optional<std::uint64_t> turns = std::nullopt;
  std::optional<std::uint64_t> turns_from = std::nullopt;
};

// A slow step of preparation, for the page's notice.
struct Slow {
  // "sessions/head", "live/page_events replay" and the like.
  std::string step;
  // How long the step has waited.
  std::chrono::nanoseconds waited{};
  // The step's limit.
  std::chrono::nanoseconds limit{};

  bool operator==(const Slow&) const = default;
};

// The live position was lost: the page must replay from the transcript.
struct Gap {
  bool operator==(const Gap&) const = default;
};

// One item of a watch: fragments to send, a slow notice, the failure that
// ends the watch (already masked), or the gap that ends it.
using Item = std::variant<std::vector<Fragment>, Slow, tessaline_ui_contract::PortError, Gap>;

// Where a watch's items go; false when the caller has gone (the watch stops).
using Sink = std::function<boost::asio::awaitable<bool>(Item)>;

// The facts of the viewer and the machine that every watch renders with.
struct WatchFacts {
  // The mount, "/" and the machine id.
  std::string link_base;
  // Masked out of every failure and piece (the request's mask).
  json::SecretMask secrets;
  // The viewer's member id as text.
  std::optional<std::string> member;
  // The machine's IANA zone name and UTC offset.
  std::optional<std::string> time_zone;
  std::optional<std::int32_t> utc_offset;
  // The machine pass grants "admin".
  bool admin = false;
  // Typed callers (page link, phone): no turn number, no pieces.
  bool typed = false;
  // What waits and notices are measured on; the system's when null.
  std::shared_ptr<runtime::Clock> clock;
  // Where the background head read runs.
  boost::asio::any_io_executor executor;
};

// The rendering context of a stream: a default frame under the link base,
// no headers, "{link base}/" as the request path, no preferences, and the
// times told in the machine's zone.
tessaline_ui::request::Context stream_context(const WatchFacts& facts);

// The render settings of a stream: member, offset and zone.
tessaline_ui::events::Environment stream_environment(const WatchFacts& facts);

// `words` of the machine-zone clock: "unknown" without a zone; "%H:%M" on
// the same local date as `now`, else "%a %H:%M"; "unix time {at}" when `at`
// cannot be placed on a date.
std::string machine_time_words(const WatchFacts& facts, std::int64_t at, std::int64_t now);

// The live-loop steps of one frame, shared by the hub watch and the direct
// stream. Owned by one stream; never shared.
struct FrameSteps {
  // The stream's own.
  Renderer renderer;
  std::optional<CatchUp> catch_up;
  PieceHold hold;
  // The resume position: frames at or below it are dropped.
  std::optional<std::uint64_t> after;
  // The since filter while it is active.
  std::optional<std::uint64_t> since;
  // Replayed rows counted since the last `replay_complete`.
  std::uint64_t replay_count = 0;
  // The hub drops `goal_update` frames unless the page asked for them; the
  // direct stream asked the machine only then and passes every one.
  bool drop_goal_without_flag = true;
  bool goal = false;
  // Raw streams count every replayed row with a person view; the hub
  // counts chat-relevant ones.
  bool raw = false;
  // Where the streams of one hub upstream share each frame's chat view;
  // none: this stream makes its own.
  std::shared_ptr<FrameViews> views;

  // Whether the since filter drops `frame` (a replayed row below it).
  bool below_since(const tessaline_ui_contract::ops::live::LiveFrame& frame) const;

  // Steps 1 to 12 for one frame: the fragments to send (possibly none), or
  // the failure that ends the stream (not yet masked). `shared`: the frame
  // as the hub keeps it (its chat view then read from `views`).
  boost::asio::awaitable<tessaline_ui_contract::Result<std::vector<Fragment>>> frame(
      const tessaline_ui_contract::ops::live::LiveFrame& frame, const tessaline_ui_contract::UiPort& port,
      const std::string& channel, const tessaline_ui::request::Context& context, bool admin, runtime::Clock& clock,
      const FrameViews::Frame& shared = nullptr);

  // A streamed piece through the hold and the renderer: the fragments to
  // send (none when held back), or the renderer's failure.
  tessaline_ui_contract::Result<std::vector<Fragment>> piece(tessaline_ui_contract::ops::live::LivePiece piece,
                                                             const json::SecretMask& secrets);
};

// A resumed view's start: the head's snapshot and the latest window's
// total as the replay it did not get, and the window's log context.
struct ResumedStart {
  ReplayDone done;
  tessaline_ui::events::LogContext log_context;
  // The window's events, the first at transcript index `window_first`: the
  // newest turn's records as far as the window reaches.
  std::vector<json::Value> window_events;
  std::uint64_t window_first = 0;
};

// Reads the head, then the latest window (50 rows with history) of a
// resumed view; a slow machine gets a `Slow` item, a 1-second pause and
// another try, without end. Any other failure, or a window without a
// readable log context or a total, is sent (masked) and gives none; so
// does a caller that went away.
boost::asio::awaitable<std::optional<ResumedStart>> read_resumed(const tessaline_ui_contract::UiPort& port,
                                                                 const std::string& channel, const Sink& sink,
                                                                 const json::SecretMask& secrets, runtime::Clock& clock,
                                                                 bool& slow_sent);

// A fragment with this event name and data (no id, no typed form).
Fragment named_fragment(std::string_view event, std::string data);

// The item of one fragment.
Item one_fragment(Fragment fragment);

// How long a step begun at `began` has waited; zero when the clock went back.
std::chrono::nanoseconds waited_since(runtime::Clock& clock, runtime::Clock::Instant began);

}  // namespace tessaline_web::stream
