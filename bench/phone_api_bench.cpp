// The phone API's two first reads through the phone layers (the gate, the
// JSON compression and the encoding's name) beside the same handlers
// without those layers, in the same run, both driven by wrk over loopback
// with gzip accepted:
//
// - machines: GET {mount}/_api/v1/machines (the registry's list, masked);
// - capabilities: GET {mount}/_api/v1/{machine}/capabilities (reach, the
//   pass, the capabilities kept 60 s, the features, masked).
//
// Both routers are the web host's own (page_host_rig.hpp, behind the
// desktop guard's stand-in); the second is built with the three phone
// layers replaced by ones that pass requests and answers as they are.
// After the runs it prints each route's rate with the phone layers over its
// rate without them. Needs wrk (Debian package) at run time.

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "net/server.hpp"
#include "page_host.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;

struct PhoneServed {
  runtime::Runtime rt{4};
  std::unique_ptr<bench_support::PageHost> rig;
  std::unique_ptr<net::Server> phone;
  std::unique_ptr<net::Server> bare;
  std::string phone_base;
  std::string bare_base;

  PhoneServed() {
    // One viewer, far past the real budgets.
    rig = std::make_unique<bench_support::PageHost>(rt.executor(), 1'000'000'000);
    phone = std::make_unique<net::Server>(rt.executor(), rig->handler());
    bare = std::make_unique<net::Server>(rt.executor(), rig->handler_without_phone_layers());
    const auto phone_port = phone->listen("127.0.0.1", 0);
    const auto bare_port = bare->listen("127.0.0.1", 0);
    if (!phone_port || !bare_port) throw std::runtime_error("the page host could not listen");
    phone->start();
    bare->start();
    phone_base = "http://127.0.0.1:" + std::to_string(*phone_port) + "/tessalines/_api/v1/";
    bare_base = "http://127.0.0.1:" + std::to_string(*bare_port) + "/tessalines/_api/v1/";
  }
};

PhoneServed& phone_served() {
  static PhoneServed s;
  return s;
}

std::map<std::string, double>& phone_figures() {
  static std::map<std::string, double> f;
  return f;
}

struct PhoneWrk {
  double requests_per_second = 0;
  long non_2xx = 0;
  bool ok = false;
};

PhoneWrk run_phone_wrk(const std::string& url) {
  std::string command = "wrk -t2 -c16 -d5s -H 'Authorization: Bearer " + std::string(bench_support::PageHost::TOKEN) +
                        "' -H 'Accept-Encoding: gzip' '" + url + "' 2>&1";
  PhoneWrk out;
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

void phone_measure(benchmark::State& state, const std::string& name, const std::string& url) {
  // One run first: the sign-in is confirmed, the pass and capabilities kept.
  run_phone_wrk(url);
  PhoneWrk result;
  for (auto _ : state) {
    result = run_phone_wrk(url);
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
  phone_figures()[name] = result.requests_per_second;
  state.counters["requests_per_second"] = result.requests_per_second;
}

std::string capabilities_path() { return std::string(bench_support::PageHost::MACHINE) + "/capabilities"; }

void BM_MachinesPhone(benchmark::State& s) {
  phone_measure(s, "machines_phone", phone_served().phone_base + "machines");
}
void BM_MachinesBare(benchmark::State& s) { phone_measure(s, "machines_bare", phone_served().bare_base + "machines"); }
void BM_CapabilitiesPhone(benchmark::State& s) {
  phone_measure(s, "capabilities_phone", phone_served().phone_base + capabilities_path());
}
void BM_CapabilitiesBare(benchmark::State& s) {
  phone_measure(s, "capabilities_bare", phone_served().bare_base + capabilities_path());
}

BENCHMARK(BM_MachinesPhone)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MachinesBare)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CapabilitiesPhone)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CapabilitiesBare)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& f = phone_figures();
  for (const std::string route : {"machines", "capabilities"}) {
    const std::string with = route + "_phone";
    const std::string without = route + "_bare";
    if (f.contains(with) && f.contains(without) && f.at(without) > 0) {
      std::printf("%s: with the phone layers %.0f requests/s, without %.0f, ratio %.3f\n",
                  route.c_str(),
                  f.at(with),
                  f.at(without),
                  f.at(with) / f.at(without));
    }
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  // The fakes and the runtime are left to the process's end.
  std::_Exit(0);
}
