// HttpPort against a fake machine over loopback: construction checks, the
// call path (address, query, body, headers), caps, time limits on a manual
// clock, failure mapping with masked secrets, capabilities learning and the
// opening of event streams.

#include "tessaline_ui_contract/http/http_port.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"
#include "tessaline_ui_contract/ops/sessions_changes.hpp"
#include "tessaline_ui_contract/ops/sessions_goal.hpp"
#include "tessaline_ui_contract/ops/sessions_rows.hpp"
#include "tessaline_ui_contract/ops/slice_capabilities.hpp"
#include "tessaline_ui_contract/ops/slice_common.hpp"
#include "tessaline_ui_contract/ops/slice_prefs.hpp"
#include "test_support/fake_machine.hpp"
#include "port_checks.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline_ui_contract;
using tessaline_ui_contract::http::HttpPort;
using test_support::FakeMachine;
using test_support::MachineAnswer;
namespace asio = boost::asio;

using port_checks::eventually;
using port_checks::KEY;
using port_checks::KEY_FORM;
using port_checks::take;
using port_checks::TOKEN;

// Builds a JSON object of exactly `size` bytes, so a test can land on the answer cap or one byte
// past it. The head takes 8 bytes and the tail 2: a size of 12 gives {"pad":"aa"}. The size must
// be at least 10, because the subtraction is unsigned and would wrap below that.
std::string padded_capabilities(std::size_t size) {
  const std::string head = R"({"pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// Member order matters: the clock is built before the machine, which takes it, and the machine is
// destroyed first. The port's time limits and the machine's delays run on this one clock, so a
// test moves both with a single advance.
class HttpPortTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  FakeMachine machine{clock};

  // Makes a new client per call, on the fixture's executor and the shared manual clock. Without
  // that clock the limits would run in real time and the tests could not step up to them.
  std::shared_ptr<net::Client> client() {
    net::ClientOptions options;
    options.clock = clock;
    options.proxies = net::ProxySettings{};
    return std::make_shared<net::Client>(rt.executor(), options);
  }

  // An empty `root` stands for the fake machine's own address; a test names another one to probe
  // address rules or a dead port. Passing "" as the key gives a port that sends no k parameter.
  HttpPort port(std::string_view key = KEY, std::string root = {}) {
    auto made = HttpPort::with_client(client(), root.empty() ? machine.root() : root, TOKEN, key);
    EXPECT_TRUE(made);
    return *made;
  }

  // Blocks the test thread until the coroutine ends on the runtime's executor. It suits calls that
  // finish without the clock moving; a call waiting for manual time needs start() instead, since
  // nobody could advance the clock meanwhile.
  template <class T>
  T run(asio::awaitable<T> work) {
    auto future = asio::co_spawn(rt.executor(), std::move(work), asio::use_future);
    return take(future);
  }

  // Same spawn as run(), but the future goes back at once, which leaves the test thread free to
  // move the clock while the call is pending.
  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    return asio::co_spawn(rt.executor(), std::move(work), asio::use_future);
  }
};

// Gives the agent line for assertion messages. Callers write << agent_of(x.error()) after an
// assertion that x succeeded; gtest evaluates the streamed part only when the assertion fails, so
// error() is not touched on a success.
std::string agent_of(const PortError& e) { return e.lines.agent; }

// ---------------------------------------------------------------------------
// Construction

TEST_F(HttpPortTest, BaseAddressesAreCheckedAndGetTheContractPath) {
  struct Case {
    std::string base;
    std::string contract;  // empty: refused for "machine base address"
  };
  // Accepted bases have the scheme lowered and trailing slashes dropped before the contract path
  // is added: a path of /m/a// becomes /m/a/ui-data/v1/. A base that already ends in the contract
  // path gets it a second time, so the path is appended without looking for it. A bare ? or # is
  // refused just like a filled one, and so is a user part holding only a password.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:3115", "http://127.0.0.1:3115/ui-data/v1/"},
      {"HTTP://127.0.0.1:3115/", "http://127.0.0.1:3115/ui-data/v1/"},
      {"https://machine.test/m/a//", "https://machine.test/m/a/ui-data/v1/"},
      {"https://h/ui-data/v1", "https://h/ui-data/v1/ui-data/v1/"},
      {"ws://h/", ""},
      {"ftp://h/", ""},
      {"http://user@h/", ""},
      {"http://:pw@h/", ""},
      {"http://h/?", ""},
      {"http://h/?a=1", ""},
      {"http://h/#", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    // The key is empty here because the address rules do not depend on it.
    auto made = HttpPort::with_client(client(), c.base, TOKEN, "");
    if (c.contract.empty()) {
      ASSERT_FALSE(made) << c.base;
      EXPECT_EQ(made.error(), PortError::config("machine base address")) << c.base;
    } else {
      ASSERT_TRUE(made) << c.base;
      // base() reports the address with the contract path already joined on, ending in a slash, so
      // an operation's path can follow directly.
      EXPECT_EQ(made->base(), c.contract);
    }
  }
}

// The bearer credential never travels in the clear to another computer:
// plain http is taken for this computer's addresses only.
TEST_F(HttpPortTest, PlainHttpIsRefusedForAnotherComputer) {
  // Plain http passes for the whole 127 block, for the IPv6 loopback literal and for localhost,
  // whatever its letter case and with a trailing dot. The last two entries show that https lifts
  // the restriction for other hosts.
  for (std::string base : {"http://127.0.0.1:3115",
                           "http://127.8.0.1",
                           "http://[::1]:3115",
                           "http://localhost:3115",
                           "http://LOCALHOST.",
                           "https://machine.test",
                           "https://10.0.0.5:3115"}) {
    EXPECT_TRUE(HttpPort::with_client(client(), base, TOKEN, "")) << base;
  }
  // The last two entries sit just outside the rule: a name that merely begins with "localhost",
  // and the first address after the 127 block. A prefix test on the host text would let the former
  // through.
  for (std::string base : {"http://machine.test",
                           "http://10.0.0.5:3115",
                           "http://[2001:db8::1]/",
                           "http://localhost.evil.test",
                           "http://128.0.0.1"}) {
    // The token is passed although no request is made, so the check below can show that the
    // refusal does not quote it.
    auto refused = HttpPort::with_client(client(), base, TOKEN, "");
    ASSERT_FALSE(refused) << base;
    EXPECT_EQ(refused.error(), PortError::config(http::PLAIN_HTTP_FIELD)) << base;
    EXPECT_EQ(refused.error().code, ErrorCode::config);
    EXPECT_EQ(refused.error().lines.agent.find(TOKEN), std::string::npos);
  }
}

