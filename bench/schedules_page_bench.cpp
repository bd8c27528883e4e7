// The Schedules page for 1, 10 and 50 cron schedules against a machine that
// answers each cron preview in 20 ms (its other reads at once), next to the
// bare "schedules/list" call in the same run. The page asks one preview per
// cron schedule and one for the form, one after another, so its time grows
// by 20 ms a schedule; the ratio to the bare call shows what that costs.
// The two alternate, three rounds each (`bench::RatioReporter`).
//
//   build/bench/schedules_page_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ratios.hpp"
#include "runtime/clock.hpp"
#include "standing_port.hpp"
#include "tessaline_ui/pages/schedules/schedules.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace schedule_records = contract::ops::schedules;
namespace schedule_pages = tessaline_ui::pages::schedules;

constexpr auto PREVIEW_TIME = std::chrono::milliseconds(20);

// A machine with `count` cron schedules; a preview takes 20 ms, its other
// reads none.
std::shared_ptr<bench_support::StandingPort> machine(int count) {
  auto port = std::make_shared<bench_support::StandingPort>();
  schedule_records::SchedulesList list;
  list.schedules.emplace();
  list.latest_runs.emplace();
  for (int i = 0; i < count; ++i) {
    schedule_records::ScheduleRead s;
    s.id = "sched-" + std::to_string(i);
    s.name = "Schedule " + std::to_string(i);
    s.enabled = i % 2 == 0;
    s.trigger_type = "cron";
    s.cron_expr = "0 2 * * *";
    s.session_strategy = "fresh";
    s.run_count = i;
    s.next_run_at = "2025-06-03T02:00:00Z";
    list.schedules->push_back(std::move(s));
  }
  port->answers[contract::Op::SchedulesList] = std::move(list);
  schedule_records::CronPreviewRead preview;
  preview.description = "at 02:00 every day";
  preview.next_run_at = "2025-06-03T02:00:00Z";
  port->answers[contract::Op::SchedulesPreview] = std::move(preview);
  port->delays[contract::Op::SchedulesPreview] = PREVIEW_TIME;
  port->answers[contract::Op::PrefsRead] = contract::ops::slice::Prefs{};
  contract::ops::slice::Capabilities caps;
  caps.time_zone = "Europe/Berlin";
  port->answers[contract::Op::Capabilities] = std::move(caps);
  return port;
}

void SchedulesPage(benchmark::State& state) {
  auto port = machine(static_cast<int>(state.range(0)));
  schedule_pages::PageState page;
  page.frame.base = tessaline_ui::base::LinkBase::constant("/tessalines/m1");
  page.port = port;
  page.clock = std::make_shared<runtime::SystemClock>();
  tessaline_ui::HeaderList headers;
  asio::io_context io;
  for (auto _ : state) {
    std::optional<tessaline_ui::Answer> answer;
    asio::co_spawn(io,
                   schedule_pages::index(page, headers, tessaline_ui::RequestTarget::parse("/schedules")),
                   [&](std::exception_ptr, tessaline_ui::Answer got) { answer = std::move(got); });
    io.restart();
    io.run();
    if (!answer || answer->status != 200) {
      state.SkipWithError("the page was not drawn");
      return;
    }
    benchmark::DoNotOptimize(answer->body.data());
  }
}

void BareListCall(benchmark::State& state) {
  auto port = machine(static_cast<int>(state.range(0)));
  asio::io_context io;
  for (auto _ : state) {
    std::optional<contract::Result<schedule_records::SchedulesList>> got;
    contract::ops::slice::Read read{};
    asio::co_spawn(io, port->schedules_list(read), [&](std::exception_ptr, auto answer) { got = std::move(answer); });
    io.restart();
    io.run();
    benchmark::DoNotOptimize(got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The page and the bare call in turn, three rounds, so both meet the
  // same moments of the machine; the ratios close the report.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("SchedulesPage", SchedulesPage)
        ->Arg(1)
        ->Arg(10)
        ->Arg(50)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BareListCall", BareListCall)
        ->Arg(1)
        ->Arg(10)
        ->Arg(50)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("SchedulesPage", {"BareListCall"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
