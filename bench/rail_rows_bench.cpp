// The rail's rows exchange (GET sessions/_rows) for a machine of 1,000
// sessions, driven by wrk over loopback, its three answers side by side in
// one run: the bodiless 304 of an idle rail, a difference, and the whole
// rail; beside them the floor, the bare "sessions/summary" read that every
// one of them makes through `serve` (the relay machine over loopback).
//
// The route reads the machine through `HttpPort` and the relay machine, as
// a page's mount does, from a standing answer (standing_machine.hpp) of
// rail_summary.hpp's 1,000 sessions. Before the runs one whole answer and
// one difference are fetched: the page's rail then names every piece
// version the whole answer drew (`X-Rail-Have`, as the poll client sends
// it), but for the first, so that the difference redraws one group and
// keeps the rest; the 304 is the poll client's difference with the tag of
// that unchanged answer. The four alternate, five rounds of 3 s each; the
// run ends with the whole rail's time per request over each other's.
//
//   taskset -c 2-7 build-rel/bench/rail_rows_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "net/client.hpp"
#include "net/server.hpp"
#include "rail_summary.hpp"
#include "ratios.hpp"
#include "standing_machine.hpp"
#include "test_support/relay_machine.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/rail/rail_module.hpp"
#include "tessaline_ui/pages/rail/rail_routes.hpp"
#include "web_text/hex.hpp"
#include "wrk.hpp"

namespace {

namespace asio = boost::asio;
namespace rail = tessaline_ui::pages::rail;
using tessaline_ui_contract::Op;

constexpr std::size_t ROWS_SESSIONS = 1000;
constexpr int SECONDS = 3;

// The piece versions a whole rail names (`data-rail-v="…"` and
// `data-rail-acct-v="…"`, twelve lower-case hex digits), each once, in the
// order they first appear.
std::vector<std::string> named_versions(std::string_view body) {
  std::vector<std::string> versions;
  constexpr std::string_view mark = "data-rail";
  for (std::size_t at = body.find(mark); at != std::string_view::npos; at = body.find(mark, at)) {
    at += mark.size();
    const std::string_view rest = body.substr(at);
    const std::size_t open = rest.starts_with("-v=\"") ? 4 : rest.starts_with("-acct-v=\"") ? 9 : 0;
    if (open == 0 || rest.size() < open + 13 || rest[open + 12] != '"') continue;
    const std::string_view version = rest.substr(open, 12);
    if (!std::all_of(version.begin(), version.end(), web_text::is_lower_hex_digit)) continue;
    if (std::find(versions.begin(), versions.end(), version) == versions.end()) versions.emplace_back(version);
  }
  return versions;
}

struct RowsRig : bench_support::StandingMachine {
  std::unique_ptr<net::Server> server;
  std::unique_ptr<net::Client> client;
  std::string rows_url;
  std::string relay_url;
  // The poll client's headers for each answer.
  std::vector<std::string> difference;
  std::vector<std::string> not_modified;
  std::size_t have_bytes = 0;