// Only a literal loopback address counts as direct. The name localhost is accepted for plain http
// in the test above, yet it is still a name to resolve, so stream_direct() is false for it, as it
// is for a remote https host.
TEST_F(HttpPortTest, LoopbackLiteralsGoDirect) {
  EXPECT_TRUE(port("", "http://127.0.0.1:3115").stream_direct());
  EXPECT_TRUE(port("", "http://127.9.9.9:3115").stream_direct());
  EXPECT_TRUE(port("", "http://[::1]:3115").stream_direct());
  EXPECT_FALSE(port("", "http://localhost:3115").stream_direct());
  EXPECT_FALSE(port("", "https://machine.test").stream_direct());
}

TEST_F(HttpPortTest, TokenAndLabelAreChecked) {
  // An empty token is a valid choice and builds a port. A token with a line feed is refused at
  // construction, since it could not stand inside one header line.
  EXPECT_TRUE(HttpPort::with_client(client(), machine.root(), "", ""));
  auto bad = HttpPort::with_client(client(), machine.root(), "a\nb", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), PortError::config("Authorization header"));

  HttpPort p = port();
  // 64 characters is the longest label taken and 65 the first refused, so the bound is inclusive.
  EXPECT_TRUE(HttpPort::with_connection(p, std::string(64, 'a')));
  // Besides the overlong label these are the empty one, one with a slash and one with a space. The
  // accepted labels further down show that letters, digits, hyphen, colon, dot and underscore may
  // appear.
  for (std::string label : {std::string(65, 'a'), std::string(), std::string("a/b"), std::string("a b")}) {
    auto refused = HttpPort::with_connection(p, label);
    ASSERT_FALSE(refused) << label;
    EXPECT_EQ(refused.error(), PortError::config("connection label"));
  }
  // The second label is put on a port that already has one: it replaces the first and is not
  // joined to it.
  auto first = HttpPort::with_connection(p, "hub-1");
  auto second = HttpPort::with_connection(*first, "hub-2:x.y_z");
  EXPECT_EQ(second->connection_label(), "hub-2:x.y_z");
  // Building makes no request.
  EXPECT_EQ(machine.accepted(), 0u);
}

// ---------------------------------------------------------------------------
// Call path

TEST_F(HttpPortTest, GetSendsKeyFirstThenTheRecordsPairs) {
  // This port has neither a label nor learned capabilities, which is why the two x-tessaline
  // headers must be absent below.
  HttpPort p = port();
  machine.push(MachineAnswer::json(200, R"({"channel":"c1","files":[]})"));
  // The space in the channel tests form encoding: "a b" has to travel as a+b. The result is
  // ignored, as this test is about what was sent.
  auto r = run(p.sessions_changes(ops::sessions::SessionTarget{"a b"}));
  auto requests = machine.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line,
            "GET /ui-data/v1/sessions/changes?k=" + std::string(KEY_FORM) + "&channel=a+b HTTP/1.1");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + std::string(TOKEN));
  // The count is checked as well as the value, because a second Authorization header would go
  // unseen when just one is read.
  EXPECT_EQ(requests[0].header_count("authorization"), 1u);
  EXPECT_FALSE(requests[0].header("x-tessaline-connection"));
  EXPECT_FALSE(requests[0].header("x-tessaline-stream-format"));
  EXPECT_TRUE(requests[0].body.empty());
  (void)r;
}

TEST_F(HttpPortTest, EmptyKeyAndEmptyRecordGoToTheBareAddress) {
  // With no key and no fields in the record there is nothing to put in a query, so even the
  // question mark must be missing.
  HttpPort p = port("");
  machine.push(MachineAnswer::json(200, "{}"));
  auto caps = run(p.capabilities({}));
  ASSERT_TRUE(caps) << agent_of(caps.error());
  EXPECT_EQ(machine.requests().at(0).request_line, "GET /ui-data/v1/capabilities HTTP/1.1");

  // The second half changes only the key. Its request is number 1 in the machine's list, since
  // both ports talk to the same machine.
  HttpPort keyed = port();
  machine.push(MachineAnswer::json(200, "{}"));
  ASSERT_TRUE(run(keyed.capabilities({})));
  EXPECT_EQ(machine.requests().at(1).target(), "/ui-data/v1/capabilities?k=" + std::string(KEY_FORM));
}

TEST_F(HttpPortTest, PostSendsTheRecordAsJsonAndKeepsKeyInQuery) {
  HttpPort p = port();
  machine.push(MachineAnswer::json(200, R"({"ok":true})"));
  // On a POST the record moves into the body while the key stays in the query. The body must hold
  // the record's fields alone, so the key does not appear in it.
  auto r = run(p.sessions_wake(ops::sessions::SessionTarget{"c1"}));
  auto requests = machine.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "POST /ui-data/v1/sessions/wake?k=" + std::string(KEY_FORM) + " HTTP/1.1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"channel":"c1"})");
  (void)r;
}

