// The per-viewer tables on the manual clock: the cache, the request
// budgets, the live-view slots, the page contexts, and the keyed table
// under them checked against a plain list.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/response.hpp"
#include "registry_fixture.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/cache/keyed_table.hpp"
#include "tessaline_web/cache/limit.hpp"
#include "tessaline_web/cache/live_slots.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"
#include "tessaline_web/page_context/page_context.hpp"

namespace {

using namespace std::chrono_literals;
using tessaline_web::cache::Instant;
using tessaline_web::cache::IpAddress;
using tessaline_web::cache::Limit;
using tessaline_web::cache::LiveSlot;
using tessaline_web::cache::LiveSlots;
using tessaline_web::cache::ViewerCache;
using tessaline_web::cache::ViewerKey;
using tessaline_web::cache::Who;

// The key of member number `n` of one organisation.
ViewerKey member_key(std::uint32_t n, std::optional<std::vector<std::string>> scopes = std::nullopt) {
  tessaline_web::cache::Uuid id{};
  id.data[12] = static_cast<std::uint8_t>(n >> 24);
  id.data[13] = static_cast<std::uint8_t>(n >> 16);
  id.data[14] = static_cast<std::uint8_t>(n >> 8);
  id.data[15] = static_cast<std::uint8_t>(n);
  return ViewerKey{std::move(scopes), fixture::uuid(fixture::ORG), std::nullopt, Who::member(id)};
}

class TablesTest : public ::testing::Test {
 protected:
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  Instant now() const { return clock->now(); }
};

TEST_F(TablesTest, CacheEntriesLiveStrictlyBeforeTheirExpiry) {
  ViewerCache<std::string> cache(clock);
  const ViewerKey key = member_key(1);
  cache.insert(key, "a", now() + 10s);
  EXPECT_EQ(cache.get(key, now() + 9999ms), "a");
  EXPECT_EQ(cache.get(key, now() + 10s), std::nullopt);
  // The get at the expiry removed the entry for good.
  EXPECT_EQ(cache.get(key, now()), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);

  // A per-machine key never meets the un-narrowed one.
  cache.insert(key.for_machine(fixture::uuid(fixture::MEMBER_MAC)), "narrow", now() + 10s);
  EXPECT_EQ(cache.get(key, now()), std::nullopt);
  EXPECT_EQ(cache.get(key.for_machine(fixture::uuid(fixture::MEMBER_MAC)), now()), "narrow");

  // An insert at or before now removes the key's value and keeps nothing.
  cache.insert(key, "b", now() + 10s);
  cache.insert(key, "c", now());
  EXPECT_EQ(cache.get(key, now()), std::nullopt);
  cache.insert(key, "d", now() + 5s);
  cache.remove(member_key(2));  // absent: nothing changes
  EXPECT_EQ(cache.get(key, now()), "d");
  cache.remove(key);
  EXPECT_EQ(cache.get(key, now()), std::nullopt);
}

TEST_F(TablesTest, AFullCacheReplacesKnownKeysAndDropsNewOnes) {
  ViewerCache<std::uint32_t> cache(clock);
  for (std::uint32_t i = 0; i < 10'000; ++i) cache.insert(member_key(i), i, now() + 60s + std::chrono::milliseconds(i));
  EXPECT_EQ(cache.size(), 10'000u);
  cache.insert(member_key(10'000), 1, now() + 60s);
  EXPECT_EQ(cache.get(member_key(10'000), now()), std::nullopt);
  EXPECT_EQ(cache.size(), 10'000u);
  cache.insert(member_key(7), 70, now() + 60s);
  EXPECT_EQ(cache.get(member_key(7), now()), 70u);
  EXPECT_EQ(cache.get(member_key(9'999), now()), 9'999u);
  // Once the first entries expire, new keys find room again.
  clock->advance(60s + 3ms);
  cache.insert(member_key(10'001), 1, now() + 60s);
  EXPECT_EQ(cache.get(member_key(10'001), now()), 1u);
  // Keys 0 to 3 and the replaced key 7 expired; 10,001 came in.
  EXPECT_EQ(cache.size(), 10'000u - 5u + 1u);
  EXPECT_FALSE(cache.insert_new(member_key(10'001), 2, now() + 60s));
  EXPECT_TRUE(cache.insert_new(member_key(10'002), 2, now() + 60s));
  EXPECT_EQ(cache.remove_if([](const ViewerKey& k) { return k == member_key(10'002); }), 1u);
}

// One budget check: at `at` ms after the start, `times` requests of key
// `key`; all go on, or the last is refused with the wait `refused`.
struct BudgetStep {
  int at_ms;
  int key;
  int times;
  std::optional<std::uint32_t> refused;
};

TEST_F(TablesTest, BudgetsCountFixedWindowsAndAnswerAtExactlyTheirCounts) {
  Limit limit(clock, 600);
  const Instant start = now();
  const std::vector<BudgetStep> steps = {
      {0, 1, 600, std::nullopt},       // the 600th goes on
      {0, 1, 1, 60},                   // the 601st: 60 whole seconds left, plus 1, at most 60
      {0, 2, 1, std::nullopt},         // another viewer has its own window
      {1, 1, 1, 60},                   // 59.999 s left: 59 + 1
      {1'500, 1, 1, 59},               // 58.5 s left
      {59'700, 1, 1, 1},               // 0.3 s before the window closes
      {59'700, 1, 1, 1},               // refusals do not count
      {60'000, 1, 600, std::nullopt},  // the window closed: a new one of 600
      {60'000, 1, 1, 60},
      {61'500, 1, 1, 59},
      {119'999, 2, 599, std::nullopt},  // key 2's window opened at 0 and closed at 60 s: a new one
      {119'999, 2, 1, std::nullopt},
      {119'999, 2, 1, 60},
  };
  for (const BudgetStep& step : steps) {
    SCOPED_TRACE(testing::Message() << "at " << step.at_ms << " ms, key " << step.key);
    const auto target = start + std::chrono::milliseconds(step.at_ms);
    if (target > now()) clock->advance(target - now());
    for (int i = 0; i < step.times; ++i) {
      const auto wait = limit.take_wait(member_key(static_cast<std::uint32_t>(step.key)));
      if (i + 1 < step.times || !step.refused) {
        ASSERT_EQ(wait, std::nullopt) << "request " << i + 1;
      } else {
        EXPECT_EQ(wait, step.refused);
      }
    }
  }
}

TEST_F(TablesTest, ARefusalIsA429WithTheWaitAndTheBudget) {
  Limit limit(clock, 2);
  EXPECT_FALSE(limit.take(member_key(1)));
  EXPECT_FALSE(limit.take(member_key(1)));
  clock->advance(20'500ms);
  auto refused = limit.take(member_key(1));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), 429);
  EXPECT_EQ(refused->header("retry-after"), "40");
  EXPECT_EQ(refused->header("cache-control"), "no-store");
  EXPECT_EQ(refused->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused->body(), "Too many requests, try again in 40 seconds. Limit: 2 per minute.\n");

  Limit closed(clock, 0);
  for (int i = 0; i < 3; ++i) {
    auto r = closed.take(member_key(1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("retry-after"), "60");
    EXPECT_EQ(r->body(), "Too many requests, try again in 60 seconds. Limit: 0 per minute.\n");
  }
}

TEST_F(TablesTest, DerivedKeysDecideWhatCountsTogether) {
  Limit shared(clock, 1);
  Limit signed_in(clock, 1);
  const ViewerKey viewer = member_key(1, std::vector<std::string>{"role:member"});
  const ViewerKey other_credential = member_key(1, std::vector<std::string>{"role:member", "scope:x"});
  // Page drawing for machines A and B: separate windows of the shared budget.
  EXPECT_FALSE(shared.take_wait(viewer.for_machine(fixture::uuid(fixture::MEMBER_MAC)).without_scopes()));
  EXPECT_FALSE(shared.take_wait(viewer.for_machine(fixture::uuid(fixture::SHARED_MAC)).without_scopes()));
  // The signed-in budget counts both under one key, whatever the credential's scopes.
  EXPECT_FALSE(signed_in.take_wait(viewer.without_scopes()));
  EXPECT_EQ(signed_in.take_wait(other_credential.without_scopes()), 60u);
}

TEST_F(TablesTest, AFullBudgetRefusesNewKeysAndKeepsCountingKnownOnes) {
  Limit limit(clock, 3);
  for (std::uint32_t i = 0; i < 10'000; ++i) {
    ViewerKey key{std::nullopt, std::nullopt, std::nullopt, Who::address(IpAddress::loopback_v4())};
    auto& ip = std::get<Who::Address>(key.who.form).ip;
    ip.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    ip.bytes[2] = static_cast<std::uint8_t>(i);
    ASSERT_FALSE(limit.take_wait(std::move(key)));
    if (i == 0) clock->advance(1s);
  }
  EXPECT_EQ(limit.take_wait(member_key(1)), 60u);
  ViewerKey known{std::nullopt, std::nullopt, std::nullopt, Who::address(IpAddress::loopback_v4())};
  std::get<Who::Address>(known.who.form).ip.bytes[2] = 9;
  EXPECT_FALSE(limit.take_wait(known));
  EXPECT_FALSE(limit.take_wait(known));
  EXPECT_EQ(limit.take_wait(known), 60u);
  // The first key's window closes a second before the others'.
  clock->advance(59s);
  EXPECT_FALSE(limit.take_wait(member_key(1)));
  EXPECT_EQ(limit.take_wait(member_key(2)), 60u);
}

TEST(LiveSlotsTest, SlotsAreCountedPerKeyAndGivenBackOnEveryPath) {
  auto talk = std::make_shared<LiveSlots>(LiveSlots::TALK_PER_KEY);
  const ViewerKey viewer = member_key(1, std::vector<std::string>{"role:member"});
  const ViewerKey on_a = viewer.for_machine(fixture::uuid(fixture::MEMBER_MAC));
  std::vector<LiveSlot> held;
  for (int i = 0; i < 4; ++i) {
    auto slot = LiveSlots::acquire(talk, on_a);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->key().scopes, std::nullopt);
    held.push_back(std::move(*slot));
  }
  // The fifth is refused, also for another credential of the same member.
  EXPECT_FALSE(LiveSlots::acquire(talk, on_a));
  EXPECT_FALSE(LiveSlots::acquire(
      talk, member_key(1, std::vector<std::string>{"x"}).for_machine(fixture::uuid(fixture::MEMBER_MAC))));
  // Another machine has its own count.
  auto on_b = LiveSlots::acquire(talk, viewer.for_machine(fixture::uuid(fixture::SHARED_MAC)));
  ASSERT_TRUE(on_b);
  EXPECT_EQ(talk->keys(), 2u);
  held.pop_back();
  EXPECT_TRUE(LiveSlots::acquire(talk, on_a));  // granted, and given back at once
  EXPECT_EQ(talk->held(on_a), 3u);
  // A slot given back by an exception's unwinding.
  try {
    auto slot = LiveSlots::acquire(talk, on_a);
    ASSERT_TRUE(slot);
    EXPECT_EQ(talk->held(on_a), 4u);
    throw std::runtime_error("connection failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(talk->held(on_a), 3u);
  // Moving a slot hands it over; a moved-from slot gives nothing back.
  LiveSlot moved = std::move(held.front());
  held.clear();
  EXPECT_EQ(talk->held(on_a), 1u);
  { LiveSlot gone = std::move(moved); }
  on_b.reset();
  EXPECT_EQ(talk->keys(), 0u);

  // The page-link table: eight per viewer, whatever the machine.
  auto links = std::make_shared<LiveSlots>(LiveSlots::LINK_PER_KEY);
  std::vector<LiveSlot> link_slots;
  for (int i = 0; i < 8; ++i) link_slots.push_back(*LiveSlots::acquire(links, viewer));
  EXPECT_FALSE(LiveSlots::acquire(links, viewer));
  // A slot outlives the table's last other owner.
  links.reset();
  link_slots.clear();
}

TEST(LiveSlotsTest, AFullTableRefusesNewKeys) {
  auto slots = std::make_shared<LiveSlots>(1, 3);
  std::vector<LiveSlot> held;
  for (std::uint32_t i = 0; i < 3; ++i) held.push_back(*LiveSlots::acquire(slots, member_key(i)));
  EXPECT_FALSE(LiveSlots::acquire(slots, member_key(3)));
  held.erase(held.begin());
  EXPECT_TRUE(LiveSlots::acquire(slots, member_key(3)));
}

namespace pc = tessaline_web::page_context;

pc::Key chat(std::string session, std::string_view member = fixture::MEMBER) {
  return pc::Key{
      std::move(session), fixture::uuid(fixture::ORG), fixture::uuid(member), fixture::uuid(fixture::MEMBER_MAC)};
}

pc::PageContext page(std::string address) {
  pc::PageContext c;
  c.app = "tessaline";
  c.address = std::move(address);
  return c;
}

TEST_F(TablesTest, PageContextsKeepTheHighestRevisionForAnHour) {
  pc::PageContexts contexts(clock);
  EXPECT_EQ(contexts.offer(chat("s1"), "tab-a", 5, page("/a")), pc::Offered::stored);
  EXPECT_EQ(contexts.offer(chat("s1"), "tab-a", 7, page("/b")), pc::Offered::stored);
  EXPECT_EQ(contexts.offer(chat("s1"), "tab-a", 6, page("/c")), pc::Offered::stale);
  EXPECT_EQ(contexts.offer(chat("s1"), "tab-a", 7, page("/d")), pc::Offered::stale);
  EXPECT_EQ(contexts.latest(chat("s1")), (pc::Stored{"tab-a", page("/b"), 7}));
  // Another tab of the same chat replaces it with a higher revision; an
  // unknown page is kept like any other.
  EXPECT_EQ(contexts.offer(chat("s1"), "tab-b", 8, std::nullopt), pc::Offered::stored);
  EXPECT_EQ(contexts.latest(chat("s1")), (pc::Stored{"tab-b", std::nullopt, 8}));
  EXPECT_EQ(contexts.latest(chat("s1", fixture::COLLEAGUE)), std::nullopt);
  EXPECT_EQ(contexts.latest(chat("s2")), std::nullopt);

  // An hour after the last accepted report it is gone; the next offer of
  // any chat removes it.
  clock->advance(3599s);
  EXPECT_TRUE(contexts.latest(chat("s1")));
  clock->advance(1s);
  EXPECT_EQ(contexts.latest(chat("s1")), std::nullopt);
  EXPECT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts.offer(chat("s2"), "tab-c", 1, page("/x")), pc::Offered::stored);
  EXPECT_EQ(contexts.size(), 1u);
  // A revision lower than the expired one is taken: the old report is gone.
  EXPECT_EQ(contexts.offer(chat("s1"), "tab-a", 1, page("/y")), pc::Offered::stored);
}

TEST_F(TablesTest, AFullPageContextTableEvictsTheLeastRecentlyAccepted) {
  pc::PageContexts contexts(clock);
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(contexts.offer(chat("s" + std::to_string(i)), "t", 1, std::nullopt), pc::Offered::stored);
    clock->advance(1ms);
  }
  // Chat 0 reports again: chat 1 is now the least recently accepted.
  EXPECT_EQ(contexts.offer(chat("s0"), "t", 2, std::nullopt), pc::Offered::stored);
  EXPECT_EQ(contexts.offer(chat("new"), "t", 1, std::nullopt), pc::Offered::stored);
  EXPECT_EQ(contexts.size(), 4096u);
  EXPECT_EQ(contexts.latest(chat("s1")), std::nullopt);
  EXPECT_TRUE(contexts.latest(chat("s0")));
  EXPECT_TRUE(contexts.latest(chat("s2")));
  EXPECT_TRUE(contexts.latest(chat("new")));
  // Among reports accepted at the same instant, the first accepted goes first.
  pc::PageContexts small(clock, 2);
  small.offer(chat("a"), "t", 1, std::nullopt);
  small.offer(chat("b"), "t", 1, std::nullopt);
  small.offer(chat("c"), "t", 1, std::nullopt);
  EXPECT_EQ(small.latest(chat("a")), std::nullopt);
  EXPECT_TRUE(small.latest(chat("b")));
}

// The keyed table against a plain list with the same rules, over random
// inserts, removals, expiry moves and sweeps.
TEST(KeyedTableTest, AgreesWithAPlainListUnderRandomOperations) {
  struct IntHash {
    std::size_t operator()(int k) const { return static_cast<std::size_t>(k) * 0x9e3779b97f4a7c15ULL; }
  };
  using Table = tessaline_web::cache::detail::KeyedTable<int, int, IntHash>;
  struct Row {
    int key;
    int value;
    Instant expires;
    std::uint64_t order;
  };
  Table table;
  std::vector<Row> list;
  std::uint64_t order = 0;
  std::mt19937 random(20260301);
  Instant now{};
  auto find_row = [&](int key) {
    return std::find_if(list.begin(), list.end(), [&](const Row& r) { return r.key == key; });
  };
  for (int step = 0; step < 40'000; ++step) {
    const int key = static_cast<int>(random() % 300);
    const Instant expires = now + std::chrono::milliseconds(random() % 200);
    const Table::Probe probe = Table::probe(key);
    switch (random() % 6) {
      case 0:
      case 1: {  // insert or replace
        table.erase(probe);
        if (auto it = find_row(key); it != list.end()) list.erase(it);
        table.insert(Table::StoredKey{key, probe.hash}, step, expires);
        list.push_back(Row{key, step, expires, order++});
        break;
      }
      case 2: {  // remove
        const bool removed = table.erase(probe);
        auto it = find_row(key);
        ASSERT_EQ(removed, it != list.end());
        if (it != list.end()) list.erase(it);
        break;
      }
      case 3: {  // move an expiry
        auto* node = table.find(probe);
        auto it = find_row(key);
        ASSERT_EQ(node != nullptr, it != list.end());
        if (node != nullptr) {
          table.set_expiry(*node, expires);
          it->expires = expires;
          it->order = order++;
        }
        break;
      }
      case 4: {  // sweep
        now += std::chrono::milliseconds(random() % 20);
        const std::size_t removed = table.expire(now);
        const auto before = list.size();
        std::erase_if(list, [&](const Row& r) { return r.expires <= now; });
        ASSERT_EQ(removed, before - list.size());
        break;
      }
      default: {  // the earliest entry
        auto* first = table.earliest();
        auto it = std::min_element(list.begin(), list.end(), [](const Row& a, const Row& b) {
          return a.expires != b.expires ? a.expires < b.expires : a.order < b.order;
        });
        ASSERT_EQ(first != nullptr, it != list.end());
        if (first != nullptr) {
          ASSERT_EQ(first->first.key, it->key);
          ASSERT_EQ(first->second.value, it->value);
        }
        break;
      }
    }
    ASSERT_EQ(table.size(), list.size());
    auto* node = table.find(probe);
    auto it = find_row(key);
    ASSERT_EQ(node != nullptr, it != list.end()) << "step " << step;
    if (node != nullptr) {
      ASSERT_EQ(node->second.value, it->value);
    }
  }
}

}  // namespace
