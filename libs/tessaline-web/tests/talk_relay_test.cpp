// The Talk relay's machine side over loopback: a tab's socket served by a
// test server whose session runs `open_renewing` against the fake talk
// socket, on the manual clock. The refusal texts of a machine that will not
// open, the deadline of one that never answers, pass frames kept from the
// machine, closes passed on, renewals handed to the machine, and the relay
// ended when the viewer's access is gone.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "mask_fixture.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "net/websocket.hpp"
#include "net/websocket_frames.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/socket/relay.hpp"
#include "tessaline_web/socket/renewal.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_talk.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/spawned.hpp"

namespace talk_relay {
namespace {

namespace asio = boost::asio;
namespace socket = tessaline_web::socket;
namespace clients = tessaline_web::clients;
using net::WsClose;
using net::WsFrame;
using namespace std::chrono_literals;

// Accepted by the fake as a good pass and also listed in the masked secrets, so a refusal that
// quotes it must reach the tab as [redacted].
constexpr const char* PASS = "pass-token-1";
constexpr const char* MACHINE = "20000000-0000-4000-8000-000000000001";

WsFrame text(std::string data) { return WsFrame{WsFrame::Kind::text, std::move(data), std::nullopt}; }
WsFrame binary(std::string data) { return WsFrame{WsFrame::Kind::binary, std::move(data), std::nullopt}; }
WsFrame closing(std::optional<WsClose> close) { return WsFrame{WsFrame::Kind::close, {}, std::move(close)}; }

// Refusals are compared as whole strings, so the member order (code, details, message, type) and
// the exact spacing matter here.
std::string default_refusal(std::string_view code = "machine_unavailable") {
  return std::string(R"({"code":")") + std::string(code) +
         R"(","details":"talk_machine_unavailable; fix: check the machine and tunnel, then retry",)"
         R"("message":"The machine could not open Talk. Try again shortly.","type":"error"})";
}

// Both arguments are taken by value because a coroutine may resume after its caller's temporaries
// are gone; the frame then owns its own copies. A failed handshake comes back as null, which
// open_tab asserts on.
asio::awaitable<std::shared_ptr<net::FrameSocket>> connect_tab(std::string url,
                                                               std::shared_ptr<runtime::ManualClock> clock) {
  net::WsConnectOptions options;
  options.clock = std::move(clock);
  auto opened = co_await net::connect_frame_socket(url, std::move(options));
  if (!opened) co_return nullptr;
  co_return std::make_shared<net::FrameSocket>(std::move(*opened));
}

class RelayTest : public ::testing::Test {
 protected:
  // The members' initialisers have already run here, so clock, pass and talk are ready. The fake
  // listens before its url is read, and the server starts last, so a tab can't connect before the
  // relay has somewhere to go.
  RelayTest() {
    talk.take_pass(PASS);
    EXPECT_TRUE(talk.listen(rt.executor()).has_value());
    url = talk.url("chat-1");
    net::Router router;
    router.get("/tab", [this](net::Request request) -> asio::awaitable<net::Response> {
      net::WebSocketOptions options;
      options.message_limit = 65'536;
      options.idle_limit = 0s;
      co_return net::websocket_upgrade(
          request, [this](net::WebSocket ws) { return relay(std::move(ws)); }, std::move(options));
    });
    net::ServerOptions options;
    options.clock = clock;
    server = std::make_unique<net::Server>(rt.executor(), router.handler(), options);
    // Port 0 lets the system pick a free port, so parallel test runs don't collide; open_tab
    // builds its address from the number returned.
    port = *server->listen("127.0.0.1", 0);
    server->start();
  }

  // The order matters: dropping the tab lets a relay that is still running finish, and the relay
  // coroutines use this fixture through `this`, so they must be done before its members go. Equal
  // counts also hold when no tab was ever opened (0 == 0).
  ~RelayTest() override {
    // Every relay and fake socket ends before the runtime stops.
    tab.reset();
    EXPECT_TRUE(test_support::eventually([&] { return relays_ended.load() == relays_started.load(); }));
    EXPECT_TRUE(test_support::eventually([&] { return talk.open() == 0; }));
    server->abort();
    talk_stopped();
    rt.shutdown();
  }

