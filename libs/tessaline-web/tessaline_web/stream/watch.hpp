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
// What a watch asks for, its items and the frame steps (`FrameSteps`) are
// shared with the direct stream of a raw view (direct.hpp), which reads the
// machine's stream itself: steps.hpp.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runtime/watch.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/hub/records.hpp"
#include "tessaline_web/stream/steps.hpp"

namespace tessaline_ui_contract {
class UiPort;
}
namespace tessaline_web::hub {
class Hub;
class Subscription;
}  // namespace tessaline_web::hub

namespace tessaline_web::stream {

class DrawnRows;
class DrawnWire;

// The failure of a resume whose position the hub no longer holds.
tessaline_ui_contract::PortError resume_gap();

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

  // Where the page streams of this watch's upstream share the wire bytes
  // of their items (none for typed callers).
  std::shared_ptr<DrawnWire> drawn_wire() const;
  // The same for their live rows.
  std::shared_ptr<DrawnRows> drawn_rows() const;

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
