/*
 * Covers the lending of the browser pane to a chat's machine, from the plain functions (a chat
 * found in a page path, a command or an answer judged, the rest after failures) to the running
 * loop and the application's own asker. The loop asks the machine for commands, runs them on the
 * pane and carries the results back in later asks. In the loop tests a recording asker stands
 * before a scripted machine, and loop and machine share one manual clock. Those tests therefore
 * wait until a sleeper is due at the expected instant before they advance time. The asker tests go
 * through the desktop host and the fake platform's door instead, and block until the answer is
 * there.
 */
#include "signin/lend.hpp"

#include "signin/follow_page.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "signin_test_ids.hpp"

#include "test_support/log_capture.hpp"
#include "door_relay.hpp"
#include "host/guard.hpp"
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "test_support/scripted_port.hpp"
#include "platform_words/words.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tessaline_desktop::signin;
using test_support::eventually;

using signin_tests::MAC;

TEST(ChatOf, FindsTheChatOfAPagePathOrNothing) {
  const std::string mac = MAC;
  // 200 bytes is the longest session id taken. The case that adds one more "s" to it makes 201 and
  // finds no chat.
  const std::string long_session(200, 's');
  struct Case {
    std::string path;
    std::optional<Chat> chat;
  };
  // The path is split before its escapes are decoded: "a%2Fb" stays one segment and gives the
  // session "a/b", where decoding first would give two segments and no match. "%FF" decodes to a
  // byte that cannot occur in UTF-8 and finds no chat. One slash at the end is tolerated, a
  // further segment is not.
  const std::vector<Case> cases = {
      {"/tessalines/" + mac + "/sessions/s1/chat", Chat{mac, "s1"}},
      {"/tessalines/" + mac + "/sessions/s1/chat/", Chat{mac, "s1"}},
      {"/tessalines/" + mac + "/sessions/s1/chat/more", std::nullopt},
      {"/tessalines/" + mac + "/sessions//chat", std::nullopt},
      {"/tessalines/not-a-machine/sessions/s1/chat", std::nullopt},
      {"/tessalines/", std::nullopt},
      {"/tessalines/" + mac + "/sessions/a%2Fb/chat", Chat{mac, "a/b"}},
      {"/tessalines/" + mac + "/sessions/" + long_session + "/chat", Chat{mac, long_session}},
      {"/tessalines/" + mac + "/sessions/" + long_session + "s/chat", std::nullopt},
      {"/tessalines/" + mac + "/sessions/%FF/chat", std::nullopt},
      {"/tessalines/" + mac + "/session/s1/chat", std::nullopt},
      {"/other/" + mac + "/sessions/s1/chat", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_of(c.path), c.chat) << c.path;
}

// Sets the id and the action and leaves the rest unset; a test adds the url, target or text it
// needs. An "open_url" command used as it comes is therefore one without an address.
BrowserCommand command(std::string id, std::optional<std::string> action) {
  BrowserCommand c;
  c.id = std::move(id);
  c.action = std::move(action);
  return c;
}

// A pane with its own address policy: one loopback address counted public,
// every other address refused with the pane's own phrase.
class CountingPane final : public BrowserPane {
 public:
  // The test holds its pane as const, so judging a command cannot reach this method: a command is
  // judged without being run.
  asio::awaitable<BrowserDone> run(std::string, BrowserCommand command) override {
    co_return BrowserDone{
        .id = command.id, .ok = true, .url = {}, .title = {}, .text = {}, .png_base64 = {}, .error = {}};
  }
  // Compares the parsed address, not the text as given, so spelling differences are settled first.
  // The colon in the prefix asks for an explicit port and also keeps out hosts such as 127.0.0.20.
  // The error is a fragment, because the caller puts it after "the address is".
  std::expected<web_text::web_url::Url, std::string> may_open(std::string_view address) const override {
    auto url = web_text::web_url::parse(address);
    if (url && url->href().starts_with("http://127.0.0.2:")) return *url;
    return std::unexpected(std::string("not one this pane opens"));
  }
};

// The pane's policy replaces the general one in both directions: it opens a loopback address that
// is otherwise refused, and refuses a public address that is otherwise opened.
TEST(Checked, OpenUrlIsJudgedByThePanesOwnPolicyWhenThereIsOne) {
  const CountingPane pane;
  struct Case {
    const char* address;
    bool with_pane;
    std::optional<std::string> opened;  // none: refused
    const char* phrase;
  };
  // The phrase is looked for right after the code in the refusal. With the pane it runs up to the
  // semicolon, which pins the pane's own words whole; without the pane just the general opening is
  // pinned.
  const Case cases[] = {
      {"http://127.0.0.2:8080/form", true, "http://127.0.0.2:8080/form", ""},
      {"http://127.0.0.2:8080/form", false, std::nullopt, "the address is"},
      {"https://example.com/", true, std::nullopt, "the address is not one this pane opens;"},
      {"https://example.com/", false, "https://example.com/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + (c.with_pane ? " with the pane" : " alone"));
    auto open = command("o", "open_url");
    open.url = c.address;
    auto judged = c.with_pane ? checked(open, pane) : checked(open);
    if (c.opened) {
      ASSERT_TRUE(judged.has_value());
      EXPECT_EQ(judged->url, *c.opened);
    } else {
      ASSERT_FALSE(judged.has_value());
      EXPECT_NE(judged.error().error.value_or("").find("[browser_address_refused] " + std::string(c.phrase)),
                std::string::npos)
          << judged.error().error.value_or("");
    }
  }
}

// A refusal is itself a finished report: it keeps the command's id, has ok false and can go back
// to the machine like any other result. Its text is a sentence for the reader, an empty line, then
// the bracketed code with the reason and the fix.
TEST(Checked, RefusesUnknownActionsRefusedAddressesAndOversizedCommands) {
  auto unknown = checked(command("1", "drag"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().id, "1");
  EXPECT_FALSE(unknown.error().ok);
  EXPECT_EQ(unknown.error().error,
            "This Tessaline app does not know that browser action. Update " TESSALINE_WORD_PRODUCT_HERE
            ".\n\n"
            "[browser_unknown_action] the app knows open_url, read_page, click, type, screenshot, not 'drag'; fix: "
            "update the app");
  EXPECT_FALSE(unknown.error().url.has_value());

  auto no_url = checked(command("2", "open_url"));
  ASSERT_FALSE(no_url.has_value());
  EXPECT_EQ(no_url.error().error,
            "The browser pane does not open that address for an agent.\n\n[browser_address_refused] the address is "
            "not a full web address; fix: use a public http or https address");

  // 127.1 is a short way to write 127.0.0.1. A check that looked for the full loopback address in
  // the text as written would let it through.
  auto local = command("3", "open_url");
  local.url = "http://127.1/";
  ASSERT_FALSE(checked(local).has_value());

  // The command handed back carries the tidied address: outer spaces gone, scheme and host in
  // lower case. The pane should be given this command and not the one that came in.
  auto open = command("4", "open_url");
  open.url = "  HTTPS://Example.COM/a ";
  auto opened = checked(open);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->url, "https://example.com/a");

  // Both limits are inclusive: 20000 bytes of text together with a target of 1000 still pass. The
  // one byte added next makes 20001, and the whole command is refused rather than cut.
  auto typed = command("5", "type");
  typed.text = std::string(20'000, 't');
  typed.target = std::string(1'000, 'x');
  EXPECT_TRUE(checked(typed).has_value());
  typed.text->push_back('t');
  auto large = checked(typed);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().error,
            "That is too much for the browser pane at once.\n\n[browser_command_too_large] target over 1000 bytes or "
            "text over 20000; fix: send less");
}

// The kind decides how long the loop rests: a failed ask backs off step by step, a machine that
// does not lend the pane is left alone for two minutes.
TEST(JudgeAsk, TellsNotLentFromFailedAsks) {
  struct Case {
    unsigned status;
    std::string body;
    AskFailure failure;
  };
  // The body is cut to 300 bytes before its outer spaces are trimmed. The two leading spaces count
  // towards the 300, so 298 bytes of the page remain in the expected line.
  const std::string html = "  <html>" + std::string(400, 'h') + "</html>";
  // The code is read from the top of the body or from inside "error"; without one the trimmed body
  // stands in its place. A code can outweigh the status: 500 is a failed ask with "busy" but not
  // lent with "needs_update". A 200 whose body has no channel is a failed ask too.
  const std::vector<Case> cases = {
      {404, R"({"code":"not_found","lines":[]})", {AskFailure::Kind::not_lent, "HTTP 404 not_found"}},
      {500, R"({"error":{"code":"busy"}})", {AskFailure::Kind::ask_failed, "HTTP 500 busy"}},
      {500, R"({"error":{"code":"needs_update"}})", {AskFailure::Kind::not_lent, "HTTP 500 needs_update"}},
      {502, html, {AskFailure::Kind::ask_failed, "HTTP 502 " + html.substr(2, 298)}},
      {426, "", {AskFailure::Kind::not_lent, "HTTP 426 "}},
      {401, "Sign in first.\n", {AskFailure::Kind::ask_failed, "HTTP 401 Sign in first."}},
      {200, R"({"commands":[]})", {AskFailure::Kind::ask_failed, "the machine's answer is not a BrowserLinked"}},
  };
  for (const auto& c : cases) {
    auto judged = judge_ask(c.status, c.body);
    ASSERT_FALSE(judged.has_value()) << c.body;
    EXPECT_EQ(judged.error(), c.failure) << c.body;
  }
  // The channel alone makes a valid answer. Absent commands stay absent and are not turned into an
  // empty list.
  auto only_channel = judge_ask(200, R"({"channel":"s1"})");
  ASSERT_TRUE(only_channel.has_value());
  EXPECT_FALSE(only_channel->commands.has_value());
}

// A pane that answers every command at once and records what it ran.
class RecordingPane final : public BrowserPane {
 public:
  // The loop runs this on the runtime while the test thread reads the count, hence the lock. There
  // is no co_await in the body, so the lock is not held across a suspension.
  asio::awaitable<BrowserDone> run(std::string session, BrowserCommand c) override {
    std::lock_guard lock(mutex);
    ran.push_back(session + ":" + c.id);
    co_return BrowserDone{c.id, true, c.url, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  }
  std::mutex mutex;
  std::vector<std::string> ran;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return ran.size();
  }
};

// The machine's answers to "browser/link".
BrowserLinked linked(std::string channel, std::optional<std::vector<BrowserCommand>> commands = std::nullopt) {
  return BrowserLinked{std::move(channel), std::move(commands)};
}

// The ids count from zero, so 12 clicks are c0 to c11, and a test can tell from the first and last
// id of an ask which results it carries.
std::vector<BrowserCommand> clicks(int n) {
  std::vector<BrowserCommand> out;
  for (int i = 0; i < n; ++i) {
    BrowserCommand c = command(fmt::format("c{}", i), "click");
    c.target = "#b";
    out.push_back(std::move(c));
  }
  return out;
}

// The loop's asker in tests: each ask recorded as the loop sent it, with
// the machine it named, then answered by a scripted machine port whose
// delays run on the test's clock. A `not_found` or `refused` failure is the
// machine not lending the pane; any other failure is a failed ask.
class FakeAsker {
 public:
  FakeAsker(asio::any_io_executor executor, std::shared_ptr<runtime::Clock> clock)
      : machine_(std::make_shared<test_support::ScriptedPort>(std::move(executor), std::move(clock))) {}

  // The lambda captures the shared pointers and not this, so an ask still under way does not
  // depend on this object's lifetime. It is a plain function that calls a static coroutine: the
  // coroutine keeps its own copies of the arguments and does not reach into the captures of a
  // lambda that may be gone by then.
  Asker asker() const {
    return [machine = machine_, asked = asked_](std::string id, BrowserLink link) {
      return ask(machine, asked, std::move(id), std::move(link));
    };
  }
  test_support::ScriptedPort& machine() { return *machine_; }
  std::vector<BrowserLink> asks() const {
    std::lock_guard lock(asked_->mutex);
    return asked_->links;
  }
  std::vector<std::string> machines() const {
    std::lock_guard lock(asked_->mutex);
    return asked_->machines;
  }

 private:
  struct Asked {
    mutable std::mutex mutex;
    std::vector<BrowserLink> links;
    std::vector<std::string> machines;
  };

  static asio::awaitable<std::expected<BrowserLinked, AskFailure>> ask(
      std::shared_ptr<test_support::ScriptedPort> machine, std::shared_ptr<Asked> asked, std::string id,
      BrowserLink link) {
    {
      // Recorded before the machine is asked, so an ask the machine is still holding already
      // counts. The block ends the lock before the co_await; held across it, the lock would stall
      // the readers and might be released on another thread.
      std::lock_guard lock(asked->mutex);
      asked->links.push_back(link);
      asked->machines.push_back(std::move(id));
    }
    auto answer = co_await machine->browser_link(std::move(link));
    if (answer) co_return std::move(*answer);
    using tessaline_ui_contract::ErrorCode;
    const bool refused = answer.error().code == ErrorCode::not_found || answer.error().code == ErrorCode::refused;
    co_return std::unexpected(
        AskFailure{refused ? AskFailure::Kind::not_lent : AskFailure::Kind::ask_failed, answer.error().lines.agent});
  }

  std::shared_ptr<test_support::ScriptedPort> machine_;
  std::shared_ptr<Asked> asked_ = std::make_shared<Asked>();
};

// The lend loop over the fake asker.
class LendTest : public ::testing::Test {
 protected:
  // The order of the members matters: the fake asker is built from the runtime and the clock above
  // it, and the follow, declared last, is destroyed first, while everything its loan uses is still
  // there.
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  FakeAsker fake{rt.executor(), clock};
  std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
  Follow follow;

  void lend(std::string session) {
    follow.set(rt.executor(), fake.asker(), pane, Chat{MAC, std::move(session)}, clock);
  }
  // Counts asks as the loop sent them, while the next method counts those that reached the
  // scripted machine. A test that compares both sees whether one was lost between.
  std::size_t asks() const { return fake.asks().size(); }
  std::size_t answered() { return fake.machine().requests<tessaline_ui_contract::Op::BrowserLink>().size(); }

  // Ends whatever loan a test leaves open while runtime, clock and pane still exist. Setting no
  // chat is harmless if the loan has already ended.
  ~LendTest() override { follow.set(rt.executor(), fake.asker(), pane, std::nullopt, clock); }
};

TEST_F(LendTest, RunsEveryCommandInOrderAndSendsEightReportsAnAsk) {
  using tessaline_ui_contract::Op;
  // The scripted replies are used up in order, one an ask, so these three lines are the answers to
  // the first, second and third ask.
  fake.machine().on<Op::BrowserLink>().answer(linked("s1", clicks(12)));
  fake.machine().on<Op::BrowserLink>().answer(linked("s1"));
  // The machine has nothing more to give: it holds the third ask for the
  // asked wait.
  fake.machine().on<Op::BrowserLink>().answer(linked("s1")).after(8s);
  lend("s1");
  // The 12 commands run, then an ask with 8 reports, answered at once with
  // no commands, so the loop rests a second before the ask with the other
  // 4; the machine holds that one.
  ASSERT_TRUE(eventually([&] { return asks() >= 2; }));
  // The loop must be asleep before the clock moves. If time advanced first, the loop would start
  // its second from the later instant and sleep on, and the third ask would not come.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1s));
  EXPECT_EQ(asks(), 2u);
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return asks() >= 3; }));
  // This sleeper is the machine's held reply, not a rest of the loop. Once it is there the third
  // ask has arrived and no fourth can follow, so the copy taken next holds exactly three.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 8s));
  auto sent = fake.asks();
  EXPECT_EQ(pane->count(), 12u);
  EXPECT_EQ(sent[0].done.size(), 0u);
  EXPECT_EQ(sent[0].wait_ms, 8000u);
  EXPECT_EQ(sent[0].channel, "s1");
  // The link names the loan: 32 characters, and the third ask is checked below to carry the same
  // one as the first.
  EXPECT_EQ(sent[0].link.size(), 32u);
  EXPECT_EQ(sent[1].done.size(), 8u);
  EXPECT_EQ(sent[1].done.front().id, "c0");
  EXPECT_EQ(sent[2].done.size(), 4u);
  EXPECT_EQ(sent[2].done.back().id, "c11");
  EXPECT_EQ(sent[2].link, sent[0].link);
  EXPECT_EQ(fake.machines(), std::vector<std::string>(3, MAC));
  // Each ask reached the machine as the loop sent it, reports included.
  const auto reached = fake.machine().requests<Op::BrowserLink>();
  ASSERT_EQ(reached.size(), 3u);
  for (std::size_t i = 0; i < reached.size(); ++i) EXPECT_EQ(reached[i], sent[i]) << i;
  // The held ask is answered before the loan ends.
  clock->advance(8s);
}

