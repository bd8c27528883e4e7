#pragma once

// The records the session hub and its tasks share: the key of an upstream,
// the upstream itself with its state under a lock, why an upstream ended,
// the approvals value views read, and the hub's own shared record.
//
// An `Upstream` is one live connection to one machine for one session and
// one viewer. It is shared by the hub's table, every `Subscription` of it,
// its upstream task and its approvals poller, and freed when the last of
// them lets go.
//
// Locks: the hub's table mutex first, then an upstream's state mutex; the
// task mutex is taken under the table mutex. Nothing takes the table mutex
// while holding a state mutex, and no mutex is held across a wait.

#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/clock.hpp"
#include "runtime/fanout.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_web/cache/viewer_key.hpp"

namespace tessaline_web::session_objects {
class SessionObjects;
}

namespace tessaline_web::hub {

namespace asio = boost::asio;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::Result;
using tessaline_ui_contract::ops::live::LiveFrame;
using tessaline_ui_contract::ops::live::LivePermissions;
using tessaline_ui_contract::ops::live::LivePiece;
using tessaline_ui_contract::ops::live::PermissionFact;
using Uuid = boost::uuids::uuid;

// The module path of the hub's log lines.
inline constexpr std::string_view HUB_LOG = "tessaline_web::hub";

// The hub's two periods: how long an upstream no view holds stays open,
// and the pause between two reads of a session's pending approvals.
inline constexpr std::chrono::seconds LINGER{15};
inline constexpr std::chrono::seconds POLL_EVERY{2};

// Which upstream: the session's name on the machine (the channel of the
// contract calls), who watches and the machine. Equal when all three are;
// the viewer key part by part (an absent scope list differs from an empty
// one, two absent organisations are equal).
struct HubKey {
  std::string session;
  cache::ViewerKey viewer;
  Uuid machine{};

  bool operator==(const HubKey&) const = default;
};

// A session's pending permission requests as the approvals poller last
// read them, replaced whole.
struct ApprovalRead {
  // The open requests, in the machine's order.
  std::vector<PermissionFact> requests;
  // Whether the machine lets this viewer answer them, as it said.
  std::optional<bool> can_answer;

  bool operator==(const ApprovalRead&) const = default;
};

// Why an upstream ended.
struct UpstreamEnd {
  enum class Kind : std::uint8_t {
    closed,   // stopped by the hub, or the stream ended after its replay
    failed,   // the machine refused or failed, or the stream could not be read
    rotated,  // the stream outgrew the frame limits after its replay
  };
  Kind kind = Kind::closed;
  // For `failed`.
  std::optional<PortError> error;

  static UpstreamEnd closed() { return UpstreamEnd{Kind::closed, std::nullopt}; }
  static UpstreamEnd failed(PortError error) { return UpstreamEnd{Kind::failed, std::move(error)}; }
  static UpstreamEnd rotated() { return UpstreamEnd{Kind::rotated, std::nullopt}; }

  // "closed", "failed" or "rotated": the word logs name it by.
  std::string_view word() const;
};

// The outcome of opening the machine's stream: still absent, opened once,
// or failed.
struct Opened {
  bool opened = false;
  std::optional<PortError> failure;

  bool absent() const { return !opened && !failure; }
};

// A step the upstream task had to start over, for views to report.
struct Phase {
  std::string label;
  runtime::Clock::Duration elapsed{};
  runtime::Clock::Duration limit{};
};

// The message the agent is writing, as far as its pieces came after the
// machine's replay: a view that joins in the middle of the message is
// handed the words so far, so a page that comes back to a reply in
// progress shows them. Emptied once the message, or its turn's end, is a
// kept frame.
struct Writing {
  struct Block {
    std::uint64_t index = 0;
    std::string text;
    // Characters (Unicode scalar values) of `text`: the offset the next
    // piece of the block has.
    std::uint64_t chars = 0;
  };
  std::string message_id;
  std::optional<std::uint64_t> turn;
  std::vector<Block> blocks;
  // The kept frames when its last piece came: the words belong after them.
  std::size_t count = 0;

  // Takes a piece that came after the replay; a piece that does not follow
  // on from its block drops the block.
  void take(const LivePiece& piece, std::size_t kept);
  void clear() { *this = Writing{}; }
};

// What the upstream task and the views read and write together, under the
// upstream's state mutex.
struct State {
  // The index in `frames` of the frame that completed the machine's replay.
  std::optional<std::size_t> ready;
  // The turn the machine reported when its stream last opened.
  std::optional<std::uint64_t> turn;
  // How opening the machine's stream went; `Hub::subscribe` waits for it.
  Opened opened;
  // Why the upstream ended; once set it never changes.
  std::optional<UpstreamEnd> ending;
  // The kept body every view reads from its own position.
  std::vector<std::shared_ptr<const LiveFrame>> frames;
  // The last step the task had to start over.
  std::optional<Phase> phase;
  // Total compact JSON size of the kept frames.
  std::uint64_t kept_bytes = 0;
  // `kept_bytes` when `ready` was set.
  std::uint64_t ready_bytes = 0;
  // Raised each time the task starts the machine's stream over.
  std::uint64_t generation = 0;
  // The message being written, for views that join in its middle.
  Writing writing;
  // Subscriptions holding the upstream; never below 0.
  std::size_t views = 1;
  // Raised each time the last view lets go: a linger retires the upstream
  // only while the idle spell it began for lasts.
  std::uint64_t idle_spells = 0;
};

// What the views of one upstream keep once for all of them, one value a
// type, as a request keeps its extensions: the first view that asks for a
// type makes its value, the later ones share it. The hub reads none of it;
// the value lives until the upstream is freed.
class Shared {
 public:
  template <class T>
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    for (std::any& value : values_) {
      if (auto* held = std::any_cast<std::shared_ptr<T>>(&value)) return *held;
    }
    auto made = std::make_shared<T>();
    values_.emplace_back(made);
    return made;
  }

