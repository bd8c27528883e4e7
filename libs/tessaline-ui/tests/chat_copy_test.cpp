// The copy route and the full-text and picture routes, on a scripted machine
// and the manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "tessaline_ui/pages/chat_view/chat_copy.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"
#include "tessaline_ui/pages/chat_view/clean_view.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace contract = tessaline_ui_contract;
using namespace std::chrono_literals;
using namespace tessaline_ui::pages::chat_view;
using contract::ErrorCode;
using contract::Op;
using contract::PortError;
using tessaline_ui::Answer;
using test_support::ScriptedPort;

// Builds one user event with its content as a plain string. The text is pasted in unescaped, so it
// must hold no quote, backslash or control character.
std::string user(std::string_view text, std::string_view ts) {
  return R"({"type":"user","message":{"role":"user","content":")" + std::string(text) + R"("},"timestamp":")" +
         std::string(ts) + R"("})";
}
// Here the content is a list of blocks, unlike the plain string in user(), so the two helpers
// cover both shapes. The time is fixed.
std::string assistant(std::string_view text) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" + std::string(text) +
         R"("}]},"timestamp":"2026-12-16T10:00:05Z"})";
}
// A window answer of the given turns (each "[number, events]").
std::string window(std::uint64_t start, std::uint64_t end, std::uint64_t count, std::string turns) {
  // The start is exclusive and the end inclusive: window(1, 3, 3, ...) stands for turns 2 and 3.
  // The turns argument is a ready comma-joined list of turn() objects, and an empty string gives
  // an empty list.
  return R"({"channel":"c1","status":"running","working":false,"turn_count":)" + std::to_string(count) +
         R"(,"window_start":)" + std::to_string(start) + R"(,"window_end":)" + std::to_string(end) +
         R"(,"page":64,"transcript_total":9,"replayable":true,"turns":[)" + turns + "]}";
}
// The events are comma-joined pairs of an index and an event, such as "[0,{...}],[1,{...}]",
// written by the caller with their brackets.
std::string turn(std::uint64_t n, std::string events) {
  return R"({"number":)" + std::to_string(n) + R"(,"events":[)" + events + "]}";
}

// Everything runs on the test's own thread: a coroutine moves on only while settle() polls, and
// time passes only when a test advances the clock. The port is built from io and clock, so those
// two must be declared before it.
class CopyRoute : public ::testing::Test {
 protected:
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>(io.get_executor(), clock);
  // Kept in the fixture and not in copy(), so that it is still alive when a route is left waiting
  // after copy() has returned.
  std::optional<tessaline_ui::pages::chat_state::PageState> state;
  tessaline_ui::HeaderList headers;
  std::optional<Answer> answer;

  // Scripts the transcript answers in the order the route will ask for them. Each read uses one
  // up, so a test lists as many windows as it expects reads. A failed assertion here leaves this
  // helper but not the calling test.
  void windows(std::initializer_list<std::string> answers) {
    for (const std::string& text : answers) {
      auto record = json::from_text<contract::ops::sessions::SessionTranscript>(text);
      ASSERT_TRUE(record) << text;
      port->on<Op::SessionsTranscript>().answer(std::move(*record));
    }
  }
  void copy(std::string_view query) {
    // Clears the last result first, so a route that does not finish shows as an empty answer and
    // not as the one before.
    answer.reset();
    state = tessaline_ui::pages::chat_state::PageState{port, {}, clock};
    // A query that cannot be parsed stops here and no route starts, so tests of such queries call
    // read_copy_query directly.
    auto read = read_copy_query(query);
    ASSERT_TRUE(read);
    asio::co_spawn(io, copy_route(*state, "c1", *read), [this](std::exception_ptr e, Answer got) {
      // A route that throws leaves the answer empty, and the caller's ASSERT_TRUE(answer) then
      // reports it.
      if (!e) answer = std::move(got);
    });
    settle();
  }
  void settle() {
    // A poll that runs out of work leaves the context stopped, and later polls would return at
    // once without the restart. poll() does not block, so a route waiting on the manual clock
    // simply stays suspended.
    io.restart();
    io.poll();
  }
};

