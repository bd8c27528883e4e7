#pragma once

// `ItemFeed`: one reader's pull over two sources that move on their own,
// the items of a session's watch and the hub's pending-approvals cell. The
// page link and the phone read their session through it.
//
// The items run in a task of their own and wait, one at a time, until the
// reader takes each (a slow reader holds the watch back). The approvals
// cell is followed by a second task that keeps only its latest reading, so
// a cell that changed several times between two reads is seen once, as its
// latest value. When both are waiting the reader's order decides: items
// first, or either at random so that neither can starve the other.
//
// Dropping the feed stops both tasks and releases what the item producer
// holds (the hub subscription among it).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/watch.hpp"
#include "tessaline_web/hub/records.hpp"
#include "tessaline_web/stream/watch.hpp"

namespace tessaline_web::stream {

// Runs a watch's items into the sink until they end.
using ItemProducer = std::function<boost::asio::awaitable<void>(Sink)>;

// The hub's pending-approvals cell as a watch reads it.
using ApprovalsReceiver = runtime::Watch<hub::ApprovalValue>::Receiver;

class ItemFeed {
 public:
  // Which source goes first when both are waiting.
  enum class Order : std::uint8_t { items_first, random };
  // A new reading of the approvals cell (null: the cell holds none).
  struct Approvals {
    hub::ApprovalValue reading;
  };
  // The items ended; so does the feed.
  struct Ended {};
  using Next = std::variant<Item, Approvals, Ended>;

  // Starts the item producer at once on a strand of `executor`; the
  // approvals are followed from `follow_approvals` on. `coin` decides a
  // random order (true: the item); the system's random source when empty.
  ItemFeed(boost::asio::any_io_executor executor, ItemProducer produce, std::optional<ApprovalsReceiver> approvals,
           Order order, std::function<bool()> coin = {});
  // The feed of an open watch, its approvals receiver taken along.
  static ItemFeed of(Items items, boost::asio::any_io_executor executor, Order order);

  ItemFeed(ItemFeed&&) noexcept;
  ItemFeed& operator=(ItemFeed&&) noexcept;
  ItemFeed(const ItemFeed&) = delete;
  ItemFeed& operator=(const ItemFeed&) = delete;
  ~ItemFeed();

  // The next item only; none once the items ended.
  boost::asio::awaitable<std::optional<Item>> item();
  // The approvals cell's current reading, taken as seen; from then on its
  // changes come through `next`. Null without a cell or a reading.
  hub::ApprovalValue follow_approvals();
  // The next item or approvals reading, or the end.
  boost::asio::awaitable<Next> next();

  // What waits for the reader now.
  struct Waiting {
    bool item = false;
    bool approvals = false;
    bool ended = false;

    bool operator==(const Waiting&) const = default;
  };
  Waiting waiting() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaline_web::stream
