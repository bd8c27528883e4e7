// A subagent's transcript page over a transcript of 10,000 events, both ways
// in the same run, through `HttpPort` and `serve` on loopback (a relay
// machine holding the demonstration session and the subagent):
//
// - walked: the machine sends its windows of 200 without the log context,
//   so the page reads the whole transcript back window by window (`whole`:
//   the newest window, then 49 older ones) and draws the newest rows with
//   the context built over all 10,000 events;
// - one window: the machine sends the newest window with its log context,
//   and the page draws it from that one read.
//
// Each page is checked (status 200, the counts line, and no "too long"
// note). The two are registered alternately, three rounds each; the ratio
// printed at the end compares their medians.
//
//   taskset -c 6-7 build-rel/bench/subagent_page_bench

#include <benchmark/benchmark.h>

#include <any>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "json/record.hpp"
#include "ratios.hpp"
#include "standing_machine.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/pages/subagents/subagents.hpp"
#include "tessaline_ui_contract/ops/sessions_subagents.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace sub = tessaline_ui::pages::subagents;
using contract::Op;

constexpr std::uint64_t TOTAL = 10'000;
constexpr std::uint64_t WINDOW = 200;
// The subagent whose windows come without their log context, and the one
// whose windows carry it.
constexpr const char* WALKED = "walked";
constexpr const char* WINDOWED = "windowed";

// Event `n` of the transcript: a person's step, then the agent's answer.
json::Value event(std::uint64_t n) {
  const std::string i = std::to_string(n);
  const std::string text =
      n % 2 == 0
          ? R"({"type":"user","uuid":"u-)" + i +
                R"(","timestamp":"2025-06-02T08:55:00Z","message":{"role":"user","content":"step )" + i + R"("}})"
          : R"({"type":"assistant","uuid":"a-)" + i + R"(","timestamp":"2025-06-02T08:55:01Z","message":{"id":"msg_)" +
                i + R"(","role":"assistant","model":"m-small","content":[{"type":"text","text":"Done with step )" + i +
                R"(; the next one reads the log."}]}})";
  return *json::value_of_text(text);
}

struct SubagentRig : bench_support::StandingMachine {
  std::vector<json::Value> events;
  sub::PageState state;

  SubagentRig() {
    copy({Op::SessionsHead, Op::SessionsSummary, Op::PrefsRead, Op::Capabilities});
    events.reserve(TOTAL);
    for (std::uint64_t n = 0; n < TOTAL; ++n) events.push_back(event(n));
    const json::Value context =
        *json::value_of_text(R"({"turn_meta":[],"tool_ms":[],"result_calls":[],"date_starts":[],"tool_outcomes":[],)"
                             R"("result_permissions":[],"merged_receipts":[]})");
    // The window of 200 that ends at `before` (the newest without one).
    standing->answerers[Op::SubagentTranscript] = [this, context](const std::any& asked) {
      const auto& query = std::any_cast<const sessions::SessionReadQuery&>(asked);
      const std::uint64_t end = std::min(query.before.value_or(TOTAL), TOTAL);
      const std::uint64_t start = end > WINDOW ? end - WINDOW : 0;
      sessions::SubagentTranscriptRead read;
      read.channel = query.channel;
      read.agent = query.agent.value_or("");
      read.events = std::vector<json::Value>(events.begin() + static_cast<std::ptrdiff_t>(start),
                                             events.begin() + static_cast<std::ptrdiff_t>(end));
      read.total = TOTAL;
      read.start = start;
      read.end = end;
      read.utc_offset_seconds = 0;
      sessions::SubagentRow row;
      row.id = read.agent;
      row.name = "researcher";
      row.agent_type = "general";
      row.teammate = false;
      row.status = "Running";
      row.started = "2025-06-02T08:00:00Z";
      row.last_activity = "2025-06-02T08:59:30Z";
      read.subagent = std::move(row);
      if (read.agent == WINDOWED) read.log_context = context;
      return std::any(std::move(read));
    };
    serve();
    state.port = port;
    state.frame.base = tessaline_ui::base::LinkBase::constant("/m");
  }
};

SubagentRig& subagent_rig() {
  static SubagentRig instance;
  return instance;
}

// One page of `agent`; its size.
std::size_t page_once(SubagentRig& r, const std::string& agent) {
  tessaline_ui::HeaderList headers;
  const tessaline_ui::RequestTarget uri{"/sessions/demo/subagents/" + agent + "/", std::nullopt};
  auto answer =
      asio::co_spawn(r.rt.executor(), sub::page(r.state, headers, "demo", agent, std::nullopt, uri), asio::use_future)
          .get();
  const std::string& html = answer.answer.body;
  if (answer.answer.status != 200) throw std::runtime_error("the page answered " + html.substr(0, 200));
  if (html.find(">200 of 10000 events</p>") == std::string::npos) throw std::runtime_error("no counts line");
  if (html.find("too long to read whole") != std::string::npos) throw std::runtime_error("the walk gave up");
  return html.size();
}

void Walked(benchmark::State& state) {
  SubagentRig& r = subagent_rig();
  for (auto _ : state) benchmark::DoNotOptimize(page_once(r, WALKED));
}

void OneWindow(benchmark::State& state) {
  SubagentRig& r = subagent_rig();
  for (auto _ : state) benchmark::DoNotOptimize(page_once(r, WINDOWED));
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("Walked/10000", Walked)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    benchmark::RegisterBenchmark("OneWindow/10000", OneWindow)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("Walked", {"OneWindow"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The relay machine's coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