  // Blocks until the fake has stopped, which needs a running executor, so it has to come before
  // rt.shutdown().
  void talk_stopped() { run(talk.stop()); }

  // The session of the tab's socket: one relay.
  asio::awaitable<void> relay(net::WebSocket ws) {
    // Counted before the first suspension and again after open_renewing returns; the difference is
    // the number of relays still running, which the destructor waits to see at zero.
    relays_started.fetch_add(1);
    // The pass is read when the tab connects, not when the fixture is built. A test that wants
    // another pass must therefore set it before open_tab().
    socket::Renewals renewals(ask(), clients::Uuid{}, pass, clock);
    socket::OpenOptions options;
    options.clock = clock;
    co_await socket::open_renewing(url,
                                   pass,
                                   net::FrameSocket::adopt(std::move(ws)),
                                   std::move(renewals),
                                   mask_fixture::plain(secrets),
                                   std::move(options));
    relays_ended.fetch_add(1);
  }

  // The renewals' question: the scripted answers in order, then the last.
  socket::PassAsk ask() {
    return [this]() -> asio::awaitable<std::expected<clients::Pass, clients::Failure>> {
      std::lock_guard lock(mutex);
      ++asked;
      if (answers.empty()) co_return pass;
      auto answer = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      co_return answer;
    };
  }

  // The expiry is counted from the manual clock's wall time, so a pass ages only when a test
  // advances the clock.
  clients::Pass pass_for(std::string token, std::chrono::seconds left) {
    return clients::Pass{std::move(token), clients::UtcTime::of(clock->wall_now() + left), {}, {"view", "prompt"}};
  }

  // Runs the work on a strand of its own and blocks the calling thread until the result is there.
  // Call it from the test's thread, not from a coroutine on rt, which would hold up one of the
  // threads the work needs.
  template <class T>
  T run(asio::awaitable<T> work) {
    return test_support::spawn_future(asio::make_strand(rt.executor()), std::move(work)).get();
  }

  // Opens the tab's socket.
  void open_tab() {
    tab = run(connect_tab("ws://127.0.0.1:" + std::to_string(port) + "/tab", clock));
    ASSERT_TRUE(tab);
  }

  // The tab's next data or close frame (pings and pongs skipped).
  std::optional<WsFrame> tab_next() {
    for (;;) {
      auto item = test_support::take(test_support::spawn_future(asio::make_strand(rt.executor()), tab->next()));
      if (!item || !*item) return std::nullopt;
      if ((*item)->kind == WsFrame::Kind::ping || (*item)->kind == WsFrame::Kind::pong) continue;
      return **item;
    }
  }
  void tab_send(WsFrame frame) { ASSERT_TRUE(run(tab->send(std::move(frame))).has_value()); }

