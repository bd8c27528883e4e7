// Catch-up: the window read, what a window records, and the four tests of
// `held` as tables over small windows; prompt words and row times.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/clock.hpp"
#include "stream_fixture.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
#include "tessaline_web/stream/catch_up.hpp"
#include "test_support/scripted_port.hpp"

namespace {

namespace asio = boost::asio;
namespace stream = tessaline_web::stream;
namespace live = tessaline_ui_contract::ops::live;
using stream::CatchUp;
using stream::Seen;
using stream_fixture::frame;
using stream_fixture::live_frame;
using stream_fixture::replayed_frame;
using stream_fixture::value;
using tessaline_ui_contract::Op;

// Events of a window, as a machine writes them.
std::string prompt_event(std::string uuid, std::uint64_t turn, std::string at, std::string text) {
  // The text goes into the JSON unescaped, so a caller has to write JSON escapes itself:
  // "second\\tone" in C++ becomes a tab once parsed.
  return R"({"type":"user","uuid":")" + uuid + R"(","turn":)" + std::to_string(turn) + R"(,"timestamp":")" + at +
         R"(","message":{"role":"user","content":")" + text + R"("}})";
}
// An empty uuid leaves the field out altogether, which is how tests get replies that only their
// turn or time can identify. Passing "x" as the time gives a timestamp that cannot be read.
std::string reply_event(std::string uuid, std::uint64_t turn, std::string at) {
  std::string out = R"({"type":"assistant",)";
  if (!uuid.empty()) out += R"("uuid":")" + uuid + R"(",)";
  return out + R"("turn":)" + std::to_string(turn) + R"(,"timestamp":")" + at +
         R"(","message":{"role":"assistant","content":[{"type":"text","text":"ok"}]}})";
}
// Carries neither uuid, turn nor time, so its words are all a catch-up can keep of it.
std::string queued_event(std::string prompt) {
  return R"({"type":"attachment","attachment":{"type":"queued_command","prompt":")" + prompt + R"("}})";
}
// Turn and joined are written only when given, because their absence is a case of its own: an echo
// whose words also belong to a normal prompt is judged by them.
std::string echo_event(std::string content, std::optional<std::uint64_t> turn = std::nullopt, bool joined = false) {
  std::string out = R"({"type":"user_prompt","synthetic":true,"content":")" + content + "\"";
  if (turn) out += R"(,"turn":)" + std::to_string(*turn);
  if (joined) out += R"(,"joined":true)";
  return out + "}";
}

std::vector<json::Value> window_of(const std::vector<std::string>& events) {
  std::vector<json::Value> out;
  for (const auto& e : events) out.push_back(value(e));
  return out;
}

// A window: a prompt answered by a reply, then a prompt still pending, at 10:00 to 10:02.
CatchUp answered_then_pending(bool covers = false) {
  // Many tests below rest on these values: end 100, highest turn 2, latest time 10:02:00, last
  // reply a1, one reply counted for turn 1, and the second prompt unanswered.
  auto made = CatchUp::from_window(window_of({prompt_event("u1", 1, "2026-01-01T10:00:00Z", "first  question"),
                                              reply_event("a1", 1, "2026-01-01T10:00:05Z"),
                                              prompt_event("u2", 2, "2026-01-01T10:02:00Z", "second\\tone")}),
                                   100,
                                   covers);
  EXPECT_TRUE(made.has_value());
  // The expectation above does not stop the test, so a failed build hands back an empty catch-up
  // instead of reading an optional that holds nothing.
  return made ? std::move(*made) : CatchUp{};
}

