// An agent's commands through the runner and its steps, on the headless
// shell: one thread plays both the runtime and the main thread, and every
// limit runs on the manual clock, so each case is decided by the clock alone.

#include "pane/driving.hpp"
#include "pane/shield.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "pane/guard.hpp"
#include "pane/guard_cell.hpp"
#include "pane/pane.hpp"
#include "agent_window.hpp"
#include "pane_test_support.hpp"
#include "platform/headless_shell.hpp"
#include "platform/window_buttons.hpp"
#include "platform_words/words.hpp"
#include "web_text/base64.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace tessaline_desktop;
using namespace tessaline_desktop::pane;
using agent::BrowserCommand;
using agent::BrowserDone;
using pane_tests::PLATFORM;

// The agent side's reach into the pages, answering as each case needs. Jobs
// go to the headless shell's queue, as the window shell's would.
class Seam final : public agent::Shell {
 public:
  explicit Seam(platform::HeadlessShell& shell) : shell_(shell) {}

  bool post_to_main(std::function<void()> job) override { return shell_.post(std::move(job)).has_value(); }
  std::vector<std::uint64_t> all_pages() override { return PAGES.get(); }
  void release_rules(std::uint64_t tab) override { released.push_back(tab); }
  void mark(std::optional<std::string> channel) override { marks.push_back(std::move(channel)); }
  void show_question(const sites::Question& question) override { questions.push_back(question); }
  void hide_question() override { ++hidden; }
  bool rules_ready() override { return ready; }
  bool hold_rules(std::uint64_t tab, std::function<void(bool)> answer) override {
    ruled.push_back(tab);
    const auto found = rules.find(tab);
    if (found != rules.end() && !found->second) {  // never answers, and keeps the answer
      unanswered.push_back(std::move(answer));
      return true;
    }
    const bool on = found == rules.end() || *found->second;
    return post_to_main([answer = std::move(answer), on] { answer(on); });
  }
  bool stop_capture(std::uint64_t tab, std::function<void()> confirmed) override {
    (void)tab;
    if (!capture_posts) return false;
    if (!capture_confirms) {  // never confirms, and keeps the confirmation
      unconfirmed.push_back(std::move(confirmed));
      return true;
    }
    return post_to_main(std::move(confirmed));
  }
  bool capture_off(std::uint64_t tab, std::function<void(bool)> answer) override {
    (void)tab;
    ++capture_checks;
    return post_to_main([answer = std::move(answer), off = capture_goes_off] { answer(off); });
  }
  bool pointer_held() override { return pointer; }
  bool frame_hosts(std::uint64_t tab, std::function<void(std::optional<std::vector<std::string>>)> answer) override {
    (void)tab;
    return post_to_main([answer = std::move(answer), hosts = frames] { answer(hosts); });
  }
  bool local_since(std::optional<agent::Instant> since) override {
    local_asked.push_back(since);
    return local_at && (!since || *local_at >= *since);
  }

  bool ready = true;
  // Per tab: the rules' answer, or none for a page that never answers.
  std::map<std::uint64_t, std::optional<bool>> rules;
  bool capture_goes_off = true;
  bool capture_posts = true;
  bool capture_confirms = true;
  bool pointer = false;
  std::optional<std::vector<std::string>> frames = std::vector<std::string>{};
  // The last request the load watcher saw to this computer or a private
  // network.
  std::optional<agent::Instant> local_at;

  std::vector<std::function<void(bool)>> unanswered;
  std::vector<std::function<void()>> unconfirmed;
  std::vector<std::optional<agent::Instant>> local_asked;
  std::vector<std::uint64_t> released;
  std::vector<std::uint64_t> ruled;
  std::vector<std::optional<std::string>> marks;
  std::vector<sites::Question> questions;
  int hidden = 0;
  int capture_checks = 0;

 private:
  platform::HeadlessShell& shell_;
};

// The arguments of a page script call, read back from its program text.
json::Value args_of(const platform::HeadlessShell::FunctionCall& call) {
  constexpr std::string_view LEAD = "const args = ";
  std::string_view body = call.body;
  body.remove_prefix(LEAD.size());
  body.remove_suffix(agent::page_script().size());
  return json::from_text<json::Value>(body).value();
}

struct Drive {
  explicit Drive(bool with_guard = true) : shell(std::nullopt, "test") {
    FRONT.store(0);
    PAGES.set({});
    shell.start([](platform::RunEvent&) {});
    pane_tests::open_agent_window(shell, buttons, agent, nullptr);
    if (with_guard) {
      guard_handle.emplace(ctx.get_executor(), std::make_shared<guard::AppRule>(agent), pane_guard::Credentials{});
      cell->set(*guard_handle);
    }
    driver->agent = agent;
    driver->shell = seam;
    driver->platform = &shell;
    driver->guard = cell;
    driver->executor = ctx.get_executor();
    driver->may_navigate = [](web_text::web_url::Url) -> asio::awaitable<agent::Decision> {
      co_return agent::Decision{};
    };
    shell.play_function = [this](const platform::HeadlessShell::FunctionCall& call, platform::ScriptAnswer answer) {
      auto args = args_of(call);
      scripts.push_back(args);
      if (!page_answers) return;  // a page that never answers
      answer(page_answers(args));
    };
  }
  ~Drive() {
    drop();
    if (guard_handle) guard_handle->stop();
  }

  // Runs the runtime's and the main thread's work until neither has any.
  void settle() {
    for (;;) {
      const auto ran = ctx.poll() + shell.drain();
      if (ran == 0) return;
    }
  }
  void advance(std::chrono::milliseconds by) {
    clock->advance(by);
    settle();
  }

  // Starts a command through the runner (or only its step).
  void start(BrowserCommand command, bool runner = true) {
    done.reset();
    auto task = runner ? agent::run(driver, "session-a", std::move(command))
                       : agent::step(driver, "session-a", std::move(command));
    asio::co_spawn(ctx, std::move(task), [this](std::exception_ptr failure, BrowserDone record) {
      if (failure) std::rethrow_exception(failure);
      done = std::move(record);
    });
    settle();
  }
  // Runs a command until it answers, moving the clock 100 ms at a time.
  BrowserDone finish(std::chrono::milliseconds within = 200s, std::chrono::milliseconds step = 100ms) {
    for (auto waited = 0ms; !done && waited < within; waited += step) advance(step);
    EXPECT_TRUE(done.has_value());
    return done.value_or(BrowserDone{});
  }
  BrowserDone command(BrowserCommand c, bool runner = true) {
    start(std::move(c), runner);
    return finish();
  }

