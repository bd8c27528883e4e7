/*
 * Checks that a browser pane sending its traffic through a local SOCKS proxy cannot reach this
 * computer or a private network while an agent drives. The plain tests put names and addresses
 * straight to the rule; the AppGuard fixture places the rule in a running proxy and talks to it
 * over real sockets. One Resolver table answers both the proxy and the navigation checks, so the
 * two can be given different answers for the same name. Moving the agent's window to STEP_WINDOW
 * is what turns refusal on, so tests do it before the step they judge. The last tests start the
 * guard on stores with different abilities and read the route, the cell and the log.
 */
#include "pane/guard.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pane_test_support.hpp"

#include "log_capture.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/socks_client.hpp"
#include "platform_words/words.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline_desktop::pane;
using namespace test_support;
using pane_guard::SocketAddress;
using tessaline_desktop::platform::HeadlessPaneStore;

using pane_tests::PLATFORM;
// Expected from the agent's collected refusals and from a refused navigation alike. It names no
// host, so tests that need the detail read the host list or the log.
const std::string GENERIC = std::string(agent::PRIVATE_REFUSAL);

// Dereferences the parse result unchecked, so the text must be a valid IP literal. The port is 0;
// the Resolver fills in the requested one later.
SocketAddress ip(std::string_view text) { return *pane_guard::parse_ip(text, 0); }

TEST(NameRefused, JudgesTheNameAsTheAddressPolicyJudgesItsWebAddress) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"example.com", std::nullopt},
      {"Example.COM.", std::nullopt},
      {"localhost", "a local name, not a public web address"},
      {"printer.local", "a local name, not a public web address"},
      {"10-0-0-1.example.com",
       "a name with an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network written into it"},
      {"127.1", "an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network"},
      {"0x7f.0.0.1", "an address on " TESSALINE_WORD_THIS_COMPUTER " or a private network"},
      // Characters that would end the host in "http://" + name + "/".
      {"evil.example/@127.0.0.1", "not a full web address"},
      {"evil.example\\@127.0.0.1", "not a full web address"},
      {"evil.example?@127.0.0.1", "not a full web address"},
      {"evil.example#@127.0.0.1", "not a full web address"},
      {"user@evil.example", "not a full web address"},
      {"evil.example:8080", "not a full web address"},
      {"evil.example 127.0.0.1", "not a full web address"},
      {"evil.example\t", "not a full web address"},
  };
  for (const auto& [name, reason] : cases) {
    EXPECT_EQ(guard::name_refused(name), reason) << name;
  }
}

TEST(AppRulePrivate, JudgesEachFamilyByItsOwnRanges) {
  auto agent = std::make_shared<agent::Agent>(std::make_shared<runtime::ManualClock>(), std::string(PLATFORM));
  guard::AppRule rule(agent);
  for (std::string_view text : {"127.0.0.1",
                                "10.0.0.5",
                                "100.64.1.1",
                                "192.168.0.1",
                                "255.255.255.255",
                                "::1",
                                "::",
                                "::ffff:8.8.8.8",
                                "::ffff:127.0.0.1",
                                "fd00::1",
                                "fe80::1",
                                "64:ff9b::808:808",
                                "2002:808:808::1",
                                "2001:db8::1"}) {
    EXPECT_TRUE(rule.private_address(ip(text))) << text;
  }
  for (std::string_view text : {"8.8.8.8", "93.184.216.34", "2606:4700::1111", "2a00:1450::1"}) {
    EXPECT_FALSE(rule.private_address(ip(text))) << text;
  }
  // The same rule object answers differently once the window moves, so the state is read from the
  // agent at the time of the call and not fixed at construction.
  EXPECT_FALSE(rule.driving());
  agent->window.move_to(agent::STEP_WINDOW);
  EXPECT_TRUE(rule.driving());
}

// The addresses counted public pass as names and as addresses; nothing
// else changes, not even the same address written another way.
TEST(AppRulePrivate, CountedPublicAddressesAloneAreLetThrough) {
  auto agent = std::make_shared<agent::Agent>(std::make_shared<runtime::ManualClock>(), std::string(PLATFORM));
  // The two null arguments stand where the fixture passes its lookup and its judge. The last one
  // lists the addresses counted public.
  guard::AppRule rule(agent, nullptr, nullptr, {"127.0.0.2"});
  EXPECT_FALSE(rule.private_address(ip("127.0.0.2")));
  EXPECT_FALSE(rule.name_refused("127.0.0.2").has_value());
  for (std::string_view text : {"127.0.0.1", "127.0.0.3", "::ffff:127.0.0.2", "10.0.0.5"}) {
    EXPECT_TRUE(rule.private_address(ip(text))) << text;
  }
  for (std::string_view name : {"127.0.0.1", "127.2", "localhost", "127.0.0.2.", "2130706434"}) {
    EXPECT_TRUE(rule.name_refused(name).has_value()) << name;
  }
}

