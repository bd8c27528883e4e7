// Accounts page draws per second for a machine with 20 Claude Max accounts
// and 500 sessions (GET /accounts through the accounts module's router, its
// four reads through `HttpPort` and `serve` on loopback, a relay machine
// answering), beside the chat page's first paint of a 30-turn session on the
// same machine port, drawn alternately in the same run. The counters give
// each page's draws per second and the ratio of the two.
//
//   build/bench/accounts_page_bench

#include <benchmark/benchmark.h>

#include <any>
#include <chrono>
#include <future>
#include <map>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui/pages/accounts/accounts_routes.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui_contract/http/http_port.hpp"
#include "standing_machine.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
using contract::Op;

// Unix seconds for 2025-06-15 15:06:40 UTC. Every relative time below is counted from it, and the
// fixed `last_reply_at` strings are chosen to fall just before it, so changing it means changing
// them too.
constexpr std::int64_t NOW = 1'750'000'000;
constexpr int ACCOUNTS = 20;
constexpr int SESSIONS = 500;

// 20 accounts in every state the cards draw, 5 provider logins, and 500
// sessions spread over them and the machine's own login.
void accounts_answers(bench_support::StandingPort& standing) {
  // Needs `standing.answers` to hold a sessions summary already: `at` throws when the entry is
  // missing, and `any_cast` when it has another type.
  slice::AccountsRead read;
  read.now = NOW;
  std::vector<slice::Account> list;
  for (int i = 0; i < ACCOUNTS; ++i) {
    slice::Account a;
    a.name = fmt::format("acct-{:02}", i);
    a.email = a.name + "@example.com";
    a.label = fmt::format("Account {}", i);
    a.registered = true;
    // True for accounts 3, 10 and 17.
    a.refreshing = i % 7 == 3;
    // The age grows with the square of the index, in minutes: account 0 was seen right now,
    // account 5 was seen 25 minutes ago and account 19 about six hours ago.
    a.last_seen = NOW - 60 * i * i;
    // Use climbs from 0 to 0.95, and the reset moves from `NOW` itself to 3 h 10 min ahead, which
    // stays inside five hours.
    a.five_hour = slice::UsageWindow{0.05 * i, NOW + 600 * i};
    a.seven_day = slice::UsageWindow{0.04 * i, NOW + 20000 * i};
    // Accounts 4, 9, 14 and 19 are rejected for another hour.
    if (i % 5 == 4) {
      a.rejected_until = NOW + 3600;
      a.rate_limit_type = "five_hour";
    }
    list.push_back(std::move(a));
  }
  read.accounts = std::move(list);
  std::vector<slice::ProviderAccount> logins;
  for (int i = 0; i < 5; ++i) {
    slice::ProviderAccount p;
    p.name = fmt::format("codex:team{}", i);
    p.provider = "codex";
    // Login 2 is the one signed out, and it still carries a usage window and a read time like the
    // others.
    p.signed_in = i != 2;
    p.status = i == 2 ? "not_signed_in" : "ready";
    p.windows = std::vector<slice::ProviderWindow>{{"Weekly", 10080, 10.0 * i, NOW + 9000}};
    p.read_at = NOW - 100;
    logins.push_back(std::move(p));
  }
  read.providers = std::move(logins);
  standing.answers[Op::AccountsRead] = read;
  // Added to the demonstration machine's own summary, which the chat page
  // reads too.
  auto summary = std::any_cast<slice::SessionsSummary>(standing.answers.at(Op::SessionsSummary));
  summary.now = NOW;
  summary.cache_ttl_secs = 300;
  // The existing rows are kept and the 500 are added after them. At least one must exist, since
  // `rows.at(0)` throws on an empty list. The model is a copy, because a reference into `rows`
  // would dangle once `push_back` reallocates.
  std::vector<slice::SessionSummary> rows = summary.sessions.value_or(std::vector<slice::SessionSummary>{});
  // Each one a copy of the demonstration session's row, renamed.
  const slice::SessionSummary model = rows.at(0);
  for (int i = 0; i < SESSIONS; ++i) {
    slice::SessionSummary row = model;
    // Cleared so that a row takes no parent or login from the model; the branch below leaves some
    // rows without either login.
    row.parent_id.reset();
    row.account.reset();
    row.provider_account.reset();
    row.id = fmt::format("id-{}", i);
    row.channel = fmt::format("session-{:03}", i);
    // Of every ten rows, eight name a Claude account, one names a provider login and one names
    // neither: 400, 50 and 50 of the 500.
    if (i % 10 == 9) {
      row.provider_account = fmt::format("codex:team{}", i % 5);
    } else if (i % 10 != 8) {
      row.account = fmt::format("acct-{:02}", i % ACCOUNTS);
    }
    // Against `NOW` the first time is 100 seconds old, inside the 300 second cache lifetime set
    // above; the second is over five hours old, well past it.
    row.last_reply_at = i % 3 == 0 ? "2025-06-15T15:05:00Z" : "2025-06-15T10:00:00Z";
    row.last_context_tokens = 1000 * i;
    rows.push_back(std::move(row));
  }
  summary.sessions = std::move(rows);
  standing.answers[Op::SessionsSummary] = summary;
  slice::UsageReport usage;
  slice::Report report;
  // Derives all four token figures from one number and uses them for both halves of the row:
  // 1,200,000 gives 1,200,000, 120,000, 4,800,000 and 400,000.
  auto usage_row = [](std::string label, std::uint64_t n) {
    slice::Tokens t{n, n / 10, n * 4, n / 3};
    return slice::UsageRow{std::move(label), t, t};
  };
  report.models =
      std::vector<slice::UsageRow>{usage_row("claude-opus-4", 1200000), usage_row("claude-sonnet-4", 800000)};
  std::vector<slice::UsageRow> by_account;
  for (int i = 0; i < ACCOUNTS; ++i) by_account.push_back(usage_row(fmt::format("acct-{:02}", i), 10000 * i));
  report.accounts = std::move(by_account);
  // Equals the sum of the two model rows, 1,200,000 + 800,000.
  report.total = usage_row("total", 2000000);
  std::vector<slice::SessionUse> top;
  // Counts fall from 9000 to 8991, so the list is already in descending order, and its channels
  // name rows made above.
  for (int i = 0; i < 10; ++i) top.push_back(slice::SessionUse{fmt::format("session-{:03}", i), "acct-00", 9000u - i});
  report.top = std::move(top);
  report.sessions = SESSIONS;
  report.earliest = "2025-06-01";
  report.took_ms = 40;
  usage.report = std::move(report);
  standing.answers[Op::UsageReport] = usage;
}

