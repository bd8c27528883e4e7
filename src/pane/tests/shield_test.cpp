// The rules that keep the pane's pages off this computer, the load watch and
// a page's frame hosts, capture and pointer lock, on the headless shell with
// the agent's manual clock. The rule lists are read back from the JSON the
// shell was given and applied the way the engine applies them (in order,
// "ignore-previous-rules" cancelling what came before), so their tables are
// checked by the addresses they block.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "log_capture.hpp"
#include "pane/agent.hpp"
#include "pane/agent_shell.hpp"
#include "pane/capture.hpp"
#include "pane/pane.hpp"
#include "pane/shield.hpp"
#include "agent_window.hpp"
#include "pane_test_support.hpp"
#include "platform/headless_shell.hpp"
#include "platform/window_buttons.hpp"
#include "runtime/clock.hpp"

namespace shield_tests {

using namespace tessaline_desktop;
using namespace tessaline_desktop::pane;
using namespace std::chrono_literals;
using platform::PaneReport;
using platform::PaneReportKind;

// --- The rule lists, applied as the engine applies them ---

struct Rule {
  // Searched for anywhere in the load's address, so a pattern that must match from the scheme on
  // has to carry its own ^.
  std::regex filter;
  // Empty means the rule holds under any top page. Otherwise one matching pattern is enough.
  std::vector<std::regex> tops;
  // True for a rule that clears the verdict reached so far instead of blocking.
  bool ignore_previous = false;
};

// Turns a rule list's JSON into regexes, keeping the list's order because blocked() depends on it.
// Text that does not parse fails the expectation and gives an empty list. A value that is no array
// gives an empty list too, which the callers' checks of size or exact text bring to light.
std::vector<Rule> read_rules(const std::string& text) {
  std::vector<Rule> rules;
  auto value = json::from_text<json::Value>(text);
  EXPECT_TRUE(value.has_value());
  if (!value || value->as_array() == nullptr) return rules;
  // WebKit matches url-filter without regard to case unless a rule asks otherwise, so the regexes
  // ignore case as well.
  constexpr auto flags = std::regex::ECMAScript | std::regex::icase;
  for (const auto& each : *value->as_array()) {
    const auto* trigger = each.find("trigger");
    const auto* action = each.find("action");
    EXPECT_TRUE(trigger != nullptr && action != nullptr);
    // EXPECT_TRUE records a failure but does not stop, so the malformed entry has to be skipped
    // before its pointers are used.
    if (trigger == nullptr || action == nullptr) continue;
    Rule rule{.filter = std::regex(*trigger->find("url-filter")->as_string(), flags), .tops = {}};
    // The key is optional: a rule without it keeps tops empty and so applies under any top page.
    if (const auto* tops = trigger->find("if-top-url")) {
      for (const auto& top : *tops->as_array()) rule.tops.emplace_back(*top.as_string(), flags);
    }
    const std::string type = *action->find("type")->as_string();
    // The next line would treat an unknown type as a block, so any other type is reported here by
    // its name.
    EXPECT_TRUE(type == "block" || type == "ignore-previous-rules") << type;
    rule.ignore_previous = type == "ignore-previous-rules";
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Walks the list once, and the last rule that applies decides. An address no rule matches stays
// allowed, which is why a data: address passes the held-tab list.
bool blocked(const std::vector<Rule>& rules, const std::string& url, const std::string& top) {
  bool block = false;
  for (const auto& rule : rules) {
    if (!std::regex_search(url, rule.filter)) continue;
    // The rule is passed over when it names top pages and the current one matches none of them.
    // The verdict from earlier rules then stands.
    if (!rule.tops.empty() &&
        std::ranges::none_of(rule.tops, [&](const std::regex& each) { return std::regex_search(top, each); })) {
      continue;
    }
    // An assignment, not an "or": a later ignore-previous-rules entry takes back a block, and a
    // block after it would set it again.
    block = !rule.ignore_previous;
  }
  return block;
}

TEST(PaneShieldRules, TheThisComputerRulesBlockItsAddressesEverywhereAndOutsideLoadsOnPlatformPages) {
  const auto rules = read_rules(shield::this_mac_rules(pane_tests::PLATFORM));
  // Asserted rather than expected: with an empty list, each case that expects a load to pass would
  // succeed for the wrong reason. One host counted public adds a nineteenth rule, as a later test
  // shows.
  ASSERT_EQ(rules.size(), 18U);
  struct Case {
    std::string url;
    std::string top;
    bool blocked;
  };
  const std::string outside = "https://news.example/";
  const std::string platform = "https://app.morvane.test/home";
  const std::vector<Case> cases = {
      {"http://localhost:8080/", outside, true},
      {"http://api.localhost/", outside, true},
      {"http://localhost./x", outside, true},
      {"http://localhostess.example/", outside, false},
      {"http://127.0.0.1/", outside, true},
      {"ws://127.3.4.5:9/", outside, true},
      {"http://user:pw@127.0.0.1/", outside, true},
      {"http://127.0.0.1.example.com/", outside, false},
      {"http://0.0.0.0:80/", outside, true},
      {"http://169.254.169.254/latest", outside, true},
      {"https://10.1.2.3/", outside, true},
      {"https://192.168.1.1/", outside, true},
      {"https://172.16.0.1/", outside, true},
      {"https://172.20.1.1/", outside, true},
      {"https://172.31.255.255/", outside, true},
      {"https://172.32.0.1/", outside, false},
      {"https://172.15.0.1/", outside, false},
      {"https://100.64.0.1/", outside, true},
      {"https://100.99.0.1/", outside, true},
      {"https://100.127.255.1/", outside, true},
      {"https://100.128.0.1/", outside, false},
      {"https://100.63.0.1/", outside, false},
      {"http://[::1]/", outside, true},
      {"http://[::ffff:7f00:1]/", outside, true},
      {"http://[fe80::1]/", outside, true},
      {"http://[fd00::1]:8080/", outside, true},
      {"http://[fc00::1]/", outside, true},
      {"http://[2001:4860::8888]/", outside, false},
      {"https://news.example/a.js", outside, false},
      // Inside a platform page, only the platform domain loads.
      {"https://cdn.example/a.js", platform, true},
      {"wss://chat.example/", platform, true},
      {"https://static.morvane.test/a.js", platform, false},
      {"https://morvane.test./a.js", platform, false},
      {"https://morvane.test:8443/a.js", platform, false},
      {"https://morvane.test.evil.example/a.js", platform, true},
      {"https://notmorvane.test/a.js", platform, true},
      {"https://news.example/", "https://morvane.test.evil.example/", false},
      // This computer stays blocked inside a platform page too.
      {"http://127.0.0.1/", platform, true},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(blocked(rules, each.url, each.top), each.blocked) << each.url << " in " << each.top;
  }
}

TEST(PaneShieldRules, TheHeldTabRulesLetOnlyThePlatformDomainThrough) {
  // The exact text is pinned, order included: the block must come first for the second rule to
  // cancel it. WebKit's filter syntax has no alternation, so the class [htpsw]+ stands in for
  // http, https, ws and wss. The second filter accepts the bare domain or a name ending in a dot
  // before it, then an optional trailing dot and port.
  EXPECT_EQ(shield::held_rules("morvane.test"),
            R"([{"trigger":{"url-filter":"^[htpsw]+://"},"action":{"type":"block"}},)"
            R"({"trigger":{"url-filter":"^[a-z:]*//([^/]*[.@])?morvane[.]test[.]?(:[0-9]*)?/"},)"
            R"("action":{"type":"ignore-previous-rules"}}])");
  const auto rules = read_rules(shield::held_rules("morvane.test"));
  const std::string top = "https://app.morvane.test/";
  // The first rule blocks this address; the second then matches "app." before the domain and the
  // slash after it, and cancels the block.
  EXPECT_FALSE(blocked(rules, "https://app.morvane.test/next", top));
  EXPECT_FALSE(blocked(rules, "https://morvane.test/", top));
  EXPECT_TRUE(blocked(rules, "https://elsewhere.example/", top));
  EXPECT_TRUE(blocked(rules, "http://127.0.0.1/", top));
  // Not a web load: left to the pane's other checks.
  EXPECT_FALSE(blocked(rules, "data:text/plain,x", top));
}

TEST(PaneShieldRules, HostsCountedPublicComeLastAndPassAgain) {
  // The second argument names hosts to be treated as public although their addresses are local.
  const auto rules = read_rules(shield::this_mac_rules("morvane.test", {"127.0.0.2"}));
  ASSERT_EQ(rules.size(), 19U);
  // The loopback rule blocks this address first, and the rule added at the end cancels that.
  // Placed earlier, it would have nothing to cancel.
  EXPECT_FALSE(blocked(rules, "http://127.0.0.2:4100/", "http://127.0.0.2:4100/"));
  EXPECT_TRUE(blocked(rules, "http://127.0.0.1:4100/", "http://127.0.0.2:4100/"));
  EXPECT_TRUE(blocked(rules, "http://127.0.0.22:4100/", "http://127.0.0.2:4100/"));
}

TEST(PaneShieldRules, LocalHostsAreThisComputerAndPrivateNetworks) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},
      {"LOCALHOST.", true},
      {"api.localhost", true},
      {"a.b.localhost..", true},
      {"localhost.example", false},
      {"notlocalhost", false},
      {"127.0.0.1", true},
      {"127.1", true},
      {"10.0.0.1.", true},
      {"192.168.0.10", true},
      {"172.20.1.1", true},
      {"100.64.0.1", true},
      {"169.254.1.1", true},
      {"0.0.0.0", true},
      {"93.184.216.34", false},
      {"8.8.8.8", false},
      {"[::1]", true},
      {"::1", true},
      {"[[::1]]", true},
      {"[fe80::1]", true},
      {"[FD12::1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"[2001:4860:4860::8888]", false},
      {"[2606:4700::1111]", false},
      {"example.com", false},
      {"10.0.0.1.example.com", false},
      {"", false},
      {"[]", false},
  };
  for (const auto& [host, local] : cases) {
    EXPECT_EQ(shield::local_host(host), local) << host;
  }
}

// --- The pane with an agent on the headless shell ---

struct ShieldPane {
  // The hook runs before the agent's window is opened and before AgentShell is made, so a shell
  // told to refuse a list or the request watch already does so when the lists reach it.
  explicit ShieldPane(std::function<void(platform::HeadlessShell&)> before = {}) : shell(std::nullopt, "test") {
    // The shield's flags and tab lists and the pointer marks are shared by the whole process, so
    // what an earlier test left must go before this pane starts.
    shield::reset();
    pointer::HELD.clear();
    shell.start([](platform::RunEvent&) {});
    if (before) before(shell);
    pane_tests::open_agent_window(shell, buttons, agent, nullptr);
    agent_shell = std::make_shared<AgentShell>(
        shell, shield::Options{.platform_domain = std::string(pane_tests::PLATFORM), .counted_public = {}});
    // Runs the posted work, so that by the end of the constructor each list has been compiled or
    // refused and the ready flags can be read.
    shell.drain();
  }
  ~ShieldPane() {
    // The agent's side goes first and the pane after it, both while the shell member is still
    // alive. The shared state is cleared last, for the next test.
    agent_shell.reset();
    drop();
    shield::reset();
    pointer::HELD.clear();
  }

