// One hub upstream fanned out to many views: the time one reply piece takes
// to reach every view of a session over a socket, and the heap each view
// costs, beside a plain-Asio baseline doing the same socket work.
//
// Both sides serve the same loopback readers the same way: a reader sends a
// request, the server answers a chunked head, and for each frame the reader
// counts the frame's mark in what it reads; an iteration ends when the last
// reader has the frame. Both run on a runtime of two threads.
//
// - The hub: the upstream reads a scripted machine stream; every view is a
//   `Subscription` taking pieces, read by a coroutine of its own that writes
//   each piece it takes to its own socket, as the live item stream of an
//   open tab does. A piece is pushed into the machine's stream; its text is
//   the frame's bytes, so each view writes them as they come, without a
//   copy or a format of its own.
// - The baseline: the same bytes written to every socket straight away,
//   one write per socket.
//
// Both write as the server writes a stream's piece (`send_piece_now`):
// what the socket takes there and then, by a non-blocking send, and only
// what it did not take by an asynchronous write. So a view resumes once a
// piece, where it is woken, as a page stream does, and the baseline makes
// the same one send a socket. With `--async-writes` both write every frame
// by an asynchronous write instead (the bench's form before; a view then
// resumes twice a piece, the second time from its write's completion,
// which no page stream does).
//
// So the ratio is what the hub's hand-over of one piece to every view adds
// to the least a server does to put one frame on every connection (the
// kernel's loopback delivery, which both pay, included).
//
// With `--strands` each view's coroutine runs on a strand of its own, as a
// page stream's does in the application (the baseline is the same either
// way): that measures the views' wake-up on strands, which the default's
// views, all on the runtime's loop itself, do not take.
//
//   hub_fanout_bench [--readers=N] [--strands] [--async-writes] [benchmark flags]

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "fanout.hpp"
#include "ratios.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/hub/hub.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace hub = tessaline_web::hub;
namespace live = tessaline_ui_contract::ops::live;
using tcp = asio::ip::tcp;
using bench::fanout::Arrivals;
using tessaline_ui_contract::Op;

std::size_t reader_count = 1000;
bool views_on_strands = false;
bool async_writes = false;
constexpr std::size_t RUNTIME_THREADS = 2;

// One frame's bytes as both sides write them: a chunk holding one JSON
// line with the frame's one mark ('#').
std::string plain_frame(std::uint64_t position) {
  const std::string line =
      R"({"kind":"event","data":{"position":)" + std::to_string(position) + R"(,"event":"#"}})" + "\n";
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", line.size());
  return size + line + "\r\n";
}

