#pragma once

// `Subscription`: one view's hold on a hub upstream. A page's live item
// stream, a page link subscription or a phone event stream each own one
// while they are open; `Hub::subscribe` and `Hub::resume` make them.
//
// Through it the view reads the kept body from its own position (`next`),
// gets each streaming piece when it is due (a piece sent when the body held
// n frames is due once the view has read exactly n), learns the live turn
// and, when it asks, the pending approvals. Dropping it counts the view
// out; the last view's departure closes the upstream after the hub's
// linger unless a view comes back meanwhile.
//
// A subscription is used by one task at a time. Frames and pieces are
// shared, never copied per view. `due_piece` never waits and takes no
// lock of the upstream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_web/hub/records.hpp"

namespace tessaline_web::hub {

class Subscription {
 public:
  // What `next` answers.
  struct Item {
    enum class Kind : std::uint8_t { piece, frame, closed, failed, rotated };
    Kind kind = Kind::closed;
    std::shared_ptr<const LivePiece> piece;  // for `piece`
    std::shared_ptr<const LiveFrame> frame;  // for `frame`
    std::optional<PortError> error;          // for `failed`
  };

  // Holds `upstream` from `position` on. Does not count the view: the
  // caller already did.
  Subscription(std::shared_ptr<Upstream> upstream, std::weak_ptr<Inner> hub, std::size_t position);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  // Counts the view out (see the header comment).
  ~Subscription();

  // Takes the pieces sent from now on, and first the words so far of the
  // message being written, as one piece from its start (due where its last
  // piece stood, or at once for a view past that). A second call changes
  // nothing.
  void with_pieces();
  // A receiver of the upstream's approvals, and the first time this view
  // asks, it counts itself among the views that want them and starts the
  // approvals poller when none runs.
  runtime::Watch<ApprovalValue>::Receiver approvals();
  // The turn of the machine's current connection.
  std::optional<std::uint64_t> turn() const;
  // The journal position of the last boundary frame, at or after the
  // view's position, whose transcript boundary is at most `boundary`.
  std::optional<std::uint64_t> settled_through(std::uint64_t boundary) const;
  // The next piece due at the view's position, or nothing; never waits.
  std::shared_ptr<const LivePiece> due_piece();
  // The next item: a due piece, else the kept frame at the position, else
  // the upstream's ending, else it waits for the next change (a piece sent
  // is one).
  asio::awaitable<Item> next();
  // For a view that reads the upstream's state itself: every change so far
  // counts as seen; then `changed` waits for the next one (false once the
  // upstream is gone).
  void mark_seen();
  asio::awaitable<bool> changed();

  const std::shared_ptr<Upstream>& upstream() const { return upstream_; }
  std::size_t position() const { return position_; }
  // The live item stream moves past a snapshot it replayed itself.
  void set_position(std::size_t position) {
    position_ = position;
    quiet_.reset();
  }
  std::uint64_t generation() const { return generation_; }
  void set_generation(std::uint64_t generation) { generation_ = generation; }
  bool watching_approvals() const { return watching_approvals_; }

 private:
  // A broadcast piece that the words so far handed at the start hold.
  bool held_already(const LivePiece& piece) const;

  // Pieces not yet due, received from the broadcast.
  std::deque<PieceItem> queue_;
  // The words so far of the message being written when the view took its
  // pieces, one piece a block, and how far each reached: pieces of the
  // broadcast they already hold are dropped.
  std::deque<PieceItem> caught_up_;
  std::string caught_message_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> caught_chars_;
  std::shared_ptr<Upstream> upstream_;
  std::weak_ptr<Inner> hub_;
  std::optional<runtime::Watch<std::uint64_t>::Receiver> changes_;
  std::size_t position_ = 0;
  // The upstream's `state_changes` when `next` last read the state and
  // found neither a frame at the view's position nor an ending; absent
  // before that, and once the position moves.
  std::optional<std::uint64_t> quiet_;
  std::uint64_t generation_ = 0;
  std::optional<runtime::Fanout<PieceItem>::Receiver> pieces_;
  bool watching_approvals_ = false;
};

// Starts the approvals poller of `upstream` (the caller set `polling`);
// it runs on by itself and keeps no handle.
void start_poller(runtime::Clock::Duration pause, std::shared_ptr<Upstream> upstream);

// Takes the upstream out of the hub's table (when the hub still exists
// and no view came back) and ends it as closed.
void retire(const std::weak_ptr<Inner>& hub, const std::shared_ptr<Upstream>& upstream);

}  // namespace tessaline_web::hub
