// The chat view's two machine reads against a scripted machine: what each
// asks for, that a machine failure comes back as it stands, and that the
// answer is re-read as the page's wire record (a fact the record cannot
// take gives the missing-facts failure).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/chat_view/chat_composer.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"
#include "test_support/scripted_port.hpp"

namespace chat_reads_test {

namespace asio = boost::asio;
namespace sessions = tessaline_ui_contract::ops::sessions;
using namespace tessaline_ui::pages::chat_view;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::ErrorLines;
using tessaline_ui_contract::Op;
using tessaline_ui_contract::Result;

// Runs a read coroutine to its end on the test's own thread. Members are built in the order they
// stand: the scripted machine takes the executor of `ctx` and the clock, so both must be declared
// above it. No test here moves the manual clock, so a scripted reply must be due at once.
class ChatReads : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> work) {
    std::optional<T> out;
    asio::co_spawn(ctx, std::move(work), [&](std::exception_ptr error, T value) {
      if (error) {
        // After a throw the value argument is no result of the read, so `out` stays empty and the
        // check below ends the test as well.
        ADD_FAILURE() << "a chat read threw";
      } else {
        out = std::move(value);
      }
    });
    // A context that ran out of work stays stopped, and run() would then return at once. The loops
    // below call this helper several times on one context, so it is restarted first.
    ctx.restart();
    ctx.run();
    if (!out) throw std::logic_error("the read did not finish");
    return std::move(*out);
  }

  asio::io_context ctx;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  test_support::ScriptedPort machine{ctx.get_executor(), clock};
};

// A window answer with every fact, to which a case adds its members.
std::string window_answer(std::string_view turns) {
  // The turns are pasted in as raw JSON, so the caller must pass a whole array: "[]" ends the text
  // in "turns":[]}.
  return R"({"channel":"c1","status":"running","working":true,"turn_count":4,"window_start":0,"window_end":4,)"
         R"("page":20,"transcript_total":90,"replayable":true,"turns":)" +
         std::string(turns) + "}";
}

// The last test swaps the picker_rows member by searching for its exact text, so a change of
// spacing or rows here must be made there too.
const std::string COMPOSER_FULL =
    R"({"channel":"c1","harness":"claude-code","interactive_permissions":true,"seat":false,)"
    R"("project_dir":"/w/p","picker_rows":[{"id":"m1","label":"Model one"}],)"
    R"("picker_own":[],"default_idle_secs":600,"accounts":[]})";

TEST_F(ChatReads, TheWindowReadAsksForTheChatViewOfTheChannelAndPage) {
  struct Case {
    std::optional<std::uint64_t> before;
    std::optional<std::uint64_t> n;
  };
  // The pair 0 and 1 shows that a zero is sent as a number and not taken for an absent value. The
  // pair 90 and 200 goes past the page of 20 and still has to arrive unchanged.
  const Case cases[] = {{std::nullopt, std::nullopt}, {40, std::nullopt}, {std::nullopt, 20}, {0, 1}, {90, 200}};
  for (const Case& c : cases) {
    machine.on<Op::SessionsTranscript>().answer(*json::from_text<sessions::SessionTranscript>(window_answer("[]")));
    EXPECT_TRUE(run(read_window(machine, "c1", c.before, c.n)));
  }
  const auto asked = machine.requests<Op::SessionsTranscript>();
  ASSERT_EQ(asked.size(), std::size(cases));
  for (std::size_t i = 0; i < asked.size(); ++i) {
    sessions::SessionTranscriptRequest expected;
    expected.channel = "c1";
    expected.before = cases[i].before;
    expected.n = cases[i].n;
    expected.view = "chat";
    EXPECT_EQ(asked[i], expected) << i;
  }
}

TEST_F(ChatReads, TheComposerReadAsksForTheChannelsFacts) {
  // The scripted answer is about c1 while the read asks for c9: the request must carry the
  // caller's channel.
  machine.on<Op::SessionsComposerFacts>().answer(*json::from_text<sessions::ComposerFacts>(COMPOSER_FULL));
  EXPECT_TRUE(run(read_composer(machine, "c9")));
  const auto asked = machine.requests<Op::SessionsComposerFacts>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channel, "c9");
}