  // Declared first and so destroyed last, after the sockets, server and fake that run on its
  // executor.
  runtime::Runtime rt{2};
  // One clock shared by the server, the tab, the relay and the fake: time stands still until a
  // test calls advance, which makes deadlines exact.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::LogCapture logs;
  test_support::FakeTalk talk{clock};
  std::unique_ptr<net::Server> server;
  std::uint16_t port = 0;
  std::string url;
  // Must stay below clock: members are initialised in declaration order and pass_for reads the
  // clock.
  clients::Pass pass = pass_for(PASS, 1h);
  std::vector<std::string> secrets = {"viewer-credential", PASS, "ingress-key", "link-secret"};
  std::mutex mutex;
  std::vector<std::expected<clients::Pass, clients::Failure>> answers;
  int asked = 0;
  // Atomic because the relays count on the runtime's threads while the test thread polls.
  std::atomic<int> relays_started{0};
  std::atomic<int> relays_ended{0};
  std::shared_ptr<net::FrameSocket> tab;
};

// Calls handshake_refusal directly, with no sockets. In these cases a 4xx status closes with 1008,
// while a 5xx status or no status closes with 1011.
TEST(TalkRefusal, TheMachinesAnswerBecomesTheTabsMessageAndClose) {
  struct Case {
    const char* what;
    std::optional<std::uint16_t> status;
    std::string body;
    std::string message;
    std::uint16_t close_code;
  };
  const std::string defaults = default_refusal();
  // Each field has fallbacks, and a value that isn't a string doesn't count. In the 401 case the
  // code 5 gives way to kind ("by_kind"), the object in message to the string in error ("E"), and
  // the array in details to what_to_do ("W"). The tunnel text is recognised with 503 but not with
  // 502, where the defaults apply.
  const std::vector<Case> cases = {
      {"403 with an error object",
       403,
       R"({"error":{"code":"talk_denied","message":"No talking with pass-token-1"}})",
       R"({"code":"talk_denied","details":"talk_machine_unavailable; fix: check the machine and tunnel, then retry",)"
       R"("message":"No talking with [redacted]","type":"error"})",
       1008},
      {"an error that is a string",
       403,
       R"({"error":"not today"})",
       R"({"code":"machine_refused","details":"talk_machine_unavailable; fix: check the machine and tunnel, then )"
       R"(retry","message":"not today","type":"error"})",
       1008},
      {"the contract's lines",
       500,
       R"({"code":"refused","lines":{"human":"H ingress-key","agent":"A"}})",
       R"({"code":"refused","details":"A","message":"H [redacted]","type":"error"})",
       1011},
      {"members that are not strings are passed over",
       401,
       R"({"code":5,"kind":"by_kind","message":{"x":1},"error":"E","details":[],"what_to_do":"W"})",
       R"({"code":"by_kind","details":"W","message":"E","type":"error"})",
       1008},
      {"the tunnel is down",
       503,
       "upstream says TUNNEL_NOT_CONNECTED for this slug",
       R"({"code":"machine_offline","details":"machine_offline; cause: TUNNEL_NOT_CONNECTED; fix: wake the machine )"
       R"(or restore its tunnel","message":"Offline: this machine isn't reachable. It may be asleep or restarting. )"
       R"(Try again.","type":"error"})",
       1011},
      {"the same text under another status", 502, "upstream says TUNNEL_NOT_CONNECTED", defaults, 1011},
      {"404 without a body", 404, "", defaults, 1008},
      {"no answer at all", std::nullopt, "", defaults, 1011},
  };
  const std::vector<std::string> secrets = {"viewer-credential", PASS, "ingress-key", ""};
  for (const auto& c : cases) {
    net::WsConnectFailure failure;
    // A status exists only if the machine answered, so its absence stands for a connection that
    // failed before any handshake reply.
    failure.kind = c.status ? net::WsConnectFailure::Kind::handshake : net::WsConnectFailure::Kind::connect;
    failure.status = c.status;
    failure.body = c.body;
    const auto refusal = socket::handshake_refusal(failure, mask_fixture::plain(secrets));
    EXPECT_EQ(refusal.message, c.message) << c.what;
    EXPECT_EQ(refusal.close_code, c.close_code) << c.what;
  }
}

