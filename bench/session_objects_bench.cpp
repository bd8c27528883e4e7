// Two costs of the kept session objects against what they stand on.
//
// Sightings: 10,000 sightings of 1,000 sessions (ten lists of the same
// 1,000 rows, a second apart on a manual clock) handed to `listed`, taken
// by the writer, coalesced, written once each to the in-memory store and
// then kept off it as they change nothing; against the same 10,000
// commands moved through a bare channel to a consumer that only counts
// them.
//
// Inventory: the strict inventory read of a machine that keeps 1,000
// session objects (listing, sorting, reading and checking each object,
// one life per channel, the readers, the order); against reading the same
// 1,000 stored values as machine session objects alone.
//
// Both pairs are named Ours/... and Anchor/...; the run ends with the
// ratios of Ours to Anchor per input.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/uuid/string_generator.hpp>
#include <fmt/format.h>

#include "json/record.hpp"
#include "ratios.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/memory_store.hpp"

namespace {

namespace asio = boost::asio;
namespace so = tessaline_web::session_objects;
using tessaline_ui_contract::session_object::MachineObject;
using tessaline_ui_contract::session_object::MachineSessionObject;
using tessaline_web::cache::ViewerKey;
using tessaline_web::cache::Who;

constexpr int SESSIONS = 1000;
constexpr int ROUNDS = 10;

so::Uuid id_of(std::string_view text) { return boost::uuids::string_generator()(std::string(text)); }

const so::Uuid OBJECTS_ORG = id_of("0a0a0a0a-0000-4000-8000-000000000001");
const so::Uuid MEMBER = id_of("0b0b0b0b-0000-4000-8000-000000000002");
const so::Uuid OBJECTS_MACHINE = id_of("0c0c0c0c-0000-4000-8000-000000000003");

ViewerKey viewer() { return ViewerKey{std::nullopt, OBJECTS_ORG, OBJECTS_MACHINE, Who::member(MEMBER)}; }

// One list of the machine's 1,000 sessions as the observed port makes it.
std::vector<so::Update> sighting_list(std::chrono::system_clock::time_point now) {
  std::vector<so::Update> out;
  for (int i = 0; i < SESSIONS; ++i) {
    tessaline_ui_contract::ops::sessions::SessionRow row;
    row.id = fmt::format("session-{}", i);
    row.channel = fmt::format("channel-{}", i);
    row.status = "idle";
    row.created_at = "2026-12-01T09:00:00Z";
    row.last_reply_at = "2026-12-01T09:30:00Z";
    row.last_context_tokens = 1200 + i;
    out.push_back(*so::Update::row(OBJECTS_MACHINE, row, now));
  }
  return out;
}

void BM_ListedThroughTheWriter(benchmark::State& state) {
  auto clock = std::make_shared<runtime::ManualClock>();
  std::vector<std::vector<so::Update>> lists;
  for (int round = 0; round < ROUNDS; ++round) {
    lists.push_back(sighting_list(clock->wall_now() + std::chrono::seconds(round)));
  }
  std::size_t written = 0;
  for (auto _ : state) {
    asio::io_context ctx;
    auto store = std::make_shared<test_support::MemoryStore>(clock);
    auto objects = so::SessionObjects::with_class(store, so::machine_class, clock, ctx.get_executor());
    for (const auto& list : lists) {
      objects->listed(viewer(), list);
      ctx.poll();
      clock->advance(std::chrono::seconds(1));
    }
    objects.reset();
    ctx.run();
    written = store->count(test_support::StoreCall::write);
  }
  if (written != SESSIONS) state.SkipWithError("the writer did not write each session once");
  state.SetLabel("10,000 sightings");
}

void BM_CommandsThroughAChannel(benchmark::State& state) {
  auto clock = std::make_shared<runtime::ManualClock>();
  std::vector<std::vector<so::Update>> lists;
  for (int round = 0; round < ROUNDS; ++round) {
    lists.push_back(sighting_list(clock->wall_now() + std::chrono::seconds(round)));
  }
  std::size_t taken = 0;
  for (auto _ : state) {
    asio::io_context ctx;
    runtime::Channel<std::optional<so::Command>> channel(ctx.get_executor(), so::QUEUE_CAPACITY);
    std::size_t count = 0;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          while (auto command = co_await channel.receive()) ++count;
        },
        asio::detached);
    for (const auto& list : lists) {
      for (const auto& update : list) {
        channel.try_send(so::Command{so::Command::Changed{update, OBJECTS_ORG, MEMBER}});
      }
      ctx.poll();
    }
    channel.close();
    ctx.run();
    taken = count;
  }
  if (taken != SESSIONS * ROUNDS) state.SkipWithError("the channel lost commands");
  state.SetLabel("10,000 sightings");
}

