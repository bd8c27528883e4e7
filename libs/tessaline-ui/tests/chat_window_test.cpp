// The chat window record: the transcript answer re-read as the chat view's
// wire record (objects and arrays), and the check that every fact the page
// draws from is present. Every failure is the one missing-facts value.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/pages/chat_view/chat_window.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"

namespace chat_window_test {

using namespace tessaline_ui::pages::chat_view;
using tessaline_ui::pages::rail::Status;
using tessaline_ui_contract::ErrorCode;
using tessaline_ui_contract::ops::sessions::SessionTranscript;

// Stands in for the event renderer's person view: an event whose "type" is
// "hidden" has none; every other event is its own view.
std::optional<json::Value> test_view(const json::Value& event) {
  // Only the exact string "hidden" removes an event. A missing "type", or one that is not a
  // string, fails the condition and the event goes through as it is.
  if (const json::Value* type = event.find("type"); type && type->as_string() && *type->as_string() == "hidden") {
    return std::nullopt;
  }
  return event;
}

// The window's required facts, to which a case adds its members.
std::string answer(std::string_view extra, bool with_turns = true) {
  // The text stays an open object after "replayable", with no trailing comma, so each later part
  // brings its own leading comma and the closing brace comes last.
  std::string text =
      R"({"channel":"c1","status":"running","working":true,"turn_count":4,"window_start":0,"window_end":4,)"
      R"("page":20,"transcript_total":90,"replayable":true)";
  // A case that supplies its own "turns" passes false here; otherwise the member would appear
  // twice in the object.
  if (with_turns) text += R"(,"turns":[])";
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// Takes the same steps for each case: text to transcript record, record to wire record, wire
// record to window. A failure in either of the last two steps is handed back unchanged, so a case
// can compare the error value without knowing which step refused it.
tessaline_ui_contract::Result<Window> window_of(const std::string& text) {
  auto record = json::from_text<SessionTranscript>(text);
  // A text that cannot be read as a transcript fails the test here. This matters for the failing
  // cases: the error returned below is the very value they expect, so without this check a
  // mistyped case would pass unnoticed.
  EXPECT_TRUE(record.has_value()) << text;
  if (!record) return std::unexpected(tessaline_ui::pages::composer_bar::missing_facts());
  auto wire = as_wire(std::move(*record));
  if (!wire) return std::unexpected(wire.error());
  return Window::from_wire(std::move(*wire), &test_view);
}

// The extra members "events", "total", "kinds" and "extra" are in the answer to show that they do
// not stop the window from being built. Pending prompts, held messages, notices and the live turn
// are left out, and must come back empty and not as a failure.
TEST(ChatWindow, TheRequiredFactsAndTheEmptyDefaults) {
  auto window = window_of(answer(R"("events":[1,2],"total":3,"kinds":[["x",1]],"extra":{"a":1})"));
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->status, Status::Running);
  EXPECT_TRUE(window->working);
  EXPECT_EQ(window->turn_count, 4u);
  EXPECT_EQ(window->window_end, 4u);
  EXPECT_EQ(window->page, 20u);
  EXPECT_EQ(window->transcript_total, 90u);
  EXPECT_TRUE(window->replayable);
  EXPECT_TRUE(window->turns.empty());
  EXPECT_TRUE(window->pending.empty());
  EXPECT_TRUE(window->held.empty());
  EXPECT_TRUE(window->notices.empty());
  EXPECT_FALSE(window->live_turn.has_value());

  // Bounds are not compared with each other.
  auto odd =
      window_of(answer(R"("live_turn":12)").replace(answer("").find("\"window_start\":0"), 16, "\"window_start\":9"));
  // The position is found in the shorter answer but holds in the longer one, because extra members
  // are added only at the end. The 16 characters are "window_start":0 with its quotes, so the
  // start becomes 9 while the end stays 4, and the window is still built.
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->window_start, 9u);
  // The live turn is 12 although the turn count is 4, so it is not limited by the count either.
  EXPECT_EQ(odd->live_turn, 12u);
}

