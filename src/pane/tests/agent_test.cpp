#include "pane/agent.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "pane_test_support.hpp"

#include "log_capture.hpp"
#include "test_support/eventually.hpp"
#include "pane/guard.hpp"
#include "runtime/runtime.hpp"
#include "test_support/fake_dns.hpp"
#include "test_support/spawned.hpp"
#include "platform_words/words.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tessaline_desktop::pane;
using agent::Agent;
using agent::Decision;
using pane_guard::SocketAddress;
using web_text::web_url::parse;
using web_text::web_url::Url;

using pane_tests::PLATFORM;
using pane_tests::url;

// A manual monotonic clock whose wall clock can also be stepped on its own,
// as when the person or the network sets the time.
class SteppedClock final : public runtime::Clock {
 public:
  Instant now() const override { return manual.now(); }
  WallTime wall_now() const override { return manual.wall_now() + wall_step; }
  asio::awaitable<bool> sleep_until(Instant deadline) override { return manual.sleep_until(deadline); }

  runtime::ManualClock manual;
  std::chrono::system_clock::duration wall_step{};
};

// The window shell with no window: posted jobs wait until the test runs them.
class FakeShell final : public agent::Shell {
 public:
  bool post_to_main(std::function<void()> job) override {
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
    return true;
  }
  std::vector<std::uint64_t> all_pages() override { return pages; }
  void release_rules(std::uint64_t tab) override { released.push_back(tab); }
  void mark(std::optional<std::string> channel) override { marks.push_back(std::move(channel)); }
  void show_question(const sites::Question& question) override { shown.push_back(question); }
  void hide_question() override { ++hidden; }

  // Runs the posted jobs, as the main thread would.
  std::size_t run_main() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(jobs);
    }
    for (auto& job : now) job();
    return now.size();
  }

  std::mutex mutex;
  std::vector<std::function<void()>> jobs;
  std::vector<std::uint64_t> pages{1, 2};
  std::vector<std::uint64_t> released;
  std::vector<std::optional<std::string>> marks;
  std::vector<sites::Question> shown;
  int hidden = 0;
};

class DrivingTest : public ::testing::Test {
 protected:
  // Jobs left unrun hold the shell: drop them with the test.
  void TearDown() override {
    std::lock_guard lock(shell->mutex);
    shell->jobs.clear();
  }

  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::shared_ptr<Agent> agent = std::make_shared<Agent>(clock, std::string(PLATFORM));
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  asio::io_context ctx;
  // Keeps poll() working after the context ran out of work.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);

  void advance(std::chrono::milliseconds d) {
    clock->manual.advance(d);
    ctx.poll();
  }
};