  RowsRig() {
    standing->answers[Op::SessionsSummary] = bench::rail_summary::summary_of(ROWS_SESSIONS);
    serve();
    auto state = std::make_shared<rail::PageState>();
    state->port = port;
    state->frame.base = tessaline_ui::base::LinkBase::constant("/m");
    auto router = std::make_shared<const net::Router>(
        tessaline_ui::page_module::router_over(rail::MODULE, {state->port, state->frame, nullptr}));
    // The server's default head limit, as the host's: the page names every
    // piece it holds, which for 1,000 rows comes near it (the run prints
    // the size).
    server = std::make_unique<net::Server>(rt.executor(), router->handler());
    const auto listening = server->listen("127.0.0.1", 0);
    if (!listening) throw std::runtime_error("the rows route could not listen");
    server->start();
    routers_.push_back(router);
    rows_url = "http://127.0.0.1:" + std::to_string(*listening) + "/sessions/_rows";
    relay_url = relay->base() + "sessions/summary?k=" + relay->key();
    net::ClientOptions client_options;
    client_options.proxies = net::ProxySettings{};
    client = std::make_unique<net::Client>(rt.executor(), client_options);

    const net::ClientAnswer whole = get({});
    if (whole.status != 200) throw std::runtime_error("no whole rail");
    const std::vector<std::string> versions = named_versions(whole.body);
    if (versions.size() < 2) throw std::runtime_error("the whole rail names no pieces");
    std::string all;
    for (const std::string& v : versions) all += (all.empty() ? "" : " ") + v;
    const std::string but_first = all.substr(versions.front().size() + 1);
    have_bytes = all.size();
    difference = {"X-Rail-Delta: 1", "X-Rail-Have: " + but_first};
    const net::ClientAnswer idle = get({"X-Rail-Delta: 1", "X-Rail-Have: " + all});
    const auto tag = idle.headers.get("etag");
    if (idle.status != 200 || !tag) throw std::runtime_error("no difference answer");
    not_modified = {"X-Rail-Delta: 1", "X-Rail-Have: " + all, "If-None-Match: " + std::string(*tag)};
    if (get(not_modified).status != 304) throw std::runtime_error("an idle rail did not answer 304");
    const net::ClientAnswer changed = get(difference);
    if (changed.status != 200 || changed.body.size() >= whole.body.size()) {
      throw std::runtime_error("the difference is not smaller than the whole rail");
    }
    std::printf(
        "%zu sessions: %zu piece versions named (X-Rail-Have of %zu bytes, the server's head limit %zu), "
        "whole body %zu bytes, difference body %zu bytes\n",
        ROWS_SESSIONS,
        versions.size(),
        have_bytes,
        net::ServerOptions{}.header_limit,
        whole.body.size(),
        changed.body.size());
  }

  net::ClientAnswer get(const std::vector<std::string>& headers) {
    net::ClientRequest request;
    request.method = "GET";
    request.url = rows_url;
    for (const std::string& header : headers) {
      const auto colon = header.find(':');
      request.headers.add(header.substr(0, colon), header.substr(colon + 2));
    }
    auto answer = asio::co_spawn(rt.executor(), client->fetch(std::move(request), 1 << 24), asio::use_future).get();
    if (!answer) throw std::runtime_error("the rows request failed");
    return std::move(*answer);
  }

 private:
  std::vector<std::shared_ptr<const net::Router>> routers_;
};

RowsRig& rows_rig() {
  static RowsRig instance;
  return instance;
}

// One wrk run as one iteration whose time is the time per request.
void measure(benchmark::State& state, const std::string& url, const std::vector<std::string>& headers) {
  bench::wrk::Figures got;
  for (auto _ : state) {
    got = bench::wrk::run(url, headers, SECONDS);
    if (!got.ok || got.requests_per_second <= 0) {
      state.SkipWithError("wrk did not run (is the Debian package wrk installed?)");
      return;
    }
    if (got.not_2xx_or_3xx != 0) {
      state.SkipWithError("some answers were neither 2xx nor 3xx");
      return;
    }
    state.SetIterationTime(1.0 / got.requests_per_second);
  }
  state.counters["requests/s"] = got.requests_per_second;
}

void RowsWhole(benchmark::State& state) { measure(state, rows_rig().rows_url, {}); }
void RowsDifference(benchmark::State& state) { measure(state, rows_rig().rows_url, rows_rig().difference); }
void Rows304(benchmark::State& state) { measure(state, rows_rig().rows_url, rows_rig().not_modified); }
void SummaryRelay(benchmark::State& state) {
  measure(state, rows_rig().relay_url, {"Authorization: Bearer " + rows_rig().relay->bearer()});
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const std::string input = "/" + std::to_string(ROWS_SESSIONS);
  for (int round = 0; round < 5; ++round) {
    for (auto [name, run] : {std::pair{"Rows304", &Rows304},
                             std::pair{"RowsDifference", &RowsDifference},
                             std::pair{"RowsWhole", &RowsWhole},
                             std::pair{"SummaryRelay", &SummaryRelay}}) {
      benchmark::RegisterBenchmark((name + input).c_str(), run)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  rows_rig();
  bench::RatioReporter reporter("RowsWhole", {"Rows304", "RowsDifference", "SummaryRelay"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The relay machine's coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
