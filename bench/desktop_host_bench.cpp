// The desktop host's cost per request: requests per second through the
// request log, the desktop guard and the page router's gates, beside the
// same page route served bare (no guard, no gates) in the same run, both
// driven by wrk over loopback; and the host's idle memory.
//
// The page route answers a small text. The gates run in the page router's
// order around it; a stand-in sign-in layer names one of 5,000 members per
// request so the signed-in budget of 1,800 a minute per member does not
// refuse during the run (each request still takes from it).
//
// The access log's console line is left out of the figures (the level is
// WARN) unless the program is given --with-access-log.
//
// Rounds of the two servers alternate (3 rounds of 3 s each, 64
// connections on 2 threads); the medians and their ratio are printed. Then
// the Google Benchmark cases time one request through each in the process,
// without sockets.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "host/host.hpp"
#include "net/server.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/gates/gates.hpp"
#include "wq8_auth/auth_context.hpp"

namespace {

namespace asio = boost::asio;
namespace host = tessaline_desktop::host;

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

net::Handler page() {
  return [](net::Request) -> asio::awaitable<net::Response> { co_return net::Response::text(200, "page\n"); };
}

net::Layer stand_in_sign_in() {
  auto next_member = std::make_shared<std::atomic<std::uint64_t>>(0);
  return [next_member](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    if (request.headers().contains("authorization")) {
      wq8_auth::AuthContext context;
      context.role = "member";
      const auto n = next_member->fetch_add(1) % 5000;
      context.member_id = tessaline_web::clients::parse_any_uuid(fmt::format("00000000-0000-4000-8000-{:012x}", n));
      request.extensions().insert(std::move(context));
    }
    co_return co_await next(std::move(request));
  };
}

net::Router gated_pages(std::shared_ptr<tessaline_web::core::HostedCore> core) {
  net::Router router;
  router.any("/tessalines/{*rest}", page());
  router.layer(tessaline_web::gates::mark_machine_faults());
  router.layer(tessaline_web::gates::signed_in_limit(core));
  router.layer(stand_in_sign_in());
  router.layer(tessaline_web::gates::drop_native_window());
  router.layer(tessaline_web::gates::strict_cookie_origin());
  router.layer(tessaline_web::gates::open_limit(core));
  return router;
}

net::Router bare_pages() {
  net::Router router;
  router.any("/tessalines/{*rest}", page());
  return router;
}

struct Fixture {
  runtime::Runtime rt{4};
  std::size_t before_kib = 0;
  std::size_t idle_kib = 0;
  std::optional<host::Running> running;
  std::unique_ptr<net::Server> bare;
  std::uint16_t bare_port = 0;
  net::Handler bare_handler;

  Fixture() {
    before_kib = resident_kib();
    auto options =
        host::DesktopOptions::create(std::make_shared<host::MemoryTokenStore>(host::DesktopSession{
                                         "tok-bench", "member", "org", "acme", std::nullopt, std::nullopt}),
                                     [](const std::string&, std::function<void(bool)> told) { told(false); });
    options.auth = "http://127.0.0.1:9";
    options.variable = [](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "AUTH_VALIDATE_URL") return std::string("http://127.0.0.1:9");
      if (const char* v = std::getenv(name)) return std::string(v);
      return std::nullopt;
    };
    options.pages = [](std::shared_ptr<tessaline_web::core::HostedCore> core,
                       auto,
                       auto) -> std::expected<net::Router, std::string> { return gated_pages(std::move(core)); };
    auto made = asio::co_spawn(rt.executor(), host::serve(std::move(options)), asio::use_future).get();
    if (!made) throw std::runtime_error(made.error());
    running.emplace(std::move(*made));
    idle_kib = resident_kib();
    bare_handler = bare_pages().handler();
    bare = std::make_unique<net::Server>(rt.executor(), bare_handler);
    bare_port = *bare->listen("127.0.0.1", 0);
    bare->start();
  }
  ~Fixture() {
    asio::co_spawn(rt.executor(), running->stop(), asio::use_future).get();
    asio::co_spawn(rt.executor(), bare->stop(), asio::use_future).get();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double run_wrk(const std::string& url, const std::vector<std::string>& headers) {
  std::string command = "wrk -t2 -c64 -d3s";
  for (const auto& h : headers) command += " -H '" + h + "'";
  command += " " + url + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double rate = 0;
  bool non_2xx = false;
  while (fgets(line, sizeof line, pipe)) {
    const std::string text(line);
    if (text.find("Requests/sec:") != std::string::npos) rate = std::stod(text.substr(text.find(':') + 1));
    if (text.find("Non-2xx") != std::string::npos) non_2xx = true;
  }
  pclose(pipe);
  if (non_2xx) std::fprintf(stderr, "warning: %s answered non-2xx statuses\n", url.c_str());
  return rate;
}

double host_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void side_by_side() {
  auto& f = fixture();
  const auto& own = f.running->own();
  const std::string guarded = fmt::format("http://127.0.0.1:{}/tessalines/x", f.running->port());
  const std::string bare = fmt::format("http://127.0.0.1:{}/tessalines/x", f.bare_port);
  std::vector<double> through, without;
  for (int round = 0; round < 3; ++round) {
    through.push_back(run_wrk(guarded, {"Host: " + own.host, "Cookie: " + own.cookie, "Accept: application/json"}));
    without.push_back(run_wrk(bare, {}));
  }
  const double a = host_median(through), b = host_median(without);
  std::printf("requests/s through the guard and gates: %.0f (rounds:", a);
  for (double r : through) std::printf(" %.0f", r);
  std::printf(")\nrequests/s of the page route without them: %.0f (rounds:", b);
  for (double r : without) std::printf(" %.0f", r);
  std::printf(")\nratio (guarded / bare): %.2f\n", b > 0 ? a / b : 0.0);
  std::printf("resident memory: %zu KiB before the host, %zu KiB with the host started and idle (+%zu KiB)\n",
              f.before_kib,
              f.idle_kib,
              f.idle_kib - f.before_kib);
}

void call_in_process(benchmark::State& state, bool guarded) {
  auto& f = fixture();
  for (auto _ : state) {
    net::Request request("GET", "/tessalines/x");
    request.set_peer(net::PeerAddress{"127.0.0.1", 1});
    net::Response answer;
    if (guarded) {
      answer = asio::co_spawn(f.rt.executor(), f.running->own().call(std::move(request)), asio::use_future).get();
    } else {
      answer = asio::co_spawn(f.rt.executor(), f.bare_handler(std::move(request)), asio::use_future).get();
    }
    if (answer.status() != 200) state.SkipWithError("not answered 200");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_ThroughGuardAndGates(benchmark::State& state) { call_in_process(state, true); }
void BM_BarePageRoute(benchmark::State& state) { call_in_process(state, false); }
BENCHMARK(BM_ThroughGuardAndGates);
BENCHMARK(BM_BarePageRoute);

}  // namespace

int main(int argc, char** argv) {
  // The access log writes one INFO line per request; with a console sink
  // that line costs more than the guard. The figures are taken at WARN
  // (pass --with-access-log to keep INFO).
  bool keep_info = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--with-access-log") {
      keep_info = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (!keep_info) spdlog::set_level(spdlog::level::warn);
  side_by_side();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
