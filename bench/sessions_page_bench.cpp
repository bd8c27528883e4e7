// The Sessions page for a machine of 500 sessions, drawn by the registry's
// page handler through `HttpPort` and `serve` on loopback (a relay machine
// holding the list), beside the chat page's first paint of a 30-turn
// session through the same path (the reference of chat_page_bench). The two
// are registered alternately, five rounds each; the ratio printed at the end
// compares their medians (the Sessions page's time over the chat page's).
//
//   build/bench/sessions_page_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "json/record.hpp"
#include "ratios.hpp"
#include "standing_machine.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using contract::Op;

// A list of 500 sessions in every state, a tenth waiting for the person.
contract::ops::slice::SessionsSummary five_hundred() {
  constexpr const char* STATUSES[] = {"running", "busy", "sleeping", "closed", "starting"};
  std::string text = R"({"sessions":[)";
  for (int n = 0; n < 500; ++n) {
    if (n > 0) text += ',';
    const std::string name = "session-" + std::to_string(n);
    text += R"({"id":")" + name + R"(","channel":")" + name + R"(","status":")" + STATUSES[n % 5] +
            R"(","needs_you":)" + (n % 10 == 0 ? "true" : "false") +
            R"(,"scheduled":false,"tags":["team-a"],"project_dir":"/srv/app)" + std::to_string(n % 7) +
            R"(","activity_at":"2026-03-01T11:)" + (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) +
            R"(:00Z","activity_preview":"Reply number )" + std::to_string(n) + R"("})";
  }
  text += R"(],"now":1772366400,"cache_ttl_secs":300,"cache_alert_lead_secs":60})";
  auto read = json::from_text<contract::ops::slice::SessionsSummary>(text);
  if (!read) throw std::runtime_error("the list does not read");
  return *read;
}

// The chat page's machine (the demonstration session) and the Sessions
// page's (the list alone), each served by a relay machine of its own.
struct SessionsRig {
  bench_support::StandingMachine chat;
  bench_support::StandingMachine list;

  SessionsRig() {
    chat.copy(bench_support::CHAT_PAGE_READS);
    chat.serve();
    list.standing->answers[Op::PrefsRead] = contract::ops::slice::Prefs{};
    list.standing->answers[Op::SessionsSummary] = five_hundred();
    list.serve();
  }
};

std::size_t draw_sessions(SessionsRig& sessions_rig) {
  tessaline_ui::pages::registry::PageState state{sessions_rig.list.port, tessaline_ui::request::Frame{}, nullptr};
  tessaline_ui::HeaderList headers;
  auto answer = asio::co_spawn(sessions_rig.list.rt.executor(),
                               tessaline_ui::pages::registry::index(state, headers, "/", {}),
                               asio::use_future)
                    .get();
  if (answer.status != 200 || answer.body.find("overview__recent") == std::string::npos) {
    throw std::runtime_error("the Sessions page was not drawn");
  }
  return answer.body.size();
}

std::size_t draw_chat(SessionsRig& sessions_rig) {
  tessaline_ui::request::Frame frame;
  frame.read_budget = std::chrono::milliseconds(1200);
  frame.late_head = true;
  tessaline_ui::pages::chat_state::PageState state{sessions_rig.chat.port, frame, sessions_rig.chat.clock};
  tessaline_ui::HeaderList headers;
  auto answer =
      asio::co_spawn(sessions_rig.chat.rt.executor(),
                     tessaline_ui::pages::chat_view::draw(
                         state, headers, "demo", {}, tessaline_ui::RequestTarget::parse("/sessions/demo/chat"), false),
                     asio::use_future)
          .get();
  if (answer.status != 200) throw std::runtime_error("the chat page was not drawn");
  return answer.body.size();
}

SessionsRig& sessions_rig() {
  static SessionsRig instance;
  return instance;
}

void SessionsPage(benchmark::State& state) {
  SessionsRig& r = sessions_rig();
  for (auto _ : state) benchmark::DoNotOptimize(draw_sessions(r));
}

void ChatFirstPaint(benchmark::State& state) {
  SessionsRig& r = sessions_rig();
  for (auto _ : state) benchmark::DoNotOptimize(draw_chat(r));
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("SessionsPage/draw", SessionsPage)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ChatFirstPaint/draw", ChatFirstPaint)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("SessionsPage", {"ChatFirstPaint"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The relay machines' coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