TEST(TalkPassFrames, OnlyATextObjectOfTypePassIsOne) {
  struct Case {
    socket::Message message;
    bool pass_frame;
  };
  // The match is exact and case-sensitive, on the type member of a top-level object in a text
  // message. Member order and a repeated type member make no difference; an array around the
  // object or a binary message does.
  const std::vector<Case> cases = {
      {socket::Message::text(R"({"type":"pass","token":"forged"})"), true},
      {socket::Message::text(R"({"token":"forged","type":"pass"})"), true},
      {socket::Message::text(R"({"type":"pass","type":"pass","token":"forged"})"), true},
      {socket::Message::text(R"({"type":"Pass","token":"x"})"), false},
      {socket::Message::text(R"({"kind":"pass"})"), false},
      {socket::Message::binary(R"({"type":"pass","token":"forged"})"), false},
      {socket::Message::text(R"([{"type":"pass"}])"), false},
      {socket::Message::text("pass"), false},
      {socket::Message::text(R"({"type":"passes"})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(socket::is_pass_frame(c.message), c.pass_frame) << c.message.data;
}

TEST_F(RelayTest, AMachineRefusalReachesTheTabAsOneMessageAndAClose) {
  // The refusal is set before the tab opens, because opening it is what starts the relay's
  // handshake with the machine.
  talk.refuse(403, R"({"error":{"code":"talk_denied","message":"Not for pass-token-1"}})");
  open_tab();
  auto message = tab_next();
  ASSERT_TRUE(message);
  EXPECT_EQ(*message,
            text(R"({"code":"talk_denied","details":"talk_machine_unavailable; fix: check the machine and tunnel, )"
                 R"(then retry","message":"Not for [redacted]","type":"error"})"));
  EXPECT_EQ(tab_next(), closing(WsClose{1008, "Talk refused"}));
  // Exactly one request shows that a refused handshake isn't tried again before the tab is told.
  ASSERT_EQ(talk.requests().size(), 1u);
  EXPECT_EQ(talk.requests()[0].target, "/ui-data/v1/live/talk?channel=chat-1");
  EXPECT_EQ(talk.requests()[0].authorization, std::string("Bearer ") + PASS);
}

TEST_F(RelayTest, AMachineThatNeverAnswersTheHandshakeIsGivenUpAfterFifteenSeconds) {
  talk.stall();
  const auto t0 = clock->now();
  open_tab();
  // Time may move only once the relay sleeps on its deadline. Advancing earlier would let the
  // deadline be counted from the later time, and the steps below would miss it.
  ASSERT_TRUE(clock->wait_for_sleeper_at(t0 + socket::OPEN_LIMIT));
  ASSERT_TRUE(test_support::eventually([&] { return talk.requests().size() == 1; }));
  // Stops 1 ms short, at 14,999 ms of the fifteen seconds; the sleeper still waiting there proves
  // the deadline doesn't fire early. The last millisecond then sets it off.
  clock->advance(socket::OPEN_LIMIT - 1ms);
  EXPECT_TRUE(clock->wait_for_sleeper_at(t0 + socket::OPEN_LIMIT));
  clock->advance(1ms);
  EXPECT_EQ(tab_next(), text(default_refusal()));
  EXPECT_EQ(tab_next(), closing(WsClose{1011, "Talk refused"}));
}

TEST_F(RelayTest, APassThatIsNoHeaderValueNeverReachesTheNetwork) {
  // A line break can't stand in an HTTP header value, and the pass travels in the Authorization
  // header. The tab sees the same message and 1011 close as for a machine that can't be reached.
  pass.token = "pass\nwith a break";
  open_tab();
  EXPECT_EQ(tab_next(), text(default_refusal()));
  EXPECT_EQ(tab_next(), closing(WsClose{1011, "Talk refused"}));
  EXPECT_TRUE(talk.requests().empty());
}

TEST_F(RelayTest, MessagesPassBothWaysButTheTabsPassFramesNeverReachTheMachine) {
  // Without echoes, the frames the tab reads at the end are just the two pushed by the machine.
  talk.set_echo(false);
  open_tab();
  ASSERT_TRUE(test_support::eventually([&] { return talk.open() == 1; }));
  const std::vector<WsFrame> sent = {
      text("hello"),
      text(R"({"type":"pass","token":"forged"})"),
      text(R"({"type":"Pass","token":"a"})"),
      text(R"({"kind":"pass"})"),
      binary(R"({"type":"pass","token":"forged"})"),
      text(R"([{"type":"pass"}])"),
  };
  for (const auto& frame : sent) tab_send(frame);
  // Only sent[1] is missing. The binary frame with the same JSON stays, since pass frames are
  // text.
  const std::vector<WsFrame> expected = {sent[0], sent[2], sent[3], sent[4], sent[5]};
  // Frames arrive in order, so a leaked pass frame would sit second, ahead of the last expected
  // one, and the comparison below would show it.
  ASSERT_TRUE(test_support::eventually([&] { return talk.received().size() >= expected.size(); }));
  EXPECT_EQ(talk.received(), expected);
  EXPECT_TRUE(talk.pass_tokens().empty());

  ASSERT_TRUE(talk.push(binary("audio-1")));
  ASSERT_TRUE(talk.push(text(R"({"type":"ready"})")));
  EXPECT_EQ(tab_next(), binary("audio-1"));
  EXPECT_EQ(tab_next(), text(R"({"type":"ready"})"));
}

TEST_F(RelayTest, TheTabsCloseCodeReachesTheMachine) {
  open_tab();
  ASSERT_TRUE(test_support::eventually([&] { return talk.open() == 1; }));
  // Codes from 4000 to 4999 are left to applications by the WebSocket protocol, so 4001 arriving
  // at the machine shows the tab's own code was passed on and not replaced by a standard one.
  tab_send(closing(WsClose{4001, "tab gone"}));
  ASSERT_TRUE(test_support::eventually([&] { return relays_ended.load() == 1; }));
  // The fake records the close once its own reader has handed it over.
  ASSERT_TRUE(test_support::eventually([&] { return talk.ended() == 1; }));
  const auto received = talk.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), closing(WsClose{4001, "tab gone"}));
}

