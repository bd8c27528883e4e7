// Signed-in page requests through every layer of the web host's router,
// beside the relay machine's own rate, in the same run, both driven by wrk
// over loopback.
//
// - page_host: GET of a session's chat page on the router behind a stand-in
//   of the desktop guard (page_host_rig.hpp): the security policy, the
//   limits, the remembered sign-in (confirmed once by the fake platform,
//   then answered from memory), the viewer, the drawing budget, reach and
//   brand (the door pass and the brand kept), the capabilities (cached),
//   the chat page's reads relayed through the fake hosted door to the
//   stand-in machine, the finishing (body read, redaction, headers).
// - relay_machine: GET of the capabilities on a relay machine serving the
//   same stand-in machine, no layers in front: the floor any page stands on.
//
// After the runs it prints page requests per second over the relay's.
// Needs wrk (Debian package) at run time.

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "net/server.hpp"
#include "page_host.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;

struct Served {
  runtime::Runtime rt{4};
  std::unique_ptr<bench_support::PageHost> rig;
  std::unique_ptr<net::Server> server;
  bench_support::PageHost::Direct relay;
  std::string page_url;

  Served() {
    // One viewer, far past the real budgets of 1,800 and 1,200 a minute.
    rig = std::make_unique<bench_support::PageHost>(rt.executor(), 1'000'000'000);
    server = std::make_unique<net::Server>(rt.executor(), rig->handler());
    const auto port = server->listen("127.0.0.1", 0);
    if (!port) throw std::runtime_error("the page host could not listen");
    server->start();
    page_url = "http://127.0.0.1:" + std::to_string(*port) + bench_support::PageHost::SESSION_PAGE;
    relay = rig->serve_machine_directly();
  }
};

Served& served() {
  static Served s;
  return s;
}

std::map<std::string, double>& figures() {
  static std::map<std::string, double> f;
  return f;
}

// wrk's requests per second and the count of non-2xx answers.
struct Wrk {
  double requests_per_second = 0;
  long non_2xx = 0;
  bool ok = false;
};

Wrk run_page_wrk(const std::string& url, const std::string& header) {
  std::string command = "wrk -t2 -c16 -d5s ";
  if (!header.empty()) command += "-H '" + header + "' ";
  command += "'" + url + "' 2>&1";
  Wrk out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    if (text.find("Requests/sec:") != std::string::npos) {
      out.requests_per_second = std::stod(text.substr(text.find(':') + 1));
      out.ok = true;
    }
    if (text.find("Non-2xx or 3xx responses:") != std::string::npos) {
      out.non_2xx = std::stol(text.substr(text.find(':') + 1));
    }
  }
  pclose(pipe);
  return out;
}

void measure(benchmark::State& state, const std::string& name, const std::string& url, const std::string& header) {
  // One request first: the sign-in is confirmed, the pass, brand and
  // capabilities are kept.
  run_page_wrk(url, header);
  Wrk result;
  for (auto _ : state) {
    result = run_page_wrk(url, header);
    if (!result.ok) {
      state.SkipWithError("wrk did not run (is the Debian package wrk installed?)");
      return;
    }
    if (result.non_2xx != 0) {
      state.SkipWithError("some answers were not 2xx");
      return;
    }
    state.SetIterationTime(5.0);
  }
  figures()[name] = result.requests_per_second;
  state.counters["requests_per_second"] = result.requests_per_second;
}

void BM_PageHost(benchmark::State& state) { measure(state, "page_host", served().page_url, ""); }
void BM_RelayMachine(benchmark::State& state) {
  measure(state, "relay_machine", served().relay.capabilities_url, "Authorization: Bearer " + served().relay.bearer);
}

BENCHMARK(BM_PageHost)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RelayMachine)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& f = figures();
  if (f.contains("page_host") && f.contains("relay_machine") && f.at("relay_machine") > 0) {
    std::printf("signed-in page requests/s %.0f, relay machine requests/s %.0f, ratio %.3f\n",
                f.at("page_host"),
                f.at("relay_machine"),
                f.at("page_host") / f.at("relay_machine"));
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  // The fakes and the runtime are left to the process's end.
  std::_Exit(0);
}