  // A page opened the way a chat link opens one, loaded and titled.
  std::uint64_t open_page(std::string_view address, std::string_view title = "A page") {
    follow(shell, pane_tests::url(address));
    settle();
    const std::uint64_t tab = FRONT.load();
    const std::string view = page_label(tab);
    shell.page_loads(view, platform::PageLoad::started, address);
    shell.page_loads(view, platform::PageLoad::finished, address);
    shell.page_titled(view, title);
    settle();
    return tab;
  }

  // Answers the open question.
  void answer(sites::Answer answer) {
    ASSERT_FALSE(seam->questions.empty());
    agent->gate.answer(seam->questions.back().id, answer);
    settle();
  }

  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<agent::Agent> agent = std::make_shared<agent::Agent>(clock, std::string(PLATFORM));
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ctx);
  platform::HeadlessShell shell;
  platform::HeadlessWindowButtons buttons;
  std::shared_ptr<Seam> seam = std::make_shared<Seam>(shell);
  std::shared_ptr<guard::GuardCell> cell = std::make_shared<guard::GuardCell>();
  std::optional<pane_guard::Guard> guard_handle;
  std::shared_ptr<agent::Driver> driver = std::make_shared<agent::Driver>();
  std::function<std::expected<std::string, std::string>(const json::Value&)> page_answers;
  std::vector<json::Value> scripts;
  std::optional<BrowserDone> done;
};

BrowserCommand command(std::string id, std::string action) {
  BrowserCommand c;
  c.id = std::move(id);
  c.action = std::move(action);
  return c;
}

BrowserCommand targeted(std::string id, std::string action, std::string target) {
  auto c = command(std::move(id), std::move(action));
  c.target = std::move(target);
  return c;
}

std::string failure(std::string_view message, std::string_view code, std::string_view detail) {
  return std::string(message) + "\n\n[" + std::string(code) + "] " + std::string(detail);
}

const json::Value* op_of(const json::Value& args) { return args.find("op"); }

// --- the runner's refusals, in order, and the state each leaves ---------------

TEST(AgentRunner, WithoutAGuardNothingChangesAndTheFirstRefusalAnswers) {
  Drive d(false);
  d.open_page("https://public.example/");
  const auto marked = d.agent->marked.load();
  auto done = d.command(command("c1", "read_page"));
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.id, "c1");
  EXPECT_NE(done.error.value_or("").find("[browser_unguarded] the pane's own proxy is not running"), std::string::npos);
  EXPECT_EQ(d.agent->marked.load(), marked);
  EXPECT_FALSE(d.agent->window.ends().has_value());
  EXPECT_FALSE(d.agent->channel.get().has_value());
  EXPECT_TRUE(d.seam->marks.empty());
  EXPECT_TRUE(d.scripts.empty());
}

TEST(AgentRunner, RulesNotReadyRefuseBeforeAnythingChanges) {
  Drive d;
  d.seam->ready = false;
  auto done = d.command(command("c1", "screenshot"));
  EXPECT_EQ(done.error,
            failure("The browser pane is not ready for an agent yet. Try again in a moment; if it keeps failing, "
                    "restart " TESSALINE_WORD_PRODUCT_HERE ".",
                    "browser_unguarded",
                    "the pane's rules that refuse " TESSALINE_WORD_THIS_COMPUTER
                    "'s own addresses did not compile (see the app's log); the person can still browse in it"));
  EXPECT_EQ(d.agent->marked.load(), 0u);
  EXPECT_FALSE(d.agent->window.ends().has_value());
  EXPECT_TRUE(d.seam->marks.empty());
}

TEST(AgentRunner, ACaptureThatStaysOnIsCheckedEvery50msFor3Seconds) {
  Drive d;
  d.open_page("https://public.example/");
  d.seam->capture_goes_off = false;
  const auto started = d.clock->now();
  d.start(command("c1", "read_page"));
  // The page's stop is confirmed at once; then one check, a 50 ms pause, ...
  EXPECT_EQ(d.seam->capture_checks, 1);
  d.advance(50ms);
  EXPECT_EQ(d.seam->capture_checks, 2);
  auto done = d.finish(10s, 50ms);
  EXPECT_EQ(d.seam->capture_checks, 61);  // at 0, 50, ..., 3000 ms
  EXPECT_EQ(d.clock->now() - started, 3000ms);
  EXPECT_EQ(done.error,
            failure("The browser pane could not turn off the page's microphone and camera, so the agent did not act. "
                    "Try again in a moment.",
                    "browser_capture_on",
                    "the pane's page still had its microphone or camera on after turning them off; nothing was done "
                    "on the page"));
  EXPECT_EQ(d.agent->window.ends(), d.clock->now() + agent::AFTER_STEP);
  EXPECT_TRUE(d.seam->marks.empty());  // the mark is not touched
  EXPECT_TRUE(d.scripts.empty());
}

TEST(AgentRunner, ACaptureStopUnconfirmedOrUnpostedRefusesWithItsReason) {
  const std::string unconfirmed =
#if defined(__APPLE__)
      "the pane's page did not confirm its microphone, camera and screen sharing were off (a macOS whose WebKit "
      "cannot end screen sharing never confirms)";
#else
      "the pane's page did not confirm its microphone, camera and screen sharing were off (a web view that cannot "
      "end screen sharing never confirms)";
#endif
  struct Case {
    bool posts;
    std::string reason;
    std::chrono::milliseconds after;
  };
  for (const auto& c :
       std::vector<Case>{{true, unconfirmed, 3000ms}, {false, "the pane's page could not be reached", 0ms}}) {
    Drive d;
    d.open_page("https://public.example/");
    d.seam->capture_posts = c.posts;
    d.seam->capture_confirms = false;
    const auto started = d.clock->now();
    d.start(command("c1", "read_page"));
    auto done = d.finish(10s, 50ms);
    // The stop's confirmation is waited for 3 s, no longer.
    EXPECT_LE(d.clock->now() - started, c.after + 50ms);
    EXPECT_GE(d.clock->now() - started, c.after);
    EXPECT_EQ(done.error,
              failure("The browser pane could not turn off the page's microphone and camera, so the agent did not "
                      "act. Try again in a moment.",
                      "browser_capture_on",
                      c.reason + "; nothing was done on the page"));
    EXPECT_EQ(d.seam->capture_checks, 0);
    EXPECT_EQ(d.agent->window.ends(), d.clock->now() + agent::AFTER_STEP);
    EXPECT_TRUE(d.seam->marks.empty());
    EXPECT_TRUE(d.scripts.empty());
  }
}