// Each required fact left out, nulled or malformed, and each nested record
// missing one of its facts, gives the same failure.
TEST(ChatWindow, EveryMissingOrUnreadableFactFails) {
  // Also gives the replace calls below their positions; answer("") returns the same text each
  // time, so an offset found here fits a fresh copy.
  const std::string base = answer("");
  // Cuts one member out of the base text. It takes the value to end at the first comma or closing
  // brace, which holds only for plain values such as "page":20; a nested object or array with
  // several items would be cut in the middle.
  const auto without = [&](std::string_view member) {
    std::string text = base;
    const auto at = text.find("\"" + std::string(member) + "\":");
    const auto end = text.find_first_of(",}", at);
    // The comma after the member goes with it, so removing "page" joins "window_end":4, directly
    // to "transcript_total":90.
    text.erase(at, end - at + (text[end] == ',' ? 1 : 0));
    // Had the last member been removed, the comma before it would now stand in front of the
    // closing brace and the text would not be valid JSON.
    if (text[text.size() - 2] == ',') text.erase(text.size() - 2, 1);
    return text;
  };
  // Each entry breaks one thing. The array forms have a fixed order and length: [3] lacks the
  // events of a turn, and [3,[],true,1] has one item too many. Numbers must be whole and not
  // negative, and a time needs its offset, so "2026-03-01T12:00:00" fails where the same text with
  // Z is accepted elsewhere.
  const std::string cases[] = {
      without("status"),
      without("working"),
      without("turn_count"),
      without("window_start"),
      without("window_end"),
      without("page"),
      without("transcript_total"),
      without("replayable"),
      answer("", false),
      answer(R"("turns":null)", false),
      // status words are exact
      answer("").replace(base.find("running"), 7, "Running"),
      answer("").replace(base.find("running"), 7, " running"),
      answer("").replace(base.find("running"), 7, "paused"),
      // turns
      answer(R"("turns":[{"events":[]}])", false),
      answer(R"("turns":[{"number":1}])", false),
      answer(R"("turns":[{"number":-1,"events":[]}])", false),
      answer(R"("turns":[{"number":1.5,"events":[]}])", false),
      answer(R"("turns":[{"number":1,"events":[],"stopped":"yes"}])", false),
      answer(R"("turns":[{"number":1,"events":[[1,{}],[2]]}])", false),
      answer(R"("turns":[{"number":1,"events":[[1,{},3]]}])", false),
      answer(R"("turns":[{"number":1,"events":[["1",{}]]}])", false),
      answer(R"("turns":[{"number":1,"events":[[-1,{}]]}])", false),
      answer(R"("turns":[[3,[],true,1]])", false),
      answer(R"("turns":[[3]])", false),
      answer(R"("turns":[7])", false),
      answer(R"("turns":["t"])", false),
      // pending prompts
      answer(R"("pending":[{"ts":"2026-03-01T12:00:00Z"}])"),
      answer(R"("pending":[{"content":"hi"}])"),
      answer(R"("pending":[{"content":"hi","ts":"2026-03-01T12:00:00"}])"),
      answer(R"("pending":[{"content":"hi","ts":""}])"),
      answer(R"("pending":[{"content":5,"ts":"2026-03-01T12:00:00Z"}])"),
      answer(R"("pending":[["hi"]])"),
      // held messages
      answer(R"("held":[{"content":"x","created_at":"2026-03-01T12:00:00Z"}])"),
      answer(R"("held":[{"id":"h","created_at":"2026-03-01T12:00:00Z"}])"),
      answer(R"("held":[{"id":"h","content":"x","created_at":"soon"}])"),
      answer(R"("held":[["h","x"]])"),
      // notices
      answer(R"("account_notices":[{"text":"t"}])"),
      answer(R"("account_notices":[{"details":"d"}])"),
      answer(R"("account_notices":[[1,"t"]])"),
      answer(R"("account_notices":[{"after_turn":-2,"text":"t","details":"d"}])"),
      answer(R"("undelivered":[{"content":"c","reason":"r"}])"),
      answer(R"("undelivered":[{"reason":"r","remedy":"m"}])"),
      answer(R"("undelivered":[[1,"c","r"]])"),
  };
  for (const std::string& text : cases) {
    auto window = window_of(text);
    // The assertion ends the test at the first case that yields a window, because reading error()
    // from a result that holds a value is not allowed.
    ASSERT_FALSE(window.has_value()) << text;
    EXPECT_EQ(window.error(), tessaline_ui::pages::composer_bar::missing_facts()) << text;
  }
}

