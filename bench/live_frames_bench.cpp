// Reading the frames of one contract event stream: many lines (events with
// transcript payloads, reply pieces, boundaries, keep-alives) delivered in
// 16 KiB chunks, read frame by frame through LiveEvents, and parsing single
// lines in both key orders. Reports frames and bytes per second.
//
//   build/bench/live_frames_bench --benchmark_min_time=2

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/clock.hpp"
#include "json/json.hpp"
#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"

namespace {

namespace asio = boost::asio;
namespace live = tessaline_ui_contract::ops::live;

constexpr std::size_t CHUNK = 16 * 1024;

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

struct Stream {
  std::string body;
  std::int64_t frames = 0;
};

// About 8 MiB of lines shaped like a busy session's stream.
const Stream& stream() {
  static const Stream built = [] {
    Stream s;
    std::mt19937 random(7);
    std::uint64_t position = 0;
    std::string text;
    while (s.body.size() < (8u << 20)) {
      auto next = [&]() -> live::LiveFrame {
        switch (random() % 8) {
          case 0:
          case 1:
          case 2: {
            // A transcript event: a nested object with a text of a few hundred bytes.
            text.assign(64 + random() % 512, static_cast<char>('a' + random() % 26));
            json::Value content = json::Value::object({{"text", text}, {"type", "text"}});
            json::Value message = json::Value::object(
                {{"content", json::Value::Array{content}}, {"id", "msg_01"}, {"role", "assistant"}});
            ++position;
            return live::LiveFrame{live::LiveEvent{
                position,
                "live_broadcast",
                position,
                json::Value::object(
                    {{"message", message}, {"type", "assistant"}, {"uuid", "5f2b8c1e-0000-4000-8000-000000000000"}})}};
          }
          case 3:
          case 4:
          case 5:
            return live::LiveFrame{
                live::LivePiece{3, "msg_01", 0, position * 7, "a piece of a reply, still being written "}};
          case 6: ++position; return live::LiveFrame{live::LiveFrame::Boundary{position, position}};
          default: return live::LiveFrame{live::LiveFrame::KeepAlive{}};
        }
      };
      const live::LiveFrame frame = next();
      live::write_frame(s.body, frame);
      s.body.push_back('\n');
      ++s.frames;
    }
    return s;
  }();
  return built;
}

template <bool WithIdleLimit>
void read_stream(benchmark::State& state) {
  const Stream& s = stream();
  auto clock = std::make_shared<runtime::SystemClock>();
  for (auto _ : state) {
    asio::io_context ctx;
    std::int64_t frames = 0;
    live::LiveEvents events =
        live::LiveEvents::upstream("c", std::nullopt, std::make_unique<MemoryBody>(s.body, CHUNK), clock);
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto read = WithIdleLimit ? co_await events.next_frame() : co_await events.read_frame();
            if (!read || !*read) break;
            ++frames;
          }
        },
        asio::detached);
    ctx.run();
    if (frames != s.frames) state.SkipWithError("the stream was not read whole");
    benchmark::DoNotOptimize(frames);
  }
  state.SetItemsProcessed(state.iterations() * s.frames);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.body.size()));
}

// read_frame: the machine client's reading, no time limit.
void BM_ReadFrameStream(benchmark::State& state) { read_stream<false>(state); }
// next_frame: a consumer's reading, racing each wait for bytes against the idle limit.
void BM_NextFrameStream(benchmark::State& state) { read_stream<true>(state); }

// One line at a time, "kind" first as every writer puts it, and "data" first,
// which holds the content back and reads it again.
template <bool DataFirst>
void parse_lines(benchmark::State& state) {
  const Stream& s = stream();
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (std::size_t at = 0; at < s.body.size();) {
    const std::size_t lf = s.body.find('\n', at);
    std::string line = s.body.substr(at, lf - at);
    if (DataFirst) {
      const std::size_t data_at = line.find(R"(,"data":)");
      if (data_at != std::string::npos) {
        const std::string kind = line.substr(8, data_at - 8);
        line = R"({"data":)" + line.substr(data_at + 8, line.size() - data_at - 9) + R"(,"kind":)" + kind + "}";
      }
    }
    bytes += line.size();
    lines.push_back(std::move(line));
    at = lf + 1;
  }
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto frame = live::parse_frame(line);
      if (!frame) state.SkipWithError("a line did not read");
      benchmark::DoNotOptimize(frame);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_ParseFrameKindFirst(benchmark::State& state) { parse_lines<false>(state); }
void BM_ParseFrameDataFirst(benchmark::State& state) { parse_lines<true>(state); }

}  // namespace

BENCHMARK(BM_ReadFrameStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextFrameStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFrameKindFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFrameDataFirst)->Unit(benchmark::kMillisecond);