TEST(AgentRunner, APageHoldingThePointerRefusesWithTheWindowTenSecondsAhead) {
  Drive d;
  d.open_page("https://public.example/");
  d.seam->pointer = true;
  auto done = d.command(command("c1", "read_page"));
  EXPECT_EQ(done.error,
            failure("A page in the browser pane holds the mouse pointer, so the agent did not act. Press Escape to "
                    "get the pointer back, then try again.",
                    "browser_pointer_held",
                    "a page in the pane holds pointer lock (mouse-look); ask the person to press Escape in the pane, "
                    "then retry the step; nothing was done on the page"));
  EXPECT_EQ(d.agent->window.ends(), d.clock->now() + agent::AFTER_STEP);
  EXPECT_EQ(d.agent->channel.get(), std::optional<std::string>("session-a"));
  EXPECT_TRUE(d.seam->marks.empty());
}

TEST(AgentRunner, RulesAreWaitedFor5SecondsAPageTheFrontPageLast) {
  struct Case {
    bool front;                  // which page fails: the front page, or the other
    std::optional<bool> answer;  // none: never answers
    std::string_view reason;
    std::chrono::milliseconds after;
  };
  const std::vector<Case> cases = {
      {false,
       std::nullopt,
       "the pane's rules for " TESSALINE_WORD_THIS_COMPUTER "'s addresses could not be put on every tab",
       5000ms},
      {false,
       false,
       "the pane's rules for " TESSALINE_WORD_THIS_COMPUTER "'s addresses could not be put on every tab",
       0ms},
      {true,
       std::nullopt,
       "the pane's page did not confirm its rules for " TESSALINE_WORD_THIS_COMPUTER "'s addresses",
       5000ms},
      {true,
       false,
       "the pane's rules for " TESSALINE_WORD_THIS_COMPUTER "'s addresses could not be put on the page",
       0ms},
  };
  for (const auto& c : cases) {
    Drive d;
    const auto first = d.open_page("https://one.example/");
    // The second page is opened by the agent's side of the person, so it is a new tab.
    const auto second = d.open_page("https://two.example/");
    ASSERT_NE(first, second);
    ASSERT_EQ(FRONT.load(), second);
    d.seam->rules[c.front ? second : first] = c.answer;
    const auto started = d.clock->now();
    d.start(command("c1", "read_page"));
    auto done = d.finish();
    SCOPED_TRACE(std::string(c.reason));
    EXPECT_EQ(done.error,
              failure("The browser pane could not get ready for an agent. Try again in a moment.",
                      "browser_unguarded",
                      std::string(c.reason) + "; nothing was done on the page"));
    EXPECT_GE(d.clock->now() - started, c.after);
    EXPECT_LT(d.clock->now() - started, c.after + 200ms);
    EXPECT_EQ(d.seam->ruled.front(), first);  // the other pages first
    EXPECT_EQ(d.agent->window.ends(), d.clock->now() + agent::AFTER_STEP);
  }
}

TEST(AgentRunner, APaneWithNoTabsRunsTheStepAtOnce) {
  Drive d;
  auto done = d.command(command("c1", "read_page"));
  EXPECT_EQ(done.error,
            failure("No page is open in the browser pane.", "browser_no_page", "open one with browser_open_url first"));
  EXPECT_EQ(d.seam->marks, (std::vector<std::optional<std::string>>{"session-a"}));
}

TEST(AgentRunner, AStepOverItsLimitAnswersSlowWithTheLimitsWholeSeconds) {
  struct Case {
    std::string action;
    std::chrono::milliseconds limit;
    std::string_view seconds;
  };
  for (const auto& c : std::vector<Case>{{"open_url", 153'500ms, "153"}, {"click", 135'000ms, "135"}}) {
    Drive d;
    if (c.action == "click") d.open_page("https://public.example/");
    // The name check never ends.
    d.driver->may_navigate = [clock = d.clock](web_text::web_url::Url) -> asio::awaitable<agent::Decision> {
      co_await clock->sleep_for(1000s);
      co_return agent::Decision{};
    };
    auto cmd = c.action == "click" ? targeted("c1", "click", "1") : command("c1", "open_url");
    if (c.action == "open_url") cmd.url = "https://public.example/";
    const auto started = d.clock->now();
    d.start(cmd);
    d.advance(std::chrono::duration_cast<std::chrono::milliseconds>(c.limit) - 1ms);
    EXPECT_FALSE(d.done.has_value()) << c.action;
    d.advance(1ms);
    ASSERT_TRUE(d.done.has_value()) << c.action;
    EXPECT_EQ(d.clock->now() - started, c.limit);
    EXPECT_EQ(d.done->error,
              failure("The browser pane took too long to do that.",
                      "browser_slow",
                      "no answer within " + std::string(c.seconds) + " s; check the page with browser_screenshot"));
  }
}

TEST(AgentRunner, NotesFollowTheRecordsTextInOrder) {
  Drive d;
  d.open_page("https://public.example/");
  d.page_answers = [&](const json::Value&) -> std::expected<std::string, std::string> {
    // The page was refused somewhere and noted a line while the step ran.
    d.agent->refused_while_driving("somewhere private");
    d.agent->noted.put("A line for the agent.");
    return R"({"ok":true,"url":"https://public.example/","title":"T","text":"Body","items":[]})";
  };
  auto done = d.command(command("c1", "read_page"));
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.text,
            "Body\n\nThe page tried to go somewhere an agent may not (somewhere private), and the pane stopped it."
            "\n\nA line for the agent.");
  // A failure with no text gets the line as its text; its error stays.
  d.page_answers = [&](const json::Value&) -> std::expected<std::string, std::string> {
    d.agent->noted.put("Another line.");
    return std::unexpected(std::string("the engine said no"));
  };
  done = d.command(command("c2", "read_page"));
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.text, "Another line.");
  EXPECT_EQ(done.error,
            failure("The browser pane could not read the page.", "browser_read_failed", "the engine said no"));
}

