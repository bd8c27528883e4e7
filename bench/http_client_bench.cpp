// The HTTP client measured against a loopback server, side by side with
// libcurl and wrk driving the same endpoint in the same run.
//
// - Calls per second with 1 and with 64 concurrent callers on one event loop
//   (runtime::Loops), and with 64 on two loops, the callers shared between
//   them: each loop's calls use its own lane of the client (connections,
//   pool, targets). The same 64 callers also run on a runtime whose threads
//   share one io_context (the client's shared lane), for reference. The
//   anchor is libcurl's multi interface making the same calls (keep-alive,
//   each body kept, one multi handle a thread; built only when libcurl is
//   found); wrk with as many connections and threads is the ceiling. The three run one after another for each
//   setting, and the run ends with the client's rates over theirs and each
//   one's gain from the second thread.
// - Heap allocations per call on the callers' loop, 64 callers on one loop.
// - Reading a 10 MiB answer whole: throughput (wrk reads the same answer for
//   reference) and the peak memory above the level before the call.
// - A 1 GiB gzip bomb (about 1 MiB on the wire) refused at a 10 MiB cap: the
//   peak memory above the level before the call.
//
// Memory: `heap_peak_mib` is the peak of live heap bytes during the call
// above the level at its start, counted by this program's own malloc and
// free (every allocation of the process goes through them: the client's,
// the server's, zlib's and the C++ library's). It counts a block's whole
// usable size, touched or not, so it is an upper bound of what the call
// needs. (The kernel's peak resident size is no help here: with several
// threads its counters lag by up to 64 pages a thread.) The server runs in
// this process on its own threads; it serves every answer from bytes built
// before the measurement.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/client.hpp"
#include "runtime/loops.hpp"
#include "runtime/runtime.hpp"
#if TESSALINE_BENCH_LIBCURL
#include "http_client_curl.hpp"
#endif

// ---------------------------------------------------------------------------
// Heap accounting: the process's malloc family, counted.

