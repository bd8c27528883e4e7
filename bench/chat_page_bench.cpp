// Chat page draws per second for a 30-turn session, drawn by the chat view's
// route through `HttpPort` and `serve` on loopback (a relay machine holding
// the session), as a plain first paint (seven reads side by side) and with
// the page bundle the page host asks for first (`bundle_reads`, then
// `HttpPort::prefetch`). Both forms are drawn alternately in the same run;
// the counters give each form's draws per second and their ratio.
//
//   build/bench/chat_page_bench

#include <benchmark/benchmark.h>

#include <any>
#include <chrono>
#include <future>
#include <map>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/pages/chat_view/chat_bundle.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "standing_machine.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;

struct Rig : bench_support::StandingMachine {
  Rig() {
    copy(bench_support::CHAT_PAGE_READS);
    serve();
  }
};

// One first paint of the chat page; with `bundle`, its reads are offered to
// a fresh clone of the port first, as the page host does.
std::size_t draw_once(Rig& rig, bool bundle, bool check = false) {
  std::shared_ptr<const contract::UiPort> port = rig.port;
  std::optional<contract::http::Prefetched> prefetched;
  if (bundle) {
    auto clone = std::make_shared<contract::http::HttpPort>(*rig.port);
    prefetched = clone->prefetch(tessaline_ui::pages::chat_view::bundle_reads("demo", false, {}),
                                 std::chrono::milliseconds(1200));
    port = clone;
  }
  tessaline_ui::request::Frame frame;
  frame.read_budget = std::chrono::milliseconds(1200);
  frame.late_head = true;
  tessaline_ui::pages::chat_state::PageState state{port, frame, rig.clock};
  tessaline_ui::HeaderList headers;
  auto answer =
      asio::co_spawn(rig.rt.executor(),
                     tessaline_ui::pages::chat_view::draw(
                         state, headers, "demo", {}, tessaline_ui::RequestTarget::parse("/sessions/demo/chat"), false),
                     asio::use_future)
          .get();
  if (answer.status != 200 || answer.body.find("id=\"chat-turns\"") == std::string::npos) {
    throw std::runtime_error("the chat page was not drawn");
  }
  if (check && prefetched) {
    // Every read of the first paint took its answer from the bundle.
    auto bundled = prefetched->peek();
    std::size_t answered = 0;
    if (bundled) {
      for (const auto& one : bundled->answers) answered += one.has_value() ? 1 : 0;
    }
    std::fprintf(stderr, "bundle: %zu reads claimed, %zu answered\n", prefetched->claimed(), answered);
    if (prefetched->claimed() != 7 || answered != 7) throw std::runtime_error("the bundle was not used");
  }
  return answer.body.size();
}

Rig& rig() {
  static Rig instance;
  return instance;
}

void BM_ChatPageFirstPaint(benchmark::State& state) {
  Rig& r = rig();
  draw_once(r, false);
  draw_once(r, true, true);
  using Clock = std::chrono::steady_clock;
  Clock::duration plain{};
  Clock::duration bundled{};
  std::int64_t pairs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(draw_once(r, false));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(draw_once(r, true));
    auto t2 = Clock::now();
    plain += t1 - t0;
    bundled += t2 - t1;
    ++pairs;
  }
  const double plain_s = std::chrono::duration<double>(plain).count();
  const double bundled_s = std::chrono::duration<double>(bundled).count();
  state.counters["plain_draws_per_s"] = static_cast<double>(pairs) / plain_s;
  state.counters["bundle_draws_per_s"] = static_cast<double>(pairs) / bundled_s;
  state.counters["bundle_over_plain"] = plain_s / bundled_s;
  state.SetItemsProcessed(2 * pairs);
}
BENCHMARK(BM_ChatPageFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The relay machine's coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