TEST_F(LendTest, FailedAsksBackOffAndANotLentAnswerWaitsTwoMinutes) {
  using tessaline_ui_contract::Op;
  using tessaline_ui_contract::PortError;
  test_support::LogCapture logs;
  // Six failures, one refusal to lend and one more failure: eight replies for the eight asks
  // counted at the end.
  for (int i = 0; i < 6; ++i) fake.machine().on<Op::BrowserLink>().fail(PortError::offline());
  fake.machine().on<Op::BrowserLink>().fail(PortError::not_found());
  fake.machine().on<Op::BrowserLink>().fail(PortError::offline());
  lend("s1");
  std::size_t expected_asks = 1;
  // The rest doubles from 2 to 16 seconds; the fifth would be 32 and is capped at 30, as is the
  // sixth.
  for (int rest : {2, 4, 8, 16, 30, 30}) {
    ASSERT_TRUE(eventually([&] { return asks() >= expected_asks; }));
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + std::chrono::seconds(rest))) << rest;
    // No sleeper a second earlier: the rest is not cut short.
    EXPECT_EQ(clock->sleepers_at(clock->now() + std::chrono::seconds(rest) - 1s), 0u);
    clock->advance(std::chrono::seconds(rest));
    ++expected_asks;
  }
  // Not lent: two minutes, and the failure count stays as it was.
  ASSERT_TRUE(eventually([&] { return asks() >= expected_asks; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 120s));
  clock->advance(120s);
  ++expected_asks;
  ASSERT_TRUE(eventually([&] { return asks() >= expected_asks; }));
  // The failure after the not-lent answer rests 30 seconds again. Had that answer cleared the
  // count, this would be a first failure with a rest of 2.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 30s));
  EXPECT_TRUE(eventually([&] {
    return logs.text().find("the machine does not lend this session the browser pane; asking again in 120 s") !=
           std::string::npos;
  }));
  // Every ask was the machine's to answer.
  EXPECT_EQ(answered(), 8u);
  EXPECT_EQ(fake.machine().replies_left(), 0u);
}