// The order matters: `accounts_answers` extends the summary that must be in place after `copy`,
// and `serve` comes last, once the answers are complete.
struct AccountsRig : bench_support::StandingMachine {
  AccountsRig() {
    copy(bench_support::CHAT_PAGE_READS);
    accounts_answers(*standing);
    serve();
  }
};

std::size_t accounts_once(AccountsRig& accounts_rig) {
  tessaline_ui::accounts::PageState state{accounts_rig.port, tessaline_ui::request::Frame{}};
  tessaline_ui::HeaderList headers{{"Cookie", "acct_open=acct-00,~mac"}};
  // Blocks the calling thread until the coroutine ends on the runtime's executor, so `state` and
  // `headers` outlive the draw. An exception thrown in the coroutine comes out of `get`.
  auto answer = asio::co_spawn(
                    accounts_rig.rt.executor(), tessaline_ui::accounts::accounts_page(state, headers), asio::use_future)
                    .get();
  // Looks for the last account's card, so a page answered with status 200 but without the full
  // list still fails. The search runs inside the timed span, as does the one in `chat_once`.
  if (answer.status != 200 || answer.body.find("id=\"acct-card-acct-19\"") == std::string::npos) {
    throw std::runtime_error("the accounts page was not drawn");
  }
  return answer.body.size();
}

std::size_t chat_once(AccountsRig& accounts_rig) {
  tessaline_ui::request::Frame frame;
  frame.read_budget = std::chrono::milliseconds(1200);
  frame.late_head = true;
  tessaline_ui::pages::chat_state::PageState state{accounts_rig.port, frame, accounts_rig.clock};
  tessaline_ui::HeaderList headers;
  auto answer =
      asio::co_spawn(accounts_rig.rt.executor(),
                     tessaline_ui::pages::chat_view::draw(
                         state, headers, "demo", {}, tessaline_ui::RequestTarget::parse("/sessions/demo/chat"), false),
                     asio::use_future)
          .get();
  if (answer.status != 200 || answer.body.find("id=\"chat-turns\"") == std::string::npos) {
    // Prints at most the first 300 characters of the body.
    std::fprintf(stderr, "chat page: %d %.300s\n", answer.status, answer.body.c_str());
    throw std::runtime_error("the chat page was not drawn");
  }
  return answer.body.size();
}

// Built on the first call and shared afterwards, since the library may call the benchmark function
// several times while it settles the iteration count.
AccountsRig& accounts_rig() {
  static AccountsRig instance;
  return instance;
}

void BM_AccountsPageBesideChat(benchmark::State& state) {
  AccountsRig& r = accounts_rig();
  // One untimed draw of each page gives the sizes for the counters, builds up connections and
  // caches, and stops the run early if a page can't be drawn.
  const std::size_t accounts_bytes = accounts_once(r);
  const std::size_t chat_bytes = chat_once(r);
  using Clock = std::chrono::steady_clock;
  Clock::duration accounts{};
  Clock::duration chat{};
  std::int64_t pairs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(accounts_once(r));
    // `t1` closes one span and opens the other. Drawing the pages in turn spreads any drift in the
    // machine's speed over both.
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(chat_once(r));
    auto t2 = Clock::now();
    accounts += t1 - t0;
    chat += t2 - t1;
    ++pairs;
  }
  const double accounts_s = std::chrono::duration<double>(accounts).count();
  const double chat_s = std::chrono::duration<double>(chat).count();
  state.counters["accounts_pages_per_s"] = static_cast<double>(pairs) / accounts_s;
  state.counters["chat_pages_per_s"] = static_cast<double>(pairs) / chat_s;
  // Times are divided the other way round to give a ratio of rates: 100 pairs taking 2 s for
  // accounts and 4 s for chat are 50 and 25 pages per second, so 2.0. Above 1 means the accounts
  // page is faster.
  state.counters["accounts_over_chat"] = chat_s / accounts_s;
  state.counters["accounts_kb"] = static_cast<double>(accounts_bytes) / 1024.0;
  state.counters["chat_kb"] = static_cast<double>(chat_bytes) / 1024.0;
  state.SetItemsProcessed(2 * pairs);
}
// Real time, because the drawing happens on the runtime's threads while this one mostly waits; its
// CPU time would understate the work.
BENCHMARK(BM_AccountsPageBesideChat)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // `_Exit` neither flushes the standard streams nor runs static destructors, so buffered results
  // would be lost without this.
  std::fflush(nullptr);
  // The relay machine's coroutines still wait in the runtime; end here.
  std::_Exit(0);
}
