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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "tessaline_web/hub/records.hpp"

namespace tessaline_web::hub {

namespace detail {
template <class Handler>
struct NextWait;
}

// Pieces in the order they came, taken from the front: a vector and the
// index of its front. A view with nothing queued, nearly always, holds no
// block for it (a deque holds two from the start, and two more for each
// move).
class PieceQueue {
 public:
  PieceQueue() = default;
  PieceQueue(PieceQueue&& other) noexcept
      : items_(std::exchange(other.items_, {})), front_(std::exchange(other.front_, 0)) {}
  PieceQueue& operator=(PieceQueue&&) = delete;

  // Taken whole, the vector is emptied: empty when it is.
  bool empty() const { return items_.empty(); }
  const PieceItem& front() const { return items_[front_]; }
  void push_back(PieceItem item);
  // Takes the front out. The taken ones are let go once none is left, or
  // once they are the larger part of many, so a queue that never empties
  // stays within twice what it holds.
  PieceItem pop_front();

 private:
  std::vector<PieceItem> items_;
  std::size_t front_ = 0;
};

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
  // is one). A cancelled wait answers `closed`.
  asio::awaitable<Item> next();
  // The same as an asynchronous operation (`void(Item)`), for a caller
  // that awaits it as `asio::deferred`: no coroutine frame of its own.
  // An item already there is handed over inside the call (a thread that
  // has done so many times in a row, a reader of a long body, posts it
  // instead, so that its stack stays bounded); a wait's item is handed
  // over where the wake-up resumes it, on the caller's executor.
  template <class Token>
  auto async_next(Token&& token) {
    return asio::async_initiate<Token, void(Item)>([this](auto&& handler) { start_next(std::move(handler), false); },
                                                   token);
  }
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
  template <class Handler>
  friend struct detail::NextWait;

  // The most items one thread hands over in a row inside `async_next`'s
  // own call, before it posts one.
  static constexpr unsigned INLINE_LIMIT = 16;
  static unsigned& inline_depth();

  // `next`'s step that does not wait: the item, or nothing new (the
  // change count as it was read first counts as seen).
  std::optional<Item> ready_item();

  // Hands the item over, or waits for the next change on behalf of
  // `handler`: on its executor, ended by its cancellation slot. The test
  // for a change and the wait's listing on the round take one lock, the
  // change count's.
  template <class Handler>
  void start_next(Handler&& handler, bool woken) {
    for (;;) {
      if (std::optional<Item> item = ready_item()) {
        hand_over(std::move(handler), std::move(*item), woken);
        return;
      }
      // The upstream raises the change count for every piece it sends as
      // well, so one wait covers both; a change found meanwhile goes round
      // again at once.
      using Ready = runtime::Watch<std::uint64_t>::Receiver::Ready;
      const auto executor = asio::get_associated_executor(handler, upstream_->executor);
      const auto cancel = asio::get_associated_cancellation_slot(handler);
      const Ready ready = changes_->wait_as(executor, cancel, [&] {
        return detail::NextWait<std::decay_t<Handler>>{this, std::move(handler)};
      });
      if (ready == Ready::wait) return;
      if (ready == Ready::closed) {
        hand_over(std::move(handler), Item{Item::Kind::closed, nullptr, nullptr, std::nullopt}, woken);
        return;
      }
    }
  }

  template <class Handler>
  void hand_over(Handler&& handler, Item&& item, bool woken) {
    // Resumed by the wake-up: the caller goes on there, as from any wait.
    if (woken) {
      std::move(handler)(std::move(item));
      return;
    }
    unsigned& depth = inline_depth();
    if (depth < INLINE_LIMIT) {
      struct Deeper {
        unsigned& depth;
        ~Deeper() { --depth; }
      } deeper{++depth};
      std::move(handler)(std::move(item));
      return;
    }
    const auto executor = asio::get_associated_executor(handler, upstream_->executor);
    asio::post(executor, [handler = std::move(handler), item = std::move(item)]() mutable {
      std::move(handler)(std::move(item));
    });
  }

  // A broadcast piece that the words so far handed at the start hold.
  bool held_already(const LivePiece& piece) const;
  // `due_piece`'s step through the words so far and the queued pieces.
  std::shared_ptr<const LivePiece> due_from_queues();

  // What a view reads for every piece comes first, together (a few cache
  // lines of the thousand views a piece goes to); what it seldom reads
  // after.
  std::optional<runtime::Watch<std::uint64_t>::Receiver> changes_;
  std::optional<runtime::Fanout<PieceItem>::Receiver> pieces_;
  std::shared_ptr<Upstream> upstream_;
  std::size_t position_ = 0;
  // The upstream's `state_changes` when `next` last read the state and
  // found neither a frame at the view's position nor an ending; absent
  // before that, and once the position moves.
  std::optional<std::uint64_t> quiet_;
  // Pieces not yet due, received from the broadcast.
  PieceQueue queue_;
  // The words so far of the message being written when the view took its
  // pieces, one piece a block, and how far each reached: pieces of the
  // broadcast they already hold are dropped.
  PieceQueue caught_up_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> caught_chars_;
  std::string caught_message_;
  std::weak_ptr<Inner> hub_;
  std::uint64_t generation_ = 0;
  bool watching_approvals_ = false;
};

namespace detail {

// A wait of `Subscription::async_next`: once woken, asks again; cancelled,
// answers `closed`.
template <class Handler>
struct NextWait {
  Subscription* view;
  Handler handler;
  // The wake-up ends a wait with `channel_closed` (woken) or
  // `channel_cancelled` only, so the value tells them apart.
  void operator()(boost::system::error_code ec) {
    if (ec.value() != asio::experimental::error::channel_closed) {
      std::move(handler)(Subscription::Item{});
      return;
    }
    view->start_next(std::move(handler), true);
  }
};

}  // namespace detail

// Starts the approvals poller of `upstream` (the caller set `polling`);
// it runs on by itself and keeps no handle.
void start_poller(runtime::Clock::Duration pause, std::shared_ptr<Upstream> upstream);

// Takes the upstream out of the hub's table (when the hub still exists
// and no view came back) and ends it as closed. With `spell`, only while
// the upstream's idle spell is still that one (a linger's end).
void retire(const std::weak_ptr<Inner>& hub, const std::shared_ptr<Upstream>& upstream,
            std::optional<std::uint64_t> spell = std::nullopt);

}  // namespace tessaline_web::hub
