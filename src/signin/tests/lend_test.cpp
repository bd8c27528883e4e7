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
#include "runtime/runtime.hpp"
#include "test_support/eventually.hpp"
#include "platform_words/words.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tessaline_desktop::signin;
using test_support::eventually;

using signin_tests::MAC;

TEST(ChatOf, FindsTheChatOfAPagePathOrNothing) {
  const std::string mac = MAC;
  const std::string long_session(200, 's');
  struct Case {
    std::string path;
    std::optional<Chat> chat;
  };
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
  asio::awaitable<BrowserDone> run(std::string, BrowserCommand command) override {
    co_return BrowserDone{
        .id = command.id, .ok = true, .url = {}, .title = {}, .text = {}, .png_base64 = {}, .error = {}};
  }
  std::expected<web_text::web_url::Url, std::string> may_open(std::string_view address) const override {
    auto url = web_text::web_url::parse(address);
    if (url && url->href().starts_with("http://127.0.0.2:")) return *url;
    return std::unexpected(std::string("not one this pane opens"));
  }
};

TEST(Checked, OpenUrlIsJudgedByThePanesOwnPolicyWhenThereIsOne) {
  const CountingPane pane;
  struct Case {
    const char* address;
    bool with_pane;
    std::optional<std::string> opened;  // none: refused
    const char* phrase;
  };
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

  auto local = command("3", "open_url");
  local.url = "http://127.1/";
  ASSERT_FALSE(checked(local).has_value());

  auto open = command("4", "open_url");
  open.url = "  HTTPS://Example.COM/a ";
  auto opened = checked(open);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->url, "https://example.com/a");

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

TEST(JudgeAsk, TellsNotLentFromFailedAsks) {
  struct Case {
    unsigned status;
    std::string body;
    AskFailure failure;
  };
  const std::string html = "  <html>" + std::string(400, 'h') + "</html>";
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
  auto only_channel = judge_ask(200, R"({"channel":"s1"})");
  ASSERT_TRUE(only_channel.has_value());
  EXPECT_FALSE(only_channel->commands.has_value());
}

// A pane that answers every command at once and records what it ran.
class RecordingPane final : public BrowserPane {
 public:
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

std::vector<BrowserCommand> clicks(int n) {
  std::vector<BrowserCommand> out;
  for (int i = 0; i < n; ++i) {
    BrowserCommand c = command(fmt::format("c{}", i), "click");
    c.target = "#b";
    out.push_back(std::move(c));
  }
  return out;
}

// The lend loop through the desktop host and the phone API's contract relay
// to a machine behind the organisation's door (door_relay.hpp).
class LendTest : public ::testing::Test {
 protected:
  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  door_relay::DoorRelay relay{rt.executor(), clock, MAC};
  std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
  Follow follow;

  void lend(std::string session) { follow.set(rt.executor(), relay.own(), pane, Chat{MAC, std::move(session)}, clock); }
  std::size_t asks() const { return relay.asks().size(); }
  std::size_t answered() { return relay.machine().requests<tessaline_ui_contract::Op::BrowserLink>().size(); }

  ~LendTest() override { follow.set(rt.executor(), relay.own(), pane, std::nullopt, clock); }
};

TEST_F(LendTest, RunsEveryCommandInOrderAndSendsEightReportsAnAsk) {
  using tessaline_ui_contract::Op;
  relay.machine().on<Op::BrowserLink>().answer(linked("s1", clicks(12)));
  relay.machine().on<Op::BrowserLink>().answer(linked("s1"));
  // The machine has nothing more to give: it holds the third ask for the
  // asked wait.
  relay.machine().on<Op::BrowserLink>().answer(linked("s1")).after(8s);
  lend("s1");
  // The 12 commands run, then an ask with 8 reports, answered at once with
  // no commands, so the loop rests a second before the ask with the other
  // 4; the machine holds that one.
  ASSERT_TRUE(eventually([&] { return asks() >= 2; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 1s));
  EXPECT_EQ(asks(), 2u);
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return asks() >= 3; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 8s));
  auto sent = relay.asks();
  EXPECT_EQ(pane->count(), 12u);
  EXPECT_EQ(sent[0].done.size(), 0u);
  EXPECT_EQ(sent[0].wait_ms, 8000u);
  EXPECT_EQ(sent[0].channel, "s1");
  EXPECT_EQ(sent[0].link.size(), 32u);
  EXPECT_EQ(sent[1].done.size(), 8u);
  EXPECT_EQ(sent[1].done.front().id, "c0");
  EXPECT_EQ(sent[2].done.size(), 4u);
  EXPECT_EQ(sent[2].done.back().id, "c11");
  EXPECT_EQ(sent[2].link, sent[0].link);
  EXPECT_EQ(relay.paths()[0], std::string("/tessalines/_api/v1/") + MAC + "/ui-data/v1/browser/link");
  // Each ask reached the machine as the loop sent it, reports included.
  const auto reached = relay.machine().requests<Op::BrowserLink>();
  ASSERT_EQ(reached.size(), 3u);
  for (std::size_t i = 0; i < reached.size(); ++i) EXPECT_EQ(reached[i], sent[i]) << i;
  // The held ask is answered before the loan ends.
  clock->advance(8s);
}