  // A page in a new tab.
  std::string open(std::string_view url) {
    follow(shell, pane_tests::url(url));
    shell.drain();
    // The new tab is in front, so FRONT gives its number. Tabs count from 1 in a fresh pane, and
    // the tests pass 1 and 2 to the agent's calls on that ground.
    return page_label(FRONT.load());
  }
  // Refers to the shell's own list instead of copying it. The view must exist, because the pointer
  // is followed unchecked.
  const std::vector<std::string>& filters(std::string_view view) const { return shell.view(view)->filters; }
  void report(PaneReport report) {
    shell.pane_reports(std::move(report));
    // Drained at once, so the pane has dealt with the report when the call returns and a test can
    // check its effect on the next line.
    shell.drain();
  }
  // Depth 0 stands for the page's main frame, and larger depths for frames nested inside it.
  void frame(std::string_view view, std::string host, unsigned depth, std::string origin = {}) {
    report(PaneReport{.view = std::string(view),
                      .kind = PaneReportKind::frame,
                      .url = {},
                      .host = std::move(host),
                      .origin_host = std::move(origin),
                      .depth = depth});
  }
  std::optional<std::vector<std::string>> hosts(std::uint64_t tab) {
    // Two layers keep two outcomes apart: the outer is empty when no answer came, the inner when
    // the answer was that the frames cannot be listed. The first fails the test, the second is
    // returned as std::nullopt.
    std::optional<std::optional<std::vector<std::string>>> got;
    EXPECT_TRUE(agent_shell->frame_hosts(tab, [&](auto hosts) { got = std::move(hosts); }));
    // The callback writes to a local by reference, so the answer has to arrive before this
    // function returns.
    shell.drain();
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::nullopt);
  }