// The cap is inclusive: a body of exactly ANSWER_LIMIT bytes is read and one more byte is refused.
// Both framings are run because a declared length can be judged up front, while a chunked body
// gives no total in advance.
TEST_F(HttpPortTest, AnswerCapCountsBodyBytesWhateverTheFraming) {
  for (auto framing : {MachineAnswer::Framing::length, MachineAnswer::Framing::chunked}) {
    HttpPort p = port();
    MachineAnswer exact = MachineAnswer::json(200, padded_capabilities(http::ANSWER_LIMIT));
    exact.framing = framing;
    machine.push(exact);
    // An object without the capability fields still reads as capabilities, as "{}" does in other
    // tests, so the padding does not spoil the success case.
    auto ok = run(p.capabilities({}));
    EXPECT_TRUE(ok) << agent_of(ok.error());

    MachineAnswer over = MachineAnswer::json(200, padded_capabilities(http::ANSWER_LIMIT + 1));
    over.framing = framing;
    if (framing == MachineAnswer::Framing::chunked) {
      // In pieces, so the cap is met while reading.
      std::string body = over.pieces[0].bytes;
      // The first piece is 1 << 20 bytes and the second holds the rest. The split needs a body at
      // least that long, because substr throws when its start lies past the end.
      over.pieces = {{body.substr(0, 1 << 20), {}}, {body.substr(1 << 20), {}}};
    }
    machine.push(over);
    auto refused = run(p.capabilities({}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PortError::response_body_limit());
  }
}

TEST_F(HttpPortTest, SilentMachineGivesSlowAfterFifteenSecondsOnTheClock) {
  HttpPort p = port();
  MachineAnswer silent;
  silent.silent = true;
  machine.push(silent);
  // Taken before the call starts. The manual clock stands still until the test advances it, so
  // this is exactly the moment the call's own 15 second limit will name.
  const auto deadline = clock->now() + 15s;
  auto future = start(p.sessions_goal(ops::sessions::SessionTarget{"c"}));
  // Both waits must come before the clock moves. If time advanced before the call had set its
  // timer, the limit would be counted from the later time and the 15 seconds below would not reach
  // it.
  ASSERT_TRUE(eventually([&] { return machine.requests().size() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(deadline));
  clock->advance(14s);
  // A second short of its deadline the call still waits for it.
  EXPECT_TRUE(clock->wait_for_sleeper_at(deadline));
  // A zero wait only polls: timeout here means that the call has not ended yet.
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  // 14 s and then 1 s bring the clock exactly to the deadline, so the limit fires at 15 seconds
  // and not after it.
  clock->advance(1s);
  auto r = take(future);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PortError::slow());
}

TEST_F(HttpPortTest, TransportFaultsAreOffline) {
  // Nobody listens on this port any more.
  std::string root;
  {
    // The machine is created just to obtain an address with a port, and the end of this block
    // destroys it. The address therefore has to be copied out first.
    FakeMachine gone(clock);
    root = gone.root();
  }
  HttpPort nowhere = port(KEY, root);
  auto refused = run(nowhere.capabilities({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PortError::offline());

  // A body that breaks off with a reset.
  HttpPort p = port();
  // The JSON is cut in the middle of a member and the connection is then reset. The expected
  // result is offline and not invalid_response: the transport fault is reported before the partial
  // text is judged.
  MachineAnswer broken = MachineAnswer::json(200, R"({"contract_major":)");
  broken.framing = MachineAnswer::Framing::chunked;
  broken.reset = true;
  machine.push(broken);
  auto reset = run(p.capabilities({}));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), PortError::offline());
}

TEST_F(HttpPortTest, FailedAnswersGoThroughTheMapping) {
  HttpPort p = port();
  const PortError slow_body = PortError::slow();
  // The answers are queued in the order of the four calls. The first carries a "slow" error record
  // under status 404, and the record wins over the status. The second has the same status without
  // a body, so the status decides.
  machine.push(MachineAnswer::json(404, json::to_text(slow_body)));
  machine.push(MachineAnswer::text(404, ""));
  machine.push(MachineAnswer::text(500, std::string("boom ") + std::string(TOKEN)));
  // The status is a success but the JSON is cut short, which makes it invalid_response and not a
  // refusal.
  machine.push(MachineAnswer::json(200, "[1,2"));
  auto a = run(p.sessions_goal(ops::sessions::SessionTarget{"c"}));
  auto b = run(p.sessions_goal(ops::sessions::SessionTarget{"c"}));
  auto c = run(p.sessions_goal(ops::sessions::SessionTarget{"c"}));
  auto d = run(p.sessions_goal(ops::sessions::SessionTarget{"c"}));
  EXPECT_EQ(a.error(), PortError::slow());
  EXPECT_EQ(b.error(), PortError::not_found());
  EXPECT_EQ(c.error().code, ErrorCode::refused);
  EXPECT_EQ(c.error().lines.agent,
            "refused; status: 500; cause: boom [masked]; fix: check the viewer's pass and request");
  EXPECT_EQ(d.error(), PortError::invalid_response());
}

// The machine's own error is taken as it stands, except that the port's
// token and key never come back in its lines, on a call as on a stream.
TEST_F(HttpPortTest, AMachinesOwnErrorNeverRepeatsTheSecrets) {
  HttpPort p = port();
  // The token sits in the human line and the key, in its query spelling, in the agent line, so
  // both lines have to be cleaned. The mark is [redacted] here, while reasons drawn from ordinary
  // bodies use [masked].
  const PortError echoed{
      ErrorCode::refused,
      {"denied for " + std::string(TOKEN), "refused; cause: key " + std::string(KEY_FORM) + "; fix: x"}};
  const PortError masked{ErrorCode::refused, {"denied for [redacted]", "refused; cause: key [redacted]; fix: x"}};
  // Queued twice: one answer for the plain call and one for the stream's opening, which must give
  // the same error.
  machine.push(MachineAnswer::json(403, json::to_text(echoed)));
  machine.push(MachineAnswer::json(403, json::to_text(echoed)));
  auto call = run(p.sessions_goal(ops::sessions::SessionTarget{"c"}));
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), masked);
  auto stream = run(p.live_events(ops::live::LiveResume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), masked);
}

