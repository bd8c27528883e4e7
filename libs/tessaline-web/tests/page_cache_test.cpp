// The page-read cache: answers kept 5 seconds inside a 60-second entry per
// viewer and machine, and the serial tokens that keep an answer fetched
// before a write from landing after it: with calls held open on the fake,
// and with many threads at once.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/cache/page_cache.hpp"

namespace {

using namespace fixture;
using namespace std::chrono_literals;
using tessaline_web::cache::Op;
using tessaline_web::cache::PageCache;
using tessaline_web::cache::ViewerKey;
using tessaline_web::cache::Who;

ViewerKey viewer_on(std::string_view member, std::string_view machine) {
  return ViewerKey{std::nullopt, uuid(ORG), uuid(machine), Who::member(uuid(member))};
}

class PageCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  PageCache cache{clock};
};

TEST_F(PageCacheTest, AReadIsAnsweredFromTheCacheForFiveSeconds) {
  const ViewerKey key = viewer_on(MEMBER, MEMBER_MAC);
  auto first = cache.read(key, Op::PrefsRead);
  EXPECT_FALSE(first.answer);
  ASSERT_TRUE(first.token);
  cache.insert(key, Op::PrefsRead, R"({"theme":"dark"})", first.token);
  clock->advance(4999ms);
  EXPECT_EQ(cache.read(key, Op::PrefsRead).answer, R"({"theme":"dark"})");
  // Each operation has its own answer.
  EXPECT_FALSE(cache.read(key, Op::AccountsRead).answer);
  clock->advance(1ms);
  auto later = cache.read(key, Op::PrefsRead);
  EXPECT_FALSE(later.answer);
  EXPECT_EQ(later.token, first.token);  // the same entry, the same generation
}

TEST_F(PageCacheTest, ViewersAndMachinesNeverShareAnswers) {
  const ViewerKey mine = viewer_on(MEMBER, MEMBER_MAC);
  cache.insert(mine, Op::AccountsRead, "[1]", cache.read(mine, Op::AccountsRead).token);
  EXPECT_EQ(cache.read(mine, Op::AccountsRead).answer, "[1]");
  EXPECT_FALSE(cache.read(viewer_on(MEMBER, SHARED_MAC), Op::AccountsRead).answer);
  EXPECT_FALSE(cache.read(viewer_on(COLLEAGUE, MEMBER_MAC), Op::AccountsRead).answer);
  EXPECT_EQ(cache.size(), 3u);
}

TEST_F(PageCacheTest, OnlyTheThreeReadsAreKept) {
  const ViewerKey key = viewer_on(MEMBER, MEMBER_MAC);
  for (Op op : {Op::Capabilities, Op::SessionsSummary, Op::PrefsWrite, Op::RecapSettingsWrite}) {
    cache.insert(key, op, "{}", cache.read(key, op).token);
    EXPECT_FALSE(cache.read(key, op).answer);
  }
  for (Op op : {Op::AccountsRead, Op::PrefsRead, Op::RecapSettingsRead}) {
    cache.insert(key, op, "{}", cache.read(key, op).token);
    EXPECT_EQ(cache.read(key, op).answer, "{}");
  }
}

TEST_F(PageCacheTest, AWriteBetweenTheCallAndTheInsertKeepsNothing) {
  const ViewerKey key = viewer_on(MEMBER, MEMBER_MAC);
  auto before = cache.read(key, Op::PrefsRead);
  cache.invalidate(key);  // a preference write
  cache.insert(key, Op::PrefsRead, "old", before.token);
  EXPECT_FALSE(cache.read(key, Op::PrefsRead).answer);
  // A write also drops what was kept.
  auto fresh = cache.read(key, Op::PrefsRead);
  cache.insert(key, Op::PrefsRead, "new", fresh.token);
  cache.invalidate(key);
  EXPECT_FALSE(cache.read(key, Op::PrefsRead).answer);
  // A write for a key without an entry starts one.
  const ViewerKey other = viewer_on(COLLEAGUE, MEMBER_MAC);
  cache.invalidate(other);
  EXPECT_EQ(cache.size(), 2u);
  // No token, no insert.
  cache.insert(other, Op::PrefsRead, "x", std::nullopt);
  EXPECT_FALSE(cache.read(other, Op::PrefsRead).answer);
}

TEST_F(PageCacheTest, EntriesLiveSixtySecondsFromTheirMakingAndTakeTheirAnswers) {
  const ViewerKey key = viewer_on(MEMBER, MEMBER_MAC);
  const auto made = cache.read(key, Op::PrefsRead);
  clock->advance(58s);
  cache.insert(key, Op::PrefsRead, "late", cache.read(key, Op::PrefsRead).token);
  EXPECT_EQ(cache.read(key, Op::PrefsRead).answer, "late");
  clock->advance(2s);
  auto again = cache.read(key, Op::PrefsRead);
  EXPECT_FALSE(again.answer);
  // A new entry: its serial never matches a token of the old one.
  EXPECT_NE(again.token, made.token);
  cache.insert(key, Op::PrefsRead, "stale", made.token);
  EXPECT_FALSE(cache.read(key, Op::PrefsRead).answer);
}

