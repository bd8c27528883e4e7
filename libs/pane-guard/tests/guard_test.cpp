#include "pane_guard/guard.hpp"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/socks_client.hpp"
#include "test_support/spawned.hpp"
#include "platform_words/words.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace test_support;
using pane_guard::Addresses;
using pane_guard::SocketAddress;

// Both are 32 lowercase hex digits, the shape the last test requires of make_credentials.
const char* const USER = "0123456789abcdef0123456789abcdef";
const char* const PASSWORD = "fedcba9876543210fedcba9876543210";

SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  return SocketAddress{pane_guard::Ipv4Bytes{a, b, c, d}, port};
}

// A rule for the guard alone: 127.0.0.2 stands for a public host, every
// other address is private; names come from a table.
class TestRule final : public pane_guard::Rule {
 public:
  // Atomic because a test may flip it while the guard is at work, even from inside a look-up
  // through during_lookup.
  std::atomic<bool> is_driving{false};
  // Called with mutex_ held, so a replacement must not call refused_list() or the other list
  // readers: the mutex is not recursive and the call would deadlock.
  std::function<std::optional<std::string>(std::string_view)> refuse_name = [](std::string_view) {
    return std::optional<std::string>();
  };
  // Answers per name, one per call; the last answer repeats.
  std::map<std::string, std::vector<pane_guard::LookupResult>> answers;
  std::function<void()> during_lookup;  // runs inside a look-up, before it answers
  bool hang = false;                    // look-ups wait until release()

  bool driving() override { return is_driving; }
  std::optional<std::string> name_refused(std::string_view name) override {
    std::lock_guard lock(mutex_);
    names_asked.emplace_back(name);
    return refuse_name(name);
  }
  bool private_address(const SocketAddress& a) override { return a != v4(127, 0, 0, 2, a.port); }
  std::atomic<int> entered{0};
  // Counts the entry before it can block, so a test can see that a look-up is under way. The hang
  // and during_lookup come before the lock, which keeps the list readers usable meanwhile. The
  // table itself is filled by tests without the lock, so an entry must be in place before the
  // request that needs it.
  pane_guard::LookupResult lookup(std::string_view host, std::uint16_t port) override {
    ++entered;
    if (hang) release_.acquire();
    if (during_lookup) during_lookup();
    std::lock_guard lock(mutex_);
    lookups.emplace_back(host);
    auto found = answers.find(std::string(host));
    if (found == answers.end()) return std::unexpected(std::make_error_code(std::errc::host_unreachable));
    auto& list = found->second;
    const std::size_t call = calls_[std::string(host)]++;
    // With two results listed, call 0 gets the first, call 1 the second and call 2 the second
    // again. A listed name needs at least one result, because size() - 1 wraps around for an empty
    // list; a look-up that finds no address is written as one empty Addresses.
    pane_guard::LookupResult result = list[std::min(call, list.size() - 1)];
    if (result) {
      for (auto& a : *result) {
        // Port 0 in the table means the port the client asked for. An entry with a port of its own
        // keeps it, which lets one name lead to servers on different ports.
        if (a.port == 0) a.port = port;
      }
    }
    return result;
  }
  void refused(std::string_view host, std::string_view reason) override {
    std::lock_guard lock(mutex_);
    refusals.emplace_back(std::string(host), std::string(reason));
  }
  // Fills the semaphore to its maximum of 64, so it must be called while the count is zero. The
  // fixture's TearDown does so once per test.
  void release() { release_.release(64); }

