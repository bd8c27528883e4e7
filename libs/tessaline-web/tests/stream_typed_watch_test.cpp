// The typed watch of a session over a scripted watch: the first item, then
// the approvals the hub holds, whole; later changes in the order they come;
// an end before the first item; a closed approvals cell; and the choice
// between an item and an approvals change that both wait.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "feed_fixture.hpp"
#include "json/record.hpp"
#include "mask_fixture.hpp"
#include "tessaline_web/inert/address.hpp"
#include "tessaline_web/stream/typed_watch.hpp"

namespace typed_watch_test {

namespace stream = tessaline_web::stream;
using feed_fixture::fact;
using feed_fixture::fragment;
using feed_fixture::hello;
using feed_fixture::ScriptedWatch;
using hub_rig::Rig;
using stream::HubFrame;
using test_support::eventually;

// The parts are fixed and must stay valid, as both optionals are dereferenced without a check.
tessaline_web::inert::RowAddress chat_page() {
  return *tessaline_web::inert::RowAddress::make(
      "http://127.0.0.1:8080/", "/tessalines", *json::parse_uuid("0f8c3a52-1b7e-4c1d-9a2e-5d6f7a8b9c0d"), "main");
}

// The default coin always picks the item when an item and an approvals change both wait, which
// keeps the order of frames repeatable. The settings describe a viewer who may prompt but is no
// admin, on a machine that can answer, so "may" follows the right sent with the approvals.
stream::TypedWatch typed_over(
    ScriptedWatch& script, std::function<bool()> coin = [] { return true; }) {
  stream::TypedSettings settings{mask_fixture::plain({"bearer-secret"}), true, false, true};
  return stream::TypedWatch(
      script.feed(stream::ItemFeed::Order::random, std::move(coin)), "/tessalines/m", chat_page(), settings);
}

// The frame as its type and what tells it apart.
std::string told(const std::optional<HubFrame>& frame) {
  if (!frame) return "end";
  if (const auto* p = std::get_if<HubFrame::ApprovalPending>(&frame->data)) {
    return "pending " + p->request.request_id + (*p->may_answer ? " may" : " may not");
  }
  if (const auto* r = std::get_if<HubFrame::ApprovalResolved>(&frame->data)) return "resolved " + r->request_id;
  return json::to_text(*frame);
}

// The markup is built before `word` is moved into the typed form. `id` comes back as the frame's
// position, since the item has only this fragment.
stream::Item status_item(std::string word, std::uint64_t id) {
  auto f = fragment(stream::names::STATUS_UPDATE, "<span>" + word + "</span>", id);
  f.typed = stream::TypedStatus{std::move(word)};
  return stream::Item{std::vector<stream::Fragment>{std::move(f)}};
}

// The approvals are set before the watch exists, yet the hello comes first: held requests wait for
// the first item. One reading can give several frames, and each `next()` returns one of them.
TEST(TypedWatch, FirstItemThenTheHeldApprovalsWholeThenOnlyChanges) {
  Rig rig;
  ScriptedWatch script(rig);
  script.approvals({fact("a", "Bash", "runs bearer-secret"), fact("b")});
  auto watch = typed_over(script);
  script.item(hello());
  EXPECT_EQ(told(rig.run(watch.next())), R"({"type":"hello","channel":"main"})");
  const auto first = rig.run(watch.next());
  // Guards the `std::get` below, which would throw if the watch had ended or sent another kind of
  // frame.
  ASSERT_TRUE(first && std::holds_alternative<HubFrame::ApprovalPending>(first->data));
  EXPECT_EQ(std::get<HubFrame::ApprovalPending>(first->data).request.description, "runs [redacted]");
  EXPECT_EQ(told(first), "pending a may");
  EXPECT_EQ(told(rig.run(watch.next())), "pending b may");

  // A gone request is resolved before the new one is pending; the one
  // that stays says nothing.
  script.approvals({fact("b"), fact("c")});
  EXPECT_EQ(told(rig.run(watch.next())), "resolved a");
  EXPECT_EQ(told(rig.run(watch.next())), "pending c may");

  // The same reading again tells nothing; an emptied cell neither.
  script.approvals({fact("b"), fact("c")});
  // A null reading is not an empty list. Were it taken as one, b and c would come out as resolved.
  script.cell.send(nullptr);
  // Silence cannot be awaited directly, so an item is sent after it: the next frame must be this
  // status, with nothing about approvals before it.
  script.item(status_item("idle", 9));
  EXPECT_EQ(told(rig.run(watch.next())), R"({"type":"status","position":9,"status":"idle"})");

  // The answer right changed: every request again.
  script.approvals({fact("b"), fact("c")}, false);
  EXPECT_EQ(told(rig.run(watch.next())), "pending b may not");
  EXPECT_EQ(told(rig.run(watch.next())), "pending c may not");

  script.end();
  EXPECT_EQ(told(rig.run(watch.next())), "end");
  // Asking again after the end gives the end again and does not wait.
  EXPECT_EQ(told(rig.run(watch.next())), "end");
}

// A request is already held here, but held requests are told only after a first item, so the end
// is the only thing the reader sees.
TEST(TypedWatch, AWatchThatEndsBeforeItsFirstItemSendsNothing) {
  Rig rig;
  ScriptedWatch script(rig);
  script.approvals({fact("a")});
  auto watch = typed_over(script);
  script.end();
  EXPECT_EQ(told(rig.run(watch.next())), "end");
}

// Closing the approvals cell ends only that source. Items still arrive, and the watch ends when
// the script does.
TEST(TypedWatch, AClosedApprovalsCellLeavesTheItems) {
  Rig rig;
  ScriptedWatch script(rig);
  auto watch = typed_over(script);
  script.item(hello());
  EXPECT_EQ(told(rig.run(watch.next())), R"({"type":"hello","channel":"main"})");
  script.cell.close();
  script.item(status_item("working", 4));
  EXPECT_EQ(told(rig.run(watch.next())), R"({"type":"status","position":4,"status":"working"})");
  script.end();
  EXPECT_EQ(told(rig.run(watch.next())), "end");
}

// The coin is tossed only for a real choice. With both waiting, the first `next()` tosses once;
// the second finds one thing left and takes it without a toss, hence 1 and not 2. Items first
// never tosses, so its `coin` value has no effect.
TEST(ItemFeed, BothWaitingTheOrderDecides) {
  struct Case {
    const char* name;
    stream::ItemFeed::Order order;
    bool coin;
    bool item_first;
    int tosses;
  };
  const std::vector<Case> cases = {
      {"random, heads", stream::ItemFeed::Order::random, true, true, 1},
      {"random, tails", stream::ItemFeed::Order::random, false, false, 1},
      {"items first", stream::ItemFeed::Order::items_first, false, true, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    ScriptedWatch script(rig);
    int tosses = 0;
    // The coin refers to `tosses` and `c`, so both must outlive the feed; `tosses` is declared
    // before it for that reason.
    auto feed = script.feed(c.order, [&] {
      ++tosses;
      return c.coin;
    });
    script.item(hello());
    ASSERT_TRUE(rig.run(feed.item())) << c.name;
    // No approvals have been sent yet, so following them starts from nothing and the later reading
    // counts as a change.
    EXPECT_EQ(feed.follow_approvals(), nullptr) << c.name;
    script.item(status_item("idle", 2));
    script.approvals({fact("a")});
    // Both must be seen waiting before `next()` is called. Otherwise it could take whichever
    // arrived first, and the order under test would not decide anything.
    ASSERT_TRUE(eventually([&] { return feed.waiting() == stream::ItemFeed::Waiting{true, true, false}; })) << c.name;
    const auto first = rig.run(feed.next());
    EXPECT_EQ(std::holds_alternative<stream::Item>(first), c.item_first) << c.name;
    const auto second = rig.run(feed.next());
    EXPECT_EQ(std::holds_alternative<stream::Item>(second), !c.item_first) << c.name;
    EXPECT_EQ(tosses, c.tosses) << c.name;
  }
}

TEST(ItemFeed, TheSystemCoinTakesEitherSide) {
  // Both sides come up over many tosses of the system's coin; a fair coin
  // fails this once in 2^63 runs.
  bool items = false;
  bool approvals = false;
  // Every toss gets a new rig and feed, so no earlier choice affects it. The loop stops once both
  // sides have come up; failing takes 64 equal tosses, a chance of 2 in 2^64.
  for (int toss = 0; toss < 64 && !(items && approvals); ++toss) {
    Rig rig;
    ScriptedWatch script(rig);
    auto feed = script.feed(stream::ItemFeed::Order::random);
    script.item(hello());
    ASSERT_TRUE(rig.run(feed.item()));
    feed.follow_approvals();
    script.item(status_item("idle", 2));
    script.approvals({fact("a")});
    ASSERT_TRUE(eventually([&] { return feed.waiting() == stream::ItemFeed::Waiting{true, true, false}; }));
    (std::holds_alternative<stream::Item>(rig.run(feed.next())) ? items : approvals) = true;
  }
  EXPECT_TRUE(items);
  EXPECT_TRUE(approvals);
}

// The producer would offer items for ever, so its end can only come from the feed being dropped.
TEST(ItemFeed, DroppingTheFeedStopsItsProducer) {
  Rig rig;
  ScriptedWatch script(rig);
  // Shared because the producer may end after the feed's scope is left, and its mark must still
  // have a flag to set.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  {
    stream::ItemProducer produce = [stopped](stream::Sink sink) -> boost::asio::awaitable<void> {
      // Marks its end however it ends: its sink refused, or stopped.
      struct Mark {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Mark() { *flag = true; }
      } mark{stopped};
      // Goes on until the sink answers false. If the coroutine is destroyed while suspended here,
      // `mark` is destroyed with it and sets the flag as well.
      while (co_await sink(hello())) {
      }
    };
    stream::ItemFeed feed(rig.rt.executor(), std::move(produce), std::nullopt, stream::ItemFeed::Order::items_first);
    ASSERT_TRUE(rig.run(feed.item()));
    // A second item waiting proves the producer is past its first send and still at work when the
    // scope ends and drops the feed.
    ASSERT_TRUE(eventually([&] { return feed.waiting().item; }));
  }
  // Polled and not read once, since the producer runs on the rig's executor and may stop a little
  // after the feed is gone.
  EXPECT_TRUE(eventually([&] { return stopped->load(); }));
}

}  // namespace typed_watch_test