// Checks field by field what later decisions rely on: ids, words, counts by turn and type, the
// last reply and the latest time.
TEST(StreamCatchUpWindow, RecordsWhatThePageDrew) {
  const CatchUp c = answered_then_pending(true);
  EXPECT_EQ(c.end, 100u);
  EXPECT_TRUE(c.covers);
  EXPECT_FALSE(c.done);
  EXPECT_FALSE(c.limit);
  EXPECT_EQ(c.max_turn, 2u);
  EXPECT_EQ(c.last_reply, "a1");
  // The words are stored without white space, and the flag says whether the prompt still waits for
  // a reply. The reply follows the first prompt, so that one is false; nothing follows the second,
  // so it is true.
  EXPECT_EQ(c.prompts, (std::vector<std::pair<std::string, bool>>{{"firstquestion", false}, {"secondone", true}}));
  EXPECT_EQ(c.uuids, (std::unordered_set<std::string>{"u1", "a1", "u2"}));
  // The counts are kept by turn and type together: a prompt and a reply in turn 1 and a prompt in
  // turn 2 make three entries.
  EXPECT_EQ(c.turns.size(), 3u);
  EXPECT_EQ(c.latest, stream::row_time(value(R"({"timestamp":"2026-01-01T10:02:00Z"})")));

  // Queued prompts become echoes, a joined one message by message, each
  // without its page block and its white space.
  const std::string arrived =
      "[This message arrived while you were working \u00B7 from Mail \u00B7 2026-01-01 10:00:00 UTC]\n";
  // The page block stands between an opening and a closing marker that carry the same id. It must
  // go before the words are compared.
  const std::string fenced =
      "<<<PAGE 0123456789abcdef0123456789abcdef\nabout mail\nPAGE 0123456789abcdef0123456789abcdef>>>\n";
  const std::string joined = arrived + "one\n" + arrived + fenced + "two  words";
  std::vector<json::Value> events = window_of({queued_event("do  this")});
  // Built as a value and not through queued_event, because the joined text holds real line breaks,
  // which are not allowed raw inside a JSON string.
  events.push_back(json::Value::object(
      {{"type", "attachment"}, {"attachment", json::Value::object({{"type", "queued_command"}, {"prompt", joined}})}}));
  auto queued = CatchUp::from_window(events, 5, false);
  ASSERT_TRUE(queued.has_value());
  // Two queued events give three echoes. The arrival line starts a new message, so the joined
  // prompt splits into "one" and, once its page block is dropped, "twowords".
  EXPECT_EQ(queued->echoes, (std::vector<std::string>{"dothis", "one", "twowords"}));
  // Queued prompts are kept apart from normal ones: they add neither a prompt to wait for nor a
  // turn count.
  EXPECT_TRUE(queued->prompts.empty());
  EXPECT_TRUE(queued->turns.empty());

  // Counted events with neither id, prompt nor turn, and no queued prompts: nothing to recognise.
  EXPECT_FALSE(
      CatchUp::from_window(window_of({R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"}]}})",
                                      R"({"type":"turn_complete","uuid":"t1","turn":3})"}),
                           5,
                           true));
  // An empty window gives no catch-up either, even when it is said to cover the whole range.
  EXPECT_FALSE(CatchUp::from_window({}, 5, true));
}

TEST(StreamCatchUpSeen, BoundariesAndReplayedEvents) {
  struct Row {
    const char* name;
    live::LiveFrame frame;
    Seen seen;
  };
  // The window ends at 100, so a boundary of 99 passes and leaves the catch-up running, while 100
  // and 101 end it. A reset ends it even with a boundary of 3, and a boundary without a value ends
  // nothing.
  const std::vector<Row> rows = {
      {"boundary_reset",
       frame(R"({"kind":"boundary_reset","data":{"position":5,"transcript_boundary":3}})"),
       Seen::pass_and_end},
      {"boundary_at_end",
       frame(R"({"kind":"boundary","data":{"position":5,"transcript_boundary":100}})"),
       Seen::pass_and_end},
      {"boundary_past_end",
       frame(R"({"kind":"boundary","data":{"position":5,"transcript_boundary":101}})"),
       Seen::pass_and_end},
      {"boundary_before_end",
       frame(R"({"kind":"boundary","data":{"position":5,"transcript_boundary":99}})"),
       Seen::pass},
      {"boundary_without_value", frame(R"({"kind":"boundary","data":{"position":5}})"), Seen::pass},
      {"hello", frame(R"({"kind":"hello","data":{"channel":"c"}})"), Seen::pass},
      {"event_without_event", stream_fixture::event_frame(5, "live_broadcast", std::nullopt, std::nullopt), Seen::pass},
      {"replayed_before_end", replayed_frame(5, 99, reply_event("a9", 1, "2026-01-01T09:00:00Z")), Seen::pass},
      {"replayed_at_end", replayed_frame(5, 100, reply_event("a9", 1, "2026-01-01T09:00:00Z")), Seen::pass_and_end},
      {"replayed_last_reply", replayed_frame(5, 7, reply_event("a1", 1, "2026-01-01T09:00:00Z")), Seen::pass_and_end},
      {"other_source_last_reply",
       stream_fixture::event_frame(5, "observe", std::nullopt, reply_event("a1", 1, "2026-01-01T09:00:00Z")),
       Seen::pass_and_end},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Asking seen can change what the catch-up remembers, so each row starts with a new one, and
    // the check of held below gets another.
    CatchUp c = answered_then_pending();
    EXPECT_EQ(c.seen(row.frame), row.seen);
    // A replayed event is never held.
    CatchUp h = answered_then_pending();
    // Restricts the check to frames that carry an event; the remaining rows are boundaries and a
    // greeting.
    if (std::get_if<live::LiveEvent>(&row.frame.data)) {
      EXPECT_FALSE(h.held(row.frame));
    }
  }
}

