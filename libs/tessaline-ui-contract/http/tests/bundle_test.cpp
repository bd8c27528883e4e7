// The page bundle against real loopback machines: a relay machine that
// answers `_bundle` through the contract router over a scripted port, and the
// byte-exact fake machine for the wire form, the unsupported flag and the
// answer cap. Waits run on a manual clock.

#include "tessaline_ui_contract/http/bundle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <tuple>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/phone_bundle.hpp"
#include "test_support/fake_machine.hpp"
#include "test_support/relay_machine.hpp"
#include "test_support/scripted_port.hpp"
#include "port_checks.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline_ui_contract;
using tessaline_ui_contract::http::BundleRead;
using tessaline_ui_contract::http::HttpPort;
using test_support::FakeMachine;
using test_support::MachineAnswer;
using test_support::RelayMachine;
using test_support::ScriptedPort;
namespace asio = boost::asio;
namespace phone = ops::phone;

using port_checks::eventually;
using port_checks::take;

constexpr std::string_view CHANNEL = "chan 1";

// The request of one of a chat page's reads.
template <Op op>
typename OpTypes<op>::Request page_request() {
  using Request = typename OpTypes<op>::Request;
  if constexpr (std::is_same_v<Request, ops::slice::Read>) {
    return Request{};
  } else {
    return Request{std::string(CHANNEL)};
  }
}

// A chat page's twelve reads, all of them bundled.
using Page =
    std::tuple<std::integral_constant<Op, Op::Capabilities>, std::integral_constant<Op, Op::SessionsSummary>,
               std::integral_constant<Op, Op::AccountsRead>, std::integral_constant<Op, Op::PrefsRead>,
               std::integral_constant<Op, Op::RecapSettingsRead>, std::integral_constant<Op, Op::SessionsInfo>,
               std::integral_constant<Op, Op::SessionsRecap>, std::integral_constant<Op, Op::LivePermissions>,
               std::integral_constant<Op, Op::LiveContext>, std::integral_constant<Op, Op::SessionsHead>,
               std::integral_constant<Op, Op::SessionsActivity>, std::integral_constant<Op, Op::SessionsPrompts>>;

template <class F>
void each_page_read(F&& f) {
  std::apply([&](auto... op) { (f(op), ...); }, Page{});
}

std::vector<BundleRead> page_reads() {
  std::vector<BundleRead> reads;
  each_page_read([&](auto op) { reads.push_back(*BundleRead::of(op.value, page_request<op.value>())); });
  return reads;
}

// Every read of the page through the port, each answer written as JSON (or
// the error's agent line), in page order.
asio::awaitable<std::vector<std::string>> read_page(const HttpPort& port) {
  std::vector<std::string> out;
  auto one = [&](auto op) -> asio::awaitable<void> {
    auto request = page_request<op.value>();
    auto answer = co_await call<op.value>(port, std::move(request));
    out.push_back(answer ? json::to_text(*answer) : "error: " + answer.error().lines.agent);
  };
  co_await one(std::integral_constant<Op, Op::Capabilities>{});
  co_await one(std::integral_constant<Op, Op::SessionsSummary>{});
  co_await one(std::integral_constant<Op, Op::AccountsRead>{});
  co_await one(std::integral_constant<Op, Op::PrefsRead>{});
  co_await one(std::integral_constant<Op, Op::RecapSettingsRead>{});
  co_await one(std::integral_constant<Op, Op::SessionsInfo>{});
  co_await one(std::integral_constant<Op, Op::SessionsRecap>{});
  co_await one(std::integral_constant<Op, Op::LivePermissions>{});
  co_await one(std::integral_constant<Op, Op::LiveContext>{});
  co_await one(std::integral_constant<Op, Op::SessionsHead>{});
  co_await one(std::integral_constant<Op, Op::SessionsActivity>{});
  co_await one(std::integral_constant<Op, Op::SessionsPrompts>{});
  co_return out;
}

// Scripts one answer for each read of the page; "sessions/info" fails, so
// that an error answer travels too.
void script_page(ScriptedPort& port) {
  each_page_read([&](auto op) {
    if constexpr (op.value == Op::SessionsInfo) {
      port.on<op.value>().fail(PortError::not_found());
    } else if constexpr (op.value == Op::PrefsRead) {
      ops::slice::Prefs prefs{};
      prefs.enter_key = "dark";
      port.on<op.value>().answer(prefs);
    } else {
      port.on<op.value>().answer(typename OpTypes<op.value>::Answer{});
    }
  });
}

class BundleTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{4};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();

  std::shared_ptr<net::Client> client() {
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    return std::make_shared<net::Client>(rt.executor(), options);
  }

  HttpPort port_to(const std::string& root, std::string_view token, std::string_view key) {
    auto made = HttpPort::with_client(client(), root, token, key);
    EXPECT_TRUE(made);
    return *made;
  }

  HttpPort port_to(const RelayMachine& machine) {
    return port_to("http://127.0.0.1:" + std::to_string(machine.port()), machine.bearer(), machine.key());
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(rt.executor(), std::move(work), asio::use_future);
    return take(future);
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    return asio::co_spawn(rt.executor(), std::move(work), asio::use_future);
  }
};

// ---------------------------------------------------------------------------
// Against the relay machine

TEST_F(BundleTest, APagesReadsAreAnsweredFromOneBundleAndEqualTheDirectAnswers) {
  auto scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  auto machine = RelayMachine::start(rt.executor(), scripted, {}, clock);
  HttpPort plain = port_to(*machine);

  // The page read directly, one request each.
  script_page(*scripted);
  const std::vector<std::string> direct = run(read_page(plain));
  ASSERT_EQ(direct.size(), 12u);
  EXPECT_EQ(direct[3], json::to_text(ops::slice::Prefs{.enter_key = "dark", .cache_alert = std::nullopt}));
  EXPECT_EQ(direct[5], "error: " + PortError::not_found().lines.agent);
  ASSERT_EQ(scripted->calls().size(), 12u);

  // The same page through a bundle: the machine sees each read once, from
  // the bundle, and the page's calls send nothing of their own.
  script_page(*scripted);
  HttpPort early_clone = plain;
  HttpPort bundled = plain;
  auto prefetched = bundled.prefetch(page_reads(), 1200ms);
  HttpPort late_clone = bundled;
  EXPECT_FALSE(run(prefetched.unsupported()));
  ASSERT_EQ(scripted->calls().size(), 24u);
  EXPECT_EQ(run(read_page(late_clone)), direct);
  EXPECT_EQ(scripted->calls().size(), 24u);
  EXPECT_EQ(scripted->replies_left(), 0u);

  // Each read was claimed once: the same page again goes its own way, and
  // so does a clone taken before the bundle.
  script_page(*scripted);
  EXPECT_EQ(run(read_page(bundled)), direct);
  EXPECT_EQ(scripted->calls().size(), 36u);
  script_page(*scripted);
  EXPECT_EQ(run(read_page(early_clone)), direct);
  EXPECT_EQ(scripted->calls().size(), 48u);
}

TEST_F(BundleTest, ALateReadFallsBackToItsOwnCall) {
  auto scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  auto machine = RelayMachine::start(rt.executor(), scripted, {}, clock);
  HttpPort port = port_to(*machine);

  ops::slice::Prefs slow{};
  slow.enter_key = "from the bundle, too late";
  ops::slice::Prefs own{};
  own.enter_key = "own call";
  scripted->on<Op::PrefsRead>().answer(slow).after(5s);
  scripted->on<Op::PrefsRead>().answer(own);
  scripted->on<Op::Capabilities>().answer(ops::slice::Capabilities{});

  std::vector<BundleRead> reads{*BundleRead::of(Op::PrefsRead, ops::slice::Read{}),
                                *BundleRead::of(Op::Capabilities, ops::slice::Read{})};
  auto prefetched = port.prefetch(std::move(reads), 1200ms);
  auto prefs = start(port.prefs_read({}));
  auto caps = start(port.capabilities({}));
  ASSERT_TRUE(eventually([&] { return scripted->calls().size() == 2; }));
  // The machine's wait ends: prefs is late, capabilities came in time.
  clock->advance(1200ms);
  EXPECT_FALSE(run(prefetched.unsupported()));
  const auto result = prefetched.peek();
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->answers.size(), 2u);
  EXPECT_FALSE(result->answers[0]);
  ASSERT_TRUE(result->answers[1]);
  EXPECT_EQ(result->answers[1]->status, 200);

  auto got = take(prefs);
  ASSERT_TRUE(got) << got.error().lines.agent;
  EXPECT_EQ(got->enter_key, "own call");
  EXPECT_TRUE(take(caps));
  EXPECT_EQ(scripted->requests<Op::PrefsRead>().size(), 2u);
  EXPECT_EQ(scripted->requests<Op::Capabilities>().size(), 1u);
}