TEST_F(CopyRoute, OneMessage) {
  const std::string one = window(
      0, 1, 2, turn(1, "[0," + user("the question", "2026-12-16T10:00:00Z") + "],[1," + assistant("the answer") + "]"));
  // The same window is scripted twice because each copy below makes its own read.
  windows({one, one});
  copy("turn=1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "the answer");
  EXPECT_EQ(answer->header("Cache-Control"), "private, no-store");
  copy("turn=1&part=prompt");
  EXPECT_EQ(answer->body, "the question");
  auto requests = port->requests<Op::SessionsTranscript>();
  ASSERT_EQ(requests.size(), 2u);
  // Asking before=1 with n=1 fetches turn 1 itself, so before names the last turn wanted, not the
  // one after it.
  EXPECT_EQ(requests[0].before, 1u);
  EXPECT_EQ(requests[0].n, 1u);
  EXPECT_EQ(requests[0].view, "chat");
}

TEST_F(CopyRoute, AReplyThatEndedInAnErrorCopiesTheErrorWhole) {
  // At 600 characters the error is long enough to show any shortening. The body must be the reply,
  // a blank line, then "Error: " and all 600.
  const std::string long_error(600, 'e');
  const std::string one =
      window(0,
             1,
             2,
             turn(1,
                  "[0," + user("the question", "2026-12-16T10:00:00Z") + "],[1," + assistant("the answer") +
                      R"(],[2,{"type":"error","error":")" + long_error + R"("}])"));
  windows({one});
  copy("turn=1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "the answer\n\nError: " + long_error);
}

TEST_F(CopyRoute, RefusesIncompleteLinksBeforeReading) {
  struct Row {
    const char* query;
    int status;
    const char* line;
  };
  // The rows also fix which cause is named: in the second, both part and range are wrong and part
  // is reported. It also shows that part is matched by case, since "Reply" is refused.
  const Row rows[] = {
      {"",
       422,
       "copy_bad_query; cause: turn is missing; fix: send turn=<n>, part=prompt|reply and range=one|before|after"},
      {"turn=1&part=Reply&range=x", 422, "cause: part is not prompt or reply"},
      {"turn=1&range=all", 422, "cause: range is not one, before or after"},
      {"turn=1&as=html", 422, "Only one message you sent can be drawn this way. Reload the page."},
      {"turn=1&part=prompt&range=before&as=html", 422, "cause: as=html needs part=prompt and range=one"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    copy(row.query);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, row.status);
    EXPECT_NE(answer->body.find(row.line), std::string::npos) << answer->body;
    EXPECT_EQ(answer->header("Cache-Control"), "no-store");
  }
  // No row may reach the machine. Nothing is scripted in this test, and the port must have
  // recorded no call.
  EXPECT_TRUE(port->calls().empty());
  // A turn that is not a number, or is given twice, fails in the parser. A missing turn does
  // parse, and the route answers it with 422 as in the first row.
  EXPECT_FALSE(read_copy_query("turn=x"));
  EXPECT_FALSE(read_copy_query("turn=1&turn=2"));
}

TEST_F(CopyRoute, AMissingReplyIsGone) {
  // The turn holds just the user's message, while a link without a part asks for the reply, so
  // there is nothing to copy.
  windows({window(0, 1, 1, turn(1, "[0," + user("q", "2026-12-16T10:00:00Z") + "]"))});
  copy("turn=1");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_NE(answer->body.find("copy_turn_missing; cause: turn 1 has no such message"), std::string::npos);
}

TEST_F(CopyRoute, ARangeIsAMarkdownTranscript) {
  // The walk from turn 3 back: one window of turns 2 and 3, then turn 1.
  windows({window(1,
                  3,
                  3,
                  turn(2, "[2," + user("two", "2026-12-16T10:02:00Z") + "]") + "," +
                      turn(3, "[4," + user("three", "2026-12-16T10:03:00Z") + "],[5," + assistant("done") + "]")),
           window(0, 1, 3, turn(1, "[0," + user("one", "2026-12-16T10:01:00Z") + "]"))});
  // With part=prompt the range ends at turn 3's message, so the reply "done" in that same turn is
  // left out and the count below says assistant 0.
  copy("turn=3&range=before&part=prompt");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("x-copy-part"), "from the start to turn 3 (your message)");
  const std::string expected_tail =
      "- Part: from the start to turn 3 (your message)\n"
      "- Messages: user 3, assistant 0\n"
      "- Exported: ";
  // The export time differs from run to run, so the body is checked from its start up to
  // "Exported: " and again from the rule to its end.
  EXPECT_TRUE(answer->body.starts_with("# Tessaline transcript: c1\n\n- Session: c1\n" + expected_tail))
      << answer->body;
  // The windows are read from the newest back, but the transcript is written oldest first, so the
  // walk's result has to be put in order.
  EXPECT_TRUE(
      answer->body.ends_with("---\n\n## [1] User \u2014 2026-12-16T10:01:00Z\n\none\n\n"
                             "## [2] User \u2014 2026-12-16T10:02:00Z\n\ntwo\n\n"
                             "## [3] User \u2014 2026-12-16T10:03:00Z\n\nthree\n"))
      << answer->body;
  auto requests = port->requests<Op::SessionsTranscript>();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].before, 3u);
  EXPECT_EQ(requests[0].n, 64u);
  // The second read continues from the first window's start: that window covered turns 2 and 3
  // with start 1, so the next asks before=1. Its start is 0, which ends the walk after two reads.
  EXPECT_EQ(requests[1].before, 1u);
}