TEST_F(HttpPortTest, CapabilitiesTeachTheStreamFormatToEveryClone) {
  HttpPort p = port();
  // Copied before anything is learned. The calls go through p and the flag is read from the clone,
  // so the test passes only if copies share this state.
  HttpPort clone = p;
  struct Step {
    std::uint16_t status;
    std::string body;
    bool flag;
  };
  // The steps run on one port and depend on each other, so their order counts. Readable answers
  // overwrite the flag: a missing stream_ndjson_sse clears it, and so does major 2 even with the
  // field true. The fifth step sets it again so that the sixth has something to clear.
  const std::vector<Step> steps = {
      {200, R"({"contract_major":1,"stream_ndjson_sse":true})", true},
      {200, R"({"contract_major":"1","stream_ndjson_sse":false})", true},  // unreadable: kept
      {404, "", true},                                                     // failure: kept
      {200, R"({"contract_major":1})", false},
      {200, R"({"contract_major":1,"stream_ndjson_sse":true})", true},
      {200, R"({"contract_major":2,"stream_ndjson_sse":true})", false},
  };
  for (const auto& s : steps) {
    machine.push(MachineAnswer::json(s.status, s.body));
    (void)run(p.capabilities({}));
    EXPECT_EQ(clone.ndjson_sse_ready(), s.flag) << s.body;
  }
}

TEST_F(HttpPortTest, RedirectsAreNotFollowedAndProxiesAreBypassedForLoopback) {
  // The caller's client names a proxy nobody listens on: a loopback machine
  // is still reached directly.
  net::ClientOptions options;
  options.clock = clock;
  // The first two entries name a dead proxy. If either were used for the machine's address, the
  // call would end offline and not with the 307 that is expected.
  options.proxies = net::ProxySettings{"http://127.0.0.1:9", "http://127.0.0.1:9", "", ""};
  auto p = HttpPort::with_client(std::make_shared<net::Client>(rt.executor(), options), machine.root(), TOKEN, "");
  ASSERT_TRUE(p);
  MachineAnswer redirect = MachineAnswer::text(307, "");
  // The target is a real path on the same machine, so following the redirect would show up as a
  // second request in the count below.
  redirect.headers.emplace_back("Location", machine.root() + "/ui-data/v1/capabilities");
  machine.push(redirect);
  auto moved = run(p->sessions_wake(ops::sessions::SessionTarget{"c"}));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().lines.agent,
            "refused; status: 307; cause: no reason given; fix: check the viewer's pass and request");
  EXPECT_EQ(machine.requests().size(), 1u);
}

TEST_F(HttpPortTest, AnswerReaderStepsInOrder) {
  // answer() is called directly with a status and a body, so this test pins the order of its
  // checks without a request being sent.
  HttpPort p = port();
  const std::string caps_on = R"({"contract_major":1,"stream_ndjson_sse":true})";
  // Oversized comes first, whatever the status; the flag is left alone.
  auto big = p.answer<ops::slice::Capabilities>(Op::Capabilities, 200, padded_capabilities(http::ANSWER_LIMIT + 1));
  EXPECT_EQ(big.error(), PortError::response_body_limit());
  EXPECT_FALSE(p.ndjson_sse_ready());
  EXPECT_TRUE(p.answer<ops::slice::Capabilities>(Op::Capabilities, 200, padded_capabilities(http::ANSWER_LIMIT)));
  // These are the nearest status below the success range, the first one above it and a common one
  // beyond that. The body would turn the flag on if it were read, so a flag that stays false
  // proves that the status was checked first.
  for (std::uint16_t status : {199, 300, 304}) {
    auto r = p.answer<ops::slice::Capabilities>(Op::Capabilities, status, caps_on);
    ASSERT_FALSE(r) << status;
    EXPECT_FALSE(p.ndjson_sse_ready());
  }
  // 299 is the last success status; with the same body as before the flag now turns on.
  EXPECT_TRUE(p.answer<ops::slice::Capabilities>(Op::Capabilities, 299, caps_on));
  EXPECT_TRUE(p.ndjson_sse_ready());
  // A PortError followed by one more letter is not the machine's own error.
  auto tail = p.answer<ops::slice::Capabilities>(Op::Capabilities, 404, json::to_text(PortError::slow()) + "x");
  EXPECT_EQ(tail.error(), PortError::not_found());
  // A success needs an object of the expected shape: an empty body and bare null, string and
  // number values are refused.
  for (const std::string body : {"", "null", "\"x\"", "5"}) {
    EXPECT_EQ(p.answer<ops::slice::Prefs>(Op::PrefsRead, 200, body).error(), PortError::invalid_response()) << body;
  }
}

// ---------------------------------------------------------------------------
// Failure mapping