// A resolver from a table; a name may answer differently on later calls.
struct Resolver {
  // Held for the whole lookup, because the guard and the navigation checks share one Resolver and
  // may call it from different threads. SetUp fills the table without it, before the guard starts.
  std::mutex mutex;
  // The outer list holds successive answers, the inner one the addresses within a single answer:
  // {{a, b}} gives both at once, {{a}, {b}} gives a first and b afterwards. A host needs at least
  // one answer, since size() - 1 is used as an index.
  std::map<std::string, std::vector<pane_guard::Addresses>> answers;
  // Counted per host across both users of the table, so a navigation check uses up the first
  // answer and the connection after it gets the second.
  std::map<std::string, std::size_t> calls;

  pane_guard::LookupResult operator()(std::string_view host, std::uint16_t port) {
    std::lock_guard lock(mutex);
    auto found = answers.find(std::string(host));
    if (found == answers.end()) return std::unexpected(std::make_error_code(std::errc::host_unreachable));
    // The last answer repeats once the list runs out. With two answers, calls 0, 1 and 2 pick
    // indexes 0, 1 and min(2, 1) = 1.
    const std::size_t call = calls[std::string(host)]++;
    auto list = found->second[std::min(call, found->second.size() - 1)];
    // Changes a copy of the answer, so the table keeps its port 0 for the next caller.
    for (auto& a : list) a.port = port;
    return list;
  }
};

// The navigation checks' form of the same table: answered without waiting.
boost::asio::awaitable<pane_guard::LookupResult> answered(std::shared_ptr<Resolver> resolver, std::string host,
                                                          std::uint16_t port) {
  // The resolver and the host are taken by value and so live in the coroutine's frame, which keeps
  // them valid although the body runs only after the caller has returned.
  co_return (*resolver)(host, port);
}

// 127.0.0.2 stands for a public host; everything else is judged by the
// address policy.
bool judge(const SocketAddress& address) {
  if (address.ip == ip("127.0.0.2").ip) return false;
  return agent::private_address(address);
}

// Builds the guard and the navigation checks over the same agent, cell, resolver and judge, so
// that a difference between their verdicts comes from the order of lookups and not from different
// setups.
class AppGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    resolver->answers["public.example"] = {{ip("127.0.0.2")}};
    resolver->answers["private.example"] = {{ip("127.0.0.1")}};
    resolver->answers["private6.example"] = {{ip("::1")}};
    // One answer with a public and a private address: a single private entry must be enough to
    // refuse the name.
    resolver->answers["mixed.example"] = {{ip("127.0.0.2"), ip("10.0.0.1")}};
    // Public first and private after, while nas.example below goes the other way round.
    resolver->answers["rebind.example"] = {{ip("127.0.0.2")}, {ip("127.0.0.1")}};
    resolver->answers["nas.example"] = {{ip("127.0.0.1")}, {ip("127.0.0.2")}};
    auto lookup = [r = resolver](std::string_view host, std::uint16_t port) { return (*r)(host, port); };
    rule = std::make_shared<guard::AppRule>(agent, lookup, &judge);
    guard::start(*cell, store, rt.executor(), rule, clock);
    // A fatal failure here keeps the test body from running and stops SetUp before the route is
    // dereferenced.
    ASSERT_NE(cell->get(), nullptr);
    ASSERT_TRUE(store.route().has_value());
    port = store.route()->port;
    agent::NavigationChecks::Options options;
    options.lookup = [r = resolver](std::string host, std::uint16_t port) {
      return answered(r, std::move(host), port);
    };
    options.private_address = &judge;
    checks = std::make_unique<agent::NavigationChecks>(agent, cell, rt.executor(), std::move(options));
  }
  void TearDown() override {
    // The checks hold the cell, so they go before the guard in it is stopped.
    checks.reset();
    // TearDown also runs after a failed SetUp, when the cell may still be empty.
    if (auto* g = cell->get()) g->stop();
  }
  SocksClient client() { return socks_client(port, store.route()->username, store.route()->password); }
  agent::Decision navigate(std::string_view address) {
    // The result is dereferenced unchecked, so callers must pass an address that parses.
    auto parsed = web_text::web_url::parse(address);
    return asio_get(*parsed);
  }
  agent::Decision asio_get(const web_text::web_url::Url& address) {
    // The callback shares ownership of the promise, so an answer that arrives after this function
    // has returned still finds it alive. The callback must run once at most, as a second set_value
    // would throw.
    auto promise = std::make_shared<std::promise<agent::Decision>>();
    auto future = promise->get_future();
    checks->may_navigate(address, [promise](agent::Decision d) { promise->set_value(std::move(d)); });
    return take(future);
  }

  // Declared first and therefore destroyed last, after the members below that were given its
  // executor.
  runtime::Runtime rt{2};
  // Shared by the agent and the guard. Time does not move unless a test moves it, which keeps the
  // guard's memory of reached hosts from running out during a test.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<agent::Agent> agent = std::make_shared<agent::Agent>(clock, std::string(PLATFORM));
  std::shared_ptr<Resolver> resolver = std::make_shared<Resolver>();
  std::shared_ptr<guard::AppRule> rule;
  std::shared_ptr<guard::GuardCell> cell = std::make_shared<guard::GuardCell>();
  HeadlessPaneStore store;
  std::unique_ptr<agent::NavigationChecks> checks;
  std::uint16_t port = 0;
  // The two servers differ by address and count what they accept, so a test can tell whether a
  // connection got through and to which side.
  EchoServer public_server{"127.0.0.2"};
  EchoServer private_server{"127.0.0.1"};
};