TEST_F(DrivingTest, TheWindowRunsOnTheMonotonicClockWhateverTheWallClockDoes) {
  EXPECT_FALSE(agent->driving());
  EXPECT_EQ(agent->window.ends(), std::nullopt);

  agent->window.move_to(agent::STEP_WINDOW);  // a step starts
  const auto ends = agent->window.ends();
  // The wall clock jumps a day ahead mid-step: the window does not end.
  clock->wall_step = 24h;
  EXPECT_TRUE(agent->driving());
  advance(599'999ms);
  EXPECT_TRUE(agent->driving());
  // The wall clock jumps back two days: the window is not stretched.
  clock->wall_step = -48h;
  EXPECT_EQ(agent->window.ends(), ends);
  advance(1ms);
  EXPECT_FALSE(agent->driving());
}

TEST_F(DrivingTest, PagesAreReleasedAQuarterSecondAfterTheWindowEnds) {
  agent->window.move_to(agent::STEP_WINDOW);
  advance(30s);
  agent->window.move_to(agent::AFTER_STEP);  // the step ends
  agent::release_later(agent, shell, ctx.get_executor());
  ctx.poll();
  clock->wall_step = -1h;  // the clock is set back meanwhile
  advance(9'999ms);
  EXPECT_TRUE(agent->driving());
  advance(1ms);
  EXPECT_FALSE(agent->driving());  // ten seconds after the step
  advance(249ms);
  EXPECT_EQ(shell->run_main(), 0u);
  advance(1ms);
  EXPECT_EQ(shell->run_main(), 1u);
  EXPECT_EQ(shell->released, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(DrivingTest, AnEarlierReleaseLeavesThePagesToALaterStep) {
  agent->window.move_to(agent::AFTER_STEP);  // the first step ends
  agent::release_later(agent, shell, ctx.get_executor());
  ctx.poll();
  advance(5s);
  agent->window.move_to(agent::STEP_WINDOW);  // a second step starts and ends
  agent->window.move_to(agent::AFTER_STEP);
  agent::release_later(agent, shell, ctx.get_executor());
  ctx.poll();
  advance(5'250ms);  // the first release: the window is still open
  EXPECT_EQ(shell->run_main(), 1u);
  EXPECT_TRUE(shell->released.empty());
  advance(5s);  // 10.25 s after the second step
  EXPECT_EQ(shell->run_main(), 1u);
  EXPECT_EQ(shell->released, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(DrivingTest, TakingThePaneBackEndsTheWindowTenSecondsLaterAndStopsTheQuestion) {
  agent->window.move_to(agent::STEP_WINDOW);
  std::optional<std::optional<sites::Answer>> outcome;
  asio::co_spawn(ctx,
                 agent::ask_person(agent, shell, {"example.com", "s", std::nullopt, std::nullopt}),
                 [&](std::exception_ptr, std::optional<sites::Answer> a) { outcome = a; });
  ctx.poll();
  const auto stops = agent->stops.load();
  const auto marked = agent->marked.load();
  agent->taken_back();
  ctx.poll();
  EXPECT_EQ(outcome, std::optional<std::optional<sites::Answer>>(sites::Answer::stop));
  EXPECT_EQ(agent->stops.load(), stops + 1);
  EXPECT_EQ(agent->marked.load(), marked + 1);
  advance(9'999ms);
  EXPECT_TRUE(agent->driving());
  advance(1ms);
  EXPECT_FALSE(agent->driving());
}

TEST_F(DrivingTest, TheMarkIsPostedToTheMainThread) {
  agent::mark_on_main(shell, "session-7");
  agent::mark_on_main(shell, std::nullopt);
  EXPECT_TRUE(shell->marks.empty());
  shell->run_main();
  EXPECT_EQ(shell->marks, (std::vector<std::optional<std::string>>{"session-7", std::nullopt}));
}

TEST(Failed, WritesTheMessageTheCodeAndTheDetail) {
  auto done = agent::failed(
      "cmd-1", "No page is open in the browser pane.", "browser_no_page", "open one with browser_open_url first");
  EXPECT_EQ(done.id, "cmd-1");
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error,
            "No page is open in the browser pane.\n\n[browser_no_page] open one with browser_open_url first");
  EXPECT_FALSE(done.url || done.title || done.text || done.png_base64);
  EXPECT_EQ(agent::failed("x", "M.", "browser_x", "").error, "M.\n\n[browser_x] ");
}

TEST(UrlForLog, KeepsOnlyTheSchemeAndTheHost) {
  EXPECT_EQ(agent::url_for_log(url("https://user:pw@Example.com:8443/private/path?token=abc#frag")),
            "https://example.com");
  EXPECT_EQ(agent::url_for_log(url("http://[::1]:8080/x")), "http://[::1]");
  EXPECT_EQ(agent::url_for_log(url("about:blank")), "about://?");
}

TEST(Refusals, TheGuardsRefusalsAreLoggedNotedAndListed) {
  Agent agent(std::make_shared<runtime::ManualClock>(), std::string(PLATFORM));
  pane_test::LogCapture log;
  agent.refused_by_guard("[::1]", "it points at ::1");
  EXPECT_EQ(agent.refusals.take(),
            "an address on the person's own " TESSALINE_WORD_COMPUTER " or private network, or a name pointing at one");
  EXPECT_EQ(agent.refusals.take(), std::nullopt);
  EXPECT_EQ(agent.refusals.hosts(), std::vector<std::string>{"::1"});
  EXPECT_NE(log.text().find("the browser pane's proxy refused a connection while an agent was driving it (this line "
                            "stays on " TESSALINE_WORD_THIS_COMPUTER ") host=[::1] why=\"it points at ::1\""),
            std::string::npos);

  agent.refused_by_guard("Intranet.Corp.", "a local name, not a public web address");
  agent.refused_by_guard("intranet.corp", "a local name, not a public web address");
  EXPECT_EQ(agent.refusals.hosts(), (std::vector<std::string>{"::1", "intranet.corp"}));
  for (int i = 0; i < 63; ++i) agent.refused_by_guard("host" + std::to_string(i) + ".example", "r");
  const auto hosts = agent.refusals.hosts();
  ASSERT_EQ(hosts.size(), 64u);
  EXPECT_EQ(hosts.front(), "intranet.corp");  // the 65th host pushed out the first
  EXPECT_EQ(hosts.back(), "host62.example");

  agent.refused_while_driving("a page the agent may not open");
  EXPECT_EQ(agent.refusals.take(), "a page the agent may not open");
  agent.refusals.reset();
  EXPECT_TRUE(agent.refusals.hosts().empty());
}

TEST(Known, FreshEntriesAnswerStaleOnesArePassedOver) {
  runtime::ManualClock clock;
  agent::Known known;
  const auto t0 = clock.now();
  known.remember("nas.example", false, t0);
  known.remember("nas.example", true, t0 + 10s);
  // The newest entry (public) is stale after 5 s; the older private one is
  // fresh for 60 s and refuses.
  EXPECT_EQ(known.find("nas.example", t0 + 14s), std::optional<bool>(true));
  EXPECT_EQ(known.find("nas.example", t0 + 15s), std::optional<bool>(false));
  EXPECT_EQ(known.find("nas.example", t0 + 60s), std::nullopt);
  // A clock that reads before the entry counts it as fresh.
  EXPECT_EQ(known.find("nas.example", t0 - 1h), std::optional<bool>(true));
  EXPECT_EQ(known.find("NAS.example", t0 + 1s), std::nullopt);  // exactly this host

  agent::Known full;
  for (std::size_t i = 0; i < agent::Known::MAX_ENTRIES; ++i) full.remember("n" + std::to_string(i), true, t0);
  full.remember("late.example", true, t0 + 1s);
  EXPECT_EQ(full.size(), agent::Known::MAX_ENTRIES);
  EXPECT_EQ(full.find("late.example", t0 + 1s), std::nullopt);
  // Entries a minute old make room when the next one comes.
  full.remember("later.example", true, t0 + 60s);
  EXPECT_EQ(full.size(), 1u);
}

TEST(PassSlot, WithChecksThisTabsPassInPlace) {
  agent::PassSlot<std::string> slot;
  EXPECT_FALSE(slot.with(1, [](std::string* pass) { return pass != nullptr; }));
  slot.put(1, "first");
  EXPECT_FALSE(slot.with(2, [](std::string* pass) { return pass != nullptr; }));
  // A change made through `with` stays in the slot.
  slot.with(1, [](std::string* pass) { *pass += " spent"; });
  EXPECT_EQ(slot.take(1), std::optional<std::string>("first spent"));
  EXPECT_EQ(slot.take(1), std::nullopt);
}

// A mutex that counts the locks that found it held and had to wait.
struct WatchedMutex {
  static inline std::atomic<int> waits{0};
  std::mutex inner;
  void lock() {
    if (inner.try_lock()) return;
    ++waits;
    inner.lock();
  }
  bool try_lock() { return inner.try_lock(); }
  void unlock() { inner.unlock(); }
};

// A pass put while a navigation checks the old one is the one kept: the
// check holds the slot until it is done, so the put waits for it and
// nothing old is put back over the fresh pass. The check goes on only once
// the put is seen waiting on the slot's lock, so the order is the same on
// every run; a slot whose check or put does not lock fails it.
TEST(PassSlot, APassPutDuringACheckIsKept) {
  agent::PassSlot<std::string, WatchedMutex> slot;
  slot.put(1, "old");
  WatchedMutex::waits = 0;
  std::thread putter;
  slot.with(1, [&](std::string* pass) {
    putter = std::thread([&] { slot.put(1, "fresh"); });
    EXPECT_TRUE(test_support::eventually([] { return WatchedMutex::waits.load() == 1; }))
        << "the put went ahead without waiting for the check";
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(*pass, "old");
    *pass += " spent";
  });
  putter.join();
  EXPECT_EQ(slot.take(1), std::optional<std::string>("fresh"));
}

TEST(Tabs, AHeldTabStaysOnThePlatformWhileNoAgentDrives) {
  Agent agent(std::make_shared<runtime::ManualClock>(), std::string(PLATFORM));
  EXPECT_FALSE(agent.holds_morvane(3));
  agent.tabs.set_finished(3, url("https://public.example/"));
  EXPECT_FALSE(agent.holds_morvane(3));
  agent.tabs.set_committed(3, url("https://apps.morvane.test/board"));
  EXPECT_TRUE(agent.holds_morvane(3));

  EXPECT_TRUE(agent.may_navigate_idle(3, url("https://public.example/")).has_value());  // not held
  agent.hold_tab(3);
  EXPECT_EQ(agent.may_navigate_idle(3, url("https://public.example/")),
            std::unexpected(std::string(
                "an address outside morvane.test, which a Morvane page may not send the pane to while an agent "
                "drives; to go there, use browser_open_url (after the agent has seen a Morvane page, the person is "
                "asked)")));
  EXPECT_TRUE(agent.may_navigate_idle(3, url("https://other.morvane.test/")).has_value());
  EXPECT_TRUE(agent.may_navigate_idle(3, url("about:blank")).has_value());

  agent.tab_closed(3);
  EXPECT_FALSE(agent.tab_held(3));
  EXPECT_FALSE(agent.holds_morvane(3));
  EXPECT_EQ(agent.tabs.finished(3), std::nullopt);
  agent.tab_closed(9);  // never held: nothing to forget, no failure
}

class QuestionTest : public DrivingTest {
 protected:
  // Starts asking; the outcome lands in `outcome` when the asking ends.
  void ask(std::optional<std::optional<sites::Answer>>& outcome, asio::cancellation_signal* signal = nullptr) {
    agent::QuestionParts parts{"example.com", "session-1", std::nullopt, std::nullopt};
    auto handler = [&outcome](std::exception_ptr, std::optional<sites::Answer> a) { outcome = a; };
    if (signal != nullptr) {
      asio::co_spawn(
          ctx, agent::ask_person(agent, shell, parts), asio::bind_cancellation_slot(signal->slot(), handler));
    } else {
      asio::co_spawn(ctx, agent::ask_person(agent, shell, parts), handler);
    }
    ctx.poll();
  }
};

TEST_F(QuestionTest, TheAnswerReachesTheAskerAndTheBarHidesTheQuestion) {
  std::optional<std::optional<sites::Answer>> outcome;
  ask(outcome);
  shell->run_main();
  ASSERT_EQ(shell->shown.size(), 1u);
  EXPECT_EQ(shell->shown[0], (sites::Question{"example.com", "session-1", std::nullopt, 1, std::nullopt}));
  EXPECT_FALSE(outcome);
  EXPECT_EQ(agent->gate.answer(7, sites::Answer::deny), std::nullopt);  // not the open question
  EXPECT_EQ(agent->gate.answer(1, sites::Answer::allow_once), "example.com");
  ctx.poll();
  EXPECT_EQ(outcome, std::optional<std::optional<sites::Answer>>(sites::Answer::allow_once));
  shell->run_main();
  EXPECT_EQ(shell->hidden, 1);
  EXPECT_EQ(agent->gate.open_id(), std::nullopt);
}

TEST_F(QuestionTest, NoAnswerWithinTwoMinutesAndANewerQuestionStopsTheOlder) {
  std::optional<std::optional<sites::Answer>> first, second;
  ask(first);
  advance(60s);
  ask(second);
  EXPECT_EQ(first, std::optional<std::optional<sites::Answer>>(sites::Answer::stop));
  EXPECT_EQ(agent->gate.open_id(), 2u);  // the first asker's clean-up left the second open
  advance(119'999ms);
  EXPECT_FALSE(second);
  advance(1ms);
  EXPECT_EQ(second, std::optional<std::optional<sites::Answer>>(std::in_place, std::nullopt));
  EXPECT_EQ(agent->gate.open_id(), std::nullopt);
  shell->run_main();
  EXPECT_EQ(shell->hidden, 2);
}

TEST_F(QuestionTest, AnAbandonedAskingClosesItsQuestionAndStopEndsIt) {
  std::optional<std::optional<sites::Answer>> abandoned, stopped;
  asio::cancellation_signal signal;
  ask(abandoned, &signal);
  EXPECT_EQ(agent->gate.open_id(), 1u);
  signal.emit(asio::cancellation_type::terminal);
  ctx.poll();
  EXPECT_EQ(agent->gate.open_id(), std::nullopt);
  shell->run_main();
  EXPECT_EQ(shell->hidden, 1);

  ask(stopped);
  agent->gate.stop();
  ctx.poll();
  EXPECT_EQ(stopped, std::optional<std::optional<sites::Answer>>(sites::Answer::stop));
}

// --- navigation checks ---------------------------------------------------------

SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return SocketAddress{pane_guard::Ipv4Bytes{a, b, c, d}, 0};
}

SocketAddress v6(std::string_view text) { return *pane_guard::parse_ip(text, 0); }

// A resolver from a table, counting its calls. A name made to hang is never
// answered: its look-up waits until the checks cancel it at their limit.
struct TableResolver {
  std::mutex mutex;
  std::map<std::string, pane_guard::LookupResult> answers;
  std::set<std::string> hanging;
  std::vector<std::pair<std::string, std::uint16_t>> calls;
  std::atomic<std::size_t> given_up{0};  // hanging look-ups that were cancelled

  static asio::awaitable<pane_guard::LookupResult> look_up(std::shared_ptr<TableResolver> self, std::string host,
                                                           std::uint16_t port) {
    bool hangs = false;
    {
      std::lock_guard lock(self->mutex);
      self->calls.emplace_back(host, port);
      hangs = self->hanging.contains(host);
    }
    if (hangs) {
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
      self->given_up.fetch_add(1);
      co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    std::lock_guard lock(self->mutex);
    auto found = self->answers.find(host);
    if (found == self->answers.end()) co_return std::unexpected(std::make_error_code(std::errc::host_unreachable));
    co_return found->second;
  }
  std::size_t call_count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class NavigationTest : public ::testing::Test {
 protected:
  void SetUp() override { make_checks(10); }
  void TearDown() override { checks.reset(); }
  void make_checks(std::size_t outstanding) {
    agent::NavigationChecks::Options options;
    options.lookup = [r = resolver](std::string host, std::uint16_t port) {
      return TableResolver::look_up(r, std::move(host), port);
    };
    options.outstanding = outstanding;
    checks = std::make_unique<agent::NavigationChecks>(agent, cell, rt.executor(), std::move(options));
  }
  // Starts a check; its decision comes through the future.
  std::future<Decision> start(std::string_view address) {
    auto promise = std::make_shared<std::promise<Decision>>();
    auto future = promise->get_future();
    checks->may_navigate(url(address), [promise](Decision d) { promise->set_value(std::move(d)); });
    return future;
  }
  // The decision, waited for; `sync` tells whether it came before the call returned.
  Decision check(std::string_view address, bool* sync = nullptr) {
    auto promise = std::make_shared<std::promise<Decision>>();
    auto future = promise->get_future();
    bool returned = false;
    bool early = false;
    checks->may_navigate(url(address), [&, promise](Decision d) {
      early = !returned;
      promise->set_value(std::move(d));
    });
    returned = true;
    if (sync != nullptr) *sync = early;
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<Agent> agent = std::make_shared<Agent>(clock, std::string(PLATFORM));
  std::shared_ptr<guard::GuardCell> cell = std::make_shared<guard::GuardCell>();
  std::shared_ptr<TableResolver> resolver = std::make_shared<TableResolver>();
  std::unique_ptr<agent::NavigationChecks> checks;
};

using test_support::eventually;

const Decision REFUSED = std::unexpected(std::string(agent::PRIVATE_REFUSAL));

TEST_F(NavigationTest, OtherSchemesAndPublicLiteralsPassWithoutALookup) {
  for (std::string_view address : {"about:blank",
                                   "data:text/html,<p>hi</p>",
                                   "blob:https://example.com/1234",
                                   "https://8.8.8.8/",
                                   "http://[2606:4700::1111]/"}) {
    bool sync = false;
    EXPECT_TRUE(check(address, &sync).has_value()) << address;
    EXPECT_TRUE(sync) << address;  // answered at once, on the caller's thread
  }
  EXPECT_EQ(resolver->call_count(), 0u);
}

TEST_F(NavigationTest, PrivateLiteralsAreRefusedAndOnlySchemeAndHostAreLogged) {
  pane_test::LogCapture log;
  EXPECT_EQ(check("https://10.0.0.1/secret/path?token=abc123#frag"), REFUSED);
  EXPECT_EQ(check("http://0x7f.1:8080/admin"), REFUSED);
  EXPECT_EQ(check("https://localhost/"), REFUSED);
  EXPECT_EQ(resolver->call_count(), 0u);
  const std::string text = log.text();
  EXPECT_NE(text.find("an agent's address was refused (this line stays on " TESSALINE_WORD_THIS_COMPUTER
                      ") detail=\"https://10.0.0.1 is an "
                      "address on " TESSALINE_WORD_THIS_COMPUTER " or a private network\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("http://127.0.0.1 is an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network"),
            std::string::npos);
  EXPECT_NE(text.find("https://localhost is a local name, not a public web address"), std::string::npos);
  for (std::string_view secret : {"secret", "token", "abc123", "frag", "admin", "8080"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(NavigationTest, ANamePointingAtAPrivateAddressIsRefusedAndRememberedForAMinute) {
  resolver->answers["nas.example"] = pane_guard::Addresses{v4(192, 168, 1, 10)};
  pane_test::LogCapture log;
  EXPECT_EQ(check("https://NAS.example/files?x=1"), REFUSED);
  EXPECT_NE(log.text().find("https://nas.example points at 192.168.1.10"), std::string::npos);
  ASSERT_EQ(resolver->call_count(), 1u);
  EXPECT_EQ(resolver->calls[0], (std::pair<std::string, std::uint16_t>{"nas.example", 443}));

  clock->advance(59s);
  EXPECT_EQ(check("http://nas.example:8080/"), REFUSED);
  EXPECT_EQ(resolver->call_count(), 1u);  // no look-up
  EXPECT_NE(log.text().find("http://nas.example pointed at " TESSALINE_WORD_THIS_COMPUTER
                            " or a private network moments ago"),
            std::string::npos);
  clock->advance(1s);
  EXPECT_EQ(check("http://nas.example:8080/"), REFUSED);
  EXPECT_EQ(resolver->call_count(), 2u);
  EXPECT_EQ(resolver->calls[1], (std::pair<std::string, std::uint16_t>{"nas.example", 8080}));
}

TEST_F(NavigationTest, EveryLookedUpAddressIsJudgedByItsFamily) {
  resolver->answers["v6-loopback.example"] = pane_guard::Addresses{v6("::1")};
  resolver->answers["v6-ula.example"] = pane_guard::Addresses{v6("2606:4700::1"), v6("fd00::5")};
  resolver->answers["mapped.example"] = pane_guard::Addresses{v4(93, 184, 216, 34), v6("::ffff:10.0.0.1")};
  resolver->answers["link-local.example"] = pane_guard::Addresses{v6("fe80::1")};
  resolver->answers["public.example"] = pane_guard::Addresses{v4(93, 184, 216, 34), v6("2606:4700::1")};
  resolver->answers["empty.example"] = pane_guard::Addresses{};
  for (std::string_view name :
       {"v6-loopback.example", "v6-ula.example", "mapped.example", "link-local.example", "empty.example"}) {
    EXPECT_EQ(check("https://" + std::string(name) + "/"), REFUSED) << name;
  }
  EXPECT_TRUE(check("https://public.example/").has_value());
  EXPECT_EQ(check("https://unknown.example/"), Decision(std::unexpected(std::string(agent::LOOKUP_FAILED))));
}

TEST_F(NavigationTest, APublicNameIsTrustedForFiveSeconds) {
  resolver->answers["public.example"] = pane_guard::Addresses{v4(93, 184, 216, 34)};
  EXPECT_TRUE(check("https://public.example/a").has_value());
  clock->advance(3s);
  EXPECT_TRUE(check("https://public.example/b").has_value());
  EXPECT_EQ(resolver->call_count(), 1u);
  clock->advance(2s);
  EXPECT_TRUE(check("https://public.example/c").has_value());
  EXPECT_EQ(resolver->call_count(), 2u);
}

TEST_F(NavigationTest, ASlowResolverIsRefusedAfterOneAndAHalfSecondsWithoutBlocking) {
  resolver->hanging.insert("slow.example");
  resolver->answers["slow.example"] = pane_guard::Addresses{v4(93, 184, 216, 34)};
  const auto deadline = clock->now() + agent::LOOKUP_LIMIT;
  auto future = start("https://slow.example/");
  // The call returned at once; the decision waits for the clock.
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  clock->advance(1499ms);
  // A millisecond short of the limit the look-up still waits for it.
  EXPECT_EQ(clock->sleepers_at(deadline), 1u);
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(future.get(), Decision(std::unexpected(std::string("the name lookup took over 1 s"))));
  // The look-up was given up, not left running, and nothing was remembered.
  EXPECT_EQ(resolver->given_up.load(), 1u);
  EXPECT_EQ(agent->known.find("slow.example", clock->now()), std::nullopt);
}

TEST_F(NavigationTest, TooManyLookUpsAtOnceAreRefusedAtOnceUntilPlacesFreeUp) {
  make_checks(2);
  resolver->hanging = {"one.example", "two.example"};
  resolver->answers["four.example"] = pane_guard::Addresses{v4(93, 184, 216, 34)};
  std::vector<std::future<Decision>> waiting;
  waiting.push_back(start("https://one.example/"));
  waiting.push_back(start("https://two.example/"));
  ASSERT_TRUE(eventually([&] { return resolver->call_count() == 2; }));
  // Two look-ups under way take both places: a third is refused at once.
  EXPECT_EQ(check("https://three.example/"), Decision(std::unexpected(std::string(agent::LOOKUP_BUSY))));
  EXPECT_EQ(resolver->call_count(), 2u);
  clock->advance(1500ms);
  for (auto& f : waiting) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f.get(), Decision(std::unexpected(std::string(agent::LOOKUP_SLOW))));
  }
  // The given-up look-ups left their places.
  EXPECT_TRUE(check("https://four.example/").has_value());
}

// The checks' own look-up (c-ares) against a fake name server on loopback.
// The resolver's own retries are put far off, so only the test's clock
// decides when a look-up is given up.
TEST(NavigationLookups, NamesThatNeverResolveDelayNoOtherCheck) {
  test_support::FakeDns dns;
  dns.silent("hang-one.example");
  dns.silent("hang-two.example");
  dns.answer("fast.example", {{93, 184, 216, 34}});
  dns.answer("nas.example", {{192, 168, 1, 10}});

  runtime::Runtime rt{2};
  auto clock = std::make_shared<runtime::ManualClock>();
  auto agent = std::make_shared<Agent>(clock, std::string(PLATFORM));
  agent::NavigationChecks::Options options;
  options.resolver.servers = dns.server();
  options.resolver.try_timeout = 60s;
  options.outstanding = 3;
  auto checks = std::make_unique<agent::NavigationChecks>(
      agent, std::make_shared<guard::GuardCell>(), rt.executor(), std::move(options));
  auto start = [&](std::string_view address) {
    auto promise = std::make_shared<std::promise<Decision>>();
    auto future = promise->get_future();
    checks->may_navigate(url(address), [promise](Decision d) { promise->set_value(std::move(d)); });
    return future;
  };

  // All three at once: the two names that hang are asked first.
  auto one = start("https://hang-one.example/");
  auto two = start("https://hang-two.example/");
  auto fast = start("https://fast.example/page");
  // The name that answers is judged at once, with the clock standing still.
  ASSERT_EQ(fast.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(fast.get().has_value());
  EXPECT_EQ(agent->known.find("fast.example", clock->now()), std::optional<bool>(true));
  ASSERT_TRUE(eventually([&] { return dns.asked("hang-one.example") > 0 && dns.asked("hang-two.example") > 0; }));
  EXPECT_EQ(one.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(two.wait_for(0s), std::future_status::timeout);

  // Each hanging name costs its own check 1.5 s and frees its place.
  clock->advance(1500ms);
  for (auto* f : {&one, &two}) {
    ASSERT_EQ(f->wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f->get(), Decision(std::unexpected(std::string(agent::LOOKUP_SLOW))));
  }
  // A name the server points at a private network is refused; one it does
  // not know fails.
  auto nas = start("https://nas.example/");
  auto unknown = start("https://unknown.example/");
  ASSERT_EQ(nas.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(nas.get(), Decision(std::unexpected(std::string(agent::PRIVATE_REFUSAL))));
  ASSERT_EQ(unknown.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(unknown.get(), Decision(std::unexpected(std::string(agent::LOOKUP_FAILED))));
}

TEST_F(NavigationTest, TheAwaitedFormGivesTheSameDecisions) {
  resolver->answers["nas.example"] = pane_guard::Addresses{v4(10, 1, 2, 3)};
  resolver->answers["public.example"] = pane_guard::Addresses{v4(93, 184, 216, 34)};
  auto run = [&](std::string_view address) {
    return test_support::spawn_future(rt.executor(), checks->may_navigate(url(address))).get();
  };
  EXPECT_EQ(run("https://nas.example/"), REFUSED);
  EXPECT_TRUE(run("https://public.example/").has_value());
  EXPECT_TRUE(run("about:blank").has_value());
  EXPECT_EQ(run("https://192.168.0.1/"), REFUSED);
}

}  // namespace
