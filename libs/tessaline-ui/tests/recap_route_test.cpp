// The recap's routes on a scripted machine: the recap fragment, the prompt
// history and the recap switch.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui/pages/recap/recap_route.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using tessaline_ui::pages::chat_state::PageState;
using test_support::ScriptedPort;

// Runs the recap handlers against a port whose outcomes are queued in advance, and checks the
// status, headers and body they answer with. A test queues outcomes per operation, then starts a
// handler through run(), which drives the shared io_context by hand. Outcomes are taken in the
// order they were queued, so the queueing lines at the top of a test read as a script for the
// calls below them. The port, clock and page state last for one test, since gtest builds a new
// fixture each time.
class RecapRoute : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  std::optional<PageState> state;
  tessaline_ui::HeaderList headers;

  template <class Awaitable>
  Answer run(Awaitable&& work) {
    std::optional<Answer> answer;
    asio::co_spawn(io, std::forward<Awaitable>(work), [&](std::exception_ptr e, Answer got) {
      // An exception leaves the answer empty, so it shows up as the failed expectation below.
      if (!e) answer = std::move(got);
    });
    // A poll that runs out of work leaves the context stopped; without restart() the second run()
    // of a test would execute nothing.
    io.restart();
    // poll() runs what is ready and does not wait, so a handler stuck on something pending fails
    // the test instead of hanging it.
    io.poll();
    EXPECT_TRUE(answer);
    return answer.value_or(Answer{});
  }
  void SetUp() override {
    tessaline_ui::request::Frame frame;
    frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
    state = PageState{port, frame, clock};
  }
  Answer fragment() {
    return run(tessaline_ui::pages::recap::fragment(
        *state, headers, "c1", tessaline_ui::RequestTarget::parse("/sessions/c1/recap")));
  }
};

TEST_F(RecapRoute, DrawsTheMachinesRecap) {
  port->on<Op::SessionsRecap>().answer(*json::from_text<sessions::SessionRecap>(
      R"({"channel":"c1","state":"shown","turn_key":"t9","text":"Fixing <the> tests","source":"away_summary"})"));
  // This recap has a text but no source, which is enough to draw nothing: status 200 with an empty
  // body.
  port->on<Op::SessionsRecap>().answer(
      *json::from_text<sessions::SessionRecap>(R"({"channel":"c1","state":"shown","text":"x"})"));
  port->on<Op::SessionsRecap>().fail(PortError{ErrorCode::slow, {"Slow.", "slow; cause: t; fix: wait"}});
  Answer shown = fragment();
  EXPECT_EQ(shown.status, 200);
  // The machine's away_summary is written with a hyphen in the attribute.
  EXPECT_NE(shown.body.find("data-recap-source=\"away-summary\""), std::string::npos);
  EXPECT_NE(shown.body.find("Fixing &lt;the&gt; tests"), std::string::npos);
  Answer empty = fragment();
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(fragment().status, 504);
}

TEST_F(RecapRoute, FollowsARenamedSession) {
  // A recap that is not found makes the handler ask for the session's head. The first head names
  // c2, which gives the redirect; the second is not found either, which gives the 404.
  port->on<Op::SessionsRecap>().fail(PortError::not_found());
  port->on<Op::SessionsHead>().answer(*json::from_text<sessions::SessionHead>(R"({"channel":"c1","renamed_to":"c2"})"));
  port->on<Op::SessionsRecap>().fail(PortError::not_found());
  port->on<Op::SessionsHead>().fail(PortError::not_found());
  Answer moved = fragment();
  EXPECT_EQ(moved.status, 303);
  EXPECT_EQ(moved.header("Location"), "/m/ab12/sessions/c2/recap");
  Answer gone = fragment();
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "");
}

TEST_F(RecapRoute, PromptHistory) {
  port->on<Op::SessionsPrompts>().answer(
      *json::from_text<sessions::SessionPrompts>(R"({"channel":"c1","prompts":["a \"b\"","c"]})"));
  port->on<Op::SessionsPrompts>().answer(
      *json::from_text<sessions::SessionPrompts>(R"({"channel":"c1","prompts":[]})"));
  // A reply without the list differs from an empty list: the empty one answers [], this one a 403.
  port->on<Op::SessionsPrompts>().answer(*json::from_text<sessions::SessionPrompts>(R"({"channel":"c1"})"));
  auto prompts = [&] {
    return run(tessaline_ui::pages::recap::prompts(
        *state, headers, "c1", tessaline_ui::RequestTarget::parse("/sessions/c1/prompts")));
  };
  Answer list = prompts();
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, R"(["a \"b\"","c"])");
  EXPECT_EQ(list.header("Cache-Control"), "no-store");
  EXPECT_EQ(prompts().body, "[]");
  Answer missing = prompts();
  EXPECT_EQ(missing.status, 403);
  EXPECT_NE(missing.body.find("sessions/prompts returned no prompts list"), std::string::npos);
}

TEST_F(RecapRoute, SavesTheSwitch) {
  using tessaline_ui::pages::recap::save;
  // Three outcomes serve the first three saves; the two bad values further down must not need a
  // fourth.
  port->on<Op::RecapSettingsWrite>().answer(sessions::RecapSettings{true});
  port->on<Op::RecapSettingsWrite>().fail(PortError{ErrorCode::refused, {"Not yours.", "refused; cause: x; fix: y"}});
  port->on<Op::RecapSettingsWrite>().fail(PortError::offline());
  EXPECT_NE(run(save(*state, "on")).body.find("Recaps are on."), std::string::npos);
  Answer refused = run(save(*state, "off"));
  EXPECT_NE(refused.body.find("Not yours."), std::string::npos);
  EXPECT_NE(refused.body.find("refused; cause: x; fix: y"), std::string::npos);
  // Offline gets a fixed sentence, while the refusal above shows the machine's own two lines.
  EXPECT_NE(run(save(*state, "off")).body.find("The recap setting could not be saved. Try again."), std::string::npos);
  // Refused before the machine is asked.
  EXPECT_NE(run(save(*state, "ON")).body.find("Choose on or off (got ON)."), std::string::npos);
  EXPECT_NE(run(save(*state, std::nullopt)).body.find("(got nothing)."), std::string::npos);
  // Five saves were made and three requests recorded, so "ON" and the missing value stopped before
  // the port.
  EXPECT_EQ(port->requests<Op::RecapSettingsWrite>().size(), 3u);
  auto writes = port->requests<Op::RecapSettingsWrite>();
  EXPECT_TRUE(writes[0].enabled);
  EXPECT_FALSE(writes[1].enabled);
}

}  // namespace
