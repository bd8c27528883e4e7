// Delivery delay through the Talk relay on loopback, next to a direct
// socket to the same fake talk socket: a client sends a 640-byte binary
// message (20 ms of 16 kHz audio) and waits for the fake's echo, one at a
// time. Through the relay the message crosses the bridge twice (up and
// down). Counters: the median and 99th percentile of the round trip in
// microseconds over the benchmark's messages.

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "net/router.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "net/websocket_frames.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/socket/relay.hpp"
#include "tessaline_web/socket/renewal.hpp"
#include "test_support/fake_talk.hpp"

namespace {

namespace asio = boost::asio;
namespace socket = tessaline_web::socket;
namespace clients = tessaline_web::clients;

// One value serves three places: it is handed to the fake, sent as the bearer header by `open`,
// and carried by the pass that `relay` presents, so both routes reach the fake with the same
// credential.
constexpr const char* PASS = "bench-pass";

struct Rig {
  Rig() {
    talk.take_pass(PASS);
    (void)talk.listen(rt.executor());
    net::Router router;
    // The handlers capture `this`, so the rig must stay at one address and outlive the server's
    // connections.
    router.get("/tab", [this](net::Request request) -> asio::awaitable<net::Response> {
      net::WebSocketOptions options;
      options.message_limit = 65'536;
      options.idle_limit = std::chrono::seconds(0);
      co_return net::websocket_upgrade(
          request, [this](net::WebSocket ws) { return relay(std::move(ws)); }, std::move(options));
    });
    server = std::make_unique<net::Server>(rt.executor(), router.handler());
    // Port 0 lets the system pick a free port; `run` builds the relay's URL from the number kept
    // here.
    port = *server->listen("127.0.0.1", 0);
    server->start();
  }
  ~Rig() {
    // Every socket ends before the runtime stops.
    for (int i = 0; i < 1000 && talk.open() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The runtime goes last: `talk.stop()` is a coroutine that needs its threads, and `get()`
    // would block forever if they had already ended.
    server->abort();
    asio::co_spawn(rt.executor(), talk.stop(), asio::use_future).get();
    rt.shutdown();
  }

  asio::awaitable<void> relay(net::WebSocket ws) {
    // The expiry lies an hour past the wall clock at the moment the socket is opened, far longer
    // than 5000 loopback round trips take.
    clients::Pass pass{PASS, clients::UtcTime::of(clock->wall_now() + std::chrono::hours(1)), {}, {"prompt"}};
    // `pass` is captured by copy because the closure is moved into `renewals` and is used after
    // this statement; the coroutine reads it through the closure.
    socket::PassAsk ask = [pass]() -> asio::awaitable<std::expected<clients::Pass, clients::Failure>> {
      co_return pass;
    };
    socket::Renewals renewals(std::move(ask), clients::Uuid{}, pass, clock);
    socket::OpenOptions options;
    options.clock = clock;
    co_await socket::open_renewing(
        talk.url("bench"), pass, net::FrameSocket::adopt(std::move(ws)), std::move(renewals), {}, std::move(options));
  }

  // The URL is taken by value so the coroutine's frame owns it across suspension. A failed
  // connection gives a null pointer, which `run` checks.
  static asio::awaitable<std::shared_ptr<net::FrameSocket>> open(std::string url) {
    net::WsConnectOptions options;
    options.headers.emplace_back("authorization", std::string("Bearer ") + PASS);
    auto opened = co_await net::connect_frame_socket(url, std::move(options));
    if (!opened) co_return nullptr;
    co_return std::make_shared<net::FrameSocket>(std::move(*opened));
  }

  // One round trip: send, then wait for the echo (pings skipped).
  static asio::awaitable<bool> round_trip(std::shared_ptr<net::FrameSocket> socket, std::string payload) {
    net::WsFrame frame{net::WsFrame::Kind::binary, std::move(payload), std::nullopt};
    if (!co_await socket->send(std::move(frame))) co_return false;
    for (;;) {
      auto item = co_await socket->next();
      if (!item || !*item) co_return false;
      // The first binary frame counts as the echo, its bytes uncompared, so only one message may
      // be under way at a time.
      if ((*item)->kind == net::WsFrame::Kind::binary) co_return true;
    }
  }

  // Declared first and so destroyed last, after the members that use its executor; `clock`
  // likewise precedes `talk`, which is built from it.
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::Clock> clock = std::make_shared<runtime::SystemClock>();
  test_support::FakeTalk talk{clock};
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
};

void run(benchmark::State& state, bool through_relay) {
  Rig rig;
  const std::string url = through_relay ? "ws://127.0.0.1:" + std::to_string(rig.port) + "/tab" : rig.talk.url("bench");
  // The runtime has two threads; the strand keeps the client's coroutines from running on both at
  // once.
  auto strand = asio::make_strand(rig.rt.executor());
  auto socket = asio::co_spawn(strand, Rig::open(url), asio::use_future).get();
  if (!socket) {
    state.SkipWithError("the socket did not open");
    return;
  }
  const std::string payload(640, 'a');
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The time includes handing the coroutine to the runtime and waking this thread. Both routes
    // pay that, so their difference is what the relay adds.
    const bool ok = asio::co_spawn(strand, Rig::round_trip(socket, payload), asio::use_future).get();
    const auto took = std::chrono::steady_clock::now() - start;
    if (!ok) {
      state.SkipWithError("a round trip failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(took).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    // With 5000 sorted samples the median is index 2500 and the 99th percentile index 5000 * 99 /
    // 100 = 4950.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  // This comes before the rig's destructor, which waits up to 1000 * 5 ms for the fake's open
  // sockets to reach zero.
  socket->abort();
}

void BM_DirectToTheFake(benchmark::State& state) { run(state, false); }
void BM_ThroughTheRelay(benchmark::State& state) { run(state, true); }

// A fixed count gives both routes equally many samples, so their percentiles compare like with
// like.
BENCHMARK(BM_DirectToTheFake)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThroughTheRelay)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