TEST(StreamCatchUpSeen, LiveEvents) {
  struct Row {
    const char* name;
    bool covers;
    std::string event;
    Seen seen;
  };
  // The rows show which test wins. A reply in turn 1 is held by its count although its time is an
  // hour later, and u2 is held by its id although its turn is 9. For what no count, id or words
  // settle, the time is compared with 10:02:00: 11:00 ends the catch-up, 10:01 is held. Without a
  // readable time it depends on whether the window is complete.
  const std::vector<Row> rows = {
      {"not_chat_relevant", false, R"({"type":"turn_complete","turn":1})", Seen::pass},
      {"drawn_turn_count", false, reply_event("zz", 1, "2026-01-01T11:00:00Z"), Seen::hold},
      {"known_uuid", false, prompt_event("u2", 9, "2026-01-01T11:00:00Z", "x"), Seen::hold},
      {"later_than_the_window", false, reply_event("a7", 5, "2026-01-01T11:00:00Z"), Seen::pass_and_end},
      {"reply_at_or_before", false, reply_event("a7", 5, "2026-01-01T10:01:00Z"), Seen::hold},
      {"reply_without_time_or_uuid", false, reply_event("", 5, "x"), Seen::pass_and_end},
      {"reply_without_time_covered", true, reply_event("a7", 5, "x"), Seen::pass_and_end},
      {"reply_without_time_uncovered", false, reply_event("a7", 5, "x"), Seen::hold},
      {"prompt_by_words", false, R"({"type":"user_prompt","content":"first question","turn":5})", Seen::hold},
      {"prompt_at_or_before",
       false,
       R"({"type":"user_prompt","content":"new","turn":5,"timestamp":"2026-01-01T10:00:30Z"})",
       Seen::hold},
      {"prompt_unknown_uncovered", false, R"({"type":"user_prompt","content":"new","turn":5})", Seen::hold},
      {"prompt_unknown_covered", true, R"({"type":"user_prompt","content":"new","turn":5})", Seen::pass_and_end},
      {"other_type_with_a_last_reply", false, R"({"type":"error","turn":5,"message":"x"})", Seen::hold},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CatchUp c = answered_then_pending(row.covers);
    EXPECT_EQ(c.seen(live_frame(200, row.event)), row.seen);
  }
  // Without a last reply, an event of another type passes unless it is at or before the window.
  auto prompts_only = CatchUp::from_window(window_of({prompt_event("u1", 1, "2026-01-01T10:00:00Z", "hi")}), 10, false);
  ASSERT_TRUE(prompts_only);
  // Turn 5 is above the window's turn 1 and the event has no time, so nothing places it in the
  // window. It passes, but unlike a new reply it does not end the catch-up.
  EXPECT_EQ(prompts_only->seen(live_frame(1, R"({"type":"error","turn":5,"message":"x"})")), Seen::pass);
  // The time is taken from ts here; 09:00 lies before the window's 10:00, so the event counts as
  // already drawn.
  EXPECT_EQ(prompts_only->seen(live_frame(1, R"({"type":"error","turn":5,"ts":"2026-01-01T09:00:00Z"})")), Seen::hold);
}

TEST(StreamCatchUpSeen, TheLastReplyEndsTheCatchUpOnceEveryPromptIsAnswered) {
  // The window's prompts were all answered: the last reply ends it.
  auto answered = CatchUp::from_window(
      window_of({prompt_event("u1", 1, "2026-01-01T10:00:00Z", "hi"), reply_event("a1", 1, "2026-01-01T10:00:05Z")}),
      10,
      false);
  ASSERT_TRUE(answered);
  // The reply comes with turn 3, for which the window has no count, so its id is what recognises
  // it. It is still held itself, as the page shows it; the end applies to what follows.
  EXPECT_TRUE(answered->held(live_frame(1, reply_event("a1", 3, "2026-01-01T10:00:05Z"))));
  EXPECT_TRUE(answered->done);
  EXPECT_FALSE(answered->last_reply);

  // A pending prompt keeps it going until that prompt's own echo arrives.
  CatchUp pending = answered_then_pending();
  EXPECT_TRUE(pending.held(live_frame(1, reply_event("a1", 3, "2026-01-01T10:00:05Z"))));
  EXPECT_FALSE(pending.done);
  // Seeing the last reply settles the prompts that were already answered, so the first one drops
  // out and the pending one stays.
  EXPECT_EQ(pending.prompts, (std::vector<std::pair<std::string, bool>>{{"secondone", true}}));
  // The echo has two blanks where the window had a tab. Both reduce to "secondone", so the prompt
  // is found and taken off the list.
  EXPECT_TRUE(pending.held(live_frame(2, R"({"type":"user_prompt","content":"second  one","turn":3})")));
  EXPECT_TRUE(pending.prompts.empty());
  // An empty prompt list does not end the catch-up by itself; some later event or boundary still
  // has to do that.
  EXPECT_FALSE(pending.done);
}

