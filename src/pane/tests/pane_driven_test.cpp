// A tab page's navigations while an agent drives, on the headless shell:
// the platform pass, leaving the platform domain and the name check, whose
// decision is kept and answered on the main thread, so a name that never
// resolves holds only its own navigation. Look-ups come from a table; the
// 1.5 s limit runs on the agent's manual clock.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "pane/agent.hpp"
#include "pane/agent_shell.hpp"
#include "pane/guard_cell.hpp"
#include "pane/pane.hpp"
#include "agent_window.hpp"
#include "pane_test_support.hpp"
#include "platform/headless_shell.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"

namespace {

using namespace tessaline_desktop;
using namespace tessaline_desktop::pane;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::string_view MORVANE_A =
    "a morvane.test page, which the agent reaches only by browser_open_url with the person's answer for that page";

// Names and their addresses; "hang.example" never answers.
asio::awaitable<pane_guard::LookupResult> look_up(std::string host, std::uint16_t) {
  static const std::map<std::string, pane_guard::SocketAddress, std::less<>> table = {
      {"public.example", pane_guard::SocketAddress{pane_guard::Ipv4Bytes{93, 184, 216, 34}, 0}},
      {"app.morvane.test", pane_guard::SocketAddress{pane_guard::Ipv4Bytes{93, 184, 216, 35}, 0}},
      {"nas.example", pane_guard::SocketAddress{pane_guard::Ipv4Bytes{192, 168, 1, 10}, 0}},
  };
  if (host == "hang.example") {
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  auto found = table.find(host);
  if (found == table.end()) co_return std::unexpected(std::make_error_code(std::errc::host_unreachable));
  co_return pane_guard::Addresses{found->second};
}

struct DrivenPane {
  // `with_checks` false: a pane given no runtime for its name checks.
  explicit DrivenPane(bool with_checks = true) : shell(std::nullopt, "test") {
    shell.start([](platform::RunEvent&) {});
    agent::NavigationChecks::Options options;
    options.lookup = look_up;
    if (with_checks) {
      checks = std::make_shared<agent::NavigationChecks>(
          agent, std::make_shared<const guard::GuardCell>(), rt.executor(), std::move(options));
    }
    pane_tests::open_agent_window(shell, buttons, agent, checks);
  }
  ~DrivenPane() {
    drop();
    checks.reset();
  }

  // The decision given later for this address, once the main thread has it.
  std::optional<platform::Decision> late(std::string_view url) {
    shell.drain();
    for (const auto& each : shell.late_decisions()) {
      if (each.url == url) return each.decision;
    }
    return std::nullopt;
  }
  std::optional<platform::Decision> wait_late(std::string_view url) {
    std::optional<platform::Decision> got;
    EXPECT_TRUE(test_support::eventually([&] { return (got = late(url)).has_value(); })) << url;
    return got;
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<agent::Agent> agent = std::make_shared<agent::Agent>(clock, std::string(pane_tests::PLATFORM));
  std::shared_ptr<agent::NavigationChecks> checks;
  platform::HeadlessShell shell;
  platform::HeadlessWindowButtons buttons;
};

TEST(PaneDrivenPages, ANameThatNeverResolvesHoldsOnlyItsOwnNavigation) {
  DrivenPane d;
  follow(d.shell, pane_tests::url("https://one.example/"));
  ASSERT_NE(d.shell.view("pane-page-1"), nullptr);
  d.agent->window.move_to(600s);

  using platform::Decision;
  const auto asked = d.clock->now();
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://hang.example/"), Decision::later);
  ASSERT_TRUE(d.clock->wait_for_sleeper_at(asked + agent::LOOKUP_LIMIT));
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://public.example/a"), Decision::later);
  EXPECT_EQ(d.wait_late("https://public.example/a"), Decision::allow);
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://nas.example/"), Decision::later);
  EXPECT_EQ(d.wait_late("https://nas.example/"), Decision::deny);
  EXPECT_EQ(d.agent->refusals.take(), std::optional<std::string>(std::string(agent::PRIVATE_REFUSAL)));
  // The load policy and address literals need no look-up: answered at once.
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "http://127.0.0.1:4321/"), Decision::deny);
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "about:blank"), Decision::later);
  EXPECT_EQ(d.wait_late("about:blank"), Decision::allow);
  // Still waiting on its own name, and only it.
  EXPECT_EQ(d.late("https://hang.example/"), std::nullopt);
  d.clock->advance(1500ms);
  EXPECT_EQ(d.wait_late("https://hang.example/"), Decision::deny);
  EXPECT_EQ(d.agent->refusals.take(), std::optional<std::string>(std::string(agent::LOOKUP_SLOW)));
  EXPECT_EQ(d.shell.view("pane-page-1")->url, "about:blank");
}