TEST_F(BundleTest, TwelveCallsOnManyThreadsWaitOnOneBundle) {
  auto scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  auto machine = RelayMachine::start(rt.executor(), scripted, {}, clock);
  HttpPort port = port_to(*machine);

  // The machine holds the bundle back by one slow read, inside the wait.
  ops::slice::Prefs prefs{};
  prefs.enter_key = "held";
  scripted->on<Op::PrefsRead>().answer(prefs).after(1s);
  std::vector<BundleRead> reads;
  for (int i = 0; i < 12; ++i) {
    ops::sessions::SessionTarget target{"c" + std::to_string(i)};
    scripted->on<Op::SessionsHead>().answer(ops::sessions::SessionHead{});
    reads.push_back(*BundleRead::of(Op::SessionsHead, target));
  }
  reads.pop_back();
  reads.push_back(*BundleRead::of(Op::PrefsRead, ops::slice::Read{}));
  const auto held_until = clock->now() + 1s;
  // The bundle's task, and so each claimed call's wait, ends after the
  // bundle's wait and its grace.
  const auto gives_up = clock->now() + 3s + http::BUNDLE_GRACE;
  auto prefetched = port.prefetch(std::move(reads), 3s);
  ASSERT_TRUE(eventually([&] { return scripted->calls().size() == 12; }));

  // Each call on its own clone, started from the runtime's threads.
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 11; ++i) {
    HttpPort clone = port;
    calls.push_back(start([](HttpPort p, int i) -> asio::awaitable<std::string> {
      ops::sessions::SessionTarget target{"c" + std::to_string(i)};
      auto head = co_await p.sessions_head(std::move(target));
      co_return head ? json::to_text(*head) : head.error().lines.agent;
    }(clone, i)));
  }
  auto held = start(port.prefs_read({}));
  // Twelve claimed calls wait for the bundle (the bundle's own request waits
  // for the same moment, hence "at least"), and the held read sleeps for its
  // scripted second on the machine's side.
  ASSERT_TRUE(eventually([&] { return prefetched.claimed() == 12; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(gives_up, 12));
  ASSERT_TRUE(clock->wait_for_sleeper_at(held_until));
  for (auto& c : calls) EXPECT_EQ(c.wait_for(0s), std::future_status::timeout);

  clock->advance(1s);
  for (auto& c : calls) EXPECT_EQ(take(c), json::to_text(ops::sessions::SessionHead{}));
  auto got = take(held);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->enter_key, "held");
  EXPECT_EQ(scripted->calls().size(), 12u);  // nothing but the bundle reached the machine
}

TEST_F(BundleTest, AReadOfferedOnceServesExactlyOneOfTwoCalls) {
  auto scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  auto machine = RelayMachine::start(rt.executor(), scripted, {}, clock);
  HttpPort port = port_to(*machine);
  ops::slice::Prefs bundled{};
  bundled.enter_key = "bundled";
  ops::slice::Prefs own{};
  own.enter_key = "own";
  scripted->on<Op::PrefsRead>().answer(bundled).after(1s);
  scripted->on<Op::PrefsRead>().answer(own);

  auto prefetched = port.prefetch({*BundleRead::of(Op::PrefsRead, ops::slice::Read{})}, 2s);
  ASSERT_TRUE(eventually([&] { return scripted->calls().size() == 1; }));
  auto a = start(port.prefs_read({}));
  auto b = start(port.prefs_read({}));
  ASSERT_TRUE(eventually([&] { return scripted->calls().size() == 2 && prefetched.claimed() == 1; }));
  clock->advance(1s);
  std::multiset<std::string> keys{take(a)->enter_key.value_or(""), take(b)->enter_key.value_or("")};
  EXPECT_EQ(keys, (std::multiset<std::string>{"bundled", "own"}));
}

