// One live stream relayed to many readers through the relay router: the
// memory each open stream costs the server, and the time one frame takes to
// reach every reader, beside a plain-Asio baseline.
//
// The relay machine (`serve` over a scripted port, on loopback) answers each
// reader's `live/events` with a stream of its own, as a machine's daemon does
// for each window that watches a session; its connections run on event
// loops of one thread each (`RUNTIME_THREADS` of them), handed out in turn,
// as a server with a loop per thread runs them. Every stream follows the
// machine's one stream of the session (`test_support::SharedFeed`): a frame
// is one line sent once, one read-only buffer handed to every stream, as
// the baseline writes one buffer to every socket; an iteration ends when
// the last reader has read it.
// Readers are bare sockets with one fixed buffer each, allocated before the
// baseline, so the heap growth measured is the server's: its connections,
// the streaming answers and the scripted streams behind them.
//
// The baseline is the least a server can do for the same result: plain Asio
// on a runtime of as many threads accepts as many readers, answers each
// request with the bytes the relay wrote before its first frame (the head
// and the stream's opening line), and for each frame starts one write of
// the relay's bytes for that frame (its chunk) on every socket.
// The two alternate, and the run ends with the relay's time over the
// baseline's: the median of the relay's alternations over the median of the
// baseline's, by real time per frame (`bench::RatioReporter`).
//
//   stream_fanout_bench [--readers=N] [benchmark flags]

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "fanout.hpp"
#include "ratios.hpp"
#include "relay_fanout.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using bench::fanout::Arrivals;
using bench::fanout::chunk_of;
using bench::fanout::frame_line;
using bench::fanout::read_stream;
using bench::fanout::Reader;
using bench::fanout::RelayFanout;
using bench::fanout::RUNTIME_THREADS;

std::size_t reader_count = 1000;

RelayFanout& fanout() {
  static RelayFanout instance(reader_count);
  return instance;
}

// The baseline: plain Asio writing the relay's bytes to as many readers.
struct PlainFanout {
  runtime::Runtime runtime{RUNTIME_THREADS};
  // The server's side of each reader, once its answer head is written.
  bench::fanout::AnsweredReaders answered;
  std::vector<std::unique_ptr<Reader>> readers;
  Arrivals arrivals{reader_count};
  std::uint64_t position = 0;
  // Every frame's bytes, kept while any write of them may be under way.
  std::deque<std::string> frames;

  PlainFanout(std::string answer_head, const std::string& request)
      : answered(runtime.executor(), reader_count, std::move(answer_head)) {
    const tcp::endpoint endpoint = answered.endpoint();
    for (std::size_t i = 0; i < reader_count; ++i) {
      readers.push_back(std::make_unique<Reader>(runtime.executor()));
      readers.back()->socket.connect(endpoint);
      asio::co_spawn(runtime.executor(), read_stream(*readers.back(), request, arrivals), asio::detached);
    }
    answered.wait();
    send_frame();
  }

  // One write of the frame's chunk on every socket, the sockets shared out
  // among the runtime's threads.
  void send_frame() {
    const std::string& bytes = frames.emplace_back(chunk_of(frame_line(++position)));
    auto& served = answered.served();
    for (std::size_t part = 0; part < RUNTIME_THREADS; ++part) {
      asio::post(runtime.executor(), [&served, part, buffer = asio::buffer(bytes)] {
        for (std::size_t i = part; i < served.size(); i += RUNTIME_THREADS) {
          asio::async_write(*served[i], buffer, [](const boost::system::error_code&, std::size_t) {});
        }
      });
    }
    arrivals.wait_for(position);
  }

  ~PlainFanout() {
    bench::fanout::close_readers(readers);
    answered.close();
    runtime.shutdown();
  }
};

PlainFanout& plain_fanout() {
  RelayFanout& relay = fanout();
  static PlainFanout instance(relay.answer_head(), relay.request());
  return instance;
}

void BM_OneFrameToEveryReader(benchmark::State& state) {
  RelayFanout& f = fanout();
  if (f.answer_head().empty()) {
    state.SkipWithError("the relay's first frame was not one chunk of the frame's bytes");
    return;
  }
  state.SetLabel(std::to_string(reader_count) + " readers");
  const double cpu_before = bench::fanout::process_cpu_seconds();
  for (auto _ : state) f.send_frame();
  state.counters["process_cpu_ms/frame"] =
      (bench::fanout::process_cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
  state.counters["readers"] = static_cast<double>(reader_count);
  state.counters["heap_per_stream_B"] = f.heap_per_stream;
  state.counters["resident_per_stream_B"] = f.resident_per_stream;
  state.counters["frames_delivered/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * reader_count), benchmark::Counter::kIsRate);
}

void BM_PlainAsioWrites(benchmark::State& state) {
  if (fanout().answer_head().empty()) {
    state.SkipWithError("no answer head of the relay's to write");
    return;
  }
  PlainFanout& f = plain_fanout();
  state.SetLabel(std::to_string(reader_count) + " readers");
  const double cpu_before = bench::fanout::process_cpu_seconds();
  for (auto _ : state) f.send_frame();
  state.counters["process_cpu_ms/frame"] =
      (bench::fanout::process_cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
  state.counters["readers"] = static_cast<double>(reader_count);
  state.counters["frames_delivered/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * reader_count), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  // The relay and the baseline in turn, three times, so both meet the same
  // moments of the machine; the report closes with the median of the
  // relay's three times over the median of the baseline's.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("OneFrameToEveryReader", BM_OneFrameToEveryReader)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("PlainAsioWrites", BM_PlainAsioWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  bench::RatioReporter reporter("OneFrameToEveryReader", {"PlainAsioWrites"});
  return bench::fanout::run(argc, argv, "--readers=", reader_count, &reporter);
}
