#pragma once

// One view's watch of one agent session through the session hub
// (`watch_items`). It joins or resumes the session's one live upstream,
// prepares what the page has not drawn yet (the kept body's replay for a
// fresh view; the head and the latest transcript window for a resumed one),
// catches up with what the page already drew, and then turns every frame
// of the journal and every streaming reply piece into items for its caller:
// the session event stream of the page (typed off), the page link and the
// phone's events (typed on: no turn number, no pieces, the approvals).
//
// The frame steps (`FrameSteps`) are shared with the direct stream of a
// raw view (direct.hpp), which reads the machine's stream itself.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/watch.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/hub/records.hpp"
#include "tessaline_web/stream/catch_up.hpp"
#include "tessaline_web/stream/fragment.hpp"
#include "tessaline_web/stream/piece_hold.hpp"
#include "tessaline_web/stream/renderer.hpp"
#include "tessaline_web/stream/replay.hpp"

namespace runtime {
class Clock;
}
namespace tessaline_ui_contract {
class UiPort;
}
namespace tessaline_web::hub {
class Hub;
class Subscription;
}  // namespace tessaline_web::hub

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
  // Masked out of every failure and piece (the route's secret list).
  std::vector<std::string> secrets;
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

// The failure of a resume whose position the hub no longer holds.
tessaline_ui_contract::PortError resume_gap();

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

  // Whether the since filter drops `frame` (a replayed row below it).
  bool below_since(const tessaline_ui_contract::ops::live::LiveFrame& frame) const;

  // Steps 1 to 12 for one frame: the fragments to send (possibly none), or
  // the failure that ends the stream (not yet masked).
  boost::asio::awaitable<tessaline_ui_contract::Result<std::vector<Fragment>>> frame(
      const tessaline_ui_contract::ops::live::LiveFrame& frame, const tessaline_ui_contract::UiPort& port,
      const std::string& channel, const tessaline_ui::request::Context& context, bool admin, runtime::Clock& clock);

  // A streamed piece through the hold and the renderer: the fragments to
  // send (none when held back), or the renderer's failure.
  tessaline_ui_contract::Result<std::vector<Fragment>> piece(tessaline_ui_contract::ops::live::LivePiece piece,
                                                             std::span<const std::string> secrets);
};

// A resumed view's start: the head's snapshot and the latest window's
// total as the replay it did not get, and the window's log context.
struct ResumedStart {
  ReplayDone done;
  tessaline_ui::events::LogContext log_context;
};

// Reads the head, then the latest window (50 rows with history) of a
// resumed view; a slow machine gets a `Slow` item, a 1-second pause and
// another try, without end. Any other failure, or a window without a
// readable log context or a total, is sent (masked) and gives none; so
// does a caller that went away.
boost::asio::awaitable<std::optional<ResumedStart>> read_resumed(const tessaline_ui_contract::UiPort& port,
                                                                 const std::string& channel, const Sink& sink,
                                                                 std::span<const std::string> secrets,
                                                                 runtime::Clock& clock, bool& slow_sent);

// One open watch: hold it while its items run; dropping it releases the
// hub subscription.
class Items {
 public:
  struct State;
  explicit Items(std::unique_ptr<State> state);
  Items(Items&&) noexcept;
  Items& operator=(Items&&) noexcept;
  ~Items();

  // Sends every item into `sink`, in order, until the watch ends, fails,
  // or `sink` answers false.
  boost::asio::awaitable<void> run(Sink sink);

  // Typed callers: the approvals of the upstream (none for the page).
  std::optional<runtime::Watch<hub::ApprovalValue>::Receiver> approvals;

 private:
  std::unique_ptr<State> state_;
};

// Opens the watch: resumes at `watch.after` (the resume gap when the hub no
// longer holds it) or subscribes (the hub's refusal when it cannot). The
// failure is masked.
boost::asio::awaitable<tessaline_ui_contract::Result<Items>> watch_items(
    hub::Hub& hub, hub::HubKey key, std::shared_ptr<const tessaline_ui_contract::UiPort> port, Watch watch,
    WatchFacts facts);

}  // namespace tessaline_web::stream