TEST(AnswerError, StatusesBodiesAndReasons) {
  runtime::Runtime rt{1};
  // No request leaves this port, because answer_error() works on a status and a body alone. The
  // address only has to pass the construction rules.
  auto made = HttpPort::with_client(std::make_shared<net::Client>(rt.executor()), "http://127.0.0.1:1", TOKEN, KEY);
  ASSERT_TRUE(made);
  const HttpPort& p = *made;
  // Builds the agent line expected of an ordinary refusal, so the cases below need to state just
  // the status and the reason.
  auto refused = [](std::uint16_t status, std::string reason) {
    return "refused; status: " + std::to_string(status) + "; cause: " + reason +
           "; fix: check the viewer's pass and request";
  };
  // A full door body has code, human and agent texts. The token is planted in the human text and
  // the key in the agent text to show that both are masked.
  const std::string door = R"({"error":{"code":"c","human":"H )" + std::string(TOKEN) + R"(","agent":"a http://x )" +
                           std::string(KEY) + R"("}})";
  const std::string tunnel = R"({"error":{"code":"UNAUTHORIZED","message":"unauthorized tunnel request"}})";

  // These statuses are settled before the body is looked at: the 503 stays offline although it
  // carries a complete door body, which on a 401 gives a different result below.
  EXPECT_EQ(p.answer_error(503, door), PortError::offline());
  EXPECT_EQ(p.answer_error(502, ""), PortError::offline());
  EXPECT_EQ(p.answer_error(504, ""), PortError::slow());
  EXPECT_EQ(p.answer_error(408, ""), PortError::slow());
  EXPECT_EQ(p.answer_error(404, "x"), PortError::not_found());
  EXPECT_EQ(p.answer_error(405, ""), PortError::unknown_op());
  EXPECT_EQ(p.answer_error(501, ""), PortError::unknown_op());

  const PortError d = p.answer_error(401, door);
  EXPECT_EQ(d.code, ErrorCode::refused);
  EXPECT_EQ(d.lines.human, "H [masked]");
  // The code "c" comes out as door_c, followed by the status and the door's agent text. The
  // address in that text stays, whereas a reason taken from an ordinary body has addresses
  // replaced by [address].
  EXPECT_EQ(d.lines.agent, "door_c; status: 401; a http://x [masked]");

  // The tunnel is recognised by status and body together. The same body under 403, or a lower-case
  // code under 401, falls back to an ordinary refusal whose reason is "code: message".
  EXPECT_EQ(p.answer_error(401, tunnel), PortError::tunnel_refused(401));
  EXPECT_EQ(p.answer_error(403, tunnel).lines.agent, refused(403, "UNAUTHORIZED: unauthorized tunnel request"));
  EXPECT_EQ(
      p.answer_error(401, R"({"error":{"code":"unauthorized","message":"unauthorized tunnel request"}})").lines.agent,
      refused(401, "unauthorized: unauthorized tunnel request"));
  // Without its agent text the door body is an ordinary error object.
  EXPECT_EQ(p.answer_error(400, R"({"error":{"code":"c","human":"h"}})").lines.agent, refused(400, "c"));
  // Only the object form is a door body: the same texts in positional
  // arrays are some other answer, read for its reason like any other.
  EXPECT_EQ(p.answer_error(400, R"([["c","h","a"]])").lines.agent, refused(400, R"([["c","h","a"]])"));
  // With an array under "error" no reason can be picked out of the object, so the body's text
  // itself becomes the reason.
  EXPECT_EQ(p.answer_error(400, R"({"error":["c","h","a"]})").lines.agent, refused(400, R"({"error":["c","h","a"]})"));

  struct Case {
    std::string body;
    std::string reason;
  };
  // The reason comes from a JSON error or message text, with a textual kind in brackets; otherwise
  // it is the first line that is not blank, trimmed. {"a":1} followed by a second line is not one
  // JSON document, so only its first line is kept. 300 characters pass whole, while 301 are cut to
  // 300 plus an ellipsis. In the last entry 0xFF claims no length, so it and the stray 0x80 give
  // one mark each.
  const std::vector<Case> cases = {
      {"", "no reason given"},
      {R"({"error":"denied","kind":"auth"})", "denied (auth)"},
      {R"({"error":"denied","kind":1})", "denied"},
      {R"({"message":""})", "no reason given"},
      {"{\"a\":1}\nsecond line", "{\"a\":1}"},
      {"\n  \n   some words here  \r\nmore\n", "some words here"},
      {"see https://evil.example/x and xhttp://y too", "see [address] and [address] too"},
      {R"({"message":"two\t\nwords"})", "two words"},
      {"bell\x07rung", "bellrung"},
      {"key " + std::string(KEY_FORM) + " and " + std::string(KEY), "key [masked] and [masked]"},
      {R"({"message":"tok )" + std::string(TOKEN) + R"("})", "tok [masked]"},
      {std::string(300, 'x'), std::string(300, 'x')},
      {std::string(301, 'x'), std::string(300, 'x') + "\u2026"},
      // Bytes that are not UTF-8: a lead byte and the continuation bytes
      // after it, up to the length it claims, are one U+FFFD.
      {"a\xE0\x80\x80z", "a\uFFFDz"},
      {"a\xED\xA0\x80z", "a\uFFFDz"},
      {"a\xE2\x82 z", "a\uFFFD z"},
      {"a\xFF\x80z", "a\uFFFD\uFFFDz"},
  };
  for (const auto& c : cases) {
    // Status 500 has no fixed meaning in the mapping, so the reason taken from the body shows in
    // the agent line.
    EXPECT_EQ(p.answer_error(500, c.body).lines.agent, refused(500, c.reason)) << c.body;
  }
  // The length limit counts characters and not bytes. é takes two bytes in UTF-8, so a cut at 300
  // bytes would keep 150 of them, while 300 are expected.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\u00e9";
  std::string cut;
  for (int i = 0; i < 300; ++i) cut += "\u00e9";
  EXPECT_EQ(p.answer_error(500, wide).lines.agent, refused(500, cut + "\u2026"));
}

TEST(AnswerError, NoSecretInAnyLine) {
  runtime::Runtime rt{1};
  auto p = HttpPort::with_client(std::make_shared<net::Client>(rt.executor()), "http://127.0.0.1:1", TOKEN, KEY);
  ASSERT_TRUE(p);
  const std::string t(TOKEN);
  const std::string k(KEY);
  // The list mixes client and server failures, both ends of the 500 range in use here, and a
  // redirect, so the secrets are tried against different branches of the mapping.
  for (std::uint16_t status : {400, 401, 403, 409, 500, 599, 302}) {
    // The bodies put the secrets into plain text, an error with a kind, and a door body. The last
    // one spells a hyphen as a JSON escape, so the plain spelling appears only once the JSON has
    // been decoded; masking the raw body alone would miss it.
    for (const std::string& body :
         std::vector<std::string>{t,
                                  k,
                                  std::string(KEY_FORM),
                                  R"({"error":")" + t + R"(","kind":")" + k + R"("})",
                                  R"({"error":{"code":")" + t + R"(","human":")" + k + R"(","agent":")" + t + R"("}})",
                                  R"({"message":"tok-SECRET\u002d123"})"}) {
      const PortError e = p->answer_error(status, body);
      for (const std::string& line : {e.lines.human, e.lines.agent}) {
        EXPECT_EQ(line.find(t), std::string::npos) << line;
        EXPECT_EQ(line.find(k), std::string::npos) << line;
        // The key is looked for in its query spelling too, since a machine may echo the request
        // address and not the key as it was given.
        EXPECT_EQ(line.find(KEY_FORM), std::string::npos) << line;
      }
    }
  }
}

