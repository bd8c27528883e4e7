#pragma once

// What the fan-out benchmarks (one frame to many readers) share: the memory
// figures, the count of readers that have seen each frame, the server's
// side of the loopback readers (accepted, each answered with a head), the
// readers' tear-down, and a `main` that takes the reader count flag and
// raises the descriptor limit for it.
//
//   std::size_t readers = 1000;
//   int main(int argc, char** argv) { return bench::fanout::run(argc, argv, "--readers=", readers); }

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace bench::fanout {

// Heap bytes in use (glibc's count of allocated chunks).
inline std::size_t heap_in_use() { return mallinfo2().uordblks; }

// The process's resident bytes.
inline std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The CPU seconds the whole process has used (every thread's).
inline double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU seconds the whole process has spent in user space and in the
// kernel, apart: the readers' and writers' socket calls are the kernel's
// share, the same on both sides of a fan-out's comparison.
struct CpuSplit {
  double user = 0;
  double kernel = 0;
};
inline CpuSplit process_cpu_split() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return CpuSplit{seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Counts the readers that have seen each frame; a frame has arrived once all
// `readers` have seen it.
class Arrivals {
 public:
  explicit Arrivals(std::size_t readers) : readers_(readers) {}

  // A reader has seen its `frames`th frame.
  void seen(std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (frames > counts_.size()) counts_.resize(frames, 0);
    if (++counts_[frames - 1] == readers_) done_.notify_all();
  }
  void wait_for(std::size_t frames) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return counts_.size() >= frames && counts_[frames - 1] == readers_; });
  }
  // The same, unless `stop` holds first (checked at every `wake` and every
  // frame seen): false then.
  template <class Stop>
  bool wait_for_unless(std::size_t frames, Stop&& stop) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return (counts_.size() >= frames && counts_[frames - 1] == readers_) || stop(); });
    return counts_.size() >= frames && counts_[frames - 1] == readers_;
  }
  // Wakes a waiter to look at its `stop` again.
  void wake() {
    std::lock_guard lock(mutex_);
    done_.notify_all();
  }

 private:
  const std::size_t readers_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::size_t> counts_;
};

// The frames in what a reader read: every frame carries one `mark` ('#'
// unless a bench says otherwise), a byte that appears nowhere else in what
// the readers read.
inline std::size_t marks(const char* data, std::size_t size, char mark = '#') {
  return static_cast<std::size_t>(std::count(data, data + size, mark));
}

// Closes every reader's socket on its own executor, which ends the reader's
// pending read.
template <typename Reader>
void close_readers(const std::vector<std::unique_ptr<Reader>>& readers) {
  for (const auto& reader : readers) {
    boost::asio::post(reader->socket.get_executor(), [&socket = reader->socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
  }
}

// The server's side of `count` loopback readers: accepts them, reads each
// one's request head, answers `head`, and keeps the socket (`served`, once
// `wait` returns, in no fixed order).
class AnsweredReaders {
 public:
  AnsweredReaders(boost::asio::any_io_executor executor, std::size_t count, std::string head)
      : acceptor_(executor, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        head_(std::move(head)),
        count_(count),
        all_served_(static_cast<std::ptrdiff_t>(count)) {
    boost::asio::co_spawn(executor, accept(), boost::asio::detached);
  }

  boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  // Until every reader has its head.
  void wait() { all_served_.wait(); }
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>>& served() { return served_; }

  // Closes the acceptor and the server's end of every connection, on the
  // executor; the caller then shuts its runtime down.
  void close() {
    boost::asio::post(acceptor_.get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& socket : served_) socket->close(ignored);
    });
  }

 private:
  boost::asio::awaitable<void> accept() {
    using boost::asio::use_awaitable;
    for (std::size_t i = 0; i < count_; ++i) {
      auto socket = std::make_unique<boost::asio::ip::tcp::socket>(co_await acceptor_.async_accept(use_awaitable));
      socket->set_option(boost::asio::ip::tcp::no_delay(true));
      boost::asio::co_spawn(acceptor_.get_executor(), answer(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> answer(std::unique_ptr<boost::asio::ip::tcp::socket> socket) {
    using boost::asio::use_awaitable;
    boost::asio::streambuf request;
    co_await boost::asio::async_read_until(*socket, request, "\r\n\r\n", use_awaitable);
    co_await boost::asio::async_write(*socket, boost::asio::buffer(head_), use_awaitable);
    {
      std::lock_guard lock(mutex_);
      served_.push_back(std::move(socket));
    }
    all_served_.count_down();
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  const std::string head_;
  const std::size_t count_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> served_;
  std::latch all_served_;
};

// Takes `flag` (as "--readers=") into `count`, raises the descriptor limit
// for two fan-outs open at once (two descriptors a reader: its socket and
// the server's) and some spare, and runs the benchmarks through `reporter`
// (the console's when null).
inline int run(int argc, char** argv, std::string_view flag, std::size_t& count,
               benchmark::BenchmarkReporter* reporter = nullptr) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(flag)) {
      count = std::strtoul(argv[i] + flag.size(), nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, std::max<rlim_t>(files.rlim_cur, 4 * count + 256));
  setrlimit(RLIMIT_NOFILE, &files);

  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (reporter) {
    benchmark::RunSpecifiedBenchmarks(reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench::fanout