TEST_F(LendTest, FailedAsksBackOffAndANotLentAnswerWaitsTwoMinutes) {
  using tessaline_ui_contract::Op;
  using tessaline_ui_contract::PortError;
  test_support::LogCapture logs;
  for (int i = 0; i < 6; ++i) relay.machine().on<Op::BrowserLink>().fail(PortError::offline());
  relay.machine().on<Op::BrowserLink>().fail(PortError::not_found());
  relay.machine().on<Op::BrowserLink>().fail(PortError::offline());
  lend("s1");
  std::size_t expected_asks = 1;
  for (int rest : {2, 4, 8, 16, 30, 30}) {
    ASSERT_TRUE(eventually([&] { return asks() >= expected_asks; }));
    ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + std::chrono::seconds(rest))) << rest;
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
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 30s));
  EXPECT_TRUE(eventually([&] {
    return logs.text().find("the machine does not lend this session the browser pane; asking again in 120 s") !=
           std::string::npos;
  }));
  // Every ask was the machine's to answer.
  EXPECT_EQ(answered(), 8u);
  EXPECT_EQ(relay.machine().replies_left(), 0u);
}

TEST_F(LendTest, TheSameChatKeepsItsLoanAnotherChatStartsANewOne) {
  lend("s1");
  const auto first = follow.link();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(eventually([&] { return asks() >= 1; }));
  lend("s1");
  EXPECT_EQ(follow.link(), first);
  lend("s2");
  ASSERT_TRUE(follow.link().has_value());
  EXPECT_NE(follow.link(), first);
  ASSERT_TRUE(eventually([&] {
    auto sent = relay.asks();
    return !sent.empty() && sent.back().channel == "s2";
  }));
  EXPECT_EQ(relay.asks().back().link, *follow.link());
  follow.set(rt.executor(), relay.own(), pane, std::nullopt, clock);
  EXPECT_FALSE(follow.chat().has_value());
}

TEST_F(LendTest, APageLoadMovesTheLoanAndAPageThatIsNoChatEndsIt) {
  PaneFollow pane_follow(pane, relay.own(), rt.executor(), clock);
  pane_follow.follow_page(std::string("/tessalines/") + MAC + "/sessions/s%201/chat");
  EXPECT_EQ(pane_follow.follow().chat(), (Chat{MAC, "s 1"}));
  ASSERT_TRUE(eventually([&] { return answered() >= 1; }));
  EXPECT_EQ(relay.asks().front().channel, "s 1");
  EXPECT_EQ(relay.machine().requests<tessaline_ui_contract::Op::BrowserLink>().front().channel, "s 1");
  pane_follow.follow_page("/tessalines/");
  EXPECT_FALSE(pane_follow.follow().chat().has_value());
}

TEST(AskBackOff, DoublesFromTwoSecondsToThirty) {
  EXPECT_EQ(ask_back_off(1), 2s);
  EXPECT_EQ(ask_back_off(4), 16s);
  EXPECT_EQ(ask_back_off(5), 30s);
  EXPECT_EQ(ask_back_off(UINT32_MAX), 30s);
}

}  // namespace
