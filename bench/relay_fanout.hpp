#pragma once

// The landed stream fan-out: one live stream relayed to many readers
// through the relay router (`serve` over a scripted port, on loopback), as
// a machine's daemon answers each window that watches a session. Its set-up
// (`RelayFanout`) and its readers, shared by stream_fanout_bench and the
// benches that measure another fan-out beside it in the same run.
//
// The relay runs as a server with a loop per thread runs: `RUNTIME_THREADS`
// event loops of one thread each, the machine's connections handed to them
// in turn (no strand per connection), the readers shared out among the same
// loops. The plain-Asio baseline has as many threads.

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "fanout.hpp"
#include "runtime/clock.hpp"
#include "runtime/serial.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"

namespace bench::fanout {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The threads of each fan-out's runtime.
inline constexpr std::size_t RUNTIME_THREADS = 2;

// Every frame the bench sends carries one '#', a byte that appears nowhere
// else in the answer (not in its head, not in the chunk framing), so a reader
// counts frames by counting it, whatever the read boundaries.
inline std::string frame_line(std::uint64_t position) {
  return R"({"kind":"event","data":{"position":)" + std::to_string(position) + R"(,"event":"#"}})" + "\n";
}

// A piece of a chunked answer as it goes on the wire.
inline std::string chunk_of(const std::string& piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + piece + "\r\n";
}

struct Reader {
  explicit Reader(asio::any_io_executor executor) : socket(executor) {}
  tcp::socket socket;
  std::array<char, 4096> buffer{};
  // When set, every byte read is also kept here.
  std::string* tap = nullptr;
};

// Writes `request`, then counts the frames read: each `mark` byte is one.
inline asio::awaitable<void> read_stream(Reader& reader, std::string request, Arrivals& arrivals, char mark = '#') {
  try {
    co_await asio::async_write(reader.socket, asio::buffer(request), asio::use_awaitable);
    std::size_t frames = 0;
    for (;;) {
      const std::size_t n = co_await reader.socket.async_read_some(asio::buffer(reader.buffer), asio::use_awaitable);
      if (reader.tap) reader.tap->append(reader.buffer.data(), n);
      const std::size_t marks = bench::fanout::marks(reader.buffer.data(), n, mark);
      for (std::size_t i = 0; i < marks; ++i) arrivals.seen(++frames);
    }
  } catch (const std::exception&) {
    // The connection closed at the end of the run.
  }
}

// Event loops of one thread each. `shutdown` lets each loop finish the work
// it has queued (a reader's last read, a connection's close) before its
// thread returns.
class OwnLoops {
 public:
  explicit OwnLoops(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>());
    for (auto& loop : loops_) {
      loop->thread = std::thread([context = &loop->context] {
        const runtime::OnlyThreadOf only(*context);
        context->run();
      });
    }
  }
  ~OwnLoops() { shutdown(); }
  OwnLoops(const OwnLoops&) = delete;
  OwnLoops& operator=(const OwnLoops&) = delete;

  std::size_t size() const { return loops_.size(); }
  asio::any_io_executor executor(std::size_t index) { return loops_[index % loops_.size()]->context.get_executor(); }
  std::vector<asio::any_io_executor> executors() {
    std::vector<asio::any_io_executor> out;
    for (std::size_t i = 0; i < loops_.size(); ++i) out.push_back(executor(i));
    return out;
  }

  void shutdown() {
    for (auto& loop : loops_) loop->work.reset();
    for (auto& loop : loops_) {
      if (loop->thread.joinable()) loop->thread.join();
    }
  }

 private:
  struct Loop {
    Loop() : context(1), work(context.get_executor()) {}
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
};

// The relay's set-up for `reader_count` readers.
struct RelayFanout {
  OwnLoops loops{RUNTIME_THREADS};
  const std::size_t reader_count;
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(loops.executor(0), clock);
  // The machine's one stream of the session, which every reader's stream
  // follows: each line is one buffer handed to every stream, as the
  // baseline writes one buffer to every socket.
  std::shared_ptr<test_support::SharedFeed> feed = std::make_shared<test_support::SharedFeed>(loops.executor(0));
  std::unique_ptr<test_support::RelayMachine> machine;
  std::vector<std::unique_ptr<Reader>> readers;
  Arrivals arrivals;
  std::uint64_t position = 0;
  double heap_per_stream = 0;
  double resident_per_stream = 0;
  // What the first reader read up to its first frame: the answer's head,
  // the stream's opening line, then that frame's chunk.
  std::string first_read;

  explicit RelayFanout(std::size_t count) : reader_count(count), arrivals(count) {
    for (std::size_t i = 0; i < reader_count; ++i) {
      port->on<tessaline_ui_contract::Op::LiveEvents>().stream_of(feed, "bench");
    }
    machine = test_support::RelayMachine::start(loops.executor(0), port, {}, nullptr, loops.executors());
    // The readers shared out among the loops in turn.
    for (std::size_t i = 0; i < reader_count; ++i) readers.push_back(std::make_unique<Reader>(loops.executor(i)));
    readers.front()->tap = &first_read;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), machine->port());

    malloc_trim(0);
    const std::size_t heap_before = bench::fanout::heap_in_use();
    const std::size_t resident_before = bench::fanout::resident_bytes();
    for (auto& reader : readers) {
      reader->socket.connect(endpoint);
      asio::co_spawn(reader->socket.get_executor(), read_stream(*reader, request(), arrivals), asio::detached);
    }
    // The feed hands each line to the streams open when it is sent: the
    // first waits for all of them. A stream counts as open once its first
    // frame has reached its reader.
    while (feed->bodies() < reader_count) std::this_thread::yield();
    send_frame();
    heap_per_stream =
        static_cast<double>(bench::fanout::heap_in_use() - heap_before) / static_cast<double>(reader_count);
    resident_per_stream =
        static_cast<double>(bench::fanout::resident_bytes() - resident_before) / static_cast<double>(reader_count);
    asio::post(readers.front()->socket.get_executor(), [&reader = *readers.front()] { reader.tap = nullptr; });
  }

  std::string request() const {
    return "GET /ui-data/v1/live/events?k=" + machine->key() +
           "&channel=bench HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + machine->bearer() + "\r\n\r\n";
  }

  // What the relay wrote before the first frame (the answer's head and its
  // opening line); empty unless the first frame's bytes after it were
  // exactly the frame's chunk.
  std::string answer_head() const {
    const std::string first = chunk_of(frame_line(1));
    if (!first_read.ends_with(first)) return {};
    return first_read.substr(0, first_read.size() - first.size());
  }

  void send_frame() {
    // Sent from the machine's event loop, as a machine's stream is read on
    // one; the plain baseline too starts its writes on its event loops.
    asio::post(loops.executor(0),
               [feed = feed, line = frame_line(++position)]() mutable { feed->bytes(std::move(line)); });
    arrivals.wait_for(position);
  }

  ~RelayFanout() {
    feed->end();
    bench::fanout::close_readers(readers);
    asio::co_spawn(loops.executor(0), machine->stop(), asio::use_future).wait();
    loops.shutdown();
  }
};

}  // namespace bench::fanout