TEST(AgentRunner, StopDuringTheQuestionAnswersTheRunnersOwnStopRecord) {
  Drive d;
  d.open_page("https://public.example/");
  d.start(targeted("c1", "click", "1"));
  ASSERT_EQ(d.seam->questions.size(), 1u);
  EXPECT_EQ(d.seam->questions[0].site, "public.example");
  d.agent->taken_back();  // the bar's Stop
  d.settle();
  ASSERT_TRUE(d.done.has_value());
  EXPECT_EQ(d.done->error,
            failure("The person took the browser back (Stop) while this was running.",
                    "browser_stopped",
                    "nothing from the page is returned; ask the person before using the browser again"));
  EXPECT_EQ(d.seam->marks.back(), std::nullopt);
  EXPECT_TRUE(d.scripts.empty());  // nothing was pressed
}

TEST(AgentRunner, TheMarkGoes8SecondsAfterTheLastCommand) {
  Drive d;
  d.open_page("https://public.example/");
  d.page_answers = [](const json::Value&) -> std::expected<std::string, std::string> {
    return R"({"ok":true,"url":"https://public.example/","text":"","items":[]})";
  };
  d.command(command("c1", "read_page"));
  EXPECT_EQ(d.seam->marks, (std::vector<std::optional<std::string>>{"session-a"}));
  d.advance(3000ms);
  d.command(command("c2", "read_page"));
  const auto ended = d.clock->now();
  // The first command's unmark comes 8 s after it ended and finds a newer mark.
  d.advance(5000ms);
  EXPECT_EQ(d.seam->marks.back(), std::optional<std::string>("session-a"));
  d.clock->advance(ended + 8000ms - d.clock->now() - 1ms);
  d.settle();
  EXPECT_EQ(d.seam->marks.back(), std::optional<std::string>("session-a"));
  d.advance(1ms);
  EXPECT_EQ(d.seam->marks.back(), std::nullopt);
  // The rules come off 10.25 s after the last command, not after the first.
  EXPECT_TRUE(d.seam->released.empty());
  d.advance(std::chrono::duration_cast<std::chrono::milliseconds>(agent::RELEASE_DELAY) - 8000ms);
  EXPECT_EQ(d.seam->released, PAGES.get());
}

// --- the steps --------------------------------------------------------------

TEST(AgentSteps, TypingIntoAPasswordFieldIsRefusedBeforeAnyQuestion) {
  Drive d;
  d.open_page("https://public.example/");
  d.page_answers = [](const json::Value& args) -> std::expected<std::string, std::string> {
    if (op_of(args)->as_string() && *op_of(args)->as_string() == "check") return R"({"ok":true,"password":true})";
    return R"({"ok":true,"said":"Typed"})";
  };
  auto c = targeted("c1", "type", "#pw");
  c.text = "secret";
  auto done = d.command(c);
  EXPECT_EQ(done.error,
            failure("The agent never types into a password field. The person types passwords themselves.",
                    "browser_password_field",
                    "the target is a password field (type=password, or autocomplete current-password or "
                    "new-password)"));
  EXPECT_TRUE(d.seam->questions.empty());
  ASSERT_EQ(d.scripts.size(), 1u);
}

TEST(AgentSteps, ActingWithNoPageAnswersNoPage) {
  for (const char* action : {"click", "read_page", "screenshot", "type"}) {
    Drive d;
    auto done = d.command(targeted("c1", action, "1"));
    EXPECT_EQ(
        done.error,
        failure("No page is open in the browser pane.", "browser_no_page", "open one with browser_open_url first"))
        << action;
  }
}

TEST(AgentSteps, APlatformPageAsksForEveryReadAndADenyRefuses) {
  Drive d;
  d.open_page("https://app.morvane.test/board");
  d.page_answers = [](const json::Value&) -> std::expected<std::string, std::string> {
    return R"({"ok":true,"url":"https://app.morvane.test/board","text":"Board","items":[]})";
  };
  d.start(command("c1", "read_page"));
  ASSERT_EQ(d.seam->questions.size(), 1u);
  EXPECT_EQ(d.seam->questions[0].site, PLATFORM);
  EXPECT_EQ(d.seam->questions[0].action, std::optional<std::uint8_t>(1));
  d.answer(sites::Answer::allow_once);
  auto done = d.finish();
  EXPECT_TRUE(done.ok);
  EXPECT_TRUE(d.agent->seen_morvane.load());
  EXPECT_TRUE(d.agent->tab_held(FRONT.load()));
  d.start(command("c2", "read_page"));
  ASSERT_EQ(d.seam->questions.size(), 2u);
  d.answer(sites::Answer::deny);
  done = d.finish();
  EXPECT_EQ(done.error,
            failure("The person said Deny: the agent may not read this morvane.test page.",
                    "browser_not_allowed",
                    "the person answered Deny to \"Let the agent read this morvane.test page?\"; every agent action "
                    "on morvane.test asks the person each time; fix: ask the person in chat"));
}

TEST(AgentSteps, AfterAPlatformActionEveryClickOutsideAsks) {
  Drive d;
  d.agent->sites.load(std::nullopt);
  d.agent->sites.settle(sites::Site{"public.example"}, sites::Answer::always_allow, 0, PLATFORM);
  d.open_page("https://www.public.example/");
  d.page_answers = [](const json::Value&) -> std::expected<std::string, std::string> {
    return R"({"ok":true,"said":"Pressed button \"Go\"."})";
  };
  // Always allowed: no question.
  auto done = d.command(targeted("c1", "click", "1"));
  EXPECT_TRUE(d.seam->questions.empty());
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.text, "Pressed button \"Go\".");
  EXPECT_EQ(done.url, "https://www.public.example/");
  EXPECT_EQ(done.title, "A page");
  // Once an agent has acted on a platform page, the same click asks about the host.
  d.agent->seen_morvane.store(true);
  d.start(targeted("c2", "click", "1"));
  ASSERT_EQ(d.seam->questions.size(), 1u);
  ASSERT_TRUE(d.seam->questions[0].ask.has_value());
  EXPECT_EQ(d.seam->questions[0].ask->host, "www.public.example");
  EXPECT_EQ(d.seam->questions[0].ask->verb, 1);
  d.answer(sites::Answer::deny);
  done = d.finish();
  EXPECT_EQ(done.error,
            failure("The person said Deny: the agent may not click on www.public.example.",
                    "browser_not_allowed",
                    "the person answered Deny to \"Let the agent click on www.public.example?\"; after an agent has "
                    "seen a Morvane page in this browser, each step outside morvane.test asks the person; nothing "
                    "was sent to www.public.example; fix: ask the person in chat"));
}