TEST(PaneDrivenPages, WithoutNameChecksADrivenNavigationIsRefused) {
  DrivenPane d(false);
  follow(d.shell, pane_tests::url("https://one.example/"));
  using platform::Decision;
  // Not driving: the person's own browsing needs no name check.
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://public.example/"), Decision::allow);
  d.agent->window.move_to(600s);
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://public.example/a"), Decision::deny);
  EXPECT_EQ(d.agent->refusals.take(), std::optional<std::string>(std::string(agent::LOOKUP_FAILED)));
  d.shell.drain();
  EXPECT_TRUE(d.shell.late_decisions().empty());
}

TEST(PaneDrivenPages, APlatformPageNeedsTheTabsPassItsAddressOnceThenItsHost) {
  DrivenPane d;
  follow(d.shell, pane_tests::url("https://one.example/"));
  d.agent->window.move_to(600s);
  using platform::Decision;
  // No pass: refused before any look-up.
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://app.morvane.test/x"), Decision::deny);
  EXPECT_EQ(d.agent->refusals.take(), std::optional<std::string>(std::string(MORVANE_A)));
  // Another tab's pass does not count.
  d.agent->morvane_pass.put(7, *sites::MorvanePass::make(pane_tests::url("https://app.morvane.test/x")));
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://app.morvane.test/x"), Decision::deny);
  d.agent->morvane_pass.put(1, *sites::MorvanePass::make(pane_tests::url("https://app.morvane.test/x")));
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://app.morvane.test/y"), Decision::deny);
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://app.morvane.test/x"), Decision::later);
  EXPECT_EQ(d.wait_late("https://app.morvane.test/x"), Decision::allow);
  // Used: the pass's host only.
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://app.morvane.test/z"), Decision::later);
  EXPECT_EQ(d.wait_late("https://app.morvane.test/z"), Decision::allow);
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://other.morvane.test/"), Decision::deny);
  EXPECT_EQ(d.agent->refusals.take(), std::optional<std::string>(std::string(MORVANE_A)));
  // The tab now shows a platform page: leaving the platform domain needs the
  // agent's own open step.
  d.shell.page_loads("pane-page-1", platform::PageLoad::started, "https://app.morvane.test/z");
  EXPECT_EQ(d.shell.page_navigates("pane-page-1", "https://public.example/"), Decision::deny);
  EXPECT_NE(d.agent->refusals.take().value_or("").find("an address outside morvane.test"), std::string::npos);
  // A new window from it is refused the same way, and nothing opens.
  EXPECT_EQ(d.shell.page_opens_window("pane-page-1", "https://public.example/"), Decision::deny);
  d.shell.drain();
  EXPECT_EQ(d.shell.view("pane-page-2"), nullptr);
  EXPECT_NE(d.agent->refusals.take().value_or("").find("an address outside morvane.test"), std::string::npos);
}

TEST(PaneDrivenPages, TheAgentShellReachesThePagesAndTheBar) {
  DrivenPane d;
  follow(d.shell, pane_tests::url("https://one.example/"));
  follow(d.shell, pane_tests::url("https://two.example/"));
  std::vector<std::uint64_t> ids;
  std::vector<std::string> views;
  for (const auto& page : all_pages(d.shell)) {
    ids.push_back(page.id);
    views.push_back(page.view);
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(views, (std::vector<std::string>{"pane-page-1", "pane-page-2"}));
  // Stop's delayed release takes the driving rules off every page once the
  // window has ended, not before.
  std::vector<std::string> released;
  release_rules_hook() = [&](std::uint64_t, std::string_view view) { released.emplace_back(view); };
  auto shell = std::make_shared<AgentShell>(d.shell);
  d.agent->taken_back();
  const auto stopped = d.clock->now();
  agent::release_later(d.agent, shell, d.rt.executor());
  ASSERT_TRUE(d.clock->wait_for_sleeper_at(stopped + agent::RELEASE_DELAY));
  d.clock->advance(agent::AFTER_STEP - 1ms);
  d.shell.drain();
  EXPECT_TRUE(released.empty());
  d.clock->advance(agent::RELEASE_DELAY - agent::AFTER_STEP + 1ms);
  ASSERT_TRUE(test_support::eventually([&] {
    d.shell.drain();
    return released.size() == 2;
  }));
  EXPECT_EQ(released, views);
  release_rules_hook() = nullptr;
}

}  // namespace
