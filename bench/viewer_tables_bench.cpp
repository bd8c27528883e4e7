// The per-viewer tables every hosted request passes (request budgets, the
// per-viewer cache, the page-read cache) at a full table of 10,000 keys,
// from 1 and 8 threads, next to the plain list that is scanned on every
// call (the same rules, written the obvious way).
//
//   BM_BudgetTake/<table>/threads:N       a known key takes one request
//   BM_BudgetNewKeyWhenFull/<table>       a new key is refused by a full table
//   BM_CacheGet/<table>/threads:N         a per-machine key's value is read
//   BM_CacheChurn/<table>                 inserts on a full cache whose oldest entry
//                                         expires at each insert (a sweep per call)
//   BM_PageCacheRead/threads:N            read, insert with the token (the observed
//                                         port's cached read that missed)
//   BM_KeyHash                            hashing one key
//
// Keys are realistic: members of one organisation narrowed to one of five
// machines; half of them carry a credential's scope list of ten texts (the
// permissions, "scope:" and "workspace:" entries, "role:"), as API keys do.
// The clock is a lock-free counter moving one microsecond per reading, so
// no table ages by wall time while measuring and the churn benchmark
// expires entries at a fixed pace.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/clock.hpp"
#include "tessaline_web/cache/limit.hpp"
#include "tessaline_web/cache/page_cache.hpp"
#include "tessaline_web/cache/viewer_cache.hpp"

