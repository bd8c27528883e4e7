// The two-ended channel: dropping the sending end ends the channel after
// every queued item, even when the end marker has to wait for room;
// dropping the receiving end wakes a sender waiting for room or for the
// receiver to go; a cancelled receive takes nothing and ends nothing.

#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "runtime/channel_ends_impl.hpp"

namespace {

namespace asio = boost::asio;
using Got = std::vector<std::optional<int>>;

struct ChannelEnds : ::testing::Test {
  // The context stops whenever it runs out of work, so each turn restarts it.
  void turn() {
    ctx.restart();
    ctx.poll();
  }
  // Every item the receiver takes until the channel ends, then one more
  // call (nothing again).
  Got drain(runtime::ChannelReceiver<int>& receiver) {
    Got got;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          while (auto item = co_await receiver.next()) got.push_back(item);
          got.push_back(co_await receiver.next());
        },
        asio::detached);
    turn();
    return got;
  }

  asio::io_context ctx;
};

TEST_F(ChannelEnds, DroppingTheSenderEndsAfterEveryQueuedItem) {
  struct Row {
    const char* name;
    int queued;  // items queued before the sender goes, capacity 2
    Got got;
  };
  const std::vector<Row> rows = {
      {"empty", 0, {std::nullopt}},
      {"room left for the end", 1, {1, std::nullopt}},
      {"full: the end waits for room", 2, {1, 2, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto ends = runtime::channel_ends<int>(ctx.get_executor(), 2);
    for (int i = 1; i <= row.queued; ++i) EXPECT_TRUE(ends.sender.try_send(i));
    if (row.queued == 2) {
      EXPECT_FALSE(ends.sender.try_send(3));
    }
    ends.sender = runtime::ChannelSender<int>();
    turn();
    EXPECT_EQ(drain(ends.receiver), row.got);
  }
}

TEST_F(ChannelEnds, DroppingTheReceiverWakesTheSender) {
  auto ends = runtime::channel_ends<int>(ctx.get_executor(), 1);
  std::vector<bool> sent;
  bool gone = false;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        sent.push_back(co_await ends.sender.send(1));
        sent.push_back(co_await ends.sender.send(2));  // waits: the channel is full
      },
      asio::detached);
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        co_await ends.sender.receiver_gone();
        gone = true;
      },
      asio::detached);
  turn();
  EXPECT_EQ(sent, (std::vector<bool>{true}));
  EXPECT_FALSE(gone);
  EXPECT_TRUE(ends.sender.receiver_open());

  ends.receiver = runtime::ChannelReceiver<int>();
  turn();
  EXPECT_EQ(sent, (std::vector<bool>{true, false}));
  EXPECT_TRUE(gone);
  EXPECT_FALSE(ends.sender.receiver_open());
  EXPECT_FALSE(ends.sender.try_send(3));
}

TEST_F(ChannelEnds, ACancelledReceiveTakesNothingAndEndsNothing) {
  auto ends = runtime::channel_ends<int>(ctx.get_executor(), 2);
  asio::cancellation_signal cancel;
  Got got;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> { got.push_back(co_await ends.receiver.next()); },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  turn();
  cancel.emit(asio::cancellation_type::terminal);
  turn();
  ASSERT_EQ(got, Got{std::nullopt});

  EXPECT_TRUE(ends.sender.try_send(7));
  ends.sender = runtime::ChannelSender<int>();
  EXPECT_EQ(drain(ends.receiver), (Got{7, std::nullopt}));
}

}  // namespace