TEST_F(LendTest, TheSameChatKeepsItsLoanAnotherChatStartsANewOne) {
  lend("s1");
  // The link is there as soon as the chat is set, before any ask is known to have gone out.
  const auto first = follow.link();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return asks() >= 1; }));
  lend("s1");
  EXPECT_EQ(follow.link(), first);
  lend("s2");
  ASSERT_TRUE(follow.link().has_value());
  EXPECT_NE(follow.link(), first);
  // Asks of the first loan may still be in the record, so the wait is for the newest ask to name
  // the new chat, not for a certain number of asks.
  ASSERT_TRUE(eventually([&] {
    auto sent = fake.asks();
    return !sent.empty() && sent.back().channel == "s2";
  }));
  EXPECT_EQ(fake.asks().back().link, *follow.link());
  follow.set(rt.executor(), fake.asker(), pane, std::nullopt, clock);
  EXPECT_FALSE(follow.chat().has_value());
}

// Here the loan belongs to a follower fed with page paths; the fixture's own follow stays without
// a chat. The session "s%201" must arrive as "s 1" both in the ask and at the machine.
TEST_F(LendTest, APageLoadMovesTheLoanAndAPageThatIsNoChatEndsIt) {
  PaneFollow pane_follow(pane, fake.asker(), rt.executor(), clock);
  pane_follow.follow_page(std::string("/tessalines/") + MAC + "/sessions/s%201/chat");
  EXPECT_EQ(pane_follow.follow().chat(), (Chat{MAC, "s 1"}));
  ASSERT_TRUE(eventually([&] { return answered() >= 1; }));
  EXPECT_EQ(fake.asks().front().channel, "s 1");
  EXPECT_EQ(fake.machine().requests<tessaline_ui_contract::Op::BrowserLink>().front().channel, "s 1");
  pane_follow.follow_page("/tessalines/");
  EXPECT_FALSE(pane_follow.follow().chat().has_value());
}

