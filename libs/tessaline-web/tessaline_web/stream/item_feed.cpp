/*
 * Passes items from a producer task to one reader through a single slot guarded by a mutex, and
 * approvals readings through a second slot that each newer reading overwrites. Two counters wake
 * the sides: `bell` the reader, `room` the producer. Every waiter subscribes before it looks at
 * the slots and waits with the mutex released, so a change between look and wait still wakes it.
 * The tasks share ownership of the state, which therefore outlives the feed until they have
 * stopped.
 */
#include "tessaline_web/stream/item_feed.hpp"

#include <exception>
#include <mutex>
#include <random>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace tessaline_web::stream {

namespace asio = boost::asio;

namespace {

using Bell = runtime::Watch<std::uint64_t>;

void ring_bell(Bell& bell) {
  bell.modify([](std::uint64_t& n) {
    ++n;
    return true;
  });
}

// One generator per thread, seeded on that thread's first toss, so tosses need no lock.
bool fair_coin() {
  thread_local std::mt19937 bits{std::random_device{}()};
  return (bits() & 1U) != 0;
}

}  // namespace

struct ItemFeed::State {
  State(asio::any_io_executor executor, Order chosen, std::function<bool()> toss)
      : strand(asio::make_strand(executor)),
        order(chosen),
        coin(toss ? std::move(toss) : std::function<bool()>(fair_coin)),
        bell(executor, 0),
        room(executor, 0) {}

  // Both tasks run here and the stop signals are emitted here, because a cancellation signal must
  // not be emitted while its coroutine runs on another thread.
  const asio::strand<asio::any_io_executor> strand;
  const Order order;
  const std::function<bool()> coin;

  std::mutex mutex;
  // The item waiting for the reader; the producer waits while it is held.
  std::optional<Item> item;
  // May be true while `item` is still full: the last item is handed out before the end is told.
  bool items_ended = false;
  // The latest approvals reading the reader has not taken.
  std::optional<hub::ApprovalValue> approvals;
  // The reader has let go: producers stop.
  bool gone = false;

  // Rung when something lands for the reader, and when the item is taken.
  Bell bell;
  Bell room;
  // The approvals cell until the reader starts following it.
  std::optional<ApprovalsReceiver> receiver;

  asio::cancellation_signal stop_items;
  asio::cancellation_signal stop_approvals;
};

ItemFeed::ItemFeed(asio::any_io_executor executor, ItemProducer produce, std::optional<ApprovalsReceiver> approvals,
                   Order order, std::function<bool()> coin)
    : state_(std::make_shared<State>(executor, order, std::move(coin))) {
  state_->receiver = std::move(approvals);
  // Holds the state and not the feed, so the feed can be moved or dropped while a producer waits
  // in here.
  Sink sink = [state = state_](Item item) -> asio::awaitable<bool> {
    auto room = state->room.subscribe();
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->gone) co_return false;
        if (!state->item) {
          state->item = std::move(item);
          break;
        }
      }
      if (!co_await room.changed()) co_return false;
    }
    ring_bell(state->bell);
    co_return true;
  };
  // Captures nothing: the coroutine outlives this lambda object, while parameters are kept in the
  // coroutine's own frame.
  auto run = [](std::shared_ptr<State> state, ItemProducer produce, Sink sink) -> asio::awaitable<void> {
    try {
      co_await produce(std::move(sink));
    } catch (const std::exception&) {
      // A stopped producer resumes with the cancellation; the feed ends.
    }
    {
      // Reached after a caught exception too, or the reader would wait for ever.
      std::lock_guard lock(state->mutex);
      state->items_ended = true;
    }
    ring_bell(state->bell);
  };
  asio::co_spawn(state_->strand,
                 run(state_, std::move(produce), std::move(sink)),
                 asio::bind_cancellation_slot(state_->stop_items.slot(), asio::detached));
}

ItemFeed ItemFeed::of(Items items, asio::any_io_executor executor, Order order) {
  auto approvals = std::move(items.approvals);
  auto held = std::make_shared<Items>(std::move(items));
  // The closure keeps `held` alive, and the item task keeps the closure in its frame, so the watch
  // lasts as long as its run.
  ItemProducer produce = [held](Sink sink) { return held->run(std::move(sink)); };
  return ItemFeed(std::move(executor), std::move(produce), std::move(approvals), order);
}