namespace {

using tessaline_web::cache::Instant;
using tessaline_web::cache::Limit;
using tessaline_web::cache::PageCache;
using tessaline_web::cache::ViewerCache;
using tessaline_web::cache::ViewerKey;
using tessaline_web::cache::Who;

constexpr std::size_t FULL = 10'000;

// A clock that moves one microsecond each time it is read, without a lock.
class CountingClock final : public runtime::Clock {
 public:
  Instant now() const override {
    return Instant{} + std::chrono::hours(1) +
           std::chrono::microseconds(ticks_.fetch_add(1, std::memory_order_relaxed));
  }
  WallTime wall_now() const override { return WallTime{} + std::chrono::seconds(1'700'000'000); }
  boost::asio::awaitable<bool> sleep_until(Instant) override { co_return true; }

 private:
  mutable std::atomic<std::int64_t> ticks_{0};
};

tessaline_web::cache::Uuid id_of(std::uint32_t n, std::uint8_t kind) {
  tessaline_web::cache::Uuid id{};
  id.data[0] = kind;
  id.data[6] = 0x40;
  id.data[8] = 0x80;
  id.data[12] = static_cast<std::uint8_t>(n >> 24);
  id.data[13] = static_cast<std::uint8_t>(n >> 16);
  id.data[14] = static_cast<std::uint8_t>(n >> 8);
  id.data[15] = static_cast<std::uint8_t>(n);
  return id;
}

// Key `n`: member n, narrowed to machine n % 5; every odd key carries ten
// scope texts.
ViewerKey key_of(std::uint32_t n) {
  ViewerKey key;
  key.org = id_of(1, 1);
  key.machine = id_of(n % 5, 2);
  key.who = Who::member(id_of(n, 3));
  if (n % 2 == 1) {
    key.scopes = std::vector<std::string>{
        "machines.read",
        "machines.write",
        "project:12345678-90ab-4cde-8f01-234567890abc",
        "role:member",
        "scope:org.read",
        "scope:sessions.write",
        "sessions.read",
        "workspace-cap:deploy",
        "workspace-cap:run",
        "workspace:0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d",
    };
  }
  return key;
}

const std::vector<ViewerKey>& keys() {
  static const std::vector<ViewerKey> all = [] {
    std::vector<ViewerKey> out;
    for (std::uint32_t n = 0; n < FULL; ++n) out.push_back(key_of(n));
    return out;
  }();
  return all;
}

// The obvious form: a list under one lock, every expired entry removed and
// the key looked for by a scan on each call.
template <class T>
class ListTable {
 public:
  struct Row {
    ViewerKey key;
    T value;
    Instant expires;
  };

  std::optional<T> get(const ViewerKey& key, Instant now) {
    std::lock_guard lock(mutex_);
    std::erase_if(rows_, [&](const Row& r) { return !(r.expires > now); });
    for (const Row& r : rows_) {
      if (r.key == key) return r.value;
    }
    return std::nullopt;
  }

  void insert(ViewerKey key, T value, Instant expires, Instant now) {
    std::lock_guard lock(mutex_);
    std::erase_if(rows_, [&](const Row& r) { return !(r.expires > now) || r.key == key; });
    if (expires > now && rows_.size() < FULL) rows_.push_back(Row{std::move(key), std::move(value), expires});
  }

  // The budget's take: count a known key, open a window for a new one.
  bool take(const ViewerKey& key, Instant now, std::uint32_t budget) {
    std::lock_guard lock(mutex_);
    std::erase_if(rows_, [&](const Row& r) { return !(r.expires > now); });
    for (Row& r : rows_) {
      if (r.key == key) {
        if (r.value >= budget) return false;
        ++r.value;
        return true;
      }
    }
    if (rows_.size() >= FULL) return false;
    rows_.push_back(Row{key, 1, now + std::chrono::seconds(60)});
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<Row> rows_;
};

struct Tables {
  std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
  Limit limit{clock, UINT32_MAX};
  ListTable<std::uint32_t> list_limit;
  ViewerCache<std::string> cache{clock};
  ListTable<std::string> list_cache;
  PageCache page_cache{clock};

  Tables() {
    const Instant far = clock->now() + std::chrono::hours(24);
    for (const ViewerKey& key : keys()) {
      limit.take_wait(key);
      list_limit.take(key, clock->now(), UINT32_MAX);
      cache.insert(key, "machine record of some two hundred bytes, as a registry record copied out of the cache", far);
      list_cache.insert(key,
                        "machine record of some two hundred bytes, as a registry record copied out of the cache",
                        far,
                        clock->now());
    }
  }
};

Tables& tables() {
  static Tables t;
  return t;
}

// Each thread walks the keys in its own random order.
std::vector<std::uint32_t> order_for(int thread) {
  std::vector<std::uint32_t> order(FULL);
  for (std::uint32_t i = 0; i < FULL; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(thread) + 7));
  return order;
}

void BM_BudgetTake_Hashed(benchmark::State& state) {
  Tables& t = tables();
  const auto order = order_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.limit.take_wait(keys()[order[i++ % FULL]]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BudgetTake_Hashed)->Name("BM_BudgetTake/hashed")->Threads(1)->Threads(8)->UseRealTime();

// The same with a table of each thread's own: what the threads reach when
// they never meet on a lock (the ceiling the shared table is measured
// against).
void BM_BudgetTake_Own(benchmark::State& state) {
  static std::vector<std::unique_ptr<Limit>> own = [] {
    std::vector<std::unique_ptr<Limit>> out;
    for (int t = 0; t < 8; ++t) {
      out.push_back(std::make_unique<Limit>(tables().clock, UINT32_MAX));
      for (const ViewerKey& key : keys()) out.back()->take_wait(key);
    }
    return out;
  }();
  Limit& limit = *own[static_cast<std::size_t>(state.thread_index())];
  const auto order = order_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(limit.take_wait(keys()[order[i++ % FULL]]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BudgetTake_Own)->Name("BM_BudgetTake/own-table")->Threads(1)->Threads(8)->UseRealTime();

void BM_BudgetTake_List(benchmark::State& state) {
  Tables& t = tables();
  const auto order = order_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.list_limit.take(keys()[order[i++ % FULL]], t.clock->now(), UINT32_MAX));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BudgetTake_List)->Name("BM_BudgetTake/list")->Threads(1)->Threads(8)->UseRealTime();

void BM_BudgetNewKeyWhenFull(benchmark::State& state) {
  Tables& t = tables();
  const bool hashed = state.range(0) == 1;
  const ViewerKey stranger = key_of(FULL + 1);
  for (auto _ : state) {
    if (hashed) {
      benchmark::DoNotOptimize(t.limit.take_wait(stranger));
    } else {
      benchmark::DoNotOptimize(t.list_limit.take(stranger, t.clock->now(), UINT32_MAX));
    }
  }
  state.SetLabel(hashed ? "hashed" : "list");
}
BENCHMARK(BM_BudgetNewKeyWhenFull)->Arg(1)->Arg(0);

void BM_CacheGet_Hashed(benchmark::State& state) {
  Tables& t = tables();
  const auto order = order_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.cache.get(keys()[order[i++ % FULL]], t.clock->now()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheGet_Hashed)->Name("BM_CacheGet/hashed")->Threads(1)->Threads(8)->UseRealTime();

void BM_CacheGet_List(benchmark::State& state) {
  Tables& t = tables();
  const auto order = order_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.list_cache.get(keys()[order[i++ % FULL]], t.clock->now()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheGet_List)->Name("BM_CacheGet/list")->Threads(1)->Threads(8)->UseRealTime();

// A full cache whose entries live 20,000 clock readings: each insert (two
// readings: the caller's and the cache's) finds about one entry expired
// and sweeps it, then files a key that is not in the table. Keys come from
// a ring of 20,000, so a key comes back only after its entry expired; its
// copy is timed in both forms alike.
void BM_CacheChurn(benchmark::State& state) {
  const bool hashed = state.range(0) == 1;
  auto clock = std::make_shared<CountingClock>();
  ViewerCache<std::uint32_t> cache(clock);
  ListTable<std::uint32_t> list;
  const auto life = std::chrono::microseconds(2 * FULL);
  std::vector<ViewerKey> ring;
  for (std::uint32_t n = 0; n < 2 * FULL; ++n) ring.push_back(key_of(n));
  std::uint32_t n = 0;
  for (auto _ : state) {
    ViewerKey key = ring[n % ring.size()];
    const Instant now = clock->now();
    if (hashed) {
      cache.insert(std::move(key), n, now + life);
    } else {
      list.insert(std::move(key), n, now + life, clock->now());
    }
    ++n;
  }
  state.SetLabel(hashed ? "hashed" : "list");
  if (hashed) state.counters["entries"] = static_cast<double>(cache.size());
}
BENCHMARK(BM_CacheChurn)->Arg(1)->Arg(0);

void BM_PageCacheRead(benchmark::State& state) {
  Tables& t = tables();
  const auto order = order_for(state.thread_index());
  std::size_t i = 0;
  for (auto _ : state) {
    const ViewerKey& key = keys()[order[i++ % FULL]];
    auto read = t.page_cache.read(key, tessaline_web::cache::Op::PrefsRead);
    if (!read.answer) t.page_cache.insert(key, tessaline_web::cache::Op::PrefsRead, R"({"theme":"dark"})", read.token);
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageCacheRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_KeyHash(benchmark::State& state) {
  const ViewerKey& key = keys()[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(tessaline_web::cache::hash_of(key));
  state.SetLabel(key.scopes ? "ten scopes" : "no scopes");
}
BENCHMARK(BM_KeyHash)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