TEST_F(BundleTest, AMachineWithoutBundlesSetsTheUnsupportedFlagAndCallsGoTheirWay) {
  auto scripted = std::make_shared<ScriptedPort>(rt.executor(), clock);
  auto machine = RelayMachine::start(rt.executor(), scripted);  // no `_bundle`
  HttpPort port = port_to(*machine);
  scripted->on<Op::PrefsRead>().answer(ops::slice::Prefs{});
  auto prefetched = port.prefetch({*BundleRead::of(Op::PrefsRead, ops::slice::Read{})}, 1s);
  EXPECT_TRUE(run(prefetched.unsupported()));
  EXPECT_TRUE(run(port.prefs_read({})));
  EXPECT_EQ(scripted->calls().size(), 1u);
}

// ---------------------------------------------------------------------------
// Against the byte-exact fake machine

using port_checks::KEY;
using port_checks::TOKEN;

class BundleWireTest : public BundleTest {
 protected:
  FakeMachine machine{clock};
  HttpPort port(std::string_view key = KEY) { return port_to(machine.root(), TOKEN, key); }
};

TEST_F(BundleWireTest, TheBundleIsOnePostOfTheAdmittedReads) {
  HttpPort p = port();
  machine.push(MachineAnswer::json(501, json::to_text(PortError::unknown_op())));
  std::vector<BundleRead> offered;
  offered.push_back(*BundleRead::of(Op::Capabilities, ops::slice::Read{}));
  // A write is never offered, and a hand-made one is dropped.
  EXPECT_FALSE(BundleRead::of(Op::SessionsWake, ops::sessions::SessionTarget{"c"}));
  offered.push_back(BundleRead{Op::SessionsWake, "channel=c", json::to_value(ops::sessions::SessionTarget{"c"})});
  for (int i = 0; i < 14; ++i) {
    offered.push_back(*BundleRead::of(Op::SessionsInfo, ops::sessions::SessionTarget{"a b/" + std::to_string(i)}));
  }
  auto prefetched = p.prefetch(std::move(offered), 60s);
  EXPECT_TRUE(run(prefetched.unsupported()));

  auto requests = machine.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "POST /ui-data/v1/_bundle?k=k+e%26y%2F42 HTTP/1.1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(TOKEN));
  EXPECT_EQ(requests[0].header_count("authorization"), 1u);
  std::string reads = R"({"op":"capabilities","query":""})";
  for (int i = 0; i < 11; ++i) reads += R"(,{"op":"sessions/info","query":"channel=a+b%2F)" + std::to_string(i) + "\"}";
  EXPECT_EQ(requests[0].body, R"({"v":1,"reads":[)" + reads + R"(],"wait_ms":15000})");

  // A bare address without a key, and a wait below the cap as it is.
  HttpPort bare = port("");
  machine.push(MachineAnswer::json(404, "{}"));
  auto second = bare.prefetch({*BundleRead::of(Op::Capabilities, ops::slice::Read{})}, 2500ms);
  EXPECT_FALSE(run(second.unsupported()));
  EXPECT_EQ(machine.requests().at(1).request_line, "POST /ui-data/v1/_bundle HTTP/1.1");
  EXPECT_EQ(machine.requests().at(1).body, R"({"v":1,"reads":[{"op":"capabilities","query":""}],"wait_ms":2500})");
}

TEST_F(BundleWireTest, OnlyAnUnknownOpRefusalMeansNoBundles) {
  struct Case {
    std::uint16_t status;
    std::string body;
    bool unsupported;
  };
  const std::string unknown = json::to_text(PortError::unknown_op());
  const std::vector<Case> cases = {
      {404, unknown, true},
      {405, unknown, true},
      {501, unknown, true},
      {404, json::to_text(PortError::not_found()), false},
      {404, "not found", false},
      {500, unknown, false},
      {200, "{}", false},
  };
  for (const auto& c : cases) {
    HttpPort p = port();
    machine.push(MachineAnswer::json(c.status, c.body));
    machine.push(MachineAnswer::json(200, "{}"));  // the call's own request
    auto prefetched = p.prefetch({*BundleRead::of(Op::Capabilities, ops::slice::Read{})}, 1s);
    EXPECT_EQ(run(prefetched.unsupported()), c.unsupported) << c.status << " " << c.body;
    EXPECT_TRUE(run(p.capabilities({})));
    EXPECT_EQ(machine.requests().back().request_line, "GET /ui-data/v1/capabilities?k=k+e%26y%2F42 HTTP/1.1");
  }
}

