// The pane's SOCKS5 guard next to a direct connection, in the same run, to
// the same loopback echo server (an Asio server on its own thread, so that
// neither side pays for server threads):
//
//   BM_Direct/connect        connect, one byte there and back, close
//   BM_Guard/connect_address the same through the guard: greeting,
//                            username/password, CONNECT to an address, then
//                            the byte (each step waits for its answer, as a
//                            browser's SOCKS client does)
//   BM_Guard/connect_name    CONNECT by name (a look-up on the guard's pool
//                            that answers at once)
//   BM_Memory/512            memory of 512 open relayed connections beyond
//                            512 open direct ones (counters, KiB): heap in
//                            use (malloc's own count, exact whatever it
//                            reuses) and resident memory (meaningful on its
//                            first run in a process only, as later runs reuse
//                            what the first one freed). Kernel socket buffers
//                            are counted in neither.
//
// While measuring, an agent "drives" (every request is judged); the bench's
// rule counts 127.0.0.2 as public. Connections per second are the
// benchmarks' items per second; the added latency per connection is the
// difference of their times.

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "pane_guard/guard.hpp"
#include "runtime/runtime.hpp"
#include "test_support/socks_client.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace test_support;

const char* const USER = "0123456789abcdef0123456789abcdef";
const char* const PASSWORD = "fedcba9876543210fedcba9876543210";

// An echo server on 127.0.0.2, one coroutine a connection, on its own thread.
class AsioEcho {
 public:
  AsioEcho() : acceptor_(ctx_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ctx_, accept(), asio::detached);
    thread_ = std::thread([this] { ctx_.run(); });
  }
  ~AsioEcho() {
    ctx_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(ctx_, echo(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> echo(tcp::socket socket) {
    char buffer[4096];
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto [wec, put] =
          co_await asio::async_write(socket, asio::buffer(buffer, n), asio::as_tuple(asio::use_awaitable));
      if (wec) co_return;
    }
  }

  asio::io_context ctx_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

class BenchRule final : public pane_guard::Rule {
 public:
  explicit BenchRule(std::uint16_t port) : port_(port) {}
  bool driving() override { return true; }
  std::optional<std::string> name_refused(std::string_view) override { return std::nullopt; }
  bool private_address(const pane_guard::SocketAddress& a) override {
    return a != pane_guard::SocketAddress{pane_guard::Ipv4Bytes{127, 0, 0, 2}, a.port};
  }
  pane_guard::LookupResult lookup(std::string_view, std::uint16_t) override {
    return pane_guard::Addresses{pane_guard::SocketAddress{pane_guard::Ipv4Bytes{127, 0, 0, 2}, port_}};
  }
  void refused(std::string_view, std::string_view) override {}

 private:
  std::uint16_t port_;
};

struct Setup {
  AsioEcho echo;
  runtime::Runtime rt{2};
  pane_guard::Guard guard{
      rt.executor(), std::make_shared<BenchRule>(echo.port()), pane_guard::Credentials{USER, PASSWORD}};
  std::uint16_t guard_port = *guard.listen();
};

Setup& setup() {
  static Setup s;
  return s;
}

bool round_trip(const Fd& fd) {
  if (!send_all(fd.get(), "x")) return false;
  return read_exact(fd.get(), 1) == "x";
}

Fd direct() { return connect_tcp("127.0.0.2", setup().echo.port()); }

Fd through_guard(bool by_name) {
  Fd fd = connect_tcp("127.0.0.1", setup().guard_port);
  send_all(fd.get(), greeting({2}));
  if (read_exact(fd.get(), 2) != bytes({5, 2})) return Fd();
  send_all(fd.get(), auth(USER, PASSWORD));
  if (read_exact(fd.get(), 2) != bytes({1, 0})) return Fd();
  send_all(fd.get(),
           by_name ? request_name("echo.example", setup().echo.port()) : request_v4("127.0.0.2", setup().echo.port()));
  if (read_exact(fd.get(), 10) != socks_reply(0)) return Fd();
  return fd;
}

void BM_Direct(benchmark::State& state) {
  for (auto _ : state) {
    Fd fd = direct();
    if (!fd || !round_trip(fd)) state.SkipWithError("direct connection failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Guard(benchmark::State& state) {
  const bool by_name = state.range(0) == 1;
  for (auto _ : state) {
    Fd fd = through_guard(by_name);
    if (!fd || !round_trip(fd)) state.SkipWithError("connection through the guard failed");
  }
  state.SetItemsProcessed(state.iterations());
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double heap_kib() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

void BM_Memory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<Fd> plain;
    std::vector<Fd> relayed;
    plain.reserve(count);
    relayed.reserve(count);
    const long rss0 = resident_kib();
    const double heap0 = heap_kib();
    for (std::size_t i = 0; i < count; ++i) {
      plain.push_back(direct());
      round_trip(plain.back());
    }
    const long rss1 = resident_kib();
    const double heap1 = heap_kib();
    for (std::size_t i = 0; i < count; ++i) {
      relayed.push_back(through_guard(false));
      if (!relayed.back() || !round_trip(relayed.back())) state.SkipWithError("relay failed");
    }
    const long rss2 = resident_kib();
    const double heap2 = heap_kib();
    // The echo server's side costs the same for both sets of connections;
    // what the relayed set adds beyond it is the guard's.
    const auto n = static_cast<double>(count);
    state.counters["heap_direct_KiB_per_conn"] = (heap1 - heap0) / n;
    state.counters["heap_guard_KiB_per_conn"] = ((heap2 - heap1) - (heap1 - heap0)) / n;
    state.counters["heap_guard_MiB_total"] = ((heap2 - heap1) - (heap1 - heap0)) / 1024.0;
    state.counters["rss_direct_KiB_per_conn"] = static_cast<double>(rss1 - rss0) / n;
    state.counters["rss_guard_KiB_per_conn"] = static_cast<double>((rss2 - rss1) - (rss1 - rss0)) / n;
  }
}

BENCHMARK(BM_Direct)->Name("BM_Direct/connect")->UseRealTime();
BENCHMARK(BM_Guard)->Name("BM_Guard/connect_address")->Arg(0)->UseRealTime();
BENCHMARK(BM_Guard)->Name("BM_Guard/connect_name")->Arg(1)->UseRealTime();
BENCHMARK(BM_Memory)->Arg(512)->Iterations(1)->UseRealTime();

}  // namespace