// Sends what the socket (non-blocking) takes of `bytes` now, as the server
// sends a stream's piece: the count taken, 0 when it took nothing; false
// when the connection failed.
bool send_now(tcp::socket& socket, asio::const_buffer bytes, std::size_t& written) {
  boost::system::error_code ec;
  written = socket.send(bytes, 0, ec);
  if (!ec) return true;
  written = 0;
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

struct PlainReader {
  explicit PlainReader(asio::any_io_executor executor) : socket(executor) {}
  tcp::socket socket;
  std::array<char, 4096> buffer{};
};

asio::awaitable<void> plain_read(PlainReader& reader, Arrivals& arrivals) {
  try {
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    co_await asio::async_write(reader.socket, asio::buffer(request), asio::use_awaitable);
    std::size_t frames = 0;
    for (;;) {
      const std::size_t n = co_await reader.socket.async_read_some(asio::buffer(reader.buffer), asio::use_awaitable);
      const std::size_t marks = bench::fanout::marks(reader.buffer.data(), n);
      for (std::size_t i = 0; i < marks; ++i) arrivals.seen(++frames);
    }
  } catch (const std::exception&) {
  }
}

// The loopback connections both sides serve: `reader_count` readers, each
// answered with a chunked head; `served` holds the server's end of each
// once all are answered.
struct LoopbackReaders {
  explicit LoopbackReaders(asio::any_io_executor executor)
      : answered(executor, reader_count,
                 "HTTP/1.1 200 OK\r\ncontent-type: application/x-ndjson\r\ntransfer-encoding: chunked\r\n\r\n"),
        served(answered.served()) {
    const tcp::endpoint endpoint = answered.endpoint();
    for (std::size_t i = 0; i < reader_count; ++i) {
      readers.push_back(std::make_unique<PlainReader>(executor));
      readers.back()->socket.connect(endpoint);
      asio::co_spawn(executor, plain_read(*readers.back(), arrivals), asio::detached);
    }
    answered.wait();
    // The server's sockets are non-blocking, as the application's are.
    for (auto& socket : served) socket->non_blocking(true);
  }

  // Closes both ends of every connection on their executors; the caller
  // then shuts its runtime down.
  void close() {
    bench::fanout::close_readers(readers);
    answered.close();
  }

  bench::fanout::AnsweredReaders answered;
  std::vector<std::unique_ptr<tcp::socket>>& served;
  std::vector<std::unique_ptr<PlainReader>> readers;
  Arrivals arrivals{reader_count};
};

// The hub's set-up, made once for the process.
struct HubFanout {
  runtime::Runtime runtime{RUNTIME_THREADS};
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(runtime.executor(), clock);
  std::shared_ptr<test_support::StreamFeed> feed = port->on<Op::LivePageEvents>().stream("bench");
  hub::Hub hub{tessaline_web::session_objects::SessionObjects::without_store(clock), clock, runtime.executor()};
  LoopbackReaders sockets{runtime.executor()};
  std::vector<std::unique_ptr<hub::Subscription>> views;
  std::uint64_t pieces = 0;
  double heap_per_view = 0;

  HubFanout() {
    hub::HubKey key;
    key.session = "bench";
    feed->frame(live::LiveFrame{live::LiveFrame::ReplayComplete{1, std::nullopt, std::nullopt, std::nullopt}});
    malloc_trim(0);
    const std::size_t heap_before = bench::fanout::heap_in_use();
    for (std::size_t i = 0; i < reader_count; ++i) {
      std::shared_ptr<const tessaline_ui_contract::UiPort> machine = port;
      auto opened = asio::co_spawn(runtime.executor(), open(key, machine), asio::use_future).get();
      views.push_back(std::move(opened));
      const asio::any_io_executor loop = runtime.executor();
      asio::co_spawn(views_on_strands ? asio::any_io_executor(asio::make_strand(loop)) : loop,
                     follow(*views.back(), *sockets.served[i]),
                     asio::detached);
    }
    send_piece();
    heap_per_view = static_cast<double>(bench::fanout::heap_in_use() - heap_before) / static_cast<double>(reader_count);
  }

  asio::awaitable<std::unique_ptr<hub::Subscription>> open(
      hub::HubKey key, std::shared_ptr<const tessaline_ui_contract::UiPort> machine) {
    auto got = co_await hub.subscribe(std::move(key), std::move(machine));
    if (!got) std::abort();
    auto view = std::make_unique<hub::Subscription>(std::move(*got));
    view->with_pieces();
    co_return view;
  }

  // Writes each piece the view takes to its socket; the piece is held until
  // its write is done.
  static asio::awaitable<void> follow(hub::Subscription& view, tcp::socket& socket) {
    try {
      for (;;) {
        auto item = co_await view.async_next(asio::deferred);
        if (item.kind == hub::Subscription::Item::Kind::piece) {
          const asio::const_buffer bytes = asio::buffer(item.piece->text);
          std::size_t written = 0;
          if (async_writes) {
            co_await asio::async_write(socket, bytes, asio::deferred);
          } else if (!send_now(socket, bytes, written)) {
            co_return;
          } else if (written < bytes.size()) {
            co_await asio::async_write(socket, bytes + written, asio::deferred);
          }
        } else if (item.kind != hub::Subscription::Item::Kind::frame) {
          co_return;
        }
      }
    } catch (const std::exception&) {
    }
  }

  void send_piece() {
    ++pieces;
    feed->frame(live::LiveFrame{live::LivePiece{1, "m", 0, pieces, plain_frame(pieces)}});
    sockets.arrivals.wait_for(pieces);
  }

  ~HubFanout() {
    asio::co_spawn(runtime.executor(), hub.shutdown(), asio::use_future).wait();
    sockets.close();
    runtime.shutdown();
  }
};

HubFanout& hub_fanout() {
  static HubFanout instance;
  return instance;
}

struct PlainFanout {
  runtime::Runtime runtime{RUNTIME_THREADS};
  LoopbackReaders sockets{runtime.executor()};
  std::uint64_t position = 0;
  std::deque<std::string> frames;

  PlainFanout() { send_frame(); }

  void send_frame() {
    const std::string& bytes = frames.emplace_back(plain_frame(++position));
    auto& served = sockets.served;
    for (std::size_t part = 0; part < RUNTIME_THREADS; ++part) {
      asio::post(runtime.executor(), [&served, part, buffer = asio::buffer(bytes)] {
        for (std::size_t i = part; i < served.size(); i += RUNTIME_THREADS) {
          std::size_t written = 0;
          if (!async_writes && (!send_now(*served[i], buffer, written) || written == buffer.size())) continue;
          asio::async_write(*served[i], buffer + written, [](const boost::system::error_code&, std::size_t) {});
        }
      });
    }
    sockets.arrivals.wait_for(position);
  }

  ~PlainFanout() {
    sockets.close();
    runtime.shutdown();
  }
};

PlainFanout& plain_fanout() {
  static PlainFanout instance;
  return instance;
}

// The process's user and kernel CPU an iteration since `before`, apart.
void count_split(benchmark::State& state, const bench::fanout::CpuSplit& before, const std::string& unit) {
  const bench::fanout::CpuSplit now = bench::fanout::process_cpu_split();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["user_ms/" + unit] = (now.user - before.user) * 1e3 / iterations;
  state.counters["kernel_ms/" + unit] = (now.kernel - before.kernel) * 1e3 / iterations;
}

void BM_OnePieceToEveryView(benchmark::State& state) {
  HubFanout& f = hub_fanout();
  state.SetLabel(std::to_string(reader_count) + (views_on_strands ? " views on strands" : " views"));
  const double cpu_before = bench::fanout::process_cpu_seconds();
  const bench::fanout::CpuSplit split_before = bench::fanout::process_cpu_split();
  for (auto _ : state) f.send_piece();
  state.counters["process_cpu_ms/piece"] =
      (bench::fanout::process_cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
  count_split(state, split_before, "piece");
  state.counters["views"] = static_cast<double>(reader_count);
  state.counters["heap_per_view_B"] = f.heap_per_view;
}

void BM_PlainAsioWrites(benchmark::State& state) {
  PlainFanout& f = plain_fanout();
  state.SetLabel(std::to_string(reader_count) + " readers");
  const double cpu_before = bench::fanout::process_cpu_seconds();
  const bench::fanout::CpuSplit split_before = bench::fanout::process_cpu_split();
  for (auto _ : state) f.send_frame();
  state.counters["process_cpu_ms/frame"] =
      (bench::fanout::process_cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations());
  count_split(state, split_before, "frame");
  state.counters["readers"] = static_cast<double>(reader_count);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--strands") {
      views_on_strands = true;
    } else if (std::string_view(argv[i]) == "--async-writes") {
      async_writes = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("OnePieceToEveryView", BM_OnePieceToEveryView)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("PlainAsioWrites", BM_PlainAsioWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  bench::RatioReporter reporter("OnePieceToEveryView", {"PlainAsioWrites"});
  const int status = bench::fanout::run(argc, argv, "--readers=", reader_count, &reporter);
  std::printf(
      "both sides write the same bytes to the same loopback readers: the ratio is what the hub's hand-over adds to "
      "the least a server does to put one frame on every connection\n");
  return status;
}