// A `DoorBundleAnswer` for a capabilities read whose written form has
// exactly `size` bytes, its text padded with spaces.
constexpr std::string_view ANSWER_HEAD = R"({"v":1,"answers":[{"op":"capabilities","query":"","status":200,"text":")";
constexpr std::string_view ANSWER_TAIL = R"("}]})";
std::size_t bundle_text_of(std::size_t size) { return size - ANSWER_HEAD.size() - ANSWER_TAIL.size(); }
std::string bundle_answer_of_size(std::size_t size) {
  return std::string(ANSWER_HEAD) + std::string(bundle_text_of(size), ' ') + std::string(ANSWER_TAIL);
}

TEST_F(BundleWireTest, TheAnswerIsReadUpToTheCapAndNotAByteMore) {
  for (auto framing : {MachineAnswer::Framing::length, MachineAnswer::Framing::chunked}) {
    HttpPort p = port();
    MachineAnswer exact = MachineAnswer::json(200, bundle_answer_of_size(http::ANSWER_LIMIT));
    exact.framing = framing;
    machine.push(exact);
    auto fits = p.prefetch({*BundleRead::of(Op::Capabilities, ops::slice::Read{})}, 1s);
    EXPECT_FALSE(run(fits.unsupported()));
    ASSERT_TRUE(fits.peek()->answers.at(0));
    EXPECT_EQ(fits.peek()->answers[0]->body, std::string(bundle_text_of(http::ANSWER_LIMIT), ' '));

    HttpPort q = port();
    MachineAnswer over = MachineAnswer::json(200, bundle_answer_of_size(http::ANSWER_LIMIT + 1));
    over.framing = framing;
    if (framing == MachineAnswer::Framing::chunked) {
      const std::string body = over.pieces[0].bytes;
      over.pieces = {{body.substr(0, 1 << 20), {}}, {body.substr(1 << 20), {}}};
    }
    machine.push(over);
    machine.push(MachineAnswer::json(200, "{}"));
    auto too_big = q.prefetch({*BundleRead::of(Op::Capabilities, ops::slice::Read{})}, 1s);
    EXPECT_FALSE(run(too_big.unsupported()));
    EXPECT_FALSE(too_big.peek()->answers.at(0));
    const std::size_t before = machine.requests().size();
    EXPECT_TRUE(run(q.capabilities({})));  // its own request
    EXPECT_EQ(machine.requests().size(), before + 1);
  }
}

TEST_F(BundleWireTest, AnswersThatDoNotEchoTheirReadOrMissAreNotUsed) {
  HttpPort p = port();
  phone::DoorBundleAnswer answer;
  answer.answers.push_back(phone::DoorAnswer{"sessions/info", "channel=c2", 200, json::Value::object({}), {}, {}});
  answer.answers.push_back(phone::DoorAnswer{"sessions/info", "channel=c3", 0, {}, {}, std::string("too_large")});
  answer.answers.push_back(phone::DoorAnswer{"sessions/info", "channel=c4", 200, {}, {}, {}});
  machine.push(MachineAnswer::json(200, json::to_text(answer)));
  std::vector<BundleRead> reads;
  for (const char* c : {"c1", "c3", "c4"})
    reads.push_back(*BundleRead::of(Op::SessionsInfo, ops::sessions::SessionTarget{c}));
  auto prefetched = p.prefetch(std::move(reads), 1s);
  EXPECT_FALSE(run(prefetched.unsupported()));
  const auto result = prefetched.peek();
  EXPECT_FALSE(result->answers[0]);  // the query differs by one character
  EXPECT_FALSE(result->answers[1]);  // missing
  ASSERT_TRUE(result->answers[2]);   // neither body nor text: status 200, empty body
  EXPECT_EQ(result->answers[2]->status, 200);
  EXPECT_EQ(result->answers[2]->body, "");

  // Two answers for three reads: none is used.
  machine.push(MachineAnswer::json(200,
                                   R"({"v":1,"answers":[{"op":"capabilities","query":"","status":200},)"
                                   R"({"op":"capabilities","query":"","status":200}]})"));
  std::vector<BundleRead> three(3, *BundleRead::of(Op::Capabilities, ops::slice::Read{}));
  auto short_answer = p.prefetch(std::move(three), 1s);
  EXPECT_FALSE(run(short_answer.unsupported()));
  for (const auto& a : short_answer.peek()->answers) EXPECT_FALSE(a);
}