  // The order of these members matters: the agent is built from the clock, and agent_shell,
  // declared last, would be destroyed before the shell it was given.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<agent::Agent> agent = std::make_shared<agent::Agent>(clock, std::string(pane_tests::PLATFORM));
  platform::HeadlessShell shell;
  platform::HeadlessWindowButtons buttons;
  std::shared_ptr<AgentShell> agent_shell;
};

using Filters = std::vector<std::string>;
const std::string MAC{shield::THIS_MAC_ID};
const std::string HELD{shield::HELD_ID};

TEST(PaneShield, BothListsCompileOnTheMainThreadAndMakeThePaneReady) {
  // Made before the pane, because the lines looked for below are logged while the pane is being
  // constructed.
  pane_test::LogCapture log;
  ShieldPane p;
  EXPECT_TRUE(shield::READY.load());
  EXPECT_TRUE(shield::HELD_READY.load());
  EXPECT_TRUE(p.agent_shell->rules_ready());
  EXPECT_EQ(p.shell.filter_sources().at(MAC), shield::this_mac_rules(pane_tests::PLATFORM));
  EXPECT_EQ(p.shell.filter_sources().at(HELD), shield::held_rules(pane_tests::PLATFORM));
  EXPECT_NE(log.text().find("info the browser pane's rules for this computer's addresses are ready"),
            std::string::npos);
  EXPECT_NE(log.text().find("info the browser pane's rules for tabs held on Morvane are ready"), std::string::npos);
}