TEST(AgentSteps, TheScriptsErrorWordsBecomeCodesAndMessages) {
  struct Case {
    std::string error;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no_target: nothing on the page matches #x",
       failure("Nothing on the page matches that.", "browser_no_target", "nothing on the page matches #x")},
      {"bad_selector: ((( is not a CSS selector",
       failure("That target is not a number from browser_read_page or a CSS selector.",
               "browser_bad_selector",
               "((( is not a CSS selector")},
      {"not_a_field: link \"Home\" does not take typing",
       failure(
           "That is not something you can type into.", "browser_not_a_field", "link \"Home\" does not take typing")},
      {"page_changed: the page moved",
       failure("The page moved to another address before the agent could act, so nothing was pressed or typed.",
               "browser_page_changed",
               "the page moved")},
      {"password_field: the target is a password field",
       failure("The agent never types into a password field. The person types passwords themselves.",
               "browser_password_field",
               "the target is a password field")},
      {"odd_word: something",
       failure("The browser pane could not do that on the page.", "browser_odd_word", "something")},
      {"no colon here",
       failure("The browser pane could not do that on the page.", "browser_step_failed", "no colon here")},
  };
  for (const auto& c : cases) {
    Drive d;
    d.agent->sites.load(std::nullopt);
    d.agent->sites.settle(sites::Site{"public.example"}, sites::Answer::always_allow, 0, PLATFORM);
    d.open_page("https://public.example/");
    d.page_answers = [&](const json::Value&) -> std::expected<std::string, std::string> {
      return json::to_text(json::Value::object({{"ok", json::Value(false)}, {"error", json::Value(c.error)}}));
    };
    auto done = d.command(targeted("c1", "click", "#x"));
    EXPECT_EQ(done.error, c.expected);
  }
}

TEST(AgentSteps, AReadListsItsItemsAfterTheTextAndNothingWhenThereAreNone) {
  Drive d;
  d.open_page("https://public.example/");
  d.page_answers = [](const json::Value&) -> std::expected<std::string, std::string> {
    return R"({"ok":true,"url":"https://public.example/","title":"P","text":"Hello","items":["[1] link \"A\"",2,"[2] button \"B\""]})";
  };
  auto done = d.command(command("c1", "read_page"));
  EXPECT_EQ(done.text,
            "Hello\n\nThings you can press or fill in (use the number with browser_click or browser_type):\n\n"
            "[1] link \"A\"\n[2] button \"B\"");
  EXPECT_EQ(done.title, "P");
  EXPECT_EQ(*op_of(d.scripts.back())->as_string(), "read");
  d.page_answers = [](const json::Value&) -> std::expected<std::string, std::string> {
    return R"({"ok":true,"url":"https://public.example/","text":"Hello","items":[]})";
  };
  done = d.command(command("c2", "read_page"));
  EXPECT_EQ(done.text, "Hello");
}

TEST(AgentSteps, APicturesSizeIsInWholeKilobytes) {
  for (const auto& [bytes, kb] : std::vector<std::pair<std::size_t, std::string>>{{2047, "1"}, {1023, "0"}}) {
    Drive d;
    d.open_page("https://public.example/", "Pictured");
    d.shell.play_snapshot = [n = bytes](std::string_view, platform::SnapshotAnswer answer) {
      answer(std::string(n, 'p'));
    };
    auto done = d.command(command("c1", "screenshot"));
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.text, "A picture of the browser pane's page (" + kb + " KB).");
    EXPECT_EQ(done.png_base64, web_text::base64_encoded(std::string(bytes, 'p')));
    EXPECT_EQ(done.title, "Pictured");
  }
}

TEST(AgentSteps, AnUnknownActionIsNamedInQuotes) {
  Drive d;
  d.open_page("https://public.example/");
  auto done = d.command(command("c1", "scroll"));
  EXPECT_EQ(done.error,
            failure("This Tessaline app does not know that browser action. Update " TESSALINE_WORD_PRODUCT_HERE ".",
                    "browser_unknown_action",
                    "'scroll'"));
}

TEST(AgentSteps, AClickThatLandsOnThePlatformSaysSoWithoutATitle) {
  Drive d;
  d.agent->sites.load(std::nullopt);
  d.agent->sites.settle(sites::Site{"public.example"}, sites::Answer::always_allow, 0, PLATFORM);
  d.open_page("https://public.example/");
  d.page_answers = [&](const json::Value&) -> std::expected<std::string, std::string> {
    // The click sends the page to the platform.
    const std::string view = page_label(FRONT.load());
    d.shell.page_loads(view, platform::PageLoad::started, "https://app.morvane.test/home");
    d.shell.page_loads(view, platform::PageLoad::finished, "https://app.morvane.test/home");
    return R"({"ok":true,"said":"Pressed link \"Sign in\"."})";
  };
  auto done = d.command(targeted("c1", "click", "1"));
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.url, "https://app.morvane.test/home");
  EXPECT_FALSE(done.title.has_value());
  EXPECT_EQ(done.text,
            "Done. The page is now on morvane.test: ask the person before using it (every agent action on "
            "morvane.test asks them).");
}

// --- opening an address -----------------------------------------------------