// A key may be any text and a token may hold a tab: a reason that repeats
// them as the machine spelled them is masked before white space is folded
// and control characters dropped, which would otherwise change the spelling
// and let the rest of the secret through.
TEST(AnswerError, SecretsHoldingWhiteSpaceOrControlsAreMasked) {
  runtime::Runtime rt{1};
  // White space folding would turn this tab into a space, and dropping control characters would
  // remove the bell from the key. After either change a search for the original secret finds
  // nothing.
  const std::string token = "tok\tSECRET";
  const std::string key = "key\u00a0with\x07odd";
  auto p = HttpPort::with_client(std::make_shared<net::Client>(rt.executor()), "http://127.0.0.1:1", token, key);
  ASSERT_TRUE(p);
  // A raw string, so the backslashes reach the JSON reader, which turns them into the same tab,
  // no-break space and bell that the secrets hold.
  const std::string body = R"({"message":"t tok\tSECRET k key\u00a0with\u0007odd end"})";
  const PortError e = p->answer_error(500, body);
  EXPECT_EQ(e.lines.agent,
            "refused; status: 500; cause: t [masked] k [masked] end; fix: check the viewer's pass and request");
  // The same secrets in plain text, without JSON decoding in between. The trailing newline only
  // ends the line and leaves nothing in the reason.
  const PortError plain = p->answer_error(400, "x " + token + " y " + key + "\n");
  EXPECT_EQ(plain.lines.agent,
            "refused; status: 400; cause: x [masked] y [masked]; fix: check the viewer's pass and request");
}

TEST(TransportError, TimeoutIsSlowAndTheRestOffline) {
  EXPECT_EQ(http::transport_error({net::ClientErrorKind::timeout, "t"}), PortError::slow());
  for (auto kind : {net::ClientErrorKind::connect,
                    net::ClientErrorKind::closed,
                    net::ClientErrorKind::tls,
                    net::ClientErrorKind::invalid_request,
                    net::ClientErrorKind::protocol}) {
    // The client's message contains the token on purpose. Equality with the fixed offline error
    // shows that the message is not carried into the result.
    EXPECT_EQ(http::transport_error({kind, "secret " + std::string(TOKEN)}), PortError::offline());
  }
}

// ---------------------------------------------------------------------------
// Event streams

std::string hello(std::string channel, int turn) {
  // The closing newline is part of the frame: the stream is split at newlines, so two of these
  // joined together are two frames.
  return R"({"kind":"hello","data":{"channel":")" + channel + R"(","turn":)" + std::to_string(turn) + "}}\n";
}
// One complete frame, newline included. It serves as the first frame after a hello, or as the
// first frame of a stream that sends no hello.
const std::string EVENT = "{\"kind\":\"event\",\"data\":{\"position\":100,\"event\":\"x\"}}\n";

TEST_F(HttpPortTest, StreamOpensWithTheHellosChannelAndHoldsTheFirstFrame) {
  auto labelled = HttpPort::with_connection(port(), "hub-abc");
  ASSERT_TRUE(labelled);
  // The hello names another channel than the one asked for, so the test can tell which of the two
  // the opened stream reports. The charset parameter checks that a content type with parameters is
  // accepted.
  machine.push(MachineAnswer::ndjson({{hello("other", 7), {}}, {EVENT, {}}}, true, "text/event-stream; charset=utf-8"));
  auto opened = run(labelled->live_events(ops::live::LiveResume{"c1", 5, std::nullopt, true, std::nullopt}));
  ASSERT_TRUE(opened) << agent_of(opened.error());
  EXPECT_EQ(opened->channel(), "other");
  EXPECT_EQ(opened->turn(), 7u);
  // Opening reads one frame beyond the hello before it succeeds. That frame is kept for the
  // reader, otherwise the first event would be lost.
  ASSERT_TRUE(opened->held_frame());
  EXPECT_EQ(opened->held_frame()->kind(), ops::live::LiveFrameKind::event);

  auto request = machine.requests().at(0);
  // The key comes first, then the record's set members in order; those left as nullopt do not
  // appear in the query.
  EXPECT_EQ(request.target(), "/ui-data/v1/live/events?k=" + std::string(KEY_FORM) + "&channel=c1&after=5&goal=true");
  EXPECT_EQ(request.header("x-tessaline-connection"), "hub-abc");
  EXPECT_FALSE(request.header("x-tessaline-stream-format"));
  EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(TOKEN));
}