TEST(PaneShield, ListsThatDoNotCompileOrNoRequestWatchLeaveThePaneNotReady) {
  struct Case {
    std::string name;
    std::function<void(platform::HeadlessShell&)> set_up;
    bool ready;
    bool held_ready;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"this computer's rules refused",
       [](platform::HeadlessShell& s) { s.refuse_filters = {MAC}; },
       false,
       true,
       "warning the browser pane's rules for this computer's addresses did not compile; an agent may not drive the "
       "pane why=\"the rules did not compile\""},
      {"held-tab rules refused",
       [](platform::HeadlessShell& s) { s.refuse_filters = {HELD}; },
       true,
       false,
       "warning the browser pane's rules for tabs held on Morvane did not compile; an agent may not drive the pane"},
      {"no store",
       [](platform::HeadlessShell& s) { s.no_filter_store = true; },
       false,
       false,
       "warning the browser pane has no content rule store; an agent may not drive the pane"},
      {"no request watch", [](platform::HeadlessShell& s) { s.watch_requests = false; }, true, true, ""},
  };
  for (const auto& each : cases) {
    pane_test::LogCapture log;
    ShieldPane p(each.set_up);
    EXPECT_EQ(shield::READY.load(), each.ready) << each.name;
    EXPECT_EQ(shield::HELD_READY.load(), each.held_ready) << each.name;
    // False in each case, though for different reasons: in the last one both lists are ready and
    // the missing request watch alone keeps an agent out.
    EXPECT_FALSE(p.agent_shell->rules_ready()) << each.name;
    EXPECT_NE(log.text().find(each.logged), std::string::npos) << each.name << "\n" << log.text();
  }
}

TEST(PaneShield, TheRulesGoOnEachPageOnceAndTheFrontPageConfirmsThroughItsProcess) {
  ShieldPane p;
  const auto one = p.open("https://one.example/");
  const auto two = p.open("https://two.example/");
  // The two halves below depend on this: tab 2 is in front and tab 1 behind it.
  ASSERT_EQ(FRONT.load(), 2U);
  std::vector<bool> answers;
  // From here the shell keeps back a page process's answer until answer_held_round_trips is
  // called, which makes the wait of the front page visible.
  p.shell.answer_round_trips = false;
  // A page behind answers as soon as the rules are on.
  ASSERT_TRUE(p.agent_shell->hold_rules(1, [&](bool on) { answers.push_back(on); }));
  p.shell.drain();
  EXPECT_EQ(answers, std::vector<bool>{true});
  // The front page answers only once its process has answered.
  ASSERT_TRUE(p.agent_shell->hold_rules(2, [&](bool on) { answers.push_back(on); }));
  p.shell.drain();
  EXPECT_EQ(answers, std::vector<bool>{true});
  p.shell.answer_held_round_trips();
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  // Again: still one list on each.
  p.shell.answer_round_trips = true;
  ASSERT_TRUE(p.agent_shell->hold_rules(1, [&](bool on) { answers.push_back(on); }));
  ASSERT_TRUE(p.agent_shell->hold_rules(2, [&](bool on) { answers.push_back(on); }));
  p.shell.drain();
  // One answer each from the first two calls and two more from the repeated ones. The repeats are
  // answered although the rules were already on.
  EXPECT_EQ(answers.size(), 4U);
  EXPECT_EQ(p.filters(one), Filters{MAC});
  EXPECT_EQ(p.filters(two), Filters{MAC});
  EXPECT_EQ(shield::ON.list(), (std::vector<std::uint64_t>{1, 2}));

  // Captured only from here, so the lines compared below are those of the release and not of the
  // set-up.
  pane_test::LogCapture log;
  p.agent_shell->release_rules(1);
  EXPECT_TRUE(p.filters(one).empty());
  EXPECT_EQ(p.filters(two), Filters{MAC});
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "info no agent drives the browser pane: its rules for this computer's addresses are off tab=1"});
  // A tab without them is left alone, and nothing is said.
  p.agent_shell->release_rules(1);
  EXPECT_EQ(log.lines().size(), 1U);
}