  std::vector<std::pair<std::string, std::string>> refused_list() {
    std::lock_guard lock(mutex_);
    return refusals;
  }
  std::vector<std::string> lookup_list() {
    std::lock_guard lock(mutex_);
    return lookups;
  }
  std::vector<std::string> names_asked_list() {
    std::lock_guard lock(mutex_);
    return names_asked;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::size_t> calls_;
  std::vector<std::string> lookups;
  std::vector<std::string> names_asked;
  std::vector<std::pair<std::string, std::string>> refusals;
  std::counting_semaphore<64> release_{0};
};

// The members are destroyed in reverse order: the servers first, then the guard, and the runtime
// last. The guard therefore goes while its executor still exists; the opposite order has a test of
// its own, GuardRuntime, further down.
class GuardTest : public ::testing::Test {
 protected:
  // Called by each test rather than from SetUp, so that a test can pass its own limits. The guard
  // picks its port, which is known once listen() has returned, so client() works only after this.
  void start(pane_guard::Limits limits = {}) {
    guard.emplace(rt.executor(), rule, pane_guard::Credentials{USER, PASSWORD}, clock, limits);
    auto listening = guard->listen();
    ASSERT_TRUE(listening.has_value());
    port = *listening;
  }
  // A look-up held by hang is let go before the guard stops, so that no thread stays blocked in
  // the rule.
  void TearDown() override {
    rule->release();
    if (guard) guard->stop();
  }
  SocksClient client() { return socks_client(port, USER, PASSWORD); }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<TestRule> rule = std::make_shared<TestRule>();
  std::optional<pane_guard::Guard> guard;
  std::uint16_t port = 0;
  EchoServer public_server{"127.0.0.2"};
  EchoServer private_server{"127.0.0.1"};
};

TEST_F(GuardTest, RelaysAnAuthenticatedClientToAPublicHostWithTheExactReplies) {
  start();
  rule->answers["public.example"] = {Addresses{v4(127, 0, 0, 2, 0)}};
  for (bool driving : {false, true}) {
    rule->is_driving = driving;
    auto c = client();
    EXPECT_EQ(c.method_answer, bytes({5, 2}));
    EXPECT_EQ(c.auth_answer, bytes({1, 0}));
    EXPECT_EQ(c.request(request_name("public.example", public_server.port())), socks_reply(0)) << driving;
    // The client ends its sending side and still expects the whole echo, so the guard must pass
    // the end of data on to the server without cutting the way back.
    send_all(c.fd.get(), "hello through the guard");
    ::shutdown(c.fd.get(), SHUT_WR);
    EXPECT_EQ(read_to_end(c.fd.get()), "hello through the guard");
  }
  EXPECT_EQ(public_server.accepted(), 2);
  EXPECT_TRUE(rule->refused_list().empty());
  EXPECT_FALSE(guard->private_since(std::nullopt));
  EXPECT_FALSE(guard->listen().has_value());  // one listener per guard
}

TEST_F(GuardTest, RefusesEveryClientWithoutTheCredentials) {
  start();
  rule->is_driving = true;
  struct Case {
    const char* what;
    std::string greeting;
    std::string auth;
    std::string expected;
  };
  // Without method 2 (user name and password) on offer, the answer is 5, 0xFF followed by a
  // failure reply. With it, the guard picks 2 even when 0 is offered as well, and bad credentials
  // end the exchange at 1, 1 with no reply after it.
  const std::vector<Case> cases = {
      {"no authentication only", greeting({0}), "", bytes({5, 0xFF}) + socks_reply(1)},
      {"no authentication and GSSAPI", greeting({0, 1}), "", bytes({5, 0xFF}) + socks_reply(1)},
      {"wrong password", greeting({0, 2}), auth(USER, "not the password"), bytes({5, 2, 1, 1})},
      {"wrong user", greeting({2}), auth("someone", PASSWORD), bytes({5, 2, 1, 1})},
      {"empty credentials", greeting({2}), auth("", ""), bytes({5, 2, 1, 1})},
      {"password one byte short", greeting({2}), auth(USER, std::string(PASSWORD).substr(1)), bytes({5, 2, 1, 1})},
      {"right credentials, wrong sub-negotiation version", greeting({2}), auth(USER, PASSWORD, 5), bytes({5, 2, 1, 1})},
  };
  for (const auto& c : cases) {
    auto fd = connect_tcp("127.0.0.1", port);
    send_all(fd.get(), c.greeting + c.auth);
    // A refused client never gets to make a request.
    send_all(fd.get(), request_v4("127.0.0.2", public_server.port()));
    // Reading to the end compares everything the guard sent, so an answer to the request that was
    // pushed in behind the credentials would show up as extra bytes.
    EXPECT_EQ(read_to_end(fd.get()), c.expected) << c.what;
  }
  EXPECT_EQ(public_server.accepted(), 0);
  EXPECT_TRUE(rule->lookup_list().empty());
}

TEST_F(GuardTest, AnswersMalformedAndUnsupportedRequestsWithTheirCodes) {
  start();
  // The name has a good answer, so a look-up of it would succeed. The empty look-up list at the
  // end thus shows that the unsupported command is refused before its name is looked up.
  rule->answers["public.example"] = {Addresses{v4(127, 0, 0, 2, 0)}};
  struct Case {
    const char* what;
    std::string request;
    int code;
  };
  // The commands are BIND (2) and UDP ASSOCIATE (3), answered with 7. An address that cannot be
  // read as one gets 8, whether its type is unknown or its name is empty or not UTF-8; the bytes
  // ed a0 80 would encode the surrogate U+D800, which UTF-8 does not allow.
  const std::vector<Case> cases = {
      {"BIND", request_v4("127.0.0.2", public_server.port(), 2), 7},
      {"UDP ASSOCIATE", request_v4("127.0.0.2", public_server.port(), 3), 7},
      {"UDP ASSOCIATE by name", request_name("public.example", public_server.port(), 3), 7},
      {"request version 4", bytes({4, 1, 0, 1, 127, 0, 0, 2}) + port_bytes(public_server.port()), 1},
      {"empty name", bytes({5, 1, 0, 3, 0}) + port_bytes(80), 8},
      {"address type 5", bytes({5, 1, 0, 5, 1, 2, 3, 4, 0, 80}), 8},
      {"name that is not UTF-8", request_name("bad\xff.example", 80), 8},
      {"name with a lone continuation byte", request_name("\x80", 80), 8},
      {"name with a surrogate", request_name("\xed\xa0\x80.example", 80), 8},
  };
  for (const auto& c : cases) {
    auto client_socket = client();
    EXPECT_EQ(client_socket.request(c.request), socks_reply(c.code)) << c.what;
    EXPECT_EQ(read_to_end(client_socket.fd.get()), "") << c.what;  // then the guard hangs up
  }
  // A greeting of the wrong version never reaches the method answer.
  auto fd = connect_tcp("127.0.0.1", port);
  send_all(fd.get(), bytes({4, 1, 2}));
  EXPECT_EQ(read_to_end(fd.get()), socks_reply(1));
  auto no_methods = connect_tcp("127.0.0.1", port);
  // Version 5 with a count of zero methods is treated as malformed: it gets the failure reply
  // alone, without the 5, 0xFF that precedes it when methods are offered but none is acceptable.
  send_all(no_methods.get(), bytes({5, 0}));
  EXPECT_EQ(read_to_end(no_methods.get()), socks_reply(1));
  EXPECT_EQ(public_server.accepted(), 0);
  EXPECT_TRUE(rule->lookup_list().empty());
}

TEST_F(GuardTest, ABracketedNameThatIsAnAddressIsTakenAsTheAddress) {
  start();
  rule->is_driving = true;
  auto c = client();
  // The brackets are taken off and ::1 is judged directly, so the rule is asked neither about a
  // name nor for a look-up, and the refusal is reported under the bare address.
  EXPECT_EQ(c.request(request_name("[::1]", 80)), socks_reply(2));
  EXPECT_TRUE(rule->lookup_list().empty());
  EXPECT_TRUE(rule->names_asked_list().empty());
  ASSERT_EQ(rule->refused_list().size(), 1u);
  EXPECT_EQ(rule->refused_list()[0], (std::pair<std::string, std::string>{"::1", "it points at ::1"}));
}

TEST_F(GuardTest, WhileDrivingARefusedNameIsNeverLookedUp) {
  start();
  rule->is_driving = true;
  rule->refuse_name = [](std::string_view name) {
    return name == "Intranet.Corp." ? std::optional<std::string>("a local name, not a public web address")
                                    : std::nullopt;
  };
  auto c = client();
  EXPECT_EQ(c.request(request_name("Intranet.Corp.", 80)), socks_reply(2));
  EXPECT_TRUE(rule->lookup_list().empty());
  // The rule is asked about the name just as the client sent it, while the refusal is reported in
  // lower case and without the final dot.
  EXPECT_EQ(rule->names_asked_list(), std::vector<std::string>{"Intranet.Corp."});
  EXPECT_EQ(
      rule->refused_list(),
      (std::vector<std::pair<std::string, std::string>>{{"intranet.corp", "a local name, not a public web address"}}));

  // Not driving, the name is not judged at all.
  rule->is_driving = false;
  // The table matches exact spelling, so the success below also shows that the look-up gets the
  // name as it was sent.
  rule->answers["Intranet.Corp."] = {Addresses{v4(127, 0, 0, 1, 0)}};
  auto idle = client();
  EXPECT_EQ(idle.request(request_name("Intranet.Corp.", private_server.port())), socks_reply(0));
  EXPECT_EQ(rule->names_asked_list().size(), 1u);
}

TEST_F(GuardTest, WhileDrivingAnyPrivateLookedUpAddressRefusesBeforeConnecting) {
  start();
  rule->is_driving = true;
  // The public address comes first and has a listening server on the requested port, so a guard
  // that judged addresses one at a time while connecting would have reached it.
  rule->answers["mixed.example"] = {Addresses{v4(127, 0, 0, 2, 0), v4(127, 0, 0, 1, 0)}};
  auto c = client();
  EXPECT_EQ(c.request(request_name("mixed.example", public_server.port())), socks_reply(2));
  EXPECT_EQ(rule->refused_list(),
            (std::vector<std::pair<std::string, std::string>>{{"mixed.example", "it points at 127.0.0.1"}}));
  EXPECT_EQ(public_server.accepted(), 0);
  EXPECT_EQ(private_server.accepted(), 0);
}

TEST_F(GuardTest, ConnectsOnlyToTheAddressesItJudged) {
  // A resolver that answers a public address first and a private one after
  // (DNS rebinding): the guard asks once per connection and connects to what
  // it judged.
  start();
  rule->is_driving = true;
  rule->answers["rebind.example"] = {Addresses{v4(127, 0, 0, 2, 0)}, Addresses{v4(127, 0, 0, 1, 0)}};
  auto first = client();
  EXPECT_EQ(first.request(request_name("rebind.example", public_server.port())), socks_reply(0));
  EXPECT_EQ(rule->lookup_list().size(), 1u);
  send_all(first.fd.get(), "judged");
  EXPECT_EQ(read_exact(first.fd.get(), 6), "judged");
  EXPECT_EQ(public_server.accepted(), 1);

  auto second = client();
  // Asks for the private server's port, so that a connection to the second answer would be counted
  // there.
  EXPECT_EQ(second.request(request_name("rebind.example", private_server.port())), socks_reply(2));
  EXPECT_EQ(private_server.accepted(), 0);
}

TEST_F(GuardTest, APeerThatTurnsPrivateWhileAnAgentTookThePaneIsRefusedAfterConnecting) {
  start();
  rule->is_driving = false;
  rule->answers["late.example"] = {Addresses{v4(127, 0, 0, 1, 0)}};
  // The agent takes the pane while the name is being looked up.
  rule->during_lookup = [&] { rule->is_driving = true; };
  auto c = client();
  EXPECT_EQ(c.request(request_name("late.example", private_server.port())), socks_reply(2));
  // The reason names no address, unlike the one given when a looked-up address is found private
  // while driving. That difference tells which of the two checks refused.
  EXPECT_EQ(rule->refused_list(),
            (std::vector<std::pair<std::string, std::string>>{
                {"late.example", "it points at " TESSALINE_WORD_THIS_COMPUTER " or a private network"}}));
  // A refused reach must leave no trace in the memory, neither by time nor by name.
  EXPECT_FALSE(guard->private_since(std::nullopt));
  EXPECT_FALSE(guard->reached_private("late.example"));
}

TEST_F(GuardTest, PrivateReachesWhileIdleAreRememberedAndCutByClosePrivate) {
  start();
  rule->answers["NAS.Home.Example."] = {Addresses{v4(127, 0, 0, 1, 0)}};
  const auto before = clock->now();
  auto by_name = client();
  EXPECT_EQ(by_name.request(request_name("NAS.Home.Example.", private_server.port())), socks_reply(0));
  auto by_address = client();
  EXPECT_EQ(by_address.request(request_v4("127.0.0.1", private_server.port())), socks_reply(0));
  auto to_public = client();
  EXPECT_EQ(to_public.request(request_v4("127.0.0.2", public_server.port())), socks_reply(0));

  EXPECT_TRUE(guard->private_since(std::nullopt));
  // The clock has not moved since before was taken, so the reach carries that very time: the bound
  // is inclusive, and one second later already excludes it.
  EXPECT_TRUE(guard->private_since(before));
  EXPECT_FALSE(guard->private_since(before + 1s));
  EXPECT_TRUE(guard->reached_private("nas.home.example"));
  EXPECT_TRUE(guard->reached_private("NAS.HOME.EXAMPLE..."));
  EXPECT_FALSE(guard->reached_private("127.0.0.1"));  // addresses are not names
  // The relay opened by address counts here although it adds no name to the memory; the public one
  // does not count.
  EXPECT_EQ(guard->private_relay_count(), 2u);

  // The relays work until they are cut.
  send_all(by_name.fd.get(), "ping");
  EXPECT_EQ(read_exact(by_name.fd.get(), 4), "ping");

  // Waits until close_private() has finished, so the count below is final. Cutting the relays
  // leaves the memory alone: the name is still known at 3599 s and gone at 3600 s, counted from
  // the reach.
  take(test_support::spawn_future(rt.executor(), guard->close_private()));
  EXPECT_EQ(read_to_end(by_name.fd.get()), "");
  EXPECT_EQ(read_to_end(by_address.fd.get()), "");
  EXPECT_EQ(guard->private_relay_count(), 0u);
  // The public relay goes on.
  send_all(to_public.fd.get(), "still here");
  EXPECT_EQ(read_exact(to_public.fd.get(), 10), "still here");

  // The memory ages out after an hour.
  clock->advance(3599s);
  EXPECT_TRUE(guard->reached_private("nas.home.example"));
  clock->advance(1s);
  EXPECT_FALSE(guard->reached_private("nas.home.example"));
}

TEST_F(GuardTest, AFullMemoryCountsEveryNameForAnHour) {
  pane_guard::Limits limits;
  limits.memory_size = 3;
  start(limits);
  for (const char* name : {"a.example", "b.example", "c.example", "d.example"}) {
    rule->answers[name] = {Addresses{v4(127, 0, 0, 1, 0)}};
  }
  auto reach = [&](const char* name) {
    auto c = client();
    EXPECT_EQ(c.request(request_name(name, private_server.port())), socks_reply(0)) << name;
  };
  reach("a.example");
  reach("b.example");
  reach("c.example");
  // A reach by a listed name only refreshes it.
  clock->advance(10s);
  // At 10 s this refreshes a.example and takes no further place. The memory holds its three names
  // now, yet an unlisted name is still not counted: being full is not enough, a further name has
  // to arrive.
  reach("a.example");
  EXPECT_FALSE(guard->reached_private("unlisted.example"));
  // A new name with the memory full lists nothing and counts every name.
  reach("d.example");
  EXPECT_TRUE(guard->reached_private("unlisted.example"));
  // d.example came at 10 s, so every name counts until 3610 s. This step reaches 3609 s and the
  // next one 3610 s, where d.example is unknown too, since it was never listed.
  clock->advance(3599s);
  EXPECT_TRUE(guard->reached_private("anything.example"));
  clock->advance(1s);
  EXPECT_FALSE(guard->reached_private("anything.example"));
  EXPECT_FALSE(guard->reached_private("d.example"));
}

TEST_F(GuardTest, LookupFailuresAnswerHostUnreachable) {
  start();
  rule->answers["empty.example"] = {Addresses{}};
  // The first name is missing from the table, so its look-up fails; the second succeeds with no
  // addresses. Both get reply 4, and neither is reported to the rule as a refusal.
  for (const char* name : {"unknown.example", "empty.example"}) {
    auto c = client();
    EXPECT_EQ(c.request(request_name(name, 80)), socks_reply(4)) << name;
  }
  EXPECT_TRUE(rule->refused_list().empty());
}

TEST_F(GuardTest, ALookupThatHangsIsAbandonedAfterFiveSeconds) {
  start();
  rule->hang = true;
  rule->answers["slow.example"] = {Addresses{v4(127, 0, 0, 2, 0)}};
  auto c = client();
  // Sent without waiting for the reply, because this thread has to advance the clock before a
  // reply can come.
  send_all(c.fd.get(), request_name("slow.example", public_server.port()));
  // The look-up's deadline is set before the look-up starts.
  ASSERT_TRUE(eventually([&] { return rule->entered.load() == 1; }));
  clock->advance(5s);
  EXPECT_EQ(read_exact(c.fd.get(), 10), socks_reply(4));
  EXPECT_EQ(public_server.accepted(), 0);
}

TEST_F(GuardTest, AClientThatSaysNothingIsDroppedAfterTheHandshakeLimit) {
  start();
  auto silent = connect_tcp("127.0.0.1", port);
  // The limit must be on the clock before it moves. Were the clock advanced first, the guard would
  // count its 10 s from the later time and the client would not be dropped.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 10s));
  clock->advance(10s);
  EXPECT_EQ(read_to_end(silent.get()), "");

  // The limit covers authentication too.
  auto halfway = connect_tcp("127.0.0.1", port);
  send_all(halfway.get(), greeting({2}));
  EXPECT_EQ(read_exact(halfway.get(), 2), bytes({5, 2}));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 10s));
  clock->advance(10s);
  EXPECT_EQ(read_to_end(halfway.get()), "");
}