TEST_F(BundleWireTest, AClaimedCallWhoseBundleHangsFailsAsSlowAtItsDeadline) {
  HttpPort p = port();
  MachineAnswer silent;
  silent.silent = true;
  machine.push(silent);
  machine.push(MachineAnswer::json(200, "{}"));  // would answer a second request at once
  // The wait is cut to its limit; the task gives up after it and its grace.
  const auto gives_up = clock->now() + http::BUNDLE_WAIT_LIMIT + http::BUNDLE_GRACE;
  auto prefetched = p.prefetch({*BundleRead::of(Op::Capabilities, ops::slice::Read{})}, 60s);
  ASSERT_TRUE(eventually([&] { return machine.requests().size() == 1; }));
  // The call comes a second later, so that its own fifteen seconds end at a
  // moment of their own, apart from the bundle request's limits.
  clock->advance(1s);
  const auto own_deadline = clock->now() + 15s;
  auto call = start(p.capabilities({}));
  // The claimed call waits on the clock beside the bundle's request.
  ASSERT_TRUE(eventually([&] { return prefetched.claimed() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(own_deadline));
  clock->advance(14s);
  // A second short of its deadline it still waits for the bundle.
  EXPECT_EQ(clock->sleepers_at(own_deadline), 1u);
  EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
  clock->advance(1s);
  // Fifteen seconds since the call began, all spent on the bundle: the call
  // is slow, and no second request goes out on a fresh deadline.
  auto got = take(call);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), PortError::slow());
  EXPECT_EQ(machine.requests().size(), 1u);
  // The task gives up on the silent machine.
  if (gives_up > clock->now()) clock->advance(gives_up - clock->now());
  EXPECT_FALSE(run(prefetched.unsupported()));
}

TEST_F(BundleWireTest, TimeSpentWaitingForTheBundleIsTakenFromTheCallsOwnRequest) {
  HttpPort p = port();
  MachineAnswer silent;
  silent.silent = true;
  machine.push(silent);  // the bundle
  machine.push(silent);  // the call's own request
  // A wait of 5 seconds: the task gives up 10 seconds after it starts.
  auto prefetched = p.prefetch({*BundleRead::of(Op::Capabilities, ops::slice::Read{})}, 5s);
  ASSERT_TRUE(eventually([&] { return machine.requests().size() == 1; }));
  const auto own_deadline = clock->now() + 15s;
  auto call = start(p.capabilities({}));
  // Once the call has claimed its read its deadline is fixed. Whether its
  // wait for the bundle is on the clock yet does not matter: a wait that
  // starts at or after the moment the bundle gives up ends at once, as one
  // woken then does. (A count of every sleeper would race the bundle's
  // client, which moves between waits of its own.)
  ASSERT_TRUE(eventually([&] { return prefetched.claimed() == 1; }));

  clock->advance(10s);
  // The bundle came back empty after 10 seconds: the call sends its own
  // request, which has the 5 seconds that are left.
  EXPECT_FALSE(run(prefetched.unsupported()));
  ASSERT_TRUE(eventually([&] { return machine.requests().size() == 2; }));
  EXPECT_EQ(machine.requests()[1].request_line, "GET /ui-data/v1/capabilities?k=k+e%26y%2F42 HTTP/1.1");
  // Its request waits on the clock until the call's own fifteen seconds end.
  ASSERT_TRUE(clock->wait_for_sleeper_at(own_deadline));
  clock->advance(4s);
  EXPECT_EQ(clock->sleepers_at(own_deadline), 1u);
  EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
  clock->advance(1s);
  auto got = take(call);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), PortError::slow());
}

}  // namespace