TEST(StreamCatchUpTurnDrawn, CountsPerTurnAndTypeThenBelowTheHighestTurn) {
  struct Row {
    const char* name;
    std::uint64_t max_turn_in_window;
  };
  for (const Row row : {Row{"seven_is_the_highest", 7}, Row{"seven_is_below", 9}}) {
    SCOPED_TRACE(row.name);
    // The replies have no uuid, so nothing but the counts can recognise them. Turn 7 starts with a
    // count of two.
    std::vector<std::string> window = {reply_event("", 7, "2026-01-01T10:00:00Z"),
                                       reply_event("", 7, "2026-01-01T10:00:01Z")};
    // Adds a reply of turn 9 in the second round, which makes turn 7 a lower turn and changes what
    // happens once its count is used up.
    if (row.max_turn_in_window > 7) window.push_back(reply_event("", row.max_turn_in_window, "2026-01-01T10:00:02Z"));
    auto c = CatchUp::from_window(window_of(window), 50, false);
    ASSERT_TRUE(c);
    const auto seventh = value(reply_event("", 7, "x"));
    EXPECT_TRUE(c->turn_drawn(seventh));
    EXPECT_TRUE(c->turn_drawn(seventh));
    // The first two calls use up the count of two. The third is still true if the window went on
    // to turn 9, because a lower turn is over; if 7 is the highest turn, a third reply may be new.
    EXPECT_EQ(c->turn_drawn(seventh), row.max_turn_in_window > 7);
    EXPECT_FALSE(c->turn_drawn(value(R"({"type":"assistant"})")));
    // A turn written as a string is not read as a number, although its digits match.
    EXPECT_FALSE(c->turn_drawn(value(R"({"type":"assistant","turn":"7"})")));
  }
  // Another type of the same turn has no count of its own, and no turn at all knows nothing.
  auto c = CatchUp::from_window(window_of({reply_event("", 7, "2026-01-01T10:00:00Z")}), 50, false);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->turn_drawn(value(R"({"type":"error","turn":7})")));
  CatchUp no_turns = answered_then_pending();
  // Without a highest turn the answer is no, even though the count for turn 1 is still there.
  no_turns.max_turn.reset();
  EXPECT_FALSE(no_turns.turn_drawn(value(reply_event("", 1, "x"))));
}