TEST_F(GuardTest, AFullSetOfPermitsClosesTheNextConnectionWithoutAReply) {
  pane_guard::Limits limits;
  limits.permits = 2;
  start(limits);
  std::vector<Fd> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(connect_tcp("127.0.0.1", port));
    send_all(held.back().get(), greeting({2}));
    // Reading the method answer makes sure that the guard has taken the connection up and given it
    // a permit before the next one arrives.
    EXPECT_EQ(read_exact(held.back().get(), 2), bytes({5, 2}));
  }
  auto third = connect_tcp("127.0.0.1", port);
  send_all(third.get(), greeting({2}));
  EXPECT_EQ(read_to_end(third.get()), "");

  // A finished opening phase gives its permit back; relays keep none.
  send_all(held[0].get(), auth(USER, PASSWORD));
  EXPECT_EQ(read_exact(held[0].get(), 2), bytes({1, 0}));
  send_all(held[0].get(), request_v4("127.0.0.2", public_server.port()));
  EXPECT_EQ(read_exact(held[0].get(), 10), socks_reply(0));
  // Tried repeatedly because the permit may come back slightly after the success reply. held[1]
  // keeps its own permit and held[0] stays open as a relay, so a new client can get in only on the
  // permit that held[0] gave back.
  ASSERT_TRUE(eventually([&] {
    auto next = client();
    return next.method_answer == bytes({5, 2});
  }));
}

