// The session pages' shared first step with the whole page drawn around it
// (`session_head::shell`, then `render_shell`), beside its reference, the
// bare head read (`sessions/head` alone), both through `HttpPort` and
// `serve` on loopback (a relay machine holding the demonstration session).
// The two are registered alternately, five rounds each; the ratio printed
// at the end compares their medians.
//
//   taskset -c 6-7 build-rel/bench/session_shell_bench

#include <benchmark/benchmark.h>

#include <any>
#include <future>
#include <map>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "markup/builder.hpp"
#include "ratios.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/pages/session_head/session_shell.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "standing_machine.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace session_head = tessaline_ui::pages::session_head;
using contract::Op;

struct ShellRig : bench_support::StandingMachine {
  tessaline_ui::request::Frame frame;

  ShellRig() {
    copy({Op::SessionsHead, Op::SessionsSummary, Op::PrefsRead, Op::Capabilities});
    serve();
    frame.base = tessaline_ui::base::LinkBase::constant("/m");
  }
};

ShellRig& shell_rig() {
  static ShellRig instance;
  return instance;
}

// The first step and the whole page around a small body; the page's size.
std::size_t shell_once(ShellRig& r) {
  const auto uri = tessaline_ui::RequestTarget::parse("/sessions/demo/info");
  tessaline_ui::HeaderList headers;
  auto step = asio::co_spawn(r.rt.executor(),
                             session_head::shell(*r.port, r.frame, headers, "/m/sessions/demo/info", "demo", uri),
                             asio::use_future)
                  .get();
  auto* shell = std::get_if<session_head::Shell>(&step);
  if (!shell) throw std::runtime_error("the first step answered by itself");
  const std::string page = shell->context.sync_scope([&] {
    const markup::Markup body = markup::build([](markup::Builder& b) { b.el("p").text("Session facts"); });
    return session_head::render_shell(shell->rail_facts, shell->head, shell->rail_facts.accounts, "info", body).str();
  });
  if (page.find("detail__head") == std::string::npos) throw std::runtime_error("no head drawn");
  return page.size();
}

// The reference: the head's machine answer, read alone.
bool head_once(ShellRig& r) {
  auto read = asio::co_spawn(
                  r.rt.executor(),
                  [&]() -> contract::Pending<contract::ops::sessions::SessionHead> {
                    contract::ops::sessions::SessionTarget target{"demo"};
                    co_return co_await r.port->sessions_head(std::move(target));
                  },
                  asio::use_future)
                  .get();
  if (!read) throw std::runtime_error("the head read failed");
  return read->session.has_value();
}

void ShellAndRender(benchmark::State& state) {
  ShellRig& r = shell_rig();
  for (auto _ : state) benchmark::DoNotOptimize(shell_once(r));
}

void HeadRead(benchmark::State& state) {
  ShellRig& r = shell_rig();
  for (auto _ : state) benchmark::DoNotOptimize(head_once(r));
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("ShellAndRender/demo", ShellAndRender)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(1.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark("HeadRead/demo", HeadRead)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("ShellAndRender", {"HeadRead"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The relay machine's coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