TEST(AgentOpen, RefusedAddressesSayWhy) {
  struct Case {
    std::string url;
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{
           {"", "the address is not a full web address; use a public http or https address"},
           {"ftp://files.example/x", "the address is not an http or https address; use a public http or https address"},
       }) {
    Drive d;
    auto cmd = command("c1", "open_url");
    cmd.url = c.url;
    auto done = d.command(cmd);
    EXPECT_EQ(
        done.error,
        failure("The browser pane does not open that address for an agent.", "browser_address_refused", c.detail));
  }
}

// Opens an address and plays its load once the tab was chosen.
BrowserDone open_and_load(Drive& d, std::string url, std::string_view loaded_at = {}) {
  auto cmd = command("open", "open_url");
  cmd.url = url;
  d.start(cmd);
  const std::uint64_t tab = FRONT.load();
  const std::string at = loaded_at.empty() ? url : std::string(loaded_at);
  d.shell.page_loads(page_label(tab), platform::PageLoad::started, at);
  d.shell.page_loads(page_label(tab), platform::PageLoad::finished, at);
  d.shell.page_titled(page_label(tab), "Loaded");
  return d.finish();
}

TEST(AgentOpen, ThePersonsTabIsLeftAloneAndABlankOrAgentTabIsReused) {
  Drive d;
  const auto persons = d.open_page("https://person.example/");
  auto done = open_and_load(d, "https://public.example/a");
  EXPECT_NE(FRONT.load(), persons);
  EXPECT_EQ(done.text, "Opened in a new tab of the agent's own (the tab in front was the person's).");
  EXPECT_EQ(done.url, "https://public.example/a");
  EXPECT_EQ(done.title, "Loaded");
  const auto agents = FRONT.load();
  done = open_and_load(d, "https://public.example/b");
  EXPECT_EQ(FRONT.load(), agents);
  EXPECT_EQ(done.text, "Opened.");
  // The passes live only as long as the step.
  EXPECT_FALSE(d.agent->outside_pass.take(agents).has_value());
}

TEST(AgentOpen, AHeldTabKeepsPlatformPagesAndSendsOthersToANewTab) {
  Drive d;
  const auto held = d.open_page("https://app.morvane.test/");
  d.agent->hold_tab(held);
  // An agent's tab, held on the platform.
  with([held](Pane& p) { p.tabs.find(held)->opener = "session-a"; });
  auto done = open_and_load(d, "https://public.example/");
  EXPECT_NE(FRONT.load(), held);
  select_tab(d.shell, held);
  d.settle();
  ASSERT_EQ(FRONT.load(), held);
  auto cmd = command("open", "open_url");
  cmd.url = "https://app.morvane.test/other";
  d.start(cmd);
  ASSERT_EQ(d.seam->questions.size(), 1u);
  EXPECT_EQ(d.seam->questions[0].action, std::optional<std::uint8_t>(0));
  d.answer(sites::Answer::allow_once);
  EXPECT_EQ(FRONT.load(), held);
  d.shell.page_loads(page_label(held), platform::PageLoad::started, "https://app.morvane.test/other");
  d.shell.page_loads(page_label(held), platform::PageLoad::finished, "https://app.morvane.test/other");
  done = d.finish();
  EXPECT_EQ(done.text, "Opened.");
}

TEST(AgentOpen, EightTabsOpenNothingAndShowTheNote) {
  Drive d;
  for (int i = 0; i < 8; ++i) {
    d.open_page("https://person" + std::to_string(i) + ".example/");
  }
  auto cmd = command("open", "open_url");
  cmd.url = "https://public.example/";
  auto done = d.command(cmd);
  EXPECT_EQ(done.error,
            failure("The browser pane already has 8 tabs open, its most, so the agent could not open another.",
                    "browser_tab_limit",
                    "8 tabs are open (the limit); fix: ask the person to close a tab (" TESSALINE_WORD_SHORTCUT_KEY
                    "W in the pane), then call browser_open_url again"));
  EXPECT_EQ(PAGES.get().size(), 8u);
}

TEST(AgentOpen, ARedirectOntoThePlatformGivesThePlatformTextWithoutTitle) {
  Drive d;
  auto done = open_and_load(d, "https://public.example/", "https://app.morvane.test/landing");
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.url, "https://app.morvane.test/landing");
  EXPECT_FALSE(done.title.has_value());
  EXPECT_EQ(done.text,
            "Opened. The page is on morvane.test: the person is asked before each action there, reading included.");
}

TEST(AgentOpen, APageStillLoadingGivesItsAddressButNoTitle) {
  Drive d;
  auto cmd = command("open", "open_url");
  cmd.url = "https://slow.example/";
  d.start(cmd);
  const std::string view = page_label(FRONT.load());
  d.shell.page_loads(view, platform::PageLoad::started, "https://slow.example/");
  auto done = d.finish();
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(done.url, "https://slow.example/");
  EXPECT_FALSE(done.title.has_value());
  EXPECT_EQ(done.text,
            "The page did not finish loading within 30 s; it may still be loading. The page may still be loading, "
            "so nothing from it is returned yet; use browser_screenshot or browser_read_page once it has loaded.");
}

