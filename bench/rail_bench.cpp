// The session rail drawn whole and as a first paint for lists of 200, 1,000
// and 3,000 sessions, against checking the same summary into the rail's
// facts (`facts_of`) in the same run.
//
// The lists are those of rail_summary.hpp, a busy machine's. BM_FactsOf checks
// a fresh copy of the summary each iteration (the copy is not timed);
// BM_WholeRail and BM_FirstPaint draw the rail's aside over those facts in
// a rendering scope (the first paint leaves the folded groups' rows for
// later). The run ends with each drawing's time over the check's.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rail_summary.hpp"
#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/pages/rail/rail_frame.hpp"
#include "tessaline_ui/request.hpp"

namespace {

namespace rail = tessaline_ui::pages::rail;
namespace slice = tessaline_ui_contract::ops::slice;

using bench::rail_summary::summary_of;

const slice::SessionsSummary& summary(std::size_t n) {
  static std::map<std::size_t, slice::SessionsSummary> made;
  auto found = made.find(n);
  if (found == made.end()) found = made.emplace(n, summary_of(n)).first;
  return found->second;
}

const rail::Facts& facts(std::size_t n) {
  static std::map<std::size_t, rail::Facts> made;
  auto found = made.find(n);
  if (found == made.end()) found = made.emplace(n, *rail::facts_of(summary(n), std::nullopt)).first;
  return found->second;
}

void BM_FactsOf(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    slice::SessionsSummary copy = summary(n);
    state.ResumeTiming();
    auto checked = rail::facts_of(std::move(copy), std::nullopt);
    benchmark::DoNotOptimize(checked);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void draw(benchmark::State& state, bool first_paint) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const rail::Facts& list = facts(n);
  tessaline_ui::request::Frame frame;
  frame.first_paint = first_paint;
  const auto ctx = tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/ui/", {});
  std::size_t bytes = 0;
  ctx.sync_scope([&] {
    for (auto _ : state) {
      auto view = rail::frame(list, list.sessions, std::string_view("task-0001-refactor"), {});
      bytes = view.markup.str().size();
      benchmark::DoNotOptimize(view);
    }
  });
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["html_bytes"] = static_cast<double>(bytes);
}

void BM_WholeRail(benchmark::State& state) { draw(state, false); }
void BM_FirstPaint(benchmark::State& state) { draw(state, true); }

// Prints each drawing's time over the check's, input by input.
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A run of its own, or the median of repetitions (which then wins).
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.str();
      const auto slash = name.find('/');
      auto& time = times_[name.substr(slash + 1)][name.substr(0, slash)];
      if (median || time == 0) time = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nsessions   whole rail / facts_of   first paint / facts_of\n");
    for (const auto& [input, by] : times_) {
      const auto check = by.find("BM_FactsOf");
      if (check == by.end() || check->second <= 0) continue;
      const auto ratio = [&](const char* name) {
        const auto found = by.find(name);
        return found == by.end() ? 0.0 : found->second / check->second;
      };
      std::printf("%-10s %22.2f %24.2f\n", input.c_str(), ratio("BM_WholeRail"), ratio("BM_FirstPaint"));
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

BENCHMARK(BM_FactsOf)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeRail)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPaint)->Arg(200)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