// The application's asker, through the desktop host's direct way to the
// member's machine behind the door (door_relay.hpp).
class MachineAskerTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();

  // Runs the ask on the runtime and blocks the test thread for its result. The asker is a
  // temporary of the same full expression as get(), so it lives until the answer is there;
  // splitting the expression would end it earlier.
  std::expected<BrowserLinked, AskFailure> ask(const door_relay::DoorRelay& relay, std::string machine,
                                               BrowserLink link) {
    return asio::co_spawn(
               rt.executor(), machine_asker(relay.direct())(std::move(machine), std::move(link)), asio::use_future)
        .get();
  }
};

// Built the same way at each call, so a second call gives the expected value for what reached the
// machine. It carries one finished report, to show that reports pass through unchanged.
BrowserLink link_of(std::string channel) {
  BrowserLink link;
  link.channel = std::move(channel);
  link.link = std::string(32, 'a');
  link.done = {BrowserDone{"c0", true, "https://example.com/", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  link.wait_ms = 8000;
  return link;
}

TEST_F(MachineAskerTest, AnAskReachesTheMachineAsSentAndItsAnswerComesBackMasked) {
  using tessaline_ui_contract::Op;
  door_relay::DoorRelay relay{rt.executor(), clock, MAC};
  // The machine echoes the viewer's credential, plain and inside a longer
  // text.
  BrowserCommand typed = command("c1", "type");
  typed.target = "#q";
  // The credential stands once as a word of its own and once between "x" and "y". Masking must
  // work on any stretch of the text, since a match on whole words would miss the second.
  typed.text = std::string("find ") + door_relay::TOKEN + " and x" + door_relay::TOKEN + "y";
  relay.machine().on<Op::BrowserLink>().answer(linked("s1", std::vector<BrowserCommand>{typed}));

  auto answer = ask(relay, MAC, link_of("s1"));
  ASSERT_TRUE(answer.has_value()) << answer.error().line;
  ASSERT_TRUE(answer->commands.has_value());
  ASSERT_EQ(answer->commands->size(), 1u);
  EXPECT_EQ(answer->commands->front().text, "find [redacted] and x[redacted]y");
  EXPECT_EQ(answer->commands->front().target, "#q");
  const auto reached = relay.machine().requests<Op::BrowserLink>();
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0], link_of("s1"));
}