TEST(StreamCatchUpLacks, OnlyAnUnknownReplyOfACompleteWindow) {
  struct Row {
    const char* name;
    bool covers;
    std::string event;
    bool lacks;
  };
  // A window can prove that a reply is absent only if it is complete. Besides, the event needs a
  // uuid the window does not know, must be a reply, and must have something to show: one with just
  // a tool_use block does not qualify.
  const std::vector<Row> rows = {
      {"unknown_reply", true, reply_event("a9", 3, "x"), true},
      {"window_not_complete", false, reply_event("a9", 3, "x"), false},
      {"known_reply", true, reply_event("a1", 3, "x"), false},
      {"reply_without_uuid", true, reply_event("", 3, "x"), false},
      {"not_a_reply", true, prompt_event("u9", 3, "x", "y"), false},
      {"reply_nobody_sees",
       true,
       R"({"type":"assistant","uuid":"a9","message":{"content":[{"type":"tool_use"}]}})",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The object is const, so asking lacks uses up no counts and changes no state.
    const CatchUp c = answered_then_pending(row.covers);
    EXPECT_EQ(c.lacks(value(row.event)), row.lacks);
  }
}

TEST(StreamCatchUpJoinedEcho, MatchesEchoesOfQueuedPrompts) {
  // "same words" stands in the window both as a normal prompt and as a queued one, so an echo with
  // these words is ambiguous. "queued only" is in the queue alone and needs no further proof.
  auto make = [] {
    auto c = CatchUp::from_window(window_of({prompt_event("u1", 1, "2026-01-01T10:00:00Z", "same words"),
                                             queued_event("same words"),
                                             queued_event("queued only")}),
                                  20,
                                  false);
    EXPECT_TRUE(c);
    return *c;
  };
  struct Row {
    const char* name;
    std::string event;
    bool done;
    std::optional<std::uint64_t> replied_turn;
    bool echo;
  };
  // An ambiguous echo matches only when something else speaks for the queue: the joined mark, a
  // catch-up that is over, or a turn that already had a reply. With turn 4 replied, an echo of
  // turn 4 matches and one of turn 5 does not.
  const std::vector<Row> rows = {
      {"echo", echo_event("queued   only"), false, std::nullopt, true},
      {"not_synthetic", R"({"type":"user_prompt","content":"queued only"})", false, std::nullopt, false},
      {"not_user_prompt",
       R"({"type":"user","synthetic":true,"message":{"content":"queued only"}})",
       false,
       std::nullopt,
       false},
      {"no_words", R"({"type":"user_prompt","synthetic":true,"content":7})", false, std::nullopt, false},
      {"also_a_prompt", echo_event("same words"), false, std::nullopt, false},
      {"also_a_prompt_but_joined", echo_event("same words", std::nullopt, true), false, std::nullopt, true},
      {"also_a_prompt_after_the_end", echo_event("same words"), true, std::nullopt, true},
      {"also_a_prompt_of_a_replied_turn", echo_event("same words", 4), false, 4, true},
      {"also_a_prompt_of_another_turn", echo_event("same words", 5), false, 4, false},
      {"no_such_echo", echo_event("never queued"), false, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CatchUp c = make();
    c.done = row.done;
    if (row.replied_turn) c.replied_turns.insert(*row.replied_turn);
    const std::size_t echoes = c.echoes.size();
    EXPECT_EQ(c.joined_echo(value(row.event)), row.echo);
    // A match uses up one echo, so the same words arriving again need another entry. A miss leaves
    // the list as it was.
    EXPECT_EQ(c.echoes.size(), row.echo ? echoes - 1 : echoes);
  }
}

TEST(StreamCatchUpHeld, AfterTheEndOnlyRecognisedLiveEventsAreHeld) {
  CatchUp c = answered_then_pending(true);
  c.done = true;
  // The limit is compared with the frame's position in the stream, not with its transcript index:
  // 49 lies below it, 50 does not.
  c.limit = 50;
  EXPECT_FALSE(c.held(frame(R"({"kind":"boundary","data":{"position":5,"transcript_boundary":1}})")));
  // The window knows a1, yet a replayed event is not held once the catch-up is over. Recognition
  // applies to live events alone.
  EXPECT_FALSE(c.held(replayed_frame(5, 1, reply_event("a1", 1, "x"))));
  // Below the limit: held unless the complete window lacks it.
  EXPECT_TRUE(c.held(live_frame(49, R"({"type":"error","message":"x"})")));
  // The window is complete and has no a9, so holding this reply would lose it. It passes although
  // its position is below the limit.
  EXPECT_FALSE(c.held(live_frame(49, reply_event("a9", 9, "x"))));
  // At the limit: known ids, echoes and drawn turns.
  EXPECT_TRUE(c.held(live_frame(50, prompt_event("u2", 9, "x", "y"))));
  // Turn 1 has one reply counted in the window, and this event uses it. The next one, of turn 9,
  // is above the highest turn 2 and has no count, so it passes.
  EXPECT_TRUE(c.held(live_frame(51, reply_event("", 1, "x"))));
  EXPECT_FALSE(c.held(live_frame(52, reply_event("", 9, "x"))));
  EXPECT_FALSE(c.held(live_frame(53, R"({"type":"turn_complete","turn":1})")));
}

// After the end a live event is held by its turn alone when no id or echo
// knows it: while its turn and type have a count left in the window, or
// below the window's highest turn; the quick test of the turn agrees with
// the counting one and uses nothing up.
TEST(StreamCatchUpHeld, AfterTheEndTheTurnDecidesAndItsQuickTestAgrees) {
  // Gives one prompt and two replies counted for turn 3, one reply for turn 5, and 5 as the
  // highest turn. Turn 4 is missing on purpose, as a lower turn without a count.
  const std::vector<std::string> window = {prompt_event("u1", 3, "2026-01-01T10:00:00Z", "go"),
                                           reply_event("", 3, "2026-01-01T10:00:01Z"),
                                           reply_event("", 3, "2026-01-01T10:00:02Z"),
                                           reply_event("", 5, "2026-01-01T10:00:03Z")};
  struct Row {
    const char* name;
    std::string event;
    // held() the first, second and third time the same event comes.
    std::vector<bool> held;
  };
  // The reply of turn 5 is held once and then passes, its count of one being spent. The reply of
  // turn 3 outlasts its count of two, since 3 is below 5. A prompt of turn 5 passes at once: the
  // count there belongs to replies, and 5 is not below the highest.
  const Row rows[] = {
      {"a_reply_of_the_highest_turn_while_its_count_lasts", reply_event("", 5, "x"), {true, false, false}},
      {"a_reply_of_a_lower_turn_past_its_count", reply_event("", 3, "x"), {true, true, true}},
      {"a_reply_of_a_later_turn", reply_event("", 6, "x"), {false, false, false}},
      {"a_reply_far_later", reply_event("", 4000000000, "x"), {false, false, false}},
      {"a_prompt_of_the_highest_turn_without_a_count", prompt_event("u9", 5, "x", "again"), {false, false, false}},
      {"a_prompt_of_a_lower_turn", prompt_event("u8", 4, "x", "more"), {true, true, true}},
      {"a_reply_without_a_turn",
       R"({"type":"assistant","message":{"role":"assistant","content":"ok"}})",
       {false, false, false}},
      {"an_event_the_chat_does_not_show", R"({"type":"turn_complete","turn":1})", {false, false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = CatchUp::from_window(window_of(window), 50, false);
    ASSERT_TRUE(c);
    // Set by hand so that held follows the rules for the time after the end, without a frame that
    // would first change the recorded state.
    c->done = true;
    const json::Value event = value(row.event);
    for (std::size_t i = 0; i < row.held.size(); ++i) {
      SCOPED_TRACE(i);
      // Kept to prove that the quick test uses nothing up.
      const auto turns = c->turns;
      // turn_drawn spends a count, so it runs on a copy. On the catch-up itself it would spend the
      // count that held is about to need in this same step.
      CatchUp counting = *c;
      // Must be asked before held, which may use up the count; afterwards the two answers would
      // describe different states.
      const bool quick = c->may_be_turn_drawn(event);
      EXPECT_EQ(c->turns, turns);
      EXPECT_EQ(quick, counting.turn_drawn(event));
      EXPECT_EQ(c->held(live_frame(60 + i, row.event)), row.held[i]);
    }
  }
}

// A live event the machine numbered in the transcript is placed by its
// number: held below what the page drew, passed from there on, and the
// first past it ends the catch-up, whatever its time, words or turn. The
// page drew two turns that asked the same thing, all within one second (a
// machine that writes its times to the second), up to index 8.
TEST(StreamCatchUpHeld, ANumberedLiveEventIsPlacedByItsIndex) {
  // With one time for the whole window, neither the time nor the repeated words can tell an old
  // event from a new one. Only the index can.
  const std::string at = "2026-01-01T10:00:05Z";
  const std::vector<std::string> window = {prompt_event("u2", 2, at, "Run the tests"),
                                           reply_event("a2", 2, at),
                                           prompt_event("u3", 3, at, "Run the tests"),
                                           reply_event("a3", 3, at)};
  struct Row {
    const char* name;
    std::uint64_t index;
    std::string event;
    bool held;
    bool done;
  };
  // The window ends at 8, so indexes 8 and 9 are new and 6 and 7 are drawn. The last row is held
  // although the chat does not show such an event, and the later time in the fifth row does not
  // matter.
  const std::vector<Row> rows = {
      {"the next prompt in the same second", 8, prompt_event("u4", 4, at, "Walk me through it"), false, true},
      {"the next prompt asking the same again",
       8,
       R"({"type":"user_prompt","uuid":"u4","turn":4,"content":"Run the tests","timestamp":"2026-01-01T10:00:09Z"})",
       false,
       true},
      {"the next reply of the last turn, without an id", 9, reply_event("", 3, at), false, true},
      {"a reply the page drew", 7, reply_event("a3", 3, at), true, false},
      {"a reply the page drew, its time later", 7, reply_event("a3", 3, "2026-01-01T10:09:00Z"), true, false},
      {"a record of the page's window it shows no row of", 6, R"({"type":"turn_complete","turn":3})", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = CatchUp::from_window(window_of(window), 8, true);
    ASSERT_TRUE(c);
    // The index is passed along with the live source. The live_frame helper used elsewhere stands
    // for an event without a number, which takes the other path.
    EXPECT_EQ(c->held(stream_fixture::event_frame(60, "live_broadcast", row.index, row.event)), row.held);
    EXPECT_EQ(c->done, row.done);
  }

  // In journal order: the page's turns held, the new turn passed; a record
  // the machine did not number (a status) is told by the window as before.
  auto c = CatchUp::from_window(window_of(window), 8, true);
  ASSERT_TRUE(c);
  const auto numbered = [](std::uint64_t position, std::uint64_t index, const std::string& event) {
    return stream_fixture::event_frame(position, "live_broadcast", index, event);
  };
  EXPECT_TRUE(c->held(numbered(10, 4, prompt_event("u2", 2, at, "Run the tests"))));
  EXPECT_TRUE(c->held(numbered(11, 5, reply_event("a2", 2, at))));
  EXPECT_TRUE(c->held(numbered(12, 6, prompt_event("u3", 3, at, "Run the tests"))));
  EXPECT_TRUE(c->held(numbered(13, 7, reply_event("a3", 3, at))));
  // Even the window's last reply, a3, does not end the catch-up when it is numbered. Index 7 only
  // says that the page has it; the first index from 8 on ends it.
  EXPECT_FALSE(c->done);
  EXPECT_FALSE(c->held(numbered(14, 8, prompt_event("u4", 4, at, "Walk me through it"))));
  EXPECT_TRUE(c->done);
  // This reply has no number and no id. Its turn 4 is above the window's highest turn 3, so
  // nothing recognises it and it passes.
  EXPECT_FALSE(c->held(live_frame(15, reply_event("", 4, at))));
  EXPECT_FALSE(c->held(numbered(16, 9, reply_event("a4", 4, at))));

  // Once the transcript is rewound, an index below what the page drew no
  // longer says the page shows the event: its records decide.
  auto rewound = CatchUp::from_window(window_of(window), 8, true);
  ASSERT_TRUE(rewound);
  EXPECT_FALSE(rewound->held(frame(R"({"kind":"boundary_reset","data":{"position":20,"transcript_boundary":4}})")));
  // Index 4 is below the page's end of 8, but after the rewind it belongs to a new event. The
  // window knows neither a9 nor turn 4, so it passes.
  EXPECT_FALSE(rewound->held(numbered(21, 4, reply_event("a9", 4, at))));
  // The id a3 is still known to the window, so this reply is held on that ground and not because
  // of its index.
  EXPECT_TRUE(rewound->held(numbered(22, 5, reply_event("a3", 3, at))));
}

TEST(StreamCatchUpHeld, BeforeTheEndSeenDecidesAndTheLimitHoldsSettledHistory) {
  CatchUp c = answered_then_pending(true);
  c.limit = 50;
  // Below the limit: held although `seen` passes it, and `seen` still learns.
  EXPECT_TRUE(c.held(live_frame(10, R"({"type":"error","message":"x","timestamp":"2026-01-01T12:00:00Z"})")));
  EXPECT_FALSE(c.done) << "a pass-and-end below the limit does not end the catch-up";
  // Its time of 09:00 would have it held as old, and its position is below the limit. The complete
  // window has no a9, however, and that outweighs both, so that the reply is not lost.
  EXPECT_FALSE(c.held(live_frame(11, reply_event("a9", 9, "2026-01-01T09:00:00Z"))));
  // A boundary at or above `end` ends the catch-up and passes.
  EXPECT_FALSE(c.held(frame(R"({"kind":"boundary","data":{"position":60,"transcript_boundary":100}})")));
  EXPECT_TRUE(c.done);

  // A boundary reset empties the echoes and ends the catch-up.
  auto queued = CatchUp::from_window(window_of({queued_event("later")}), 20, false);
  ASSERT_TRUE(queued);
  // The reset's boundary of 0 is far below the window's end of 20 and still ends the catch-up: a
  // rewritten transcript makes the comparison meaningless.
  EXPECT_FALSE(queued->held(frame(R"({"kind":"boundary_reset","data":{"position":9,"transcript_boundary":0}})")));
  EXPECT_TRUE(queued->echoes.empty());
  EXPECT_TRUE(queued->done);
  // The same words would have matched before the reset. With the echoes emptied, the event passes
  // and is shown.
  EXPECT_FALSE(queued->held(live_frame(10, echo_event("later"))));

  // Live replies record their turns for the echoes.
  CatchUp turns = answered_then_pending();
  // Whether this event is held is not the point here; the call is made for the turn it records,
  // which joined_echo later uses to settle ambiguous words.
  turns.held(live_frame(70, reply_event("zz", 12, "2026-01-01T12:00:00Z")));
  EXPECT_TRUE(turns.replied_turns.contains(12));
}

TEST(StreamPromptWords, IgnoreAllWhiteSpace) {
  struct Row {
    std::string event;
    std::optional<std::string> words;
  };
  // Text parts are joined and an image between them is skipped, so "a b" and " c" give "abc".
  // White space beyond ASCII is dropped too. The text field stands in when content is null or
  // missing, but not when content has the wrong type, such as 7.
  const std::vector<Row> rows = {
      {R"({"type":"user","message":{"content":" a b\tc\nd\r\n"}})", "abcd"},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"a b"},{"type":"image"},)"
       R"({"type":"text","text":" c"}]}})",
       "abc"},
      {R"({"type":"user","message":{"content":7}})", std::nullopt},
      {R"({"type":"user"})", std::nullopt},
      {R"({"type":"user_prompt","content":"x\u00a0y\u3000z\u2028w"})", "xyzw"},
      {R"({"type":"user_prompt","content":7,"text":"t"})", std::nullopt},
      {R"({"type":"user_prompt","content":null,"text":"t u"})", "tu"},
      {R"({"type":"user_prompt","text":"t u"})", "tu"},
      {R"({"type":"user_prompt"})", std::nullopt},
      {R"({"type":"assistant","content":"x"})", std::nullopt},
      {R"({"content":"x"})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    EXPECT_EQ(stream::prompt_words(value(row.event)), row.words);
  }
  // The live echo and the transcript record spell a prompt in different shapes. Their words must
  // be equal, or a prompt the page already drew would not be recognised when its echo arrives.
  EXPECT_EQ(stream::prompt_words(value(R"({"type":"user_prompt","content":"Fix  the\tbug\n"})")),
            stream::prompt_words(value(R"({"type":"user","message":{"content":"Fix the bug"}})")));
}

TEST(StreamRowTime, TimestampThenTs) {
  const auto ten = stream::row_time(value(R"({"timestamp":"2026-01-01T10:00:00Z"})"));
  ASSERT_TRUE(ten);
  // Times are compared as instants: 12:00 at an offset of two hours is 10:00 UTC.
  EXPECT_EQ(stream::row_time(value(R"({"timestamp":"2026-01-01T12:00:00+02:00"})")), ten);
  // A timestamp that cannot be read does not end the search; ts is tried next. The same goes for
  // one that is not a string, as the next check shows.
  EXPECT_EQ(stream::row_time(value(R"({"timestamp":"soon","ts":"2026-01-01T10:00:00Z"})")), ten);
  EXPECT_EQ(stream::row_time(value(R"({"timestamp":7,"ts":"2026-01-01T10:00:00Z"})")), ten);
  EXPECT_FALSE(stream::row_time(value(R"({"ts":"yesterday"})")));
  EXPECT_FALSE(stream::row_time(value(R"({})")));
}

class StreamCatchUpRead : public ::testing::Test {
 public:
  // Declared before the port, because members are initialised in order and the port takes this
  // context's executor and the clock below.
  asio::io_context io;
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<test_support::ScriptedPort> port =
      std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);

  // Runs the coroutine to its end on the test's own context. The outer optional tells whether it
  // finished without throwing, the inner one whether it gave a catch-up, so a result of none is
  // not mistaken for a read that never completed.
  std::optional<CatchUp> read(std::optional<std::uint64_t> since, std::uint64_t from) {
    std::optional<std::optional<CatchUp>> out;
    asio::co_spawn(io, CatchUp::read(since, from, *port, "c1"), [&](std::exception_ptr e, std::optional<CatchUp> got) {
      if (!e) out = std::move(got);
    });
    // A context that has run out of work counts as stopped, and a later poll would return at once.
    // The restart lets a test read more than once.
    io.restart();
    // Runs what is ready and does not block. The scripted port answers without waiting, so a read
    // still open after this fails the check below instead of hanging the test.
    io.poll();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : std::nullopt;
  }

  // Scripts the window for the next read. Start, end and events can each be left unset, as every
  // one of them is needed for a catch-up.
  void answer(std::string channel, std::optional<std::uint64_t> start, std::optional<std::uint64_t> end,
              bool with_events = true) {
    tessaline_ui_contract::ops::sessions::SessionTranscript window;
    window.channel = std::move(channel);
    window.start = start;
    window.end = end;
    if (with_events) window.events = window_of({prompt_event("u1", 1, "2026-01-01T10:00:00Z", "hi")});
    port->on<Op::SessionsRawWindow>().answer(std::move(window));
  }
};

TEST_F(StreamCatchUpRead, AsksOnceOnlyWhenThePageDrewPastTheBoundary) {
  // Without a position, or with one at or below the boundary of 10, the page has drawn nothing
  // past it. No window is needed, and none is asked for.
  EXPECT_FALSE(read(std::nullopt, 10));
  EXPECT_FALSE(read(10, 10));
  EXPECT_FALSE(read(9, 10));
  EXPECT_TRUE(port->requests<Op::SessionsRawWindow>().empty());

  answer("c1", 8, 30);
  // The page drew up to 30 and the stream starts at 10, so 20 events are asked for, ending before
  // 30. The window starts at 8, which is not above 10, and therefore covers the whole gap.
  auto covered = read(30, 10);
  ASSERT_TRUE(covered);
  EXPECT_TRUE(covered->covers);
  EXPECT_EQ(covered->end, 30u);
  auto asked = port->requests<Op::SessionsRawWindow>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channel, "c1");
  EXPECT_EQ(asked[0].before, 30u);
  EXPECT_EQ(asked[0].n, 20u);
  EXPECT_EQ(asked[0].history, true);

  // 2,500 above the boundary: the last 1,000 events, which do not cover it.
  answer("c1", 1510, 2510);
  // The gap is 2510 less 10, so 2,500 events, but the request is capped at 1,000. The window then
  // starts at 1510, above the boundary, and the catch-up has to know that it may lack older
  // events.
  auto far = read(2510, 10);
  ASSERT_TRUE(far);
  EXPECT_FALSE(far->covers);
  EXPECT_EQ(port->requests<Op::SessionsRawWindow>().back().n, 1000u);
}

TEST_F(StreamCatchUpRead, AnyOtherWindowOrAFailureGivesNone) {
  struct Row {
    const char* name;
    std::function<void(StreamCatchUpRead&)> script;
  };
  // A window for another channel or with another end than the 30 asked for would describe
  // something the page did not draw, so it is dropped like one with a missing field. A failed call
  // likewise gives none and no error.
  const std::vector<Row> rows = {
      {"other_channel", [](StreamCatchUpRead& t) { t.answer("c2", 8, 30); }},
      {"other_end", [](StreamCatchUpRead& t) { t.answer("c1", 8, 29); }},
      {"no_end", [](StreamCatchUpRead& t) { t.answer("c1", 8, std::nullopt); }},
      {"no_start", [](StreamCatchUpRead& t) { t.answer("c1", std::nullopt, 30); }},
      {"no_events", [](StreamCatchUpRead& t) { t.answer("c1", 8, 30, false); }},
      {"failed",
       [](StreamCatchUpRead& t) {
         t.port->on<Op::SessionsRawWindow>().fail(tessaline_ui_contract::PortError::offline());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new port for each row drops what the last one recorded, so the count of one request below
    // belongs to this row. It has to be in place before the script runs, as that writes to it.
    port = std::make_shared<test_support::ScriptedPort>(io.get_executor(), clock);
    row.script(*this);
    EXPECT_FALSE(read(30, 10));
    // Exactly one call: the window was asked for, and an unusable answer is not followed by a
    // second try.
    EXPECT_EQ(port->requests<Op::SessionsRawWindow>().size(), 1u);
  }
}

}  // namespace
