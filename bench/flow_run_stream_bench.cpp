// The flow run stream task beside reading its machine stream alone: a run of
// 10,000 events (run event records as the machine writes them, a keep-alive
// after every 100, so 100 batches, each after a run read), turned into
// server-sent event frames through the run stream's 64-frame channel and
// taken by a reader, against the same stream read with
// `LiveEvents::next_frame` alone. Reports events per second and, at the end,
// the ratio of the task's time to the plain read's.
//
//   build/bench/flow_run_stream_bench --benchmark_min_time=2

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "json/json.hpp"
#include "ratios.hpp"
#include "runtime/clock.hpp"
#include "standing_port.hpp"
#include "tessaline_ui/pages/flows/frame_channel.hpp"
#include "tessaline_ui/pages/flows/flows_stream.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace flows = tessaline_ui::pages::flows;

constexpr std::size_t CHUNK = 16 * 1024;
constexpr int EVENTS = 10000;
constexpr int BATCH = 100;

// A body held in memory, handed out in fixed-size chunks without waiting.
class MemoryBody final : public live::BodySource {
 public:
  MemoryBody(std::string_view body, std::size_t chunk) : body_(body), chunk_(chunk) {}

  asio::awaitable<live::BodyChunk> next_chunk() override {
    if (at_ >= body_.size()) co_return live::BodyChunk::ended();
    const std::size_t n = std::min(chunk_, body_.size() - at_);
    live::BodyChunk chunk = live::BodyChunk::data(std::string(body_.substr(at_, n)));
    at_ += n;
    co_return chunk;
  }

 private:
  std::string_view body_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

// The run's machine stream: run events with node ids and payloads, a
// keep-alive after every batch.
const std::string& run_body() {
  static const std::string built = [] {
    std::string body;
    for (int i = 1; i <= EVENTS; ++i) {
      json::Value event = json::Value::object({{"at", "2025-06-02T09:00:00Z"},
                                               {"event_type", "node_completed"},
                                               {"node_id", "n-" + std::to_string(i % 7)},
                                               {"payload", json::Value::object({{"status", "completed"}})},
                                               {"run_id", "run-1"},
                                               {"seq", i}});
      live::write_frame(
          body,
          live::LiveFrame{live::LiveEvent{static_cast<std::uint64_t>(i), "flow_run", std::nullopt, std::move(event)}});
      body.push_back('\n');
      if (i % BATCH == 0) {
        live::write_frame(body, live::LiveFrame{live::LiveFrame::KeepAlive{}});
        body.push_back('\n');
      }
    }
    return body;
  }();
  return built;
}

// A machine that answers the run's stream from memory and every run read
// with the same run of seven running nodes.
std::shared_ptr<const bench_support::StandingPort> run_machine(std::shared_ptr<runtime::Clock> clock) {
  auto port = std::make_shared<bench_support::StandingPort>();
  auto detail = json::from_text<contract::ops::flows::FlowRunDetail>(R"({"run":{"id":"run-1","status":"running"},
        "results":[{"id":"x0","node_id":"n-0","status":"running"},{"id":"x1","node_id":"n-1","status":"running"},
        {"id":"x2","node_id":"n-2","status":"running"},{"id":"x3","node_id":"n-3","status":"running"},
        {"id":"x4","node_id":"n-4","status":"running"},{"id":"x5","node_id":"n-5","status":"running"},
        {"id":"x6","node_id":"n-6","status":"running"}]})");
  port->answers[contract::Op::FlowRunRead] = std::move(detail.value());
  port->streams[contract::Op::FlowRunStream] = [clock] {
    return live::LiveEvents::upstream("run-1", std::nullopt, std::make_unique<MemoryBody>(run_body(), CHUNK), clock);
  };
  return port;
}

// The task: hello, the status, 10,000 run events, seven node updates, done.
void BM_RunStreamTask(benchmark::State& state) {
  auto clock = std::make_shared<runtime::SystemClock>();
  auto port = run_machine(clock);
  std::int64_t events = 0;
  for (auto _ : state) {
    asio::io_context ctx;
    auto channel = flows::frame_channel(ctx.get_executor(), flows::RUN_STREAM_CAPACITY);
    asio::co_spawn(
        ctx, flows::run_stream(port, "flow-1", "run-1", std::nullopt, std::move(channel.sender)), asio::detached);
    events = 0;
    asio::co_spawn(
        ctx,
        [&, receiver = std::move(channel.receiver)]() mutable -> asio::awaitable<void> {
          while (auto frame = co_await receiver.next()) {
            if (frame->event == "run_event") ++events;
            benchmark::DoNotOptimize(frame->data.data());
          }
        },
        asio::detached);
    ctx.run();
    if (events != EVENTS) state.SkipWithError("the task did not pass every event on");
  }
  state.SetItemsProcessed(state.iterations() * EVENTS);
}

// The anchor: the same machine stream read frame by frame, nothing sent.
void BM_NextFrameAlone(benchmark::State& state) {
  auto clock = std::make_shared<runtime::SystemClock>();
  for (auto _ : state) {
    asio::io_context ctx;
    std::int64_t events = 0;
    live::LiveEvents stream =
        live::LiveEvents::upstream("run-1", std::nullopt, std::make_unique<MemoryBody>(run_body(), CHUNK), clock);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto read = co_await stream.next_frame();
            if (!read || !*read) break;
            if (std::holds_alternative<live::LiveEvent>((*read)->data)) ++events;
          }
        },
        asio::detached);
    ctx.run();
    if (events != EVENTS) state.SkipWithError("the stream was not read whole");
  }
  state.SetItemsProcessed(state.iterations() * EVENTS);
}

// Named by the run's size, so that the ratio pairs them.
BENCHMARK(BM_RunStreamTask)->Name("RunStreamTask/10000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextFrameAlone)->Name("NextFrameAlone/10000")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("RunStreamTask", {"NextFrameAlone"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