TEST_F(GuardTest, ConnectionAttemptsAreSpacedAndTheFirstSuccessWins) {
  start();
  BlackHole hole;
  // The first address never answers; the second is the public server.
  rule->answers["spread.example"] = {Addresses{v4(127, 0, 0, 1, hole.port()), v4(127, 0, 0, 2, public_server.port())}};
  auto c = client();
  const auto start = clock->now();
  send_all(c.fd.get(), request_name("spread.example", 443));
  // Attempt 2 waits for its 250 ms, beside the 15 s limit of all attempts.
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + 250ms));
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + 15s));
  EXPECT_EQ(public_server.accepted(), 0);
  clock->advance(250ms);
  EXPECT_EQ(read_exact(c.fd.get(), 10), socks_reply(0));
  send_all(c.fd.get(), "via the second address");
  EXPECT_EQ(read_exact(c.fd.get(), 22), "via the second address");
  EXPECT_EQ(public_server.accepted(), 1);
}

TEST_F(GuardTest, NoAttemptConnectingWithinFifteenSecondsAnswersHostUnreachable) {
  start();
  BlackHole hole;
  rule->answers["hole.example"] = {Addresses{v4(127, 0, 0, 1, hole.port()), v4(127, 0, 0, 1, hole.port())}};
  auto c = client();
  const auto start = clock->now();
  send_all(c.fd.get(), request_name("hole.example", 443));
  // The attempts run: the second attempt waits for its start, beside the
  // limit of all attempts.
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + 250ms));
  ASSERT_TRUE(clock->wait_for_sleeper_at(start + 15s));
  // The steps add up to the limit: 250 + 14749 + 1 = 15000 ms.
  clock->advance(250ms);
  // The second attempt is under way; the limit still waits.
  EXPECT_EQ(clock->sleepers_at(start + 250ms), 0u);
  EXPECT_EQ(clock->sleepers_at(start + 15s), 1u);
  clock->advance(14749ms);
  clock->advance(1ms);
  EXPECT_EQ(read_exact(c.fd.get(), 10), socks_reply(4));
  c.fd.reset();

  // Every attempt refused: the answer comes once the last has failed.
  const std::uint16_t closed_port = [] {
    EchoServer temporary("127.0.0.1");
    return temporary.port();
  }();
  rule->answers["refused.example"] = {Addresses{v4(127, 0, 0, 1, closed_port), v4(127, 0, 0, 1, closed_port)}};
  auto d = client();
  const auto again = clock->now();
  send_all(d.fd.get(), request_name("refused.example", 443));
  ASSERT_TRUE(clock->wait_for_sleeper_at(again + 250ms));
  // The clock moves by just 250 ms, far short of the 15 s limit, so this reply can only come from
  // the failure of the last attempt.
  clock->advance(250ms);
  EXPECT_EQ(read_exact(d.fd.get(), 10), socks_reply(4));
}