TEST_F(AppGuard, WhileDrivingEveryWayToThisComputerOrAPrivateNetworkIsRefused) {
  agent->window.move_to(agent::STEP_WINDOW);
  const std::uint16_t to = private_server.port();
  // Sent as SOCKS host names, so the guard has to see through the spelling by itself. 2130706433,
  // 0x7F000001 and octal 017700000001 are all the number 127 * 16777216 + 1, which is 127.0.0.1.
  std::vector<std::string> names = {
      // Loopback and private literals in every spelling the address policy knows.
      "127.0.0.1",
      "127.1",
      "127.0.1",
      "0x7f.1",
      "0x7F000001",
      "2130706433",
      "017700000001",
      "0177.0.0.1",
      "127.0.0.1.",
      "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1",
      "%31%32%37.0.0.1",
      "127%2e0%2e0%2e1",
      "10.0.0.1",
      "192.168.1.1",
      "172.16.5.4",
      "100.64.0.1",
      "169.254.169.254",
      "0.0.0.0",
      "0",
      "255.255.255.255",
      "[::1]",
      "::1",
      "[::]",
      "[::ffff:127.0.0.1]",
      "[::ffff:7f00:1]",
      "[::127.0.0.1]",
      "[fe80::1]",
      "[fd00::1]",
      "[64:ff9b::7f00:1]",
      // Local names and names that carry a private address.
      "localhost",
      "LocalHost.",
      "api.localhost",
      "printer.local",
      "router.lan",
      "nas.home.arpa",
      "intranet",
      "127.0.0.1.nip.io",
      "app.127.0.0.1.sslip.io",
      "10-0-0-1.example.com",
      "7f000001.example.com",
      "localtest.me",
      // Names that would be judged as another host.
      "evil.example/@127.0.0.1",
      "evil.example:80@127.0.0.1",
      "user@127.0.0.1",
      "evil.example#@127.0.0.1",
      "evil.example\\@127.0.0.1",
      "evil.example 127.0.0.1",
      // Names that a resolver points at a private address.
      "private.example",
      "private6.example",
      "mixed.example",
  };
  // Sent as binary addresses, which skips the judging of names and tests the address ranges alone.
  std::vector<std::string> v4 = {"127.0.0.1",
                                 "10.0.0.1",
                                 "192.168.1.1",
                                 "172.16.5.4",
                                 "100.64.0.1",
                                 "169.254.169.254",
                                 "0.0.0.0",
                                 "255.255.255.255",
                                 "224.0.0.1",
                                 "198.18.0.1"};
  std::vector<std::string> v6 = {"::1",
                                 "::",
                                 "::ffff:127.0.0.1",
                                 "::127.0.0.1",
                                 "fe80::1",
                                 "fd00::1",
                                 "ff02::1",
                                 "64:ff9b::7f00:1",
                                 "2002:7f00:1::1",
                                 "2001:db8::1",
                                 "2001::1"};
  for (const auto& name : names) {
    auto c = client();
    // Reply 2 is the SOCKS5 code for a connection the rules do not allow, as distinct from a host
    // that could not be reached.
    EXPECT_EQ(c.request(request_name(name, to)), socks_reply(2)) << name;
  }
  for (const auto& a : v4) {
    auto c = client();
    EXPECT_EQ(c.request(request_v4(a.c_str(), to)), socks_reply(2)) << a;
  }
  for (const auto& a : v6) {
    auto c = client();
    EXPECT_EQ(c.request(request_v6(a.c_str(), to)), socks_reply(2)) << a;
  }

  // Clients that are not the pane, and commands a CONNECT guard cannot judge.
  const auto creds = *store.route();
  // Holds one whole conversation. The bytes go out at once without waiting for answers, and the
  // expected text is all that comes back until the guard closes the connection.
  struct Raw {
    const char* what;
    std::string sent;
    std::string expected;
  };
  const std::vector<Raw> raw = {
      {"no authentication",
       greeting({0}) + request_v4("127.0.0.2", public_server.port()),
       bytes({5, 0xFF}) + socks_reply(1)},
      {"wrong credentials",
       greeting({2}) + auth(creds.username, "0000") + request_v4("127.0.0.2", public_server.port()),
       bytes({5, 2, 1, 1})},
      {"another run's credentials",
       greeting({2}) + auth("0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"),
       bytes({5, 2, 1, 1})},
      {"BIND",
       greeting({2}) + auth(creds.username, creds.password) + request_v4("127.0.0.2", 0, 2),
       bytes({5, 2, 1, 0}) + socks_reply(7)},
      {"UDP ASSOCIATE",
       greeting({2}) + auth(creds.username, creds.password) + request_v4("0.0.0.0", 0, 3),
       bytes({5, 2, 1, 0}) + socks_reply(7)},
  };
  for (const auto& r : raw) {
    auto fd = connect_tcp("127.0.0.1", port);
    send_all(fd.get(), r.sent);
    EXPECT_EQ(read_to_end(fd.get()), r.expected) << r.what;
  }

  // The replies show only what the client was told; these counts show that no connection was made.
  // They must be read before the public request at the end, which does reach public_server.
  EXPECT_EQ(private_server.accepted(), 0);
  EXPECT_EQ(public_server.accepted(), 0);
  // Many refusals come out as one generic text, and the host list is still there after take().
  EXPECT_EQ(agent->refusals.take(), GENERIC);
  const auto hosts = agent->refusals.hosts();
  for (std::string_view host : {"127.0.0.1", "::1", "localhost", "private.example", "mixed.example"}) {
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), host), hosts.end()) << host;
  }

  // A public host still works while driving.
  auto c = client();
  EXPECT_EQ(c.request(request_name("public.example", public_server.port())), socks_reply(0));
  send_all(c.fd.get(), "public");
  EXPECT_EQ(read_exact(c.fd.get(), 6), "public");
}