TEST(PaneShield, RulesThatCannotGoOnAnswerNo) {
  ShieldPane p([](platform::HeadlessShell& s) { s.refuse_filters = {MAC}; });
  p.open("https://one.example/");
  // Starts empty so that an answer of no can be told from no answer at all.
  std::optional<bool> answer;
  ASSERT_TRUE(p.agent_shell->hold_rules(1, [&](bool on) { answer = on; }));
  p.shell.drain();
  EXPECT_EQ(answer, false);
  // A loop that is gone takes no job.
  p.shell.refuse_posts = true;
  // The return value says whether the job was taken, while the answer itself comes through the
  // callback.
  EXPECT_FALSE(p.agent_shell->hold_rules(1, [](bool) {}));
}

TEST(PaneShield, APageMadeWhileAnAgentDrivesCarriesTheRulesFromItsFirstLoad) {
  ShieldPane p;
  // Opens the stretch in which an agent counts as driving; no hold_rules call follows, so the page
  // below gets its rules from being made during it.
  p.agent->window.move_to(600s);
  const auto driven = p.open("https://one.example/");
  EXPECT_EQ(p.filters(driven), Filters{MAC});
  p.clock->advance(600s);
  // The end is exclusive: after exactly 600 seconds the agent no longer drives.
  ASSERT_FALSE(p.agent->driving());
  const auto later = p.open("https://two.example/");
  EXPECT_TRUE(p.filters(later).empty());
}

TEST(PaneShield, HeldTabRulesStayForTheTabsLifeAndClosingForgetsBothLists) {
  ShieldPane p;
  pane_test::LogCapture log;
  const auto view = p.open("https://app.morvane.test/");
  p.agent->hold_tab(1);
  // Marking the tab with the agent does not touch a page that already exists; this call puts the
  // held list on it.
  hold_page(p.shell, 1);
  ASSERT_TRUE(p.agent_shell->hold_rules(1, [](bool) {}));
  p.shell.drain();
  // In the order they were put on: the held list first, then the one for this computer's
  // addresses.
  EXPECT_EQ(p.filters(view), (Filters{HELD, MAC}));
  EXPECT_NE(log.text().find("info a browser pane tab is held on Morvane: its page refuses every outside load tab=1"),
            std::string::npos);
  // Asked a second time, yet the check below finds the held list once. The release takes off the
  // other list and leaves this one.
  hold_page(p.shell, 1);
  p.agent_shell->release_rules(1);
  EXPECT_EQ(p.filters(view), Filters{HELD});
  close_tab(p.shell, 1);
  p.shell.drain();
  EXPECT_TRUE(shield::ON.list().empty());
  EXPECT_TRUE(shield::HELD_ON.list().empty());
}

TEST(PaneShield, AHeldTabsPageMadeLaterGetsTheHeldRules) {
  ShieldPane p;
  // The tab choice holds the tab before its page exists.
  p.agent->hold_tab(1);
  hold_page(p.shell, 1);
  // With no page yet there is nothing to put the list on, so the tab is not recorded as carrying
  // it.
  EXPECT_TRUE(shield::HELD_ON.list().empty());
  const auto view = p.open("https://app.morvane.test/");
  // The agent's mark on the tab is enough for the new page to get the held list. The other list is
  // absent because no agent drives.
  EXPECT_EQ(p.filters(view), Filters{HELD});
  EXPECT_EQ(shield::HELD_ON.list(), std::vector<std::uint64_t>{1});
}

