// The Schedules page for 1, 10 and 50 cron schedules against a machine that
// answers each cron preview in 20 ms (its other reads at once), next to the
// bare "schedules/list" call in the same run. The page asks one preview per
// cron schedule and one for the form, one after another, so its time grows
// by 20 ms a schedule; the ratio to the bare call shows what that costs.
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/clock.hpp"
#include "tessaline_ui/pages/schedules.hpp"
#include "tessaline_ui_contract/ui_port.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace records = contract::ops::schedules;
namespace pages = tessaline_ui::pages::schedules;

constexpr auto PREVIEW_TIME = std::chrono::milliseconds(20);

// A machine with `count` cron schedules; a preview takes 20 ms.
class StandingPort final : public contract::UiPort {
 public:
  records::SchedulesList list;

#define TESSALINE_STANDING_METHOD(variant, method, name, path, verb, Request, Answer) \
  contract::Pending<contract::Answer> method(contract::Request) const override {      \
    return reply<contract::Op::variant>();                                            \
  }
  TESSALINE_UI_OPS(TESSALINE_STANDING_METHOD)
#undef TESSALINE_STANDING_METHOD

 private:
  template <contract::Op op>
  contract::Pending<typename contract::OpTypes<op>::Answer> reply() const {
    if constexpr (op == contract::Op::SchedulesList) {
      co_return list;
    } else if constexpr (op == contract::Op::SchedulesPreview) {
      asio::steady_timer timer(co_await asio::this_coro::executor, PREVIEW_TIME);
      co_await timer.async_wait(asio::use_awaitable);
      records::CronPreviewRead preview;
      preview.description = "at 02:00 every day";
      preview.next_run_at = "2025-06-03T02:00:00Z";
      co_return preview;
    } else if constexpr (op == contract::Op::PrefsRead) {
      co_return contract::ops::slice::Prefs{};
    } else if constexpr (op == contract::Op::Capabilities) {
      contract::ops::slice::Capabilities caps;
      caps.time_zone = "Europe/Berlin";
      co_return caps;
    } else {
      co_return std::unexpected(contract::PortError::unknown_op());
    }
  }
};

std::shared_ptr<StandingPort> machine(int count) {
  auto port = std::make_shared<StandingPort>();
  port->list.schedules.emplace();
  port->list.latest_runs.emplace();
  for (int i = 0; i < count; ++i) {
    records::ScheduleRead s;
    s.id = "sched-" + std::to_string(i);
    s.name = "Schedule " + std::to_string(i);
    s.enabled = i % 2 == 0;
    s.trigger_type = "cron";
    s.cron_expr = "0 2 * * *";
    s.session_strategy = "fresh";
    s.run_count = i;
    s.next_run_at = "2025-06-03T02:00:00Z";
    port->list.schedules->push_back(std::move(s));
  }
  return port;
}

void SchedulesPage(benchmark::State& state) {
  auto port = machine(static_cast<int>(state.range(0)));
  pages::PageState page;
  page.frame.base = tessaline_ui::base::LinkBase::constant("/tessalines/m1");
  page.port = port;
  page.clock = std::make_shared<runtime::SystemClock>();
  tessaline_ui::HeaderList headers;
  asio::io_context io;
  for (auto _ : state) {
    std::optional<tessaline_ui::Answer> answer;
    asio::co_spawn(io,
                   pages::index(page, headers, tessaline_ui::RequestTarget::parse("/schedules")),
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
BENCHMARK(SchedulesPage)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BareListCall(benchmark::State& state) {
  auto port = machine(static_cast<int>(state.range(0)));
  asio::io_context io;
  for (auto _ : state) {
    std::optional<contract::Result<records::SchedulesList>> got;
    contract::ops::slice::Read read{};
    asio::co_spawn(io, port->schedules_list(read), [&](std::exception_ptr, auto answer) { got = std::move(answer); });
    io.restart();
    io.run();
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BareListCall)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