TEST_F(ChatReads, AMachineFailureComesBackAsItStands) {
  for (ErrorCode code : {ErrorCode::offline,
                         ErrorCode::slow,
                         ErrorCode::refused,
                         ErrorCode::not_found,
                         ErrorCode::unknown_op,
                         ErrorCode::config}) {
    // Both reads get the same error, and the whole error is compared, so a read that reworded a
    // line or mapped a code would show.
    const tessaline_ui_contract::PortError error{code, ErrorLines{"The machine said no.", "no; cause: scripted"}};
    machine.on<Op::SessionsTranscript>().fail(error);
    machine.on<Op::SessionsComposerFacts>().fail(error);
    const auto window = run(read_window(machine, "c1", std::nullopt, std::nullopt));
    const auto composer = run(read_composer(machine, "c1"));
    ASSERT_FALSE(window);
    ASSERT_FALSE(composer);
    EXPECT_EQ(window.error(), error);
    EXPECT_EQ(composer.error(), error);
  }
}

// The read gives exactly what re-reading the machine's answer gives: the
// wire record, or the missing-facts failure for a shape it cannot take.
TEST_F(ChatReads, TheWindowAnswerIsReReadAsTheWireRecord) {
  struct Case {
    const char* turns;
    bool readable;
  };
  // A turn may be an object or a positional array of number, events and flag. An event is a pair
  // of index and record, so [2] fails for lack of the record; "yes" fails as a stop mark, and a
  // bare 3 is no turn at all.
  const Case cases[] = {
      {"[]", true},
      {R"([{"number":1,"events":[[1,{"type":"user"}]]}])", true},
      {R"([[2,[[3,{"type":"assistant"}]],true]])", true},
      {R"([{"number":1,"events":[[1,{}],[2]]}])", false},
      {R"([{"number":1,"events":[],"stopped":"yes"}])", false},
      {R"([3])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    auto answer = json::from_text<sessions::SessionTranscript>(window_answer(c.turns));
    // The port's own record must take even the unreadable shapes, so that the refusal comes from
    // the re-read and not from this parse.
    ASSERT_TRUE(answer) << answer.error().message;
    machine.on<Op::SessionsTranscript>().answer(*answer);
    const auto read = run(read_window(machine, "c1", std::nullopt, std::nullopt));
    EXPECT_EQ(read.has_value(), c.readable);
    EXPECT_EQ(read, as_wire(*answer));
    if (!read) {
      EXPECT_EQ(read.error(), tessaline_ui::pages::composer_bar::missing_facts());
    }
  }
}

TEST_F(ChatReads, TheComposerAnswerIsReReadAsTheWireRecord) {
  struct Case {
    std::string text;
    bool readable;
  };
  // Must match COMPOSER_FULL byte for byte: were it not found, replace() would get npos and throw.
  const std::string rows_at = R"("picker_rows":[{"id":"m1","label":"Model one"}])";
  const auto with_rows = [&](std::string_view rows) {
    std::string text = COMPOSER_FULL;
    return text.replace(text.find(rows_at), rows_at.size(), "\"picker_rows\":" + std::string(rows));
  };
  const Case cases[] = {
      {COMPOSER_FULL, true},
      {with_rows("[]"), true},
      {with_rows(R"([{"id":"m1"}])"), true},  // a row without its label is judged by `facts`
      {with_rows(R"([3])"), false},
      {with_rows(R"(["m1"])"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto answer = json::from_text<sessions::ComposerFacts>(c.text);
    ASSERT_TRUE(answer) << answer.error().message;
    machine.on<Op::SessionsComposerFacts>().answer(*answer);
    const auto read = run(read_composer(machine, "c1"));
    EXPECT_EQ(read.has_value(), c.readable);
    EXPECT_EQ(read, composer_wire(*answer));
    if (!read) {
      EXPECT_EQ(read.error(), tessaline_ui::pages::composer_bar::missing_facts());
    }
  }
}

}  // namespace chat_reads_test
