// One live stream relayed to many readers through the relay router: the
// memory each open stream costs the server, and the time one frame takes to
// reach every reader.
//
// The relay machine (`serve` over a scripted port, on loopback) answers each
// reader's `live/events` with a stream of its own, as a machine's daemon does
// for each window that watches a session. A frame is pushed into every
// stream at once; an iteration ends when the last reader has read it.
// Readers are bare sockets with one fixed buffer each, allocated before the
// baseline, so the heap growth measured is the server's: its connections,
// the streaming answers and the scripted streams behind them.
//
//   stream_fanout_bench [--readers=N] [benchmark flags]

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using tessaline_ui_contract::Op;

std::size_t reader_count = 1000;

// Heap bytes in use (glibc's count of allocated chunks).
std::size_t heap_in_use() { return mallinfo2().uordblks; }

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Counts readers that have seen a given number of frames.
class Arrivals {
 public:
  void seen(std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (frames > counts_.size()) counts_.resize(frames, 0);
    if (++counts_[frames - 1] == reader_count) done_.notify_all();
  }
  void wait_for(std::size_t frames) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return counts_.size() >= frames && counts_[frames - 1] == reader_count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::size_t> counts_;
};

// Every frame the bench sends carries one '#', a byte that appears nowhere
// else in the answer (not in its head, not in the chunk framing), so a reader
// counts frames by counting it, whatever the read boundaries.
std::string frame_line(std::uint64_t position) {
  return R"({"kind":"event","data":{"position":)" + std::to_string(position) + R"(,"event":"#"}})" + "\n";
}

struct Reader {
  explicit Reader(asio::any_io_executor executor) : socket(executor) {}
  tcp::socket socket;
  std::array<char, 4096> buffer{};
};

asio::awaitable<void> read_stream(Reader& reader, std::string request, Arrivals& arrivals) {
  try {
    co_await asio::async_write(reader.socket, asio::buffer(request), asio::use_awaitable);
    std::size_t frames = 0;
    for (;;) {
      const std::size_t n = co_await reader.socket.async_read_some(asio::buffer(reader.buffer), asio::use_awaitable);
      const auto marks = std::count(reader.buffer.begin(), reader.buffer.begin() + static_cast<std::ptrdiff_t>(n), '#');
      for (std::ptrdiff_t i = 0; i < marks; ++i) arrivals.seen(++frames);
    }
  } catch (const std::exception&) {
    // The connection closed at the end of the run.
  }
}

// The whole set-up, made once for the process.
struct Fanout {
  runtime::Runtime runtime{2};
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(runtime.executor(), clock);
  std::vector<std::shared_ptr<test_support::StreamFeed>> feeds;
  std::unique_ptr<test_support::RelayMachine> machine;
  std::vector<std::unique_ptr<Reader>> readers;
  Arrivals arrivals;
  std::uint64_t position = 0;
  double heap_per_stream = 0;
  double resident_per_stream = 0;

  Fanout() {
    for (std::size_t i = 0; i < reader_count; ++i) {
      feeds.push_back(port->on<Op::LiveEvents>().stream("bench"));
    }
    machine = test_support::RelayMachine::start(runtime.executor(), port);
    for (std::size_t i = 0; i < reader_count; ++i) readers.push_back(std::make_unique<Reader>(runtime.executor()));
    const std::string request = "GET /ui-data/v1/live/events?k=" + machine->key() +
                                "&channel=bench HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                machine->bearer() + "\r\n\r\n";
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), machine->port());

    malloc_trim(0);
    const std::size_t heap_before = heap_in_use();
    const std::size_t resident_before = resident_bytes();
    for (auto& reader : readers) {
      reader->socket.connect(endpoint);
      asio::co_spawn(runtime.executor(), read_stream(*reader, request, arrivals), asio::detached);
    }
    // A stream counts as open once its first frame has reached its reader.
    send_frame();
    heap_per_stream = static_cast<double>(heap_in_use() - heap_before) / static_cast<double>(reader_count);
    resident_per_stream = static_cast<double>(resident_bytes() - resident_before) / static_cast<double>(reader_count);
  }

  void send_frame() {
    const std::string line = frame_line(++position);
    for (auto& feed : feeds) feed->bytes(line);
    arrivals.wait_for(position);
  }

  ~Fanout() {
    for (auto& feed : feeds) feed->end();
    for (auto& reader : readers) {
      asio::post(reader->socket.get_executor(), [&socket = reader->socket] {
        boost::system::error_code ignored;
        socket.close(ignored);
      });
    }
    asio::co_spawn(runtime.executor(), machine->stop(), asio::use_future).wait();
    runtime.shutdown();
  }
};

Fanout& fanout() {
  static Fanout instance;
  return instance;
}

void BM_OneFrameToEveryReader(benchmark::State& state) {
  Fanout& f = fanout();
  for (auto _ : state) f.send_frame();
  state.counters["readers"] = static_cast<double>(reader_count);
  state.counters["heap_per_stream_B"] = f.heap_per_stream;
  state.counters["resident_per_stream_B"] = f.resident_per_stream;
  state.counters["frames_delivered/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * reader_count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OneFrameToEveryReader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--readers=")) {
      reader_count = std::strtoul(argv[i] + 10, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Two descriptors a reader (its socket and the server's), and some spare.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, std::max<rlim_t>(files.rlim_cur, 2 * reader_count + 256));
  setrlimit(RLIMIT_NOFILE, &files);

  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