TEST_F(MachineAskerTest, APassThatOnlyReadsStillLinksTheViewersOwnPane) {
  using tessaline_ui_contract::Op;
  door_relay::DoorRelay relay{rt.executor(), clock, MAC};
  // The grant is what makes the difference: without it the same machine answers "machine_private"
  // in the next test. "view" is enough because the pane being linked is the viewer's own.
  relay.platform().add_grant(door_relay::OTHERS_MACHINE, std::string("member:") + door_relay::MEMBER, "view");
  relay.machine().on<Op::BrowserLink>().answer(linked("s1"));
  auto answer = ask(relay, door_relay::OTHERS_MACHINE, link_of("s1"));
  ASSERT_TRUE(answer.has_value()) << answer.error().line;
  EXPECT_EQ(relay.machine().requests<Op::BrowserLink>().size(), 1u);
}

TEST_F(MachineAskerTest, RefusesWithoutAValidSignInOrAccessAndJudgesTheMachinesRefusals) {
  using tessaline_ui_contract::Op;
  using tessaline_ui_contract::PortError;
  using test_support::PlatformAnswer;
  struct Case {
    const char* name;
    std::optional<std::string> token;             // the desk's kept sign-in; none: signed out
    std::optional<PlatformAnswer> platform_says;  // the sign-in check's answer; none: the registry's
    std::string machine;
    std::optional<PortError> machine_says;  // none: the machine is never asked
    AskFailure failure;
    // The sign-in asked about again, as the guard has it after a 401 or 403.
    std::uint64_t rechecks;
  };
  const std::string token = door_relay::TOKEN;
  // Signed-out and offline answers are failed asks, which are retried with growing rests; no
  // access and no such machine count as not lent. A malformed id gets the same 404 as an unknown
  // machine. The signed-out case has no recheck in spite of its 401, as no sign-in is kept that
  // could be asked about.
  const std::vector<Case> cases = {
      {"signed out",
       std::nullopt,
       std::nullopt,
       MAC,
       std::nullopt,
       {AskFailure::Kind::ask_failed, "HTTP 401 " + std::string(tessaline_desktop::host::SIGNED_OUT)},
       0},
      {"a sign-in the platform does not take",
       token,
       PlatformAnswer::json(401, R"({"error":"UNAUTHORIZED"})"),
       MAC,
       std::nullopt,
       {AskFailure::Kind::ask_failed, "HTTP 401 signed_out"},
       1},
      {"another member's private machine",
       token,
       std::nullopt,
       door_relay::OTHERS_MACHINE,
       std::nullopt,
       {AskFailure::Kind::not_lent, "HTTP 403 machine_private"},
       1},
      {"a machine the registry does not know",
       token,
       std::nullopt,
       door_relay::UNKNOWN_MACHINE,
       std::nullopt,
       {AskFailure::Kind::not_lent, "HTTP 404 not_found"},
       0},
      {"a machine id that is not one",
       token,
       std::nullopt,
       "not-a-machine",
       std::nullopt,
       {AskFailure::Kind::not_lent, "HTTP 404 not_found"},
       0},
      {"the machine does not lend the session",
       token,
       std::nullopt,
       MAC,
       PortError::not_found(),
       {AskFailure::Kind::not_lent, "HTTP 404 not_found"},
       0},
      {"the machine is offline",
       token,
       std::nullopt,
       MAC,
       PortError::offline(),
       {AskFailure::Kind::ask_failed, "HTTP 503 offline"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and platform for each case, so the counts of requests and rechecks start at zero
    // and a pushed answer cannot reach the next case.
    door_relay::DoorRelay relay{rt.executor(), clock, MAC, c.token};
    if (c.platform_says) relay.platform().push(test_support::PlatformCall::auth_validate, *c.platform_says);
    if (c.machine_says) relay.machine().on<Op::BrowserLink>().fail(*c.machine_says);
    auto answer = ask(relay, c.machine, link_of("s1"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, c.failure.kind);
    EXPECT_EQ(answer.error().line, c.failure.line);
    // The failure line must not carry the credential, whichever side refused.
    EXPECT_EQ(answer.error().line.find(token), std::string::npos);
    // Where the door or the host refuses, the machine must see no request at all; an error alone
    // would not prove that.
    EXPECT_EQ(relay.machine().requests<Op::BrowserLink>().size(), c.machine_says ? 1u : 0u);
    EXPECT_EQ(relay.desk().rechecks(), c.rechecks);
  }
}

// The first failure rests 2 seconds and the fourth 2 * 2 * 2 * 2 = 16; the fifth would be 32 and
// is held at 30. The largest count shows that the doubling neither overflows nor wraps round to a
// short rest.
TEST(AskBackOff, DoublesFromTwoSecondsToThirty) {
  EXPECT_EQ(ask_back_off(1), 2s);
  EXPECT_EQ(ask_back_off(4), 16s);
  EXPECT_EQ(ask_back_off(5), 30s);
  EXPECT_EQ(ask_back_off(UINT32_MAX), 30s);
}

}  // namespace
