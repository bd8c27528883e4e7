// The Clean up page for a machine of 20,000 sessions that pages its
// `sessions/registry` read by 100 (GET /sessions/_cleanup in its Asleep view:
// preferences, the rail's list, the 200 pages of the session list, the
// selection and the markup), beside the bare paged read of the same list
// through the same port: 200 `sessions/registry` calls from offset 0, each
// from the last page's `next_offset`, and nothing done with the rows. Both
// go through `HttpPort` and `serve` on loopback to one relay machine. The
// two are registered alternately, five rounds each; the ratio printed at the
// end compares their medians (the page's time over the bare read's).
//
// The rail is the demonstration machine's own (a few sessions): its draw at
// thousands of rows is rail_bench's measure, not this one's.
//
//   build/bench/cleanup_page_bench

#include <benchmark/benchmark.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ratios.hpp"
#include "standing_machine.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "tessaline_ui/pages/cleanup/cleanup.hpp"
#include "web_text/rfc3339.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace cleanup = tessaline_ui::pages::cleanup;
using contract::Op;

constexpr std::uint64_t CLEANUP_SESSIONS = 20'000;
constexpr std::uint64_t PAGE = 100;
constexpr std::int64_t DAY = 86'400;

// Session `n` of the machine: six in ten asleep (one of those six archived),
// three awake, one a team seat asleep; idle from minutes to two months.
sessions::SessionRow session(std::uint64_t n, cleanup::Instant now) {
  constexpr const char* AWAKE[] = {"running", "busy", "idle"};
  const std::uint64_t kind = n % 10;
  sessions::SessionRow row;
  row.channel = kind == 9 ? fmt::format("seat-{}", n) : fmt::format("session-{:05}", n);
  row.id = "id-" + row.channel;
  row.status = kind >= 6 && kind <= 8 ? AWAKE[kind - 6] : "sleeping";
  row.project_dir = fmt::format("/srv/work/project-{:02}", n % 37);
  row.tags = kind == 5 ? std::vector<std::string>{"team-a", "archived"} : std::vector<std::string>{"team-a"};
  const auto idle = std::chrono::seconds((n * 7'919) % (60 * DAY));
  row.updated_at = web_text::rfc3339_utc(now - idle - std::chrono::hours(1), web_text::Fraction::shortest, "Z");
  row.activity_at = web_text::rfc3339_utc(now - idle, web_text::Fraction::shortest, "Z");
  if (n % 4 == 1) row.account = fmt::format("acct-{:02}", n % 20);
  row.model = "claude-opus-4";
  row.last_context_tokens = static_cast<std::int64_t>(n * 13 % 150'000);
  return row;
}

// The machine's list cut into pages of 100; the last page has no
// `next_offset`.
std::vector<sessions::SessionRows> registry_pages() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::vector<sessions::SessionRows> out;
  for (std::uint64_t offset = 0; offset < CLEANUP_SESSIONS; offset += PAGE) {
    sessions::SessionRows page;
    std::vector<sessions::SessionRow> rows;
    for (std::uint64_t n = offset; n < offset + PAGE && n < CLEANUP_SESSIONS; ++n) rows.push_back(session(n, now));
    page.sessions = std::move(rows);
    page.total = CLEANUP_SESSIONS;
    if (offset + PAGE < CLEANUP_SESSIONS) page.next_offset = offset + PAGE;
    out.push_back(std::move(page));
  }
  return out;
}

struct CleanupRig : bench_support::StandingMachine {
  std::shared_ptr<const std::vector<sessions::SessionRows>> list =
      std::make_shared<const std::vector<sessions::SessionRows>>(registry_pages());

  CleanupRig() {
    copy({Op::SessionsSummary, Op::PrefsRead});
    // The page at the asked offset; past the end, an empty last page.
    standing->answerers[Op::SessionsRegistry] = [list = list](const std::any& asked) -> std::any {
      const auto& request = std::any_cast<const sessions::SessionListRequest&>(asked);
      const std::uint64_t index = request.offset.value_or(0) / PAGE;
      if (index >= list->size())
        return sessions::SessionRows{std::vector<sessions::SessionRow>{}, CLEANUP_SESSIONS, {}, {}};
      return (*list)[index];
    };
    serve();
  }
};

CleanupRig& cleanup_rig() {
  static CleanupRig instance;
  return instance;
}

std::size_t draw_cleanup(CleanupRig& r) {
  cleanup::PageState state{r.port, tessaline_ui::request::Frame{}, r.clock};
  tessaline_ui::HeaderList headers;
  auto answer = asio::co_spawn(r.rt.executor(),
                               cleanup::whole_page(state, headers, "/ui/sessions/_cleanup", cleanup::Filter{}, {}),
                               asio::use_future)
                    .get();
  if (answer.status != 200 || answer.body.find("id=\"cleanup-rows\"") == std::string::npos) {
    std::fprintf(stderr, "clean up page: %d %.300s\n", answer.status, answer.body.c_str());
    throw std::runtime_error("the Clean up page was not drawn");
  }
  return answer.body.size();
}

// The pages of `sessions/registry` as the page asks for them, rows counted.
asio::awaitable<std::uint64_t> read_pages(const contract::UiPort& port) {
  std::uint64_t rows = 0;
  std::uint64_t offset = 0;
  for (;;) {
    sessions::SessionListRequest ask;
    ask.offset = offset;
    ask.include_archived = true;
    auto page = co_await port.sessions_registry(std::move(ask));
    if (!page || !page->sessions) throw std::runtime_error("the registry read failed");
    rows += page->sessions->size();
    if (!page->next_offset) co_return rows;
    offset = *page->next_offset;
  }
}

std::uint64_t read_registry(CleanupRig& r) {
  const std::uint64_t rows = asio::co_spawn(r.rt.executor(), read_pages(*r.port), asio::use_future).get();
  if (rows != CLEANUP_SESSIONS) throw std::runtime_error("the registry read missed sessions");
  return rows;
}

void CleanupPage(benchmark::State& state) {
  CleanupRig& r = cleanup_rig();
  std::size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = draw_cleanup(r));
  state.counters["page_kb"] = static_cast<double>(bytes) / 1024.0;
}

void BareRegistryPages(benchmark::State& state) {
  CleanupRig& r = cleanup_rig();
  for (auto _ : state) benchmark::DoNotOptimize(read_registry(r));
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("CleanupPage/20000", CleanupPage)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BareRegistryPages/20000", BareRegistryPages)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter("CleanupPage", {"BareRegistryPages"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(nullptr);
  // The relay machine's coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