// Whether the peer has ended the connection: waits (up to 5 s) for the
// socket to become readable, then reads without blocking.
bool ended_by_peer(int fd) {
  pollfd watched{fd, POLLIN, 0};
  // A timeout or a failed poll counts as not ended. So does unread data, of which one byte is
  // consumed, so a caller must first read what it expects. A reset counts as an end just like an
  // orderly close.
  if (::poll(&watched, 1, 5000) != 1) return false;
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Copies of the guard may be held past the end of the runtime it runs on
// (the application's pages keep one until the window goes). Its listener and
// relays end with the runtime, and the copies dropped afterwards touch none
// of the runtime's freed memory (the sanitizer build checks that), whether
// or not the guard was stopped first.
TEST(GuardRuntime, TheListenerAndEveryRelayEndWithTheRuntime) {
  for (const bool stopped_first : {false, true}) {
    SCOPED_TRACE(stopped_first ? "stopped, then the runtime ended" : "the runtime ended while listening");
    auto rule = std::make_shared<TestRule>();
    auto clock = std::make_shared<runtime::ManualClock>();
    EchoServer private_server{"127.0.0.1"};
    EchoServer public_server{"127.0.0.2"};
    // Held by pointer, apart from the fixture, so that the runtime can be destroyed while the
    // guard is still alive. The echo servers are declared before it and outlive it, so an ended
    // connection is not their doing.
    auto rt = std::make_unique<runtime::Runtime>(2);
    std::optional<pane_guard::Guard> guard;
    guard.emplace(rt->executor(), rule, pane_guard::Credentials{USER, PASSWORD}, clock);
    auto listening = guard->listen();
    ASSERT_TRUE(listening.has_value());
    const std::uint16_t port = *listening;

    auto to_private = socks_client(port, USER, PASSWORD);
    ASSERT_EQ(to_private.request(request_v4("127.0.0.1", private_server.port())), socks_reply(0));
    auto to_public = socks_client(port, USER, PASSWORD);
    ASSERT_EQ(to_public.request(request_v4("127.0.0.2", public_server.port())), socks_reply(0));
    // The echo shows that both relays are carrying data before the runtime goes.
    for (auto* c : {&to_private, &to_public}) {
      send_all(c->fd.get(), "ping");
      ASSERT_EQ(read_exact(c->fd.get(), 4), "ping");
    }
    ASSERT_EQ(guard->private_relay_count(), 1u);

    if (stopped_first) guard->stop();
    rt.reset();

    // The guard still exists during these checks, so its destruction cannot be what closed the
    // sockets, and its queries must answer without a runtime behind them.
    EXPECT_EQ(guard->private_relay_count(), 0u);
    EXPECT_TRUE(ended_by_peer(to_private.fd.get()));
    EXPECT_TRUE(ended_by_peer(to_public.fd.get()));
    EXPECT_FALSE(static_cast<bool>(connect_tcp("127.0.0.1", port))) << "the guard's port still takes connections";
    EXPECT_FALSE(guard->reached_private("anything.example"));
    guard.reset();
  }
}

TEST(Credentials, AreFreshRandomHexEachTime) {
  auto a = pane_guard::make_credentials();
  auto b = pane_guard::make_credentials();
  ASSERT_TRUE(a && b);
  for (const auto* text : {&a->username, &a->password, &b->username, &b->password}) {
    EXPECT_EQ(text->size(), 32u);
    EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // 32 hex digits hold 128 bits, so two random values being equal by chance is not a practical
  // concern.
  EXPECT_NE(a->username, b->username);
  EXPECT_NE(a->password, b->password);
  EXPECT_NE(a->username, a->password);
}

}  // namespace