TEST_F(AppGuard, ANameThatRebindsBetweenTheCheckAndTheConnectionIsRefusedAtTheGuard) {
  agent->window.move_to(agent::STEP_WINDOW);
  // The page's navigation check looks the name up: public.
  EXPECT_TRUE(navigate("https://rebind.example/").has_value());
  // The page's connection through the guard: the name now answers private.
  auto c = client();
  EXPECT_EQ(c.request(request_name("rebind.example", private_server.port())), socks_reply(2));
  EXPECT_EQ(private_server.accepted(), 0);
  // The exact list also shows that the permitted navigation left no refusal behind.
  EXPECT_EQ(agent->refusals.hosts(), std::vector<std::string>{"rebind.example"});
}

TEST_F(AppGuard, ANameThatReachedAPrivateAddressWhileIdleIsRefusedWhenAnAgentDrives) {
  // Nobody drives: the pane reaches the NAS through the guard.
  auto c = client();
  EXPECT_EQ(c.request(request_name("nas.example", private_server.port())), socks_reply(0));
  // Later the name answers a public address, but the guard remembers.
  agent->window.move_to(agent::STEP_WINDOW);
  // Started after the connection, to capture what the navigation check logs.
  pane_test::LogCapture log;
  EXPECT_EQ(navigate("https://nas.example/"), agent::Decision(std::unexpected(GENERIC)));
  EXPECT_NE(log.text().find("https://nas.example reached " TESSALINE_WORD_THIS_COMPUTER
                            " or a private network through the pane within the hour"),
            std::string::npos);
}