TEST(PaneShield, RequestsToThisComputerOrAPrivateHostMoveTheLastLocalTime) {
  ShieldPane p;
  const auto view = p.open("https://one.example/");
  EXPECT_TRUE(shield::WATCHING.load());
  auto request = [&](std::string url) { p.report(PaneReport::of(view, PaneReportKind::request, std::move(url))); };
  request("https://cdn.example/a.js");
  request("https://172.32.0.1/");
  EXPECT_FALSE(shield::LOCAL_AT.get().has_value());
  const auto first = p.clock->now();
  // A redirection's new request is reported as the others are.
  request("http://192.168.1.1/admin");
  EXPECT_EQ(shield::LOCAL_AT.get(), first);
  p.clock->advance(2s);
  request("http://[::1]:8080/");
  EXPECT_EQ(shield::LOCAL_AT.get(), first + 2s);
  request("http://api.localhost./");
  request("http://127.0.0.1:631/");
  EXPECT_EQ(shield::LOCAL_AT.get(), first + 2s);
  // The clock moves first, so a request wrongly counted as local would show up as first + 3s.
  p.clock->advance(1s);
  request("not an address");
  request("data:text/html,hello");
  EXPECT_EQ(shield::LOCAL_AT.get(), first + 2s);
}

TEST(PaneShield, TheAgentSideLearnsOfALocalRequestAtOrAfterItsInstantWhileTheWatcherRuns) {
  ShieldPane p;
  const auto t = p.clock->now() + 10s;
  struct Case {
    std::string name;
    bool watching;
    std::optional<agent::Instant> local_at;
    std::optional<agent::Instant> since;
    bool expected;
  };
  // The comparison includes the instant itself: a local request 1 ms before it does not count, one
  // exactly at it does. With no instant given, any recorded request counts. With the watcher off
  // the answer is false even when a time is recorded.
  const std::vector<Case> cases = {
      {"no local request", true, std::nullopt, t, false},
      {"no local request, since unknown", true, std::nullopt, std::nullopt, false},
      {"before", true, t - 1ms, t, false},
      {"at", true, t, t, true},
      {"after", true, t + 1s, t, true},
      {"since unknown", true, t - 5s, std::nullopt, true},
      {"watcher off", false, t + 1s, t, false},
      {"watcher off, since unknown", false, t, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The recorded time is shared state, so it is cleared for each case; otherwise the cases
    // without a local request would see the one before.
    shield::LOCAL_AT.reset();
    if (c.local_at) shield::LOCAL_AT.note(*c.local_at);
    shield::WATCHING.store(c.watching);
    EXPECT_EQ(p.agent_shell->local_since(c.since), c.expected) << c.name;
  }
}

TEST(PaneShield, HostsCountedPublicDoNotMoveTheLastLocalTime) {
  ShieldPane p;
  // Compiled a second time over the running pane, to give it options with a host counted public.
  // ShieldPane itself passes none.
  shield::compile(p.shell, shield::Options{.platform_domain = "morvane.test", .counted_public = {"127.0.0.2"}});
  p.shell.drain();
  shield::noted("http://127.0.0.2:4100/", p.clock->now());
  EXPECT_FALSE(shield::LOCAL_AT.get().has_value());
  // The exemption covers the named host alone; another loopback address still moves the time.
  shield::noted("http://127.0.0.1:4100/", p.clock->now());
  EXPECT_TRUE(shield::LOCAL_AT.get().has_value());
}

TEST(PaneShield, APagesFrameHostsJoinItsFramesAndRequestsSinceItsLastCommit) {
  ShieldPane p;
  const auto view = p.open("https://news.example/");
  // Nothing yet from the page's main frame: its frames cannot be listed.
  EXPECT_EQ(p.hosts(1), std::nullopt);
  p.frame(view, "news.example", 0, "news.example");
  p.frame(view, "ads.example", 1, "ads.example");
  // A sandboxed frame (an opaque origin) and a frame with no address of its own.
  p.frame(view, "widgets.example", 2);
  p.frame(view, "", 1, "news.example");
  p.report(PaneReport::of(view, PaneReportKind::request, "https://CDN.example/x.js"));
  // Sorted, in lower case and without repeats: news.example was reported several times and appears
  // once, and CDN.example comes from a request, not from a frame.
  EXPECT_EQ(p.hosts(1), (std::vector<std::string>{"ads.example", "cdn.example", "news.example", "widgets.example"}));
  // The next document starts again.
  p.shell.page_loads(view, platform::PageLoad::started, "https://other.example/");
  p.shell.drain();
  // The start of a load drops what was gathered, so the old page's hosts cannot be taken for the
  // new one's. The list stays unavailable until the new main frame reports.
  EXPECT_EQ(p.hosts(1), std::nullopt);
  p.frame(view, "other.example", 0, "other.example");
  EXPECT_EQ(p.hosts(1), std::vector<std::string>{"other.example"});
  // A closed tab's page has none.
  close_tab(p.shell, 1);
  p.shell.drain();
  EXPECT_EQ(p.hosts(1), std::nullopt);
}

TEST(PaneShield, FramesTooDeepOrTooManyHostsMakeTheFramesUnlistable) {
  struct Case {
    std::string name;
    unsigned deepest;
    std::size_t hosts;
    bool listed;
  };
  // Both limits are inclusive, so each is tried at its last allowed value and one past it, with
  // the other value kept small.
  const std::vector<Case> cases = {
      {"32 levels", 32, 1, true},
      {"33 levels", 33, 1, false},
      {"2048 hosts", 1, shield::MAX_HOSTS, true},
      {"2049 hosts", 1, shield::MAX_HOSTS + 1, false},
  };
  for (const auto& each : cases) {
    ShieldPane p;
    const auto view = p.open("https://deep.example/");
    // The page itself is one of the hosts.
    p.frame(view, "deep.example", 0);
    // Starts at 1 because the page's own host is already counted: for 2048 hosts the loop adds h1
    // to h2047.
    for (std::size_t i = 1; i < each.hosts; ++i) {
      // Sent without a drain for each; the frame() call after the loop drains them all together.
      p.shell.pane_reports(PaneReport{.view = view,
                                      .kind = PaneReportKind::frame,
                                      .url = {},
                                      .host = "h" + std::to_string(i) + ".example",
                                      .origin_host = {},
                                      .depth = 1});
    }
    // Uses a host already counted, so this report changes the depth reached and not the number of
    // hosts.
    p.frame(view, "deep.example", each.deepest);
    auto hosts = p.hosts(1);
    EXPECT_EQ(hosts.has_value(), each.listed) << each.name;
    if (hosts) {
      EXPECT_EQ(hosts->size(), each.hosts) << each.name;
    }
  }
}

// --- Capture ---

TEST(PaneCapture, CaptureIsOffOnlyWhenAllThreeKindsAreOffAndReadable) {
  struct Case {
    std::string name;
    platform::CaptureStates states;
    bool display_control;
    bool off;
  };
  // Screen sharing that cannot be read counts as not off, even though no capture is set on the
  // page.
  const std::vector<Case> cases = {
      {"none", {}, true, true},
      {"microphone", {.microphone = true}, true, false},
      {"camera", {.camera = true}, true, false},
      {"screen", {.display = true}, true, false},
      {"none, screen sharing unreadable", {}, false, false},
  };
  for (const auto& each : cases) {
    ShieldPane p([&](platform::HeadlessShell& s) { s.display_capture = each.display_control; });
    const auto view = p.open("https://meet.example/");
    p.shell.set_capture(view, each.states);
    // Left empty until the callback runs, so a missing answer would match neither expected value.
    std::optional<bool> off;
    ASSERT_TRUE(p.agent_shell->capture_off(1, [&](bool answer) { off = answer; }));
    p.shell.drain();
    EXPECT_EQ(off, each.off) << each.name;
  }
}

TEST(PaneCapture, StoppingCaptureConfirmsOnceThePageTookIt) {
  ShieldPane p;
  const auto view = p.open("https://meet.example/");
  p.shell.set_capture(view, {.microphone = true, .camera = true, .display = true});
  int confirmed = 0;
  ASSERT_TRUE(p.agent_shell->stop_capture(1, [&] { ++confirmed; }));
  p.shell.drain();
  EXPECT_EQ(confirmed, 1);
  std::optional<bool> off;
  ASSERT_TRUE(p.agent_shell->capture_off(1, [&](bool answer) { off = answer; }));
  p.shell.drain();
  EXPECT_EQ(off, true);

  // A page that keeps capturing: confirmed, and still on.
  p.shell.set_capture(view, {.camera = true}, true);
  ASSERT_TRUE(p.agent_shell->stop_capture(1, [&] { ++confirmed; }));
  // Queued behind the stop and run by the same drain, so it reads the state the stop left.
  ASSERT_TRUE(p.agent_shell->capture_off(1, [&](bool answer) { off = answer; }));
  p.shell.drain();
  // A confirmation means that the page took the request, not that capture ended. Whoever needs to
  // know that has to ask capture_off as well, which says no here.
  EXPECT_EQ(confirmed, 2);
  EXPECT_EQ(off, false);
}

TEST(PaneCapture, WithoutControlOfScreenSharingNothingIsConfirmedAndAGonePageAnswersNothing) {
  pane_test::LogCapture log;
  ShieldPane p([](platform::HeadlessShell& s) { s.display_capture = false; });
  p.open("https://meet.example/");
  bool confirmed = false;
  ASSERT_TRUE(p.agent_shell->stop_capture(1, [&] { confirmed = true; }));
  p.shell.drain();
  EXPECT_FALSE(confirmed);
  EXPECT_NE(log.text().find(
                "warning the browser pane's WebKit cannot end or read a page's screen sharing; an agent may not act"),
            std::string::npos);
  bool answered = false;
  // No tab 7 was ever opened. The job is still accepted, but its callback does not run, so a
  // caller must be ready for silence even after a true return.
  ASSERT_TRUE(p.agent_shell->capture_off(7, [&](bool) { answered = true; }));
  ASSERT_TRUE(p.agent_shell->stop_capture(7, [&] { answered = true; }));
  p.shell.drain();
  EXPECT_FALSE(answered);
}

// --- Pointer lock ---

TEST(PanePointer, ALockAskedWhileAnAgentDrivesIsRefusedUpToTheWindowsEnd) {
  pane_test::LogCapture log;
  ShieldPane p;
  const auto view = p.open("https://game.example/");
  // The window ends 1 ms ahead on the manual clock, so a single small step below reaches its end
  // exactly.
  p.agent->window.move_to(1ms);
  using platform::Decision;
  EXPECT_EQ(p.shell.page_asks_pointer_lock(view), Decision::deny);
  EXPECT_FALSE(p.agent_shell->pointer_held());
  EXPECT_NE(
      log.text().find("info the browser pane's page asked for the mouse pointer while an agent drove it; refused"),
      std::string::npos);
  p.clock->advance(1ms);
  // At the very end of the window the lock is allowed again. Asking twice leaves one mark for the
  // page, as the list below shows.
  EXPECT_EQ(p.shell.page_asks_pointer_lock(view), Decision::allow);
  EXPECT_EQ(p.shell.page_asks_pointer_lock(view), Decision::allow);
  EXPECT_EQ(pointer::HELD.list(), std::vector<std::string>{view});
  EXPECT_TRUE(p.agent_shell->pointer_held());
}

TEST(PanePointer, TheMarkGoesWithThePagesReportItsNextCommitAndItsEnd) {
  struct Case {
    std::string name;
    std::function<void(ShieldPane&, const std::string&)> then;
  };
  const std::vector<Case> cases = {
      {"given back",
       [](ShieldPane& p, const std::string& view) {
         p.report(PaneReport::of(view, PaneReportKind::pointer_released));
       }},
      {"a new document",
       [](ShieldPane& p, const std::string& view) {
         p.shell.page_loads(view, platform::PageLoad::started, "https://game.example/next");
       }},
      {"the page's end",
       [](ShieldPane& p, const std::string& view) {
         // The page was opened first in a fresh pane, so it belongs to tab 1.
         end_page(p.shell, TabPage{1, view});
       }},
  };
  for (const auto& each : cases) {
    ShieldPane p;
    const auto view = p.open("https://game.example/");
    // A second page with a mark of its own: clearing must take away the first page's mark and
    // leave this one.
    const auto other = p.open("https://other.example/");
    // The page's own report marks it too (a lock the shell never asked about).
    p.report(PaneReport::of(view, PaneReportKind::pointer_locked));
    p.report(PaneReport::of(other, PaneReportKind::pointer_locked));
    each.then(p, view);
    EXPECT_EQ(pointer::HELD.list(), std::vector<std::string>{other}) << each.name;
  }
}

}  // namespace shield_tests