TEST_F(CopyRoute, ASlowWalkEndsAtItsTotalDeadlineWithTheLeftOutNote) {
  // The first window comes at once; the second never comes in time.
  windows({window(136, 200, 200, turn(200, "[9," + user("last", "2026-12-16T10:03:00Z") + "]"))});
  auto record = json::from_text<contract::ops::sessions::SessionTranscript>(window(0, 136, 200, ""));
  // The ten minutes are counted on the manual clock, far beyond what this test advances, so the
  // second window does not arrive.
  port->on<Op::SessionsTranscript>().answer(std::move(*record)).after(10min);
  copy("turn=200&range=before&part=prompt");
  EXPECT_FALSE(answer);
  // The limit is 60 seconds for the walk: nothing is answered at 59, and one second more ends it
  // with what has been read so far.
  clock->advance(59s);
  settle();
  EXPECT_FALSE(answer);
  clock->advance(1s);
  settle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The first window starts at 136, so turns 1 to 136 were never read, and the note takes its
  // numbers from there. The answer is still a 200 with the part that was read.
  EXPECT_EQ(answer->header("x-copy-part"),
            "from the start to turn 200 (your message); turns 1 to 136 are left out, the conversation is too long to "
            "copy at once");
  EXPECT_NE(answer->body.find("last"), std::string::npos);
}

TEST_F(CopyRoute, TheSameWindowTwiceEndsTheWalkWithoutANote) {
  // The window starts at 5, so the walk asks again and gets the same start back. With no progress
  // it must stop, or it would loop for ever; no left-out note is added, although turns 1 to 5 were
  // not copied.
  const std::string same = window(5, 6, 6, turn(6, "[9," + user("six", "2026-12-16T10:03:00Z") + "]"));
  windows({same, same});
  copy("turn=6&range=before&part=prompt");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header("x-copy-part"), "from the start to turn 6 (your message)");
}

TEST_F(CopyRoute, ARenamedSessionsPictureRedirects) {
  // The picture read fails as not found, and the session head then names the new channel. Both
  // answers are needed for the redirect.
  port->on<Op::SessionsEventImage>().fail(PortError::not_found());
  port->on<Op::SessionsHead>().answer(
      *json::from_text<contract::ops::sessions::SessionHead>(R"({"channel":"c1","renamed_to":"c 2"})"));
  tessaline_ui::request::Frame frame;
  frame.base = tessaline_ui::base::LinkBase::constant("/m/ab12");
  state = tessaline_ui::pages::chat_state::PageState{port, frame, clock};
  asio::co_spawn(io,
                 image_route(*state,
                             headers,
                             "c1",
                             "e1",
                             tessaline_ui::pages::event_answers::ImageQuery{0, 1},
                             tessaline_ui::RequestTarget::parse("/sessions/c1/events/e1/image?block=0&item=1")),
                 [this](std::exception_ptr e, Answer got) {
                   if (!e) answer = std::move(got);
                 });
  settle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 303);
  // The new name is encoded as one path segment, so "c 2" becomes "c%202". The base is put in
  // front although the request target came without it, and the query is carried over unchanged.
  EXPECT_EQ(answer->header("Location"), "/m/ab12/sessions/c%202/events/e1/image?block=0&item=1");
}

}  // namespace