// One list mixes both turn forms, since the reader must choose the form for each turn and not once
// for the list.
TEST(ChatWindow, TurnsAsObjectsAndAsArrays) {
  auto window = window_of(
      answer(R"("turns":[)"
             R"({"number":1,"events":[[10,{"type":"user"}],[11,{"type":"hidden"}]],"stopped":null,"other":1},)"
             R"([3,[[12,{"type":"assistant"}]],true],)"
             R"([4,[]],)"
             R"({"number":5,"events":[[13,{"type":"hidden"}]],"stopped":false}])",
             false));
  ASSERT_TRUE(window.has_value());
  ASSERT_EQ(window->turns.size(), 4u);
  const Turn& first = window->turns[0];
  EXPECT_EQ(first.number, 1u);
  // A null "stopped" reads as false, and the unknown member "other" is ignored.
  EXPECT_FALSE(first.stopped);
  // Two records went in, but event 11 is hidden, so its record is dropped whole; the remaining one
  // keeps its own index 10 and is not renumbered.
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_EQ(first.records[0].index, 10u);
  EXPECT_EQ(json::to_text(first.records[0].event), R"({"type":"user"})");

  // The array form is number, events, stopped, so the third item true sets the flag.
  EXPECT_EQ(window->turns[1], (Turn{3, {TurnRecord{12, *json::value_of_text(R"({"type":"assistant"})")}}, true}));
  // The third item of the array form may be left out, and then the turn is not stopped.
  EXPECT_EQ(window->turns[2], (Turn{4, {}, false}));
  // A turn whose events have no person view is kept, empty.
  EXPECT_EQ(window->turns[3], (Turn{5, {}, false}));
}

// Objects and arrays are mixed here too, with the array items in the order the named members have
// in the object form.
TEST(ChatWindow, PromptsHeldMessagesAndNotices) {
  auto window = window_of(
      answer(R"("pending":[{"content":"  first ","ts":"2026-03-01T12:00:00+02:00"},["second","2026-03-01T10:00:00Z"]],)"
             R"("held":[["h1","wait","2026-03-01T09:30:00-05:00"]],)"
             R"("account_notices":[{"after_turn":2,"text":"t1","details":"d1","subtype":"codex_fallback"},)"
             R"([null,"t2","d2"],{"text":"t3","details":"d3","subtype":"Codex_fallback"}],)"
             R"("undelivered":[[3,"lost","offline","retry"]])"));
  ASSERT_TRUE(window.has_value());
  ASSERT_EQ(window->pending.size(), 2u);
  // The spaces around the content survive; nothing is trimmed on the way.
  EXPECT_EQ(window->pending[0].content, "  first ");
  // The offset is kept in seconds: +02:00 is 2 * 3600 = 7200.
  EXPECT_EQ(window->pending[0].at.offset_seconds, 7200);
  // The time is shown as it was written, 12:00, and not turned into 10:00 UTC.
  EXPECT_EQ(window->pending[0].at.format("%H:%M %:z"), "12:00 +02:00");
  EXPECT_EQ(window->pending[1].content, "second");
  ASSERT_EQ(window->held.size(), 1u);
  EXPECT_EQ(window->held[0].id, "h1");
  EXPECT_EQ(window->held[0].at.offset_seconds, -5 * 3600);

  // Both wire lists end up in one list, the three account notices first and the undelivered one
  // after them. std::get throws if an entry holds the other type, so the order is checked as well.
  ASSERT_EQ(window->notices.size(), 4u);
  // The exact subtype "codex_fallback" gives the mark "codex". A missing subtype, or one with a
  // capital letter as in the third notice, gives "account".
  EXPECT_EQ(std::get<AccountNotice>(window->notices[0]), (AccountNotice{2, "t1", "d1", "codex"}));
  // A null first item means no turn, the same as leaving "after_turn" out of the object form.
  EXPECT_EQ(std::get<AccountNotice>(window->notices[1]), (AccountNotice{std::nullopt, "t2", "d2", "account"}));
  EXPECT_EQ(std::get<AccountNotice>(window->notices[2]), (AccountNotice{std::nullopt, "t3", "d3", "account"}));
  EXPECT_EQ(std::get<UndeliveredNotice>(window->notices[3]), (UndeliveredNotice{3, "lost", "offline", "retry"}));
}

// Stops at the wire record and builds no window, because the goal is read from the wire itself.
TEST(ChatWindow, TheWireKeepsTheGoalForTheStrip) {
  auto record = json::from_text<SessionTranscript>(answer(R"("goal":{"condition":"ship it","status":"active"})"));
  ASSERT_TRUE(record.has_value());
  auto wire = as_wire(std::move(*record));
  ASSERT_TRUE(wire.has_value());
  ASSERT_TRUE(wire->goal.has_value());
  EXPECT_EQ(wire->goal->condition, "ship it");
}

}  // namespace chat_window_test