TEST_F(RelayTest, TheMachinesCloseReachesTheTabUnchanged) {
  open_tab();
  ASSERT_TRUE(test_support::eventually([&] { return talk.open() == 1; }));
  ASSERT_TRUE(talk.push(closing(WsClose{1000, "session over"})));
  EXPECT_EQ(tab_next(), closing(WsClose{1000, "session over"}));
  // The relay has to be over before the log is read, as its summary line is expected by then. No
  // message crossed before the close, hence zero samples.
  ASSERT_TRUE(test_support::eventually([&] { return relays_ended.load() == 1; }));
  const auto lines = logs.lines_of("tessaline_web::socket");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Talk relay delivery delay samples=0 median_ms=0 p95_ms=0"), std::string::npos);
}

TEST_F(RelayTest, ARenewedPassReachesTheMachineAsOnePassFrame) {
  // Renewal aims at 50 seconds before expiry; with 40 seconds left that moment is already 10
  // seconds past, so the relay asks without the clock being advanced.
  pass = pass_for(PASS, 40s);  // due at once
  answers = {pass_for("pass-token-2", 1h)};
  const auto t0 = clock->now();
  open_tab();
  ASSERT_TRUE(test_support::eventually([&] { return talk.pass_tokens().size() == 1; }));
  EXPECT_EQ(talk.received().front(), text(R"({"token":"pass-token-2","type":"pass"})"));
  // The next renewal aims at 50 seconds before the new pass expires.
  EXPECT_TRUE(clock->wait_for_sleeper_at(t0 + 1h - socket::RENEW_AHEAD));
  // The new pass has an hour, so the next question is due 3600 - 50 = 3550 seconds after t0. The
  // clock hasn't moved, so a second question now would mean the relay ignored the new expiry.
  EXPECT_EQ(asked, 1);
}

TEST_F(RelayTest, ARenewalThatFindsTheAccessGoneEndsTheRelayWithAMessage) {
  pass = pass_for(PASS, 40s);
  // A Refused failure ends the relay, where a fresh pass would have kept it going. The tab gets a
  // message and then a close, and the machine gets the same close code and reason.
  answers = {std::unexpected(clients::Failure(clients::Failure::Refused))};
  open_tab();
  auto message = tab_next();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->kind, WsFrame::Kind::text);
  EXPECT_NE(message->data.find(R"("code":"talk_access_ended")"), std::string::npos) << message->data;
  EXPECT_EQ(tab_next(), closing(WsClose{1008, "Talk access ended"}));
  ASSERT_TRUE(test_support::eventually([&] { return relays_ended.load() == 1; }));
  ASSERT_TRUE(test_support::eventually([&] { return talk.ended() == 1; }));
  const auto received = talk.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), closing(WsClose{1008, "Talk access ended"}));
  EXPECT_TRUE(talk.pass_tokens().empty());
}

}  // namespace
}  // namespace talk_relay