TEST_F(HttpPortTest, StreamWhoseFirstFrameIsAnErrorOpensWithIt) {
  HttpPort p = port();
  // The error arrives as a frame within a successful answer, so the opening succeeds and the
  // reader gets the error as the first frame. An error sent as a failed answer makes the opening
  // itself fail.
  const std::string refusal = R"({"kind":"error","data":)" + json::to_text(PortError::not_found()) + "}\n";
  machine.push(MachineAnswer::ndjson({{refusal, {}}}, true));
  auto opened = run(p.live_events(ops::live::LiveResume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(opened) << agent_of(opened.error());
  ASSERT_TRUE(opened->held_frame());
  EXPECT_EQ(opened->held_frame()->kind(), ops::live::LiveFrameKind::error);
}

TEST_F(HttpPortTest, StreamAsksForNdjsonSseOnceLearned) {
  HttpPort p = port("");
  // The capabilities call has to come first: it sets the flag that makes the later stream request
  // carry the format header.
  machine.push(MachineAnswer::json(200, R"({"contract_major":1,"stream_ndjson_sse":true})"));
  ASSERT_TRUE(run(p.capabilities({})));
  machine.push(MachineAnswer::ndjson({{EVENT, {}}}, true));
  auto opened = run(p.sessions_watch({}));
  ASSERT_TRUE(opened) << agent_of(opened.error());
  // There is no hello, and the empty record names no channel, so the operation's own fixed name is
  // used.
  EXPECT_EQ(opened->channel(), "sessions");
  // Index 1, because the capabilities call was request 0.
  auto request = machine.requests().at(1);
  EXPECT_EQ(request.target(), "/ui-data/v1/sessions/watch");
  EXPECT_EQ(request.header("x-tessaline-stream-format"), "ndjson-sse");
  EXPECT_FALSE(request.header("x-tessaline-connection"));
}

TEST_F(HttpPortTest, StreamChannelComesFromTheOperationsMember) {
  // None of the three streams sends a hello, so the channel has to come from the request: the
  // session id for observe, the run id and not the flow id for a run, and the target's id for a
  // canvas.
  HttpPort p = port("");
  machine.push(MachineAnswer::ndjson({{EVENT, {}}}, true));
  auto observe = run(p.live_observe(ops::live::ObserveResume{"s9", 3, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(observe) << agent_of(observe.error());
  EXPECT_EQ(observe->channel(), "s9");
  machine.push(MachineAnswer::ndjson({{EVENT, {}}}, true));
  auto run_stream = run(p.flow_run_stream(ops::machine::FlowRunTarget{"f1", "r1", std::nullopt}));
  ASSERT_TRUE(run_stream) << agent_of(run_stream.error());
  EXPECT_EQ(run_stream->channel(), "r1");
  machine.push(MachineAnswer::ndjson({{EVENT, {}}}, true));
  ops::machine::MachineTarget target;
  target.id = "f2";
  auto canvas = run(p.flow_canvas_stream(target));
  ASSERT_TRUE(canvas) << agent_of(canvas.error());
  EXPECT_EQ(canvas->channel(), "f2");
  EXPECT_EQ(machine.requests().at(0).target(), "/ui-data/v1/live/observe?session_id=s9&after=3");
}

TEST_F(HttpPortTest, StreamOpeningFailures) {
  HttpPort p = port();
  const ops::live::LiveResume resume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    std::string name;
    MachineAnswer answer;
    PortError expected;
  };
  // The content type is matched with its letter case, so a capitalised one is refused. After one
  // hello a real frame must follow: a second hello or the end of the body makes the opening fail.
  // On failed answers the error record wins over the status, as on the call path.
  std::vector<Case> cases = {
      {"capital type", MachineAnswer::ndjson({{EVENT, {}}}, true, "Text/Event-Stream"), PortError::invalid_response()},
      {"json type", MachineAnswer::ndjson({{EVENT, {}}}, true, "application/json"), PortError::invalid_response()},
      {"no type", MachineAnswer::ndjson({{EVENT, {}}}, true, ""), PortError::invalid_response()},
      {"two hellos", MachineAnswer::ndjson({{hello("a", 1) + hello("b", 2), {}}}, true), PortError::invalid_response()},
      {"ends after hello", MachineAnswer::ndjson({{hello("a", 1), {}}}, true), PortError::invalid_response()},
      {"error body", MachineAnswer::json(500, json::to_text(PortError::unknown_op())), PortError::unknown_op()},
      {"gateway", MachineAnswer::text(503, "x"), PortError::offline()},
      // The error record's array form is not the machine's own error on a
      // failed answer, as on the call path: the status decides.
      {"error array",
       MachineAnswer::json(500, R"(["slow",["h","a"]])"),
       PortError{ErrorCode::refused,
                 {"The machine could not accept this request. Check your access and try again.",
                  R"(refused; status: 500; cause: ["slow",["h","a"]]; fix: check the viewer's pass and request)"}}},
  };
  // Removes the content type header altogether, so that the case does not send an empty one. The
  // index is tied to the "no type" row: a row added above it would shift the change to another
  // case.
  cases[2].answer.headers.clear();
  for (auto& c : cases) {
    machine.push(c.answer);
    auto opened = run(p.live_events(resume));
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.expected) << c.name << ": " << agent_of(opened.error());
  }

  // A redirect is not followed: it is a failure like any other.
  MachineAnswer redirect = MachineAnswer::text(302, "moved");
  redirect.headers.emplace_back("Location", machine.root() + "/elsewhere");
  // The cases above have already made requests, so the redirect is judged by the growth of the
  // count and not by its total.
  const std::size_t before = machine.requests().size();
  machine.push(redirect);
  auto moved = run(p.live_events(resume));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().lines.agent, "refused; status: 302; cause: moved; fix: check the viewer's pass and request");
  EXPECT_EQ(machine.requests().size(), before + 1);
}

// The machine's own 401 tells the refusal hook, on the call path and on a
// stream's opening alike, once per answer; the tunnel's 401 and other
// refusals do not. Clones taken after the hook was set share it.
TEST_F(HttpPortTest, AMachinesOwn401TellsTheRefusalHook) {
  HttpPort p = port();
  int told = 0;
  // The hook writes to the local counter by reference, so the counter is declared before the port
  // and the calls finish inside this test. It is set before the clone is made, because copies
  // taken afterwards share it.
  p.on_refused([&told] { ++told; });
  const HttpPort clone = p;
  const ops::live::LiveResume resume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const std::string tunnel = R"({"error":{"code":"UNAUTHORIZED","message":"unauthorized tunnel request"}})";
  struct Case {
    std::string name;
    MachineAnswer answer;
    int told;
  };
  // The status makes the difference, not the body: a 401 tells the hook even with a not_found
  // record or no body at all. The tunnel's 401 stays silent, since it does not come from the
  // machine.
  const std::vector<Case> cases = {
      {"401 with a reason", MachineAnswer::json(401, R"({"error":"this credential is not a machine pass"})"), 1},
      {"401 with the machine's error record", MachineAnswer::json(401, json::to_text(PortError::not_found())), 1},
      {"401 with no body", MachineAnswer::text(401, ""), 1},
      {"the tunnel's 401", MachineAnswer::json(401, tunnel), 0},
      {"403", MachineAnswer::json(403, R"({"error":"no"})"), 0},
      {"500", MachineAnswer::text(500, "x"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before each path, so a hook told twice for one answer, or told on just one of the two
    // paths, shows up in its own check.
    told = 0;
    machine.push(c.answer);
    // The call runs on the clone and the stream on the original, which covers the shared hook as
    // well as both paths.
    EXPECT_FALSE(run(clone.capabilities({})));
    EXPECT_EQ(told, c.told);
    told = 0;
    machine.push(c.answer);
    EXPECT_FALSE(run(p.live_events(resume)));
    EXPECT_EQ(told, c.told);
  }
  // A port without a hook answers the same failure.
  machine.push(MachineAnswer::text(401, ""));
  // port() builds a fresh port that has had no hook set; a 401 must then still end as an ordinary
  // refusal.
  EXPECT_EQ(run(port().capabilities({})).error().code, ErrorCode::refused);
}

TEST_F(HttpPortTest, StreamFailedAnswerCap) {
  HttpPort p = port();
  const ops::live::LiveResume resume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // Exactly at the cap the failed answer is read in full and mapped as usual. With one byte more,
  // below, the limit error replaces the status mapping.
  machine.push(MachineAnswer::text(500, std::string(http::ANSWER_LIMIT, 'z')));
  auto whole = run(p.live_events(resume));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().code, ErrorCode::refused);
  EXPECT_NE(whole.error().lines.agent.find("refused; status: 500"), std::string::npos);
  MachineAnswer over = MachineAnswer::text(500, std::string(http::ANSWER_LIMIT + 1, 'z'));
  // The body ends when the connection closes, so no length is announced and the excess can be
  // noticed only while reading.
  over.framing = MachineAnswer::Framing::close;
  machine.push(over);
  auto refused = run(p.live_events(resume));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), PortError::response_body_limit());
}

TEST_F(HttpPortTest, StreamOpeningIsBoundByFifteenSeconds) {
  HttpPort p = port();
  const ops::live::LiveResume resume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // A hello at 14 seconds and the next frame at 16.
  machine.push(MachineAnswer::ndjson({{hello("c1", 1), 14s}, {EVENT, 2s}}));
  const auto begun = clock->now();
  auto future = start(p.live_events(resume));
  // The machine's wait and the opening's limit both sleep on the clock.
  ASSERT_TRUE(eventually([&] { return machine.requests().size() == 1; }));
  // Both timers must be set before the clock moves. A timer set after the advance would be counted
  // from the later time, and the moments checked below would be wrong.
  ASSERT_TRUE(clock->wait_for_sleeper_at(begun + 14s));
  ASSERT_TRUE(clock->wait_for_sleeper_at(begun + 15s));
  clock->advance(14s);
  // The hello is out and the machine holds the next frame; a second short of
  // its limit the opening still waits for it.
  ASSERT_TRUE(clock->wait_for_sleeper_at(begun + 16s));
  // The deadline is still the one set at the start. Had the hello restarted the limit, the sleeper
  // would stand at 29 seconds and the event at 16 would have been accepted.
  EXPECT_TRUE(clock->wait_for_sleeper_at(begun + 15s));
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  clock->advance(1s);
  auto r = take(future);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PortError::slow());
}