ItemFeed::ItemFeed(ItemFeed&&) noexcept = default;
ItemFeed& ItemFeed::operator=(ItemFeed&& other) noexcept {
  if (this != &other) {
    // Takes the old state and stops its tasks when this block ends, after the new state is in
    // place.
    ItemFeed dropped(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ItemFeed::~ItemFeed() {
  // A moved-from feed has nothing to stop.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // Set before the ring, so that a producer woken by it finds the reader gone and its sink
    // answers false.
    state_->gone = true;
  }
  ring_bell(state_->room);
  asio::post(state_->strand, [state = state_] {
    state->stop_items.emit(asio::cancellation_type::terminal);
    state->stop_approvals.emit(asio::cancellation_type::terminal);
  });
}

// Leaves a waiting approvals reading in place; the ring for one only makes this loop look again.
asio::awaitable<std::optional<Item>> ItemFeed::item() {
  auto bell = state_->bell.subscribe();
  for (;;) {
    std::optional<Item> taken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->item) {
        taken = std::exchange(state_->item, std::nullopt);
      } else if (state_->items_ended) {
        co_return std::nullopt;
      }
    }
    if (taken) {
      ring_bell(state_->room);
      co_return std::move(taken);
    }
    if (!co_await bell.changed()) co_return std::nullopt;
  }
}

hub::ApprovalValue ItemFeed::follow_approvals() {
  if (!state_->receiver) return nullptr;
  ApprovalsReceiver receiver = std::move(*state_->receiver);
  state_->receiver.reset();
  // Marked before the read: a change in between is then reported once more, where the opposite
  // order could lose it.
  receiver.mark_seen();
  hub::ApprovalValue now = receiver.get();
  auto follow = [](std::shared_ptr<State> state, ApprovalsReceiver receiver) -> asio::awaitable<void> {
    // A closed cell (the poller is gone) ends the following; items go on.
    while (co_await receiver.changed()) {
      hub::ApprovalValue reading = receiver.get();
      {
        std::lock_guard lock(state->mutex);
        if (state->gone) co_return;
        state->approvals = std::move(reading);
      }
      ring_bell(state->bell);
    }
  };
  asio::co_spawn(state_->strand,
                 follow(state_, std::move(receiver)),
                 asio::bind_cancellation_slot(state_->stop_approvals.slot(), asio::detached));
  return now;
}

ItemFeed::Waiting ItemFeed::waiting() const {
  std::lock_guard lock(state_->mutex);
  return Waiting{state_->item.has_value(), state_->approvals.has_value(), state_->items_ended};
}

// With an item and a reading both waiting, `items_first` gives the item, and `random` gives the
// reading when the coin says false. Once the items have ended and the slot is empty, the end goes
// before a reading still waiting.
asio::awaitable<ItemFeed::Next> ItemFeed::next() {
  auto bell = state_->bell.subscribe();
  for (;;) {
    std::optional<Next> out;
    bool took_item = false;
    {
      std::lock_guard lock(state_->mutex);
      const bool item_ready = state_->item.has_value();
      const bool approvals_ready = state_->approvals.has_value();
      bool take_item = item_ready;
      // Tossed only when there is a choice, and under the mutex, so the coin must not call back
      // into the feed.
      if (item_ready && approvals_ready && state_->order == Order::random) take_item = state_->coin();
      if (take_item) {
        out.emplace(std::move(*state_->item));
        // Moving the value out leaves the optional full, so it is emptied by hand for the
        // producer.
        state_->item.reset();
        took_item = true;
      } else if (!item_ready && state_->items_ended) {
        out.emplace(Ended{});
      } else if (approvals_ready) {
        out.emplace(Approvals{std::move(*state_->approvals)});
        state_->approvals.reset();
      }
    }
    if (took_item) ring_bell(state_->room);
    if (out) co_return std::move(*out);
    // Only a stopped reader's wait fails.
    if (!co_await bell.changed()) co_return Ended{};
  }
}

}  // namespace tessaline_web::stream