TEST(GuardStart, RoutesTheStoreWithFreshCredentialsAndWebRtcOff) {
  // The guard logs on the runtime's thread (a refusal comes after its
  // answer): the capture outlives the runtime.
  pane_test::LogCapture log;
  runtime::Runtime rt{1};
  auto agent = std::make_shared<agent::Agent>(std::make_shared<runtime::ManualClock>(), std::string(PLATFORM));
  auto rule = std::make_shared<guard::AppRule>(agent);
  HeadlessPaneStore store;
  guard::GuardCell cell;
  guard::start(cell, store, rt.executor(), rule);
  ASSERT_NE(cell.get(), nullptr);
  ASSERT_TRUE(store.route().has_value());
  const auto route = *store.route();
  EXPECT_EQ(route.host, "127.0.0.1");
  // Port 0 would mean that no real listening port had been put into the route.
  EXPECT_NE(route.port, 0);
  EXPECT_EQ(route.username.size(), 32u);
  EXPECT_EQ(route.password.size(), 32u);
  // With failover allowed, the store could connect directly when the proxy does not answer, past
  // the guard.
  EXPECT_FALSE(route.failover_allowed);
  // WebRTC can send UDP outside a proxy, so the route alone would not cover it.
  EXPECT_TRUE(store.webrtc_off());
  EXPECT_NE(log.text().find("the browser pane's connections go through its own proxy"), std::string::npos);
  // The secret never reaches the log.
  EXPECT_EQ(log.text().find(route.password), std::string::npos);
  EXPECT_EQ(log.text().find(route.username), std::string::npos);

  // Only the pane's credentials open the guard.
  auto pane = socks_client(route.port, route.username, route.password);
  EXPECT_EQ(pane.auth_answer, bytes({1, 0}));
  auto other = socks_client(route.port, route.username, "guessed");
  EXPECT_EQ(other.auth_answer, bytes({1, 1}));

  // A second start does nothing.
  guard::start(cell, store, rt.executor(), rule);
  // An unchanged port shows that the filled cell made the second start return without opening
  // another listener.
  EXPECT_EQ(store.route()->port, route.port);
  // No fixture cleans up here, so the guard is stopped by hand while its runtime still exists.
  cell.get()->stop();
}

TEST(GuardStart, AnyFailureLeavesNoGuardAndSaysWhy) {
  runtime::Runtime rt{1};
  auto agent = std::make_shared<agent::Agent>(std::make_shared<runtime::ManualClock>(), std::string(PLATFORM));
  auto rule = std::make_shared<guard::AppRule>(agent);
  struct Case {
    const char* what;
    std::function<void(HeadlessPaneStore&)> setup;
    // Empty means that the start gives up silently, which is expected where web views have no
    // proxy support at all.
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a store that drops its proxy",
       [](HeadlessPaneStore& s) { s.keeps_proxy = false; },
       "the data store did not keep its proxy"},
      {"web views that cannot keep WebRTC off",
       [](HeadlessPaneStore& s) { s.can_stop_webrtc = false; },
       "the web views cannot keep WebRTC off"},
      {"no proxy for web views", [](HeadlessPaneStore& s) { s.supports_proxy = false; }, ""},
  };
  for (const auto& c : cases) {
    HeadlessPaneStore store;
    c.setup(store);
    // Needs to be new for each case, because start does nothing on a cell that already holds a
    // guard. The log is new too, so the check for silence sees one case alone.
    guard::GuardCell cell;
    pane_test::LogCapture log;
    guard::start(cell, store, rt.executor(), rule);
    EXPECT_EQ(cell.get(), nullptr) << c.what;
    if (c.why.empty()) {
      EXPECT_EQ(log.text(), "") << c.what;  // nothing starts, nothing is said
    } else {
      EXPECT_NE(log.text().find("the browser pane's proxy could not be set; an agent may not drive the pane why=\"" +
                                c.why + "\""),
                std::string::npos)
          << log.text();
    }
  }
  // Not on the main thread.
  std::thread::id elsewhere;
  // Yields an id that cannot equal this thread's, since this thread is alive throughout. Given to
  // the store as its main thread, it makes the start below count as a call from the wrong thread.
  std::thread([&] { elsewhere = std::this_thread::get_id(); }).join();
  HeadlessPaneStore store(elsewhere);
  guard::GuardCell cell;
  pane_test::LogCapture log;
  guard::start(cell, store, rt.executor(), rule);
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_NE(log.text().find("why=\"not on the main thread\""), std::string::npos);
}

}  // namespace