// A load that fails (the engine then shows its error page, which is no
// load of the address) ends the wait at once and answers the failure,
// never "Opened."; the tab holds the failed address until a page commits
// there again, and the agent's next address opens in it as usual. A
// failure of a name the guard refused is the guard's refusal.
TEST(AgentOpen, AFailedLoadAnswersTheFailureAtOnceAndTheTabHoldsIt) {
  const std::string failed_load =
      failure("The browser pane could not load that page.",
              "browser_load_failed",
              "the address did not load: its server could not be reached or the connection failed (the tab shows the "
              "browser's error page); check the address, or try again later with browser_open_url");
  struct Case {
    std::string name;
    bool committed;              // the load committed before it failed
    std::string failed_at;       // the address that failed (a redirect's own)
    bool guard_refused = false;  // the guard refused the host meanwhile
  };
  const std::string asked = "https://gone.example/page";
  for (const auto& c : std::vector<Case>{
           {"refused before its commit", false, asked},
           {"broken off after its commit", true, asked},
           {"a redirect whose address fails", false, "https://moved.example/"},
           {"a name the guard refused", false, asked, true},
       }) {
    Drive d;
    auto cmd = command("open", "open_url");
    cmd.url = asked;
    d.start(cmd);
    const std::uint64_t tab = FRONT.load();
    const std::string view = page_label(tab);
    const auto started = d.clock->now();
    if (c.committed) d.shell.page_loads(view, platform::PageLoad::started, asked);
    if (c.guard_refused) d.agent->refusals.add_host("gone.example");
    d.shell.page_loads(view, platform::PageLoad::failed, c.failed_at);
    const auto done = d.finish();
    EXPECT_FALSE(done.ok) << c.name;
    EXPECT_EQ(done.id, "open") << c.name;
    if (c.guard_refused) {
      EXPECT_NE(done.error.value_or("").find("[browser_address_refused]"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(done.error, failed_load) << c.name;
    }
    EXPECT_FALSE(done.url || done.title || done.text) << c.name;
    // Answered on the next look at the counts, not at the end of the wait.
    EXPECT_LE(d.clock->now() - started, agent::LOAD_POLL) << c.name;
    const auto failed = d.agent->tabs.failed(tab);
    EXPECT_EQ(failed ? failed->href() : "-", c.failed_at) << c.name;
    EXPECT_FALSE(d.agent->tabs.finished(tab).has_value()) << c.name;
    EXPECT_EQ(d.agent->loads.load(), 0u) << c.name;
    EXPECT_FALSE(d.agent->agent_load.get().has_value()) << c.name;
    EXPECT_FALSE(d.agent->outside_pass.take(tab).has_value()) << c.name;

    if (c.guard_refused) continue;
    // The agent's next address opens in the same tab, and the failed load
    // is behind it.
    d.agent->refusals.reset();
    auto again = open_and_load(d, "https://public.example/");
    EXPECT_EQ(FRONT.load(), tab) << c.name;
    EXPECT_TRUE(again.ok) << c.name;
    EXPECT_EQ(again.text, "Opened.") << c.name;
    EXPECT_FALSE(d.agent->tabs.failed(tab).has_value()) << c.name;
  }
}

// A tab whose platform page failed to load counts as holding one: it shows
// that address.
TEST(AgentOpen, AFailedPlatformLoadHoldsTheTabOnThePlatform) {
  Drive d;
  const auto tab = d.open_page("https://public.example/");
  EXPECT_FALSE(d.agent->holds_morvane(tab));
  d.shell.page_loads(page_label(tab), platform::PageLoad::failed, "https://app.morvane.test/");
  EXPECT_TRUE(d.agent->holds_morvane(tab));
  d.shell.page_loads(page_label(tab), platform::PageLoad::started, "https://public.example/next");
  EXPECT_FALSE(d.agent->holds_morvane(tab));
}

// The engine may tell of a finished load before its title property is set;
// the record then takes the document's own title, for the address reported.
TEST(AgentOpen, AFinishedPageWithNoEngineTitleTakesTheDocumentsTitle) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // the page script's answer; none: the page never answers
    std::optional<std::string> title;
  };
  const std::string at = "https://public.example/form";
  for (const auto& c : std::vector<Case>{
           {"the document's title", R"({"ok":true,"url":"https://public.example/form","title":"Form"})", "Form"},
           {"a document with no title", R"({"ok":true,"url":"https://public.example/form","title":""})", std::nullopt},
           {"a document already at another address",
            R"({"ok":true,"url":"https://public.example/other","title":"Other"})",
            std::nullopt},
           {"a script that fails", R"({"ok":false,"error":"boom"})", std::nullopt},
           {"a page that never answers", std::nullopt, std::nullopt},
       }) {
    Drive d;
    std::vector<std::string> ops;
    if (c.answer) {
      d.page_answers = [&](const json::Value& args) -> std::expected<std::string, std::string> {
        const auto* op = op_of(args);
        ops.push_back(op != nullptr && op->as_string() != nullptr ? *op->as_string() : std::string("?"));
        return *c.answer;
      };
    }
    auto cmd = command("open", "open_url");
    cmd.url = at;
    d.start(cmd);
    const std::string view = page_label(FRONT.load());
    d.shell.page_loads(view, platform::PageLoad::started, at);
    d.shell.page_loads(view, platform::PageLoad::finished, at);
    auto done = d.finish();
    EXPECT_TRUE(done.ok) << c.name;
    EXPECT_EQ(done.text, "Opened.") << c.name;
    EXPECT_EQ(done.url, at) << c.name;
    EXPECT_EQ(done.title, c.title) << c.name;
    if (c.answer) {
      EXPECT_EQ(ops, std::vector<std::string>{"title"}) << c.name;
    }
  }
}

TEST(AgentOpen, AnEngineTitleIsGivenWithoutAskingTheDocument) {
  Drive d;
  d.page_answers = [](const json::Value&) -> std::expected<std::string, std::string> {
    return R"({"ok":true,"url":"https://public.example/a","title":"From the document"})";
  };
  auto done = open_and_load(d, "https://public.example/a");
  EXPECT_EQ(done.title, "Loaded");
  EXPECT_TRUE(d.scripts.empty());
}

// --- the page check before a step ----------------------------------------------

TEST(AgentPageCheck, LocalHostsAreThisComputersNamesAndPrivateAddresses) {
  for (const char* host : {"localhost", "192.168.1.4", "10.0.0.1", "127.0.0.1", "[::1]", "[fd00::5]"}) {
    EXPECT_TRUE(shield::local_host(host)) << host;
  }
  for (const char* host : {"public.example", "93.184.216.34", "app.morvane.test"}) {
    EXPECT_FALSE(shield::local_host(host)) << host;
  }
}

TEST(AgentPageCheck, FindingsComeInOrder) {
  const std::string local = failure(
      "The page in the browser pane shows something from the person's own " TESSALINE_WORD_COMPUTER
      " or private network, so an agent may not use it.",
      "browser_private_page",
      "a frame on the page came from " TESSALINE_WORD_THIS_COMPUTER
      " or a private network; open a public page with browser_open_url (it loads with " TESSALINE_WORD_THIS_COMPUTER
      "'s addresses refused)");
  {
    Drive d;
    d.open_page("https://public.example/");
    d.seam->frames = std::nullopt;
    auto done = d.command(command("c1", "read_page"), false);
    EXPECT_NE(done.error.value_or("").find("the pane could not list the page's frames"), std::string::npos);
  }
  {
    Drive d;
    d.open_page("https://public.example/");
    d.seam->frames = std::vector<std::string>{"public.example", "192.168.1.4"};
    auto done = d.command(command("c1", "read_page"), false);
    EXPECT_EQ(done.error, local);
  }
  {
    Drive d;
    d.open_page("https://public.example/");
    d.seam->frames = std::vector<std::string>{"localhost", "app.morvane.test"};
    auto done = d.command(command("c1", "read_page"), false);
    EXPECT_EQ(done.error, local);  // this computer before the platform
  }
  {
    Drive d;
    d.open_page("https://public.example/");
    d.seam->frames = std::vector<std::string>{"app.morvane.test"};
    auto done = d.command(command("c1", "read_page"), false);
    EXPECT_NE(done.error.value_or("").find("[browser_morvane_frame]"), std::string::npos);
  }
  {
    Drive d;
    d.open_page("https://public.example/");
    d.shell.page_loads(page_label(FRONT.load()), platform::PageLoad::finished, "data:text/html,hi");
    auto done = d.command(command("c1", "read_page"), false);
    EXPECT_EQ(done.error,
              failure("The page in the browser pane is not one an agent may use (it is on the person's "
                      "own " TESSALINE_WORD_COMPUTER " or private network, or has no web address).",
                      "browser_private_page",
                      "the page shown is a page with no web address; open a public page with browser_open_url"));
  }
  {
    Drive d;
    d.open_page("https://public.example/");
    d.driver->may_navigate = [](web_text::web_url::Url) -> asio::awaitable<agent::Decision> {
      co_return std::unexpected(std::string(agent::PRIVATE_REFUSAL));
    };
    auto done = d.command(command("c1", "read_page"), false);
    EXPECT_NE(done.error.value_or("").find("the page shown is " + std::string(agent::PRIVATE_REFUSAL)),
              std::string::npos);
  }
}

const std::string LOCAL_REQUEST = failure(
    "The page in the browser pane shows something from the person's own " TESSALINE_WORD_COMPUTER
    " or private network, so an agent may not use it.",
    "browser_private_page",
    "the page shown loaded something from " TESSALINE_WORD_THIS_COMPUTER
    " or a private network; open a public page with browser_open_url (it loads with " TESSALINE_WORD_THIS_COMPUTER
    "'s addresses refused)");

TEST(AgentPageCheck, ARequestToThisComputerSinceThePageOpenedRefuses) {
  struct Case {
    std::string name;
    bool agents_page;                 // opened by the agent (else by the person: since when is unknown)
    std::chrono::milliseconds local;  // the local request, from the page's start
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the agent's page, a request just before it", true, -1ms, false},
      {"the agent's page, a request as it started", true, 0ms, true},
      {"the agent's page, a request later", true, 2s, true},
      {"the person's page, a request long before", false, -60s, true},
  };
  for (const auto& c : cases) {
    Drive d;
    std::optional<agent::Instant> since;
    if (c.agents_page) {
      open_and_load(d, "https://public.example/");
      since = d.agent->clean_from.get(FRONT.load());
      ASSERT_TRUE(since.has_value()) << c.name;
    } else {
      d.open_page("https://public.example/");
      EXPECT_FALSE(d.agent->clean_from.get(FRONT.load()).has_value()) << c.name;
    }
    d.seam->local_at = since.value_or(d.clock->now()) + c.local;
    d.seam->local_asked.clear();
    auto done = d.command(command("c1", "read_page"), false);
    ASSERT_EQ(d.seam->local_asked.size(), 1u) << c.name;
    EXPECT_EQ(d.seam->local_asked.front(), since) << c.name;
    if (c.refused) {
      EXPECT_EQ(done.error, LOCAL_REQUEST) << c.name;
      EXPECT_TRUE(d.scripts.empty()) << c.name;
    } else {
      EXPECT_NE(done.error, LOCAL_REQUEST) << c.name;
    }
  }
}

TEST(AgentPageCheck, AReloadOfTheAgentsPageLeavesItUnknownAndALocalRequestStillRefuses) {
  Drive d;
  auto cmd = command("open", "open_url");
  cmd.url = "https://public.example/";
  d.start(cmd);
  const std::uint64_t tab = FRONT.load();
  d.shell.page_loads(page_label(tab), platform::PageLoad::started, "https://public.example/");
  d.settle();
  EXPECT_TRUE(d.agent->clean_from.get(tab).has_value());
  // The page reaches a private address, then reloads itself.
  d.seam->local_at = d.clock->now();
  d.advance(1s);
  d.shell.page_loads(page_label(tab), platform::PageLoad::started, "https://public.example/");
  d.shell.page_loads(page_label(tab), platform::PageLoad::finished, "https://public.example/");
  d.shell.page_titled(page_label(tab), "Loaded");
  // The open's own check of the page already refuses it, and so does the
  // next step.
  EXPECT_EQ(d.finish().error, LOCAL_REQUEST);
  EXPECT_FALSE(d.agent->clean_from.get(tab).has_value());
  auto done = d.command(command("c1", "read_page"), false);
  EXPECT_EQ(done.error, LOCAL_REQUEST);
}

TEST(AgentPageCheck, ANameCheckThatThrowsIsACheckThatFailed) {
  const auto throwing = [](web_text::web_url::Url) -> asio::awaitable<agent::Decision> {
    throw std::runtime_error("the look-up task was lost");
    co_return agent::Decision{};
  };
  {
    Drive d;
    d.driver->may_navigate = throwing;
    auto cmd = command("c1", "open_url");
    cmd.url = "https://public.example/";
    auto done = d.command(cmd);
    EXPECT_EQ(done.error,
              failure("The browser pane could not check that address.",
                      "browser_check_failed",
                      "the name lookup stopped unexpectedly"));
    EXPECT_EQ(FRONT.load(), 0u);  // nothing opened
  }
  {
    Drive d;
    d.open_page("https://public.example/");
    d.driver->may_navigate = throwing;
    auto done = d.command(command("c1", "read_page"), false);
    EXPECT_EQ(done.error,
              failure("The browser pane could not check the page it shows.",
                      "browser_check_failed",
                      "the name lookup stopped unexpectedly"));
    EXPECT_TRUE(d.scripts.empty());
  }
}

}  // namespace