namespace heap {
// Counting is on only while a memory figure is taken, so that the other
// measurements pay nothing for it. A block allocated before and freed while
// counting makes the live count lower than the truth by its size, so the
// figures can only come out low by what was allocated before the call and
// released during it (the previous call's leftovers are gone by then).
std::atomic<bool> counting{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void added(void* p) {
  if (!p || !counting.load(std::memory_order_relaxed)) return;
  const long long now =
      live.fetch_add(static_cast<long long>(malloc_usable_size(p))) + static_cast<long long>(malloc_usable_size(p));
  long long seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
void removed(void* p) {
  if (p && counting.load(std::memory_order_relaxed)) live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
// Allocations made by one thread while its tally is on: the callers' loop's
// count per call (every malloc of that thread: the client's, the caller's,
// the library's).
thread_local bool tally = false;
thread_local long long tallied = 0;
void count_one() {
  if (tally) ++tallied;
}
// Starts a measurement.
void start() {
  live.store(0);
  peak.store(0);
  counting.store(true);
}
// Ends it: the peak of live bytes above the start.
long long stop() {
  counting.store(false);
  return peak.load();
}
}  // namespace heap

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) noexcept {
  void* p = __libc_malloc(n);
  heap::added(p);
  heap::count_one();
  return p;
}
void* calloc(std::size_t count, std::size_t n) noexcept {
  void* p = __libc_calloc(count, n);
  heap::added(p);
  heap::count_one();
  return p;
}
void* realloc(void* old, std::size_t n) noexcept {
  heap::removed(old);
  void* p = __libc_realloc(old, n);
  heap::count_one();
  if (p) {
    heap::added(p);
  } else if (old && n != 0) {
    heap::added(old);  // the old block stays
  }
  return p;
}
void free(void* p) noexcept {
  heap::removed(p);
  __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
  void* p = __libc_memalign(alignment, n);
  heap::added(p);
  heap::count_one();
  return p;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept { return memalign(alignment, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
  void* p = memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

std::string gzip_zeros(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::vector<char> buffer(1 << 16);
  std::size_t left = size;
  do {
    const std::size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  deflateEnd(&z);
  return out;
}

// A keep-alive HTTP/1.1 server for GET requests with three answers, on two
// event loops of one thread each (runtime::Loops): the first accepts, and
// each connection runs on the loops in turn, as the system's server does, so
// that the server is not what a second client thread waits on.
class LoopbackServer {
 public:
  // With `bomb` the server answers only "/bomb", made at start (compressing
  // 1 GiB takes seconds: only the program that measures it makes it).
  explicit LoopbackServer(bool bomb = false)
      : loops_(2), acceptor_(loops_.executor(0), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    if (bomb) {
      answers_["/bomb"] = with_head(gzip_zeros(1u << 30), "Content-Encoding: gzip\r\n");
    } else {
      answers_["/small"] = with_head("hello, world\n", "");
      answers_["/big"] = with_head(std::string(10u << 20, 'x'), "");
    }
    asio::co_spawn(loops_.executor(0), accept_loop(), asio::detached);
  }
  ~LoopbackServer() { loops_.stop(); }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  std::size_t bomb_wire_size() const { return answers_.at("/bomb").size(); }

 private:
  static std::string with_head(const std::string& body, const std::string& headers) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           headers + "\r\n" + body;
  }

  asio::awaitable<void> accept_loop() {
    for (std::size_t next = 0;; ++next) {
      const auto loop = loops_.executor(next % loops_.size());
      auto [ec, socket] = co_await acceptor_.async_accept(loop, tuple);
      if (ec) co_return;
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(loop, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    std::string buffer;
    char chunk[8192];
    for (;;) {
      auto end = buffer.find("\r\n\r\n");
      while (end == std::string::npos) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple);
        if (ec) co_return;
        buffer.append(chunk, n);
        end = buffer.find("\r\n\r\n");
      }
      const auto first_space = buffer.find(' ');
      const auto second_space = buffer.find(' ', first_space + 1);
      const std::string path = buffer.substr(first_space + 1, second_space - first_space - 1);
      buffer.erase(0, end + 4);
      auto it = answers_.find(path);
      static const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      const std::string& text = it == answers_.end() ? missing : it->second;
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), tuple);
      if (ec) co_return;
    }
  }

  runtime::Loops loops_;
  tcp::acceptor acceptor_;
  std::map<std::string, std::string> answers_;
};

LoopbackServer& server() {
  static LoopbackServer s;
  return s;
}

LoopbackServer& bomb_server() {
  static LoopbackServer s(true);
  return s;
}

runtime::Runtime& client_runtime() {
  static runtime::Runtime rt(2);
  return rt;
}

// wrk's figures from this run, for the ratios.
std::map<std::string, double>& wrk_figures() {
  static std::map<std::string, double> figures;
  return figures;
}

// Calls per second of each program ("client", "libcurl", "wrk") at each
// setting (`calls_key`), for the closing table.
std::map<std::pair<std::string, std::string>, double>& call_rates() {
  static std::map<std::pair<std::string, std::string>, double> rates;
  return rates;
}

// Runs wrk against `url`; its requests per second and transfer per second.
struct WrkResult {
  double requests_per_second = 0;
  double bytes_per_second = 0;
  bool ok = false;
};

WrkResult run_wrk(int threads, int connections, const std::string& url) {
  const std::string command =
      "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d3s " + url + " 2>&1";
  WrkResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    if (text.find("Requests/sec:") != std::string::npos) {
      result.requests_per_second = std::stod(text.substr(text.find(':') + 1));
      result.ok = true;
    }
    if (text.find("Transfer/sec:") != std::string::npos) {
      std::string value = text.substr(text.find(':') + 1);
      double number = std::stod(value);
      if (value.find("GB") != std::string::npos)
        number *= 1024.0 * 1024 * 1024;
      else if (value.find("MB") != std::string::npos)
        number *= 1024.0 * 1024;
      else if (value.find("KB") != std::string::npos)
        number *= 1024.0;
      result.bytes_per_second = number;
    }
  }
  pclose(pipe);
  return result;
}

// ---------------------------------------------------------------------------

std::string calls_key(int callers, int threads) { return std::to_string(callers) + "/" + std::to_string(threads); }

// Keeps a measured rate for the closing table (the last repetition's).
void record_rate(const std::string& who, const std::string& key, double calls, double seconds) {
  if (seconds > 0) call_rates()[{who, key}] = calls / seconds;
}

// The wall-clock seconds of the iterations it is told about.
class Stopwatch {
 public:
  void start() { started_ = std::chrono::steady_clock::now(); }
  void stop() { total_ += std::chrono::steady_clock::now() - started_; }
  double seconds() const { return std::chrono::duration<double>(total_).count(); }

 private:
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration total_{};
};

// wrk with `connections` connections on `threads` threads.
void BM_WrkCalls(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  WrkResult result;
  for (auto _ : state) {
    result = run_wrk(threads, connections, server().url("/small"));
    if (!result.ok) {
      state.SkipWithError("wrk did not run (is the Debian package wrk installed?)");
      return;
    }
    state.SetIterationTime(3.0);
  }
  wrk_figures()[calls_key(connections, threads)] = result.requests_per_second;
  call_rates()[{"wrk", calls_key(connections, threads)}] = result.requests_per_second;
  state.counters["calls_per_second"] = result.requests_per_second;
}

constexpr int calls_per_iteration = 4096;

// The CPU seconds the threads running `loops` have used so far, each read on
// its own thread. A loop's CPU per call is steadier than its rate on a
// loaded machine: it leaves out the time the loop waited for a core.
double loops_cpu_seconds(const std::vector<asio::any_io_executor>& loops) {
  double total = 0;
  for (const auto& loop : loops) {
    std::promise<double> read;
    auto seconds = read.get_future();
    asio::post(loop, [&read] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      read.set_value(static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9);
    });
    total += seconds.get();
  }
  return total;
}

// One caller's share of a round: `count` calls of `url`, each body kept,
// a failure counted; `done` counted down at the end.
asio::awaitable<void> fetch_calls(const net::Client& client, const std::string& url, int count,
                                  std::atomic<int>& failures, std::latch& done) {
  for (int i = 0; i < count; ++i) {
    net::ClientRequest request;
    request.url = url;
    auto answer = co_await client.fetch(std::move(request), 1024);
    if (!answer || answer->status != 200) failures.fetch_add(1);
  }
  done.count_down();
}

// `callers` concurrent coroutines, caller c on `place(c)`, each making one
// call after another; the rates are kept as `who`'s. The CPU of the threads
// of `counted` (the callers' loops) is reported per call.
template <class Place>
void client_calls(benchmark::State& state, const asio::any_io_executor& executor, Place place, const std::string& who,
                  const std::vector<asio::any_io_executor>& counted = {}) {
  const int callers = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  net::ClientOptions options;
  options.proxies = net::ProxySettings{};
  options.idle_per_route = 64;
  net::Client client(executor, options);
  const std::string url = server().url("/small");
  std::atomic<int> failures{0};
  Stopwatch watch;
  const double cpu_before = loops_cpu_seconds(counted);
  for (auto _ : state) {
    watch.start();
    std::latch done(callers);
    for (int c = 0; c < callers; ++c) {
      asio::co_spawn(
          place(c),
          fetch_calls(
              client, url, calls_per_iteration / callers + (c < calls_per_iteration % callers ? 1 : 0), failures, done),
          asio::detached);
    }
    done.wait();
    watch.stop();
  }
  if (failures.load() != 0) state.SkipWithError("calls failed");
  state.SetItemsProcessed(state.iterations() * calls_per_iteration);
  const double calls = static_cast<double>(state.iterations() * calls_per_iteration);
  state.counters["calls_per_second"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  state.counters["connections"] = static_cast<double>(client.connections_opened());
  if (!counted.empty()) state.counters["cpu_us_per_call"] = (loops_cpu_seconds(counted) - cpu_before) * 1e6 / calls;
  if (failures.load() == 0) record_rate(who, calls_key(callers, threads), calls, watch.seconds());
  if (auto it = wrk_figures().find(calls_key(callers, threads)); it != wrk_figures().end() && it->second > 0) {
    state.counters["wrk_calls_per_second"] = it->second;
    // Reported divided by the run's seconds: the client's calls per second
    // over wrk's.
    state.counters["vs_wrk"] = benchmark::Counter(calls / it->second, benchmark::Counter::kIsRate);
  }
}

// The client with `callers` on `threads` event loops of one thread each,
// shared out in turn as libcurl's callers are over its multi handles: each
// loop's calls use its own lane of the client.
void BM_ClientCalls(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(1));
  runtime::Loops loops(threads);
  std::vector<asio::any_io_executor> counted;
  for (std::size_t i = 0; i < threads; ++i) counted.push_back(loops.executor(i));
  client_calls(
      state,
      loops.executor(0),
      [&](int c) { return loops.executor(static_cast<std::size_t>(c) % threads); },
      "client",
      counted);
}

// The same callers on a runtime of `threads` threads sharing one io_context:
// the client's shared lane (a strand per connection, a locked pool).
void BM_ClientCallsShared(benchmark::State& state) {
  runtime::Runtime rt(static_cast<std::size_t>(state.range(1)));
  client_calls(
      state, rt.executor(), [&](int) { return rt.executor(); }, "client, shared");
}

// Heap allocations per call on the callers' loop: 64 callers on one loop,
// their connections open before the count starts. Everything the loop's
// thread allocates counts: the client's work and the caller's (its
// request's URL).
void BM_ClientAllocations(benchmark::State& state) {
  constexpr int callers = 64;
  constexpr int calls_each = 16;
  runtime::Loops loops(1);
  const auto loop = loops.executor(0);
  net::ClientOptions options;
  options.proxies = net::ProxySettings{};
  options.idle_per_route = callers;
  net::Client client(loop, options);
  const std::string url = server().url("/small");
  std::atomic<int> failures{0};
  const auto calls = [&](int each) {
    std::latch done(callers);
    for (int c = 0; c < callers; ++c) {
      asio::co_spawn(loop, fetch_calls(client, url, each, failures, done), asio::detached);
    }
    done.wait();
  };
  const auto on_loop = [&](auto work) {
    std::promise<void> ran;
    auto finished = ran.get_future();
    asio::post(loop, [&] {
      work();
      ran.set_value();
    });
    finished.get();
  };
  calls(1);  // every caller's connection opened and idle
  long long allocations = 0;
  for (auto _ : state) {
    on_loop([] {
      heap::tallied = 0;
      heap::tally = true;
    });
    calls(calls_each);
    on_loop([&] {
      heap::tally = false;
      allocations += heap::tallied;
    });
  }
  if (failures.load() != 0) state.SkipWithError("calls failed");
  const double made = static_cast<double>(state.iterations()) * callers * calls_each;
  state.counters["allocations_per_call"] = static_cast<double>(allocations) / made;
  state.counters["connections"] = static_cast<double>(client.connections_opened());
}

#if TESSALINE_BENCH_LIBCURL
// libcurl making the same calls: `callers` easy handles over `threads`
// multi handles, one thread each.
void BM_CurlCalls(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  bench::CurlCallers curl(server().url("/small"), callers, threads);
  std::size_t failed = 0;
  std::size_t connections = 0;
  Stopwatch watch;
  for (auto _ : state) {
    watch.start();
    const bench::CurlBatch batch = curl.run(calls_per_iteration);
    watch.stop();
    failed += batch.failed;
    connections += batch.connections_opened;
  }
  if (failed != 0) state.SkipWithError("calls failed");
  state.SetItemsProcessed(state.iterations() * calls_per_iteration);
  const double calls = static_cast<double>(state.iterations() * calls_per_iteration);
  state.counters["calls_per_second"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  state.counters["connections"] = static_cast<double>(connections);
  if (failed == 0) record_rate("libcurl", calls_key(callers, threads), calls, watch.seconds());
}
#endif

// The closing table: each program's calls per second at each setting, the
// client's over libcurl's and over wrk's, and each one's gain from a second
// thread at 64 callers.
void print_call_ratios() {
  const auto rate = [](const std::string& who, const std::string& key) {
    const auto it = call_rates().find({who, key});
    return it == call_rates().end() ? 0.0 : it->second;
  };
  const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
  const auto shown = [](double value) {
    char text[32];
    if (value > 0) {
      std::snprintf(text, sizeof text, "%.2f", value);
    } else {
      std::snprintf(text, sizeof text, "-");
    }
    return std::string(text);
  };
  std::printf("\ncalls per second, same run (ratios above 1: the client makes more calls)\n");
  std::printf("%-22s %12s %12s %12s %16s %12s\n",
              "callers/threads",
              "client",
              "libcurl",
              "wrk",
              "client/libcurl",
              "client/wrk");
  for (const std::string key : {"1/1", "64/1", "64/2"}) {
    const double client = rate("client", key), curl = rate("libcurl", key), wrk = rate("wrk", key);
    std::printf("%-22s %12.0f %12.0f %12.0f %16s %12s\n",
                key.c_str(),
                client,
                curl,
                wrk,
                shown(ratio(client, curl)).c_str(),
                shown(ratio(client, wrk)).c_str());
  }
  std::printf("second thread at 64 callers (64/2 over 64/1): client %s, libcurl %s, wrk %s\n",
              shown(ratio(rate("client", "64/2"), rate("client", "64/1"))).c_str(),
              shown(ratio(rate("libcurl", "64/2"), rate("libcurl", "64/1"))).c_str(),
              shown(ratio(rate("wrk", "64/2"), rate("wrk", "64/1"))).c_str());
  const double shared_one = rate("client, shared", "64/1"), shared_two = rate("client, shared", "64/2");
  std::printf(
      "callers on one shared runtime, 64/1 and 64/2: client %.0f and %.0f, over libcurl %s and %s, second thread %s\n",
      shared_one,
      shared_two,
      shown(ratio(shared_one, rate("libcurl", "64/1"))).c_str(),
      shown(ratio(shared_two, rate("libcurl", "64/2"))).c_str(),
      shown(ratio(shared_two, shared_one)).c_str());
}

void BM_WrkRead10MiB(benchmark::State& state) {
  WrkResult result;
  for (auto _ : state) {
    result = run_wrk(1, 1, server().url("/big"));
    if (!result.ok) {
      state.SkipWithError("wrk did not run (is the Debian package wrk installed?)");
      return;
    }
    state.SetIterationTime(3.0);
  }
  wrk_figures()["big"] = result.bytes_per_second;
  state.counters["bytes_per_second"] = result.bytes_per_second;
}

void BM_ClientRead10MiB(benchmark::State& state) {
  net::ClientOptions options;
  options.proxies = net::ProxySettings{};
  net::Client client(client_runtime().executor(), options);
  const std::string url = server().url("/big");
  long long worst_heap = 0;
  bool failed = false;
  for (auto _ : state) {
    heap::start();
    net::ClientRequest request;
    request.url = url;
    auto future =
        asio::co_spawn(client_runtime().executor(), client.fetch(std::move(request), 16u << 20), asio::use_future);
    auto answer = future.get();
    if (!answer || answer->body.size() != (10u << 20)) failed = true;
    answer = std::unexpected(net::ClientError{});  // release the body before the peak is read
    worst_heap = std::max(worst_heap, heap::stop());
  }
  if (failed) state.SkipWithError("the read failed");
  state.SetBytesProcessed(state.iterations() * (10 << 20));
  state.counters["heap_peak_mib"] = static_cast<double>(worst_heap) / (1 << 20);
  const double bytes = static_cast<double>(state.iterations()) * (10 << 20);
  if (auto it = wrk_figures().find("big"); it != wrk_figures().end() && it->second > 0) {
    state.counters["vs_wrk"] = benchmark::Counter(bytes / it->second, benchmark::Counter::kIsRate);
  }
}

void BM_ClientRefusesGzipBomb(benchmark::State& state) {
  net::ClientOptions options;
  options.proxies = net::ProxySettings{};
  net::Client client(client_runtime().executor(), options);
  const std::string url = bomb_server().url("/bomb");
  long long worst_heap = 0;
  bool refused = true;
  for (auto _ : state) {
    heap::start();
    net::ClientRequest request;
    request.url = url;
    auto future =
        asio::co_spawn(client_runtime().executor(), client.fetch(std::move(request), 10u << 20), asio::use_future);
    auto answer = future.get();
    refused = refused && !answer && answer.error().kind == net::ClientErrorKind::too_large;
    worst_heap = std::max(worst_heap, heap::stop());
  }
  if (!refused) state.SkipWithError("the bomb was not refused at the cap");
  state.counters["heap_peak_mib"] = static_cast<double>(worst_heap) / (1 << 20);
  state.counters["wire_kib"] = static_cast<double>(bomb_server().bomb_wire_size()) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  // For each setting wrk, the client and libcurl one after another, so the
  // three meet the same moment of the machine.
  for (const auto& [callers, threads] : {std::pair{1, 1}, std::pair{64, 1}, std::pair{64, 2}}) {
    benchmark::RegisterBenchmark("BM_WrkCalls", BM_WrkCalls)
        ->Args({callers, threads})
        ->ArgNames({"connections", "threads"})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ClientCalls", BM_ClientCalls)
        ->Args({callers, threads})
        ->ArgNames({"callers", "threads"})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3.0);
#if TESSALINE_BENCH_LIBCURL
    benchmark::RegisterBenchmark("BM_CurlCalls", BM_CurlCalls)
        ->Args({callers, threads})
        ->ArgNames({"callers", "threads"})
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(3.0);
#endif
    if (callers > 1) {
      benchmark::RegisterBenchmark("BM_ClientCallsShared", BM_ClientCallsShared)
          ->Args({callers, threads})
          ->ArgNames({"callers", "threads"})
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->MinTime(3.0);
    }
  }
  benchmark::RegisterBenchmark("BM_ClientAllocations", BM_ClientAllocations)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::RegisterBenchmark("BM_WrkRead10MiB", BM_WrkRead10MiB)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ClientRead10MiB", BM_ClientRead10MiB)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_ClientRefusesGzipBomb", BM_ClientRefusesGzipBomb)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_call_ratios();
  return 0;
}