 private:
  std::mutex mutex_;
  // Each a `std::shared_ptr<T>` of a type of its own.
  std::vector<std::any> values_;
};

// A streaming piece with the number of kept frames the body held when it
// was sent: the piece belongs after that many frames.
using PieceItem = std::pair<std::size_t, std::shared_ptr<const LivePiece>>;
// One read of the session's pending permission requests.
using ReadApprovals = std::function<asio::awaitable<Result<LivePermissions>>()>;
using ApprovalValue = std::shared_ptr<const ApprovalRead>;

// The broadcast's length: a view more pieces behind loses the oldest.
inline constexpr std::size_t PIECE_SLOTS = 1024;

class Upstream {
 public:
  Upstream(HubKey key, ReadApprovals read_approvals, std::uint64_t id, asio::any_io_executor executor,
           std::shared_ptr<runtime::Clock> clock);
  Upstream(const Upstream&) = delete;
  Upstream& operator=(const Upstream&) = delete;

  // The key this upstream serves (a copy of its first view's key).
  const HubKey key;
  // Raised by one after every change of `state` a view must see, and after
  // every piece sent.
  runtime::Watch<std::uint64_t> changes;
  // Raised by one after every change of `state` a view must see (not after
  // a piece), before `changes`: a view that finds it where it stood when
  // the view last read the state and found nothing new skips the state's
  // lock.
  std::atomic<std::uint64_t> state_changes{0};
  // Set true to tell the upstream task to stop.
  runtime::Watch<bool> stop;
  // The pending approvals as last read, absent before the first read.
  runtime::Watch<ApprovalValue> approvals;
  // Starts one read of the session's pending approvals.
  const ReadApprovals read_approvals;
  // Streaming reply pieces; the upstream keeps no receiver.
  runtime::Fanout<PieceItem> pieces;
  // The value of the hub's `opens` when this upstream was opened.
  const std::uint64_t id;
  // Where its tasks run and what they wait on.
  const asio::any_io_executor executor;
  const std::shared_ptr<runtime::Clock> clock;

  mutable std::mutex state_mutex;
  State state;

  // The upstream task, set right after it started; shut-down takes it.
  std::mutex task_mutex;
  std::optional<runtime::TaskHandle> task;

  // What the page streams of this upstream draw once for all of them (the
  // stream folder's own record), made by the first that asks for it.
  Shared page_shared;

  // Views that asked for approvals, and whether an approvals poller runs.
  std::atomic<std::size_t> approval_views{0};
  std::atomic<bool> polling{false};

  // Whether the upstream has ended.
  bool ended() const;
  // Ends the upstream with `end`, once: the first reason wins, later calls
  // change nothing. A view still waiting for the opening gets its answer.
  void finish(UpstreamEnd end);
  // Raises the change count and wakes every view.
  void changed();
  // The same for a piece sent: the state is as it was.
  void piece_sent();
  // Tells the upstream task to stop.
  void request_stop();
};

// The hub's shared record. Upstream tasks and subscriptions hold it weakly.
struct Inner {
  Inner(std::shared_ptr<session_objects::SessionObjects> objects, std::shared_ptr<runtime::Clock> clock,
        asio::any_io_executor executor, runtime::Clock::Duration linger, runtime::Clock::Duration poll_every)
      : linger(linger),
        poll_every(poll_every),
        objects(std::move(objects)),
        clock(std::move(clock)),
        executor(std::move(executor)) {}

  const runtime::Clock::Duration linger;
  const runtime::Clock::Duration poll_every;
  const std::shared_ptr<session_objects::SessionObjects> objects;
  const std::shared_ptr<runtime::Clock> clock;
  const asio::any_io_executor executor;

  // The table, in insertion order, searched front to back.
  mutable std::mutex table_mutex;
  std::vector<std::shared_ptr<Upstream>> upstreams;
  // Upstreams opened so far: the n-th gets id n.
  std::atomic<std::uint64_t> opens{0};
  // Set by shut-down, read under the table mutex.
  bool closing = false;
};

// The session's short label for logs: the first four bytes of the SHA-256
// of its id, as eight lower-case hex digits. Logs never carry the id.
std::string session_label(std::string_view session);

// The failure of a live stream that cannot be read (its metadata missing or
// inconsistent): code `refused`. The streams above the hub send the same
// one (`stream::invalid`).
tessaline_ui_contract::PortError invalid_stream();

}  // namespace tessaline_web::hub