// The stream's idle watch ends a pull of the machine's body only when
// nothing comes for the whole limit: a frame 20 seconds in is read, and the
// watch's deadline moves on with it; the quiet that follows ends the read
// no sooner than a whole limit after that frame.
TEST_F(HttpPortTest, AStreamsIdleLimitEndsAPullOnlyAfterAWholeQuietLimit) {
  HttpPort p = port();
  const std::string later = "{\"kind\":\"event\",\"data\":{\"position\":101,\"event\":\"y\"}}\n";
  // The hello and the first event come without delay, so the stream opens with the clock standing
  // still; only the third frame waits, for 20 seconds.
  machine.push(MachineAnswer::ndjson({{hello("c1", 1), {}}, {EVENT, {}}, {later, 20s}}));
  auto opened = run(p.live_events(ops::live::LiveResume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(opened) << agent_of(opened.error());
  const auto begun = clock->now();
  // This returns the frame held since the opening, so it needs no clock movement. The next pull is
  // the first one that has to wait for the machine.
  auto held = run(opened->next_frame());
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->kind(), ops::live::LiveFrameKind::event);

  auto next = start(opened->next_frame());
  // Waiting for both sleepers fixes the order: the frame is due at 20 seconds and the idle
  // deadline stands at 30. An advance of 20 therefore releases the frame and leaves the watch 10
  // seconds short.
  ASSERT_TRUE(clock->wait_for_sleeper_at(begun + 20s));  // the machine's delay
  ASSERT_TRUE(clock->wait_for_sleeper_at(begun + 30s));  // the idle watch
  clock->advance(20s);
  auto frame = take(next);
  ASSERT_TRUE(frame && *frame) << (frame ? "the end" : agent_of(frame.error()));
  EXPECT_EQ((*frame)->kind(), ops::live::LiveFrameKind::event);

  // The quiet read's wait begins on the port's threads at a moment the test
  // cannot see: the clock moves a second at a time until the read ends,
  // which it may not do before a whole limit has passed since the frame.
  const auto frame_at = clock->now();
  auto quiet = start(opened->next_frame());
  // The first poll returns before moving the clock if the read has already ended. The 1 ms wait
  // after each step is real time and gives the port's threads a chance to react, which keeps the
  // clock from running far ahead.
  ASSERT_TRUE(eventually([&] {
    if (quiet.wait_for(0s) == std::future_status::ready) return true;
    clock->advance(1s);
    return quiet.wait_for(1ms) == std::future_status::ready;
  }));
  // At least the limit, not exactly: the loop may step past the deadline before the read is seen
  // to end. An end before the limit would mean that the frame had not moved the watch's deadline
  // on.
  EXPECT_GE(clock->now() - frame_at, ops::live::STREAM_IDLE_LIMIT);
  auto idle = take(quiet);
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error(), ops::live::stream_idle());
}

}  // namespace