// A machine that keeps 1,000 session objects, all of them the member's.
struct Kept {
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::MemoryStore> store = std::make_shared<test_support::MemoryStore>(clock);
  std::vector<json::Value> values;

  Kept() {
    MachineObject machine;
    machine.v = 1;
    machine.source = "machine";
    machine.machine = OBJECTS_MACHINE;
    machine.inventory.emplace();
    for (int i = 0; i < SESSIONS; ++i) {
      MachineSessionObject object;
      object.v = 1;
      object.source = "machine";
      object.machine = OBJECTS_MACHINE;
      object.session = fmt::format("session-{}", i);
      object.readers = {MEMBER};
      object.stamp = fmt::format("stamp-{}", i);
      object.kept.channel = fmt::format("channel-{}", i);
      object.kept.status = "idle";
      object.kept.activity_at = fmt::format("2026-12-01T09:{:02}:{:02}Z", (i / 60) % 60, i % 60);
      object.kept.seen_at = "2026-12-01T10:00:00Z";
      object.kept.class_ = "customer";
      const std::string entry = object.session + "/1";
      (*machine.inventory)[entry] = object.stamp;
      values.push_back(json::to_value(object));
      store->put(OBJECTS_ORG,
                 *morvane_objects::Key::create(morvane_objects::SESSION_NAMESPACE,
                                               so::machine_text(OBJECTS_MACHINE) + "/" + entry),
                 values.back());
    }
    store->put(OBJECTS_ORG, so::machine_key(OBJECTS_MACHINE), json::to_value(machine));
  }
};

void BM_StrictInventoryRead(benchmark::State& state) {
  Kept kept;
  asio::io_context ctx;
  auto objects = so::SessionObjects::with_class(kept.store, so::machine_class, kept.clock, ctx.get_executor());
  std::size_t sessions = 0;
  for (auto _ : state) {
    std::optional<so::Inventory> read;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          read = co_await objects->inventory_sessions(viewer(), OBJECTS_MACHINE, true);
        },
        asio::detached);
    ctx.poll();
    sessions = read ? read->sessions.size() : 0;
    benchmark::DoNotOptimize(read);
  }
  if (sessions != SESSIONS) state.SkipWithError("the strict read did not answer every session");
  state.SetLabel("1,000 objects");
}

void BM_ParseAlone(benchmark::State& state) {
  Kept kept;
  std::size_t sessions = 0;
  for (auto _ : state) {
    std::vector<MachineSessionObject> read;
    read.reserve(kept.values.size());
    for (const auto& value : kept.values) read.push_back(*json::from_value<MachineSessionObject>(value));
    sessions = read.size();
    benchmark::DoNotOptimize(read);
  }
  if (sessions != SESSIONS) state.SkipWithError("a value did not read");
  state.SetLabel("1,000 objects");
}

}  // namespace

// Ours and the anchors alternate, three rounds each, so drift of a shared
// machine falls on both.
int main(int argc, char** argv) {
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("Ours/sightings", BM_ListedThroughTheWriter)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anchor/sightings", BM_CommandsThroughAChannel)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Ours/inventory", BM_StrictInventoryRead)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anchor/inventory", BM_ParseAlone)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("Ours", {"Anchor"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