TEST_F(PageCacheTest, AFullTableGivesNoTokenAndKeepsNothingNew) {
  PageCache small(clock, 2);
  EXPECT_TRUE(small.read(viewer_on(MEMBER, MEMBER_MAC), Op::PrefsRead).token);
  EXPECT_TRUE(small.read(viewer_on(MEMBER, SHARED_MAC), Op::PrefsRead).token);
  auto full = small.read(viewer_on(COLLEAGUE, SHARED_MAC), Op::PrefsRead);
  EXPECT_FALSE(full.answer);
  EXPECT_FALSE(full.token);
  small.invalidate(viewer_on(COLLEAGUE, SHARED_MAC));
  EXPECT_EQ(small.size(), 2u);
  clock->advance(60s);
  EXPECT_TRUE(small.read(viewer_on(COLLEAGUE, SHARED_MAC), Op::PrefsRead).token);
}

// The observed port's order for a cached read, with a registry GET on the
// fake standing in for the machine call: read, call, insert with the token.
class PageCacheRaceTest : public RegistryTest {
 protected:
  asio::awaitable<std::string> cached_read(ViewerKey key) {
    auto looked = cache.read(key, Op::PrefsRead);
    if (looked.answer) co_return "cache " + *looked.answer;
    net::ClientRequest request = registry().viewer("GET", "/v1/tessaline-instances", member());
    auto reply = co_await registry().send(std::move(request));
    if (!reply) co_return "failed";
    auto body = co_await clients::bounded(*reply, registry().limit);
    if (!body) co_return "failed";
    cache.insert(key, Op::PrefsRead, *body, looked.token);
    co_return "machine " + *body;
  }

  PageCache cache{clock};
  const ViewerKey key = viewer_on(MEMBER, MEMBER_MAC);
};

TEST_F(PageCacheRaceTest, AnAnswerFetchedBeforeAWriteNeverLandsAfterIt) {
  // Without a write the held answer is kept.
  auto gate = fake.hold();
  fake.push(PlatformCall::machine_list, PlatformAnswer::held(gate, PlatformAnswer::json(200, "[0]")));
  auto plain = launch(cached_read(key));
  gate->release();
  EXPECT_EQ(plain.get(), "machine [0]");
  EXPECT_EQ(run(cached_read(key)), "cache [0]");

  // A read that started before a write, answered after it, keeps nothing;
  // a read that started after the write and came back first is kept, and
  // the older answer arriving later does not replace it.
  cache.invalidate(key);
  auto old_gate = fake.hold();
  auto new_gate = fake.hold();
  fake.push(PlatformCall::machine_list, PlatformAnswer::held(old_gate, PlatformAnswer::json(200, "[1]")));
  fake.push(PlatformCall::machine_list, PlatformAnswer::held(new_gate, PlatformAnswer::json(200, "[2]")));
  auto before_write = launch(cached_read(key));
  cache.invalidate(key);  // the write
  auto after_write = launch(cached_read(key));
  new_gate->release();
  EXPECT_EQ(after_write.get(), "machine [2]");
  old_gate->release();
  EXPECT_EQ(before_write.get(), "machine [1]");
  EXPECT_EQ(run(cached_read(key)), "cache [2]");

  // Alone: the write lands while the read is open; nothing is kept.
  cache.invalidate(key);
  auto lone_gate = fake.hold();
  fake.push(PlatformCall::machine_list, PlatformAnswer::held(lone_gate, PlatformAnswer::json(200, "[3]")));
  auto lone = launch(cached_read(key));
  cache.invalidate(key);
  lone_gate->release();
  EXPECT_EQ(lone.get(), "machine [3]");
  EXPECT_EQ(cache.read(key, Op::PrefsRead).answer, std::nullopt);
  EXPECT_EQ(fake.count(PlatformCall::machine_list), 4u);
}

// Many readers and writers at once: a read that begins after a write has
// completed never sees an answer fetched before that write.
TEST_F(PageCacheTest, NoReaderSeesAnAnswerOlderThanTheLastCompletedWrite) {
  const ViewerKey key = viewer_on(MEMBER, MEMBER_MAC);
  std::atomic<std::uint64_t> version{0};    // moved before each write
  std::atomic<std::uint64_t> completed{0};  // the version of the last completed write
  std::atomic<bool> failed{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const std::uint64_t v = version.fetch_add(1) + 1;
        cache.invalidate(key);
        std::uint64_t seen = completed.load();
        while (seen < v && !completed.compare_exchange_weak(seen, v)) {
        }
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20'000; ++i) {
        const std::uint64_t floor = completed.load();
        auto looked = cache.read(key, Op::PrefsRead);
        if (looked.answer) {
          if (std::stoull(*looked.answer) < floor) failed.store(true);
          continue;
        }
        // The "machine call": the state as of now, after the read.
        const std::uint64_t fetched = version.load();
        cache.insert(key, Op::PrefsRead, std::to_string(fetched), looked.token);
      }
    });
  }
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
  stop.store(true);
  threads[0].join();
  threads[1].join();
  EXPECT_FALSE(failed.load());
}

}  // namespace
