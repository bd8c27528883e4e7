// The session rail drawn whole and as a first paint for lists of 200, 1,000
// and 3,000 sessions, against checking the same summary into the rail's
// facts (`facts_of`) in the same run.
//
// The lists are made the way a busy machine's look: about a fifth of the
// sessions are children of another (some two levels down), one in twelve
// waits for the person, one in twenty is pinned, the rest spread over the
// statuses with their times, projects, tags and accounts. BM_FactsOf checks
// a fresh copy of the summary each iteration (the copy is not timed);
// BM_WholeRail and BM_FirstPaint draw the rail's aside over those facts in
// a rendering scope (the first paint leaves the folded groups' rows for
// later). The run ends with each drawing's time over the check's.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/pages/rail_facts.hpp"
#include "tessaline_ui/pages/rail_frame.hpp"
#include "tessaline_ui/request.hpp"

namespace {

namespace rail = tessaline_ui::pages::rail;
namespace slice = tessaline_ui_contract::ops::slice;

constexpr std::int64_t NOW = 1772366400;

std::string at(std::int64_t seconds_ago) {
  return rail::rfc3339_utc(rail::Time{std::chrono::sys_seconds(std::chrono::seconds(NOW - seconds_ago)), {}});
}

// A summary of `n` sessions, the same for every run.
slice::SessionsSummary summary_of(std::size_t n) {
  static constexpr const char* STATUSES[] = {"running", "sleeping", "busy", "sleeping", "closed",
                                             "running", "observing", "sleeping", "historical", "starting"};
  std::string text = R"({"sessions":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ",";
    const std::string channel = fmt::format("task-{:04}-{}", i, i % 7 == 0 ? "fix-login" : "refactor");
    text += fmt::format(R"({{"id":"s{}","channel":"{}","status":"{}","needs_you":{},"scheduled":false,)",
                        i, channel, STATUSES[i % 10], i % 24 == 5 ? "true" : "false");
    text += fmt::format(R"("tags":["team-{}","area-{}"],"project_dir":"/home/dev/src/project-{}",)", i % 5, i % 9, i % 40);
    text += fmt::format(R"("activity_at":"{}","updated_at":"{}","last_reply_at":"{}",)", at(i * 37 % 90000),
                        at(i * 37 % 90000), at(i * 53 % 600));
    if (i % 24 == 11) text += R"("attention":"replied","ask":"Which schema should it use?","ask_kind":"question",)";
    if (i % 24 == 17) text += R"("attention":"error",)";
    if (i % 20 == 3) text += fmt::format(R"("pinned_at":"{}",)", at(i * 11));
    if (i % 5 == 1 && i > 10) text += fmt::format(R"("parent_id":"s{}",)", i % 10 == 1 ? i - 10 : i - 1);
    if (i % 6 == 0) text += R"("background":{"agents":1,"tasks":2},)";
    text += fmt::format(R"("account":"acct-{}","model":"model-one"}})", i % 3);
  }
  text += fmt::format(R"(],"now":{},"cache_ttl_secs":300,"cache_alert_lead_secs":60,"print":"0123456789abcdef"}})", NOW);
  auto read = json::from_text<slice::SessionsSummary>(text);
  if (!read) throw std::runtime_error("unreadable summary");
  return *read;
}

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
