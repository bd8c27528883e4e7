// The turn reply: what build_reply takes from each record kind, the cuts at
// 400 bytes on a character boundary, the message shapes (live fold, final,
// stack), the reply body, and the cost and duration formats.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/pages/chat_view/chat_reply.hpp"

namespace chat_reply_test {

using namespace tessaline_ui::pages::chat_view;
using json::Value;
using markup::Markup;

// Parses each text and hands build_reply pointers to the values. The pointers are taken in a
// second pass because push_back may move the vector's elements. The values die on return, so a
// test can rely on a Reply only for what it holds itself.
Reply reply_of(std::initializer_list<std::string_view> texts) {
  std::vector<Value> events;
  for (std::string_view text : texts) {
    auto v = json::value_of_text(text);
    EXPECT_TRUE(v.has_value()) << text;
    events.push_back(v.value_or(Value()));
  }
  std::vector<const Value*> records;
  for (const Value& v : events) records.push_back(&v);
  return build_reply(records);
}

// Blank text, the tool call, the loose string and the numeric text are dropped, and " Hello " is
// trimmed. The model, the cost and the duration each keep the first usable value: m-1 stays
// although its content is no list, 0.5 is not replaced by 0.7, and 12.5 is no whole number of
// milliseconds, so the later 1500 counts.
TEST(TurnReply, MessagesModelCostAndDuration) {
  const Reply reply = reply_of({
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"   "},{"type":"text","text":" Hello "},)"
      R"({"type":"tool_use","name":"x"},{"type":"text","text":"[voice:lily] Hi"},"loose",{"type":"text","text":5}]}})",
      R"({"type":"assistant","message":{"model":"m-1","content":"plain text is not a list"}})",
      R"({"type":"assistant","message":{"model":"m-2","content":[]}})",
      R"({"type":"result","cost_usd":0.5,"duration_ms":12.5})",
      R"({"type":"result","cost_usd":0.7,"duration_ms":1500})",
      R"({"type":"user","message":{"content":[{"type":"text","text":"ignored"}]}})",
  });
  ASSERT_EQ(reply.texts, (std::vector<std::string>{"Hello", "Hi"}));
  ASSERT_EQ(reply.messages.size(), 2u);
  EXPECT_EQ(reply.messages[0], tessaline_ui::events::render::markdown_html("Hello"));
  // The [voice:lily] mark is cut from the text and gives a paragraph of its own ahead of the
  // message.
  EXPECT_TRUE(reply.messages[1].str().starts_with(R"(<p class="voice-note">)")) << reply.messages[1].str();
  EXPECT_TRUE(reply.messages[1].str().ends_with(tessaline_ui::events::render::markdown_html("Hi").str()));
  EXPECT_EQ(reply.model, "m-1");
  EXPECT_EQ(reply.cost, 0.5);
  EXPECT_EQ(reply.duration_ms, 1500u);
  EXPECT_TRUE(reply.errors.empty());
  EXPECT_FALSE(reply.stopped);

  EXPECT_EQ(reply_of({R"({"type":"result","cost_usd":3})"}).cost, 3.0);
}

TEST(TurnReply, ErrorsStopsAndRefusals) {
  const std::string letters(500, 'a');
  // 399 ASCII bytes then a two-byte character over byte 400.
  const std::string split = std::string(399, 'b') + "\xC3\xA9" + "tail";
  // The interrupted turn sets `stopped`, and its "x" is no error. A failed result without text
  // gets the stock sentence, and the one with an api_error_status adds neither an error nor a
  // refusal. An error record shows its `error` or `message` text, and the word "error" when the
  // value is no text.
  const Reply reply = reply_of({
      R"({"type":"result","subtype":"interrupted","is_error":true,"result":"x"})",
      R"({"type":"result","is_error":true})",
      std::string(R"({"type":"result","is_error":true,"result":")") + letters + "\"}",
      R"({"type":"result","is_error":true,"api_error_status":529,"result":"overloaded"})",
      std::string(R"({"type":"error","error":")") + split + "\"}",
      R"({"type":"error","message":"boom"})",
      R"({"type":"error","error":5})",
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"model":"m-9","content":[{"type":"text","text":"Credit low"}]}})",
  });
  EXPECT_TRUE(reply.stopped);
  // A cut of `split` at 400 bytes would fall between the two bytes of the accented character, so
  // it moves back to 399. The dots are added after the cut and do not count toward it.
  EXPECT_EQ(reply.errors,
            (std::vector<std::string>{"the turn ended in an error",
                                      std::string(400, 'a') + "...",
                                      std::string(399, 'b') + "...",
                                      "boom",
                                      "error"}));
  EXPECT_EQ(reply.refusals, (std::vector<std::string>{"Credit low"}));
  EXPECT_FALSE(reply.model.has_value());  // a refusal gives nothing else
  EXPECT_TRUE(reply.messages.empty());
}

TEST(TurnReply, MessageShapes) {
  using namespace markup::literals;
  const Markup a = "<p>a</p>"_html, b = "<p>b</p>"_html, c = "<p>c</p>"_html;
  EXPECT_EQ(render_reply_text({}, true).str(), "");
  EXPECT_EQ(render_reply_text({a}, false).str(),
            R"(<div class="chat-reply__text chat-reply__text--final event__markdown"><p>a</p></div>)");
  EXPECT_EQ(render_reply_text({a}, true).str(),
            R"(<div class="chat-reply__text chat-reply__text--live event__markdown"><p>a</p></div>)");
  // While the turn is live the last message stands alone and the earlier ones fold into an open
  // list above it. The note count is the messages less one: two messages give "1 note".
  EXPECT_EQ(
      render_reply_text({a, b}, true).str(),
      R"(<details class="chat-notes" open><summary class="chat-notes__summary">1 note</summary>)"
      R"(<div class="chat-notes__list"><div class="chat-reply__text chat-reply__text--note event__markdown"><p>a</p></div>)"
      R"(</div></details><div class="chat-reply__text chat-reply__text--live event__markdown"><p>b</p></div>)");
  EXPECT_NE(render_reply_text({a, b, c}, true).str().find(R"(<summary class="chat-notes__summary">2 notes</summary>)"),
            std::string::npos);
  // A finished turn with several messages becomes a deck that opens on the last one: the earlier
  // ones are in the page but hidden, and the Later button starts disabled because nothing follows
  // message 3 of 3.
  EXPECT_EQ(
      render_reply_text({a, b, c}, false).str(),
      R"(<div class="chat-stack" role="group" aria-label="Messages in this turn"><div class="chat-stack__bar">)"
      R"(<button type="button" class="chat-stack__step" data-stack-step="-1" aria-label="Earlier message">)"
      R"(<svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M12 5l-5 5 5 5"></path></svg></button>)"
      R"(<span class="chat-stack__count" aria-live="polite">Message 3 of 3</span>)"
      R"(<button type="button" class="chat-stack__step" data-stack-step="1" aria-label="Later message" disabled>)"
      R"(<svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M8 5l5 5-5 5"></path></svg></button></div>)"
      R"(<div class="chat-stack__deck"><div class="chat-reply__text chat-reply__text--note event__markdown" hidden><p>a</p></div>)"
      R"(<div class="chat-reply__text chat-reply__text--note event__markdown" hidden><p>b</p></div>)"
      R"(<div class="chat-reply__text chat-reply__text--final event__markdown"><p>c</p></div></div></div>)");
}

TEST(TurnReply, Body) {
  using namespace markup::literals;
  Reply reply;
  reply.messages = {"<p>a</p>"_html};
  reply.errors = {"bad <thing>"};
  reply.stopped = true;
  // Put into the Reply directly, past build_reply, so the cut from 1000 to 400 characters seen
  // below is made while drawing.
  reply.refusals = {std::string(1000, 'r')};
  EXPECT_EQ(reply_body(reply, true).str(),
            R"(<div class="chat-reply__text chat-reply__text--live event__markdown"><p>a</p></div>)"
            R"(<p class="chat-reply__error" role="alert">bad &lt;thing&gt;</p>)"
            R"(<p class="chat-reply__stopped">Stopped before it finished.</p>)"
            R"(<p class="chat-reply__refused" data-refused-turn="1">Not answered: )" +
                std::string(400, 'r') + "...</p>" +
                R"(<span id="chat-caret" class="xkr-streaming xkr-streaming--cursor" role="status">)"
                R"(<span class="xkr-streaming__cursor" aria-hidden="true"></span></span>)");
  EXPECT_EQ(reply_body(Reply{}, false).str(), "");
}

TEST(TurnReply, CostAndDurationFormats) {
  // An amount below one cent gets four decimals, except zero. The choice is made on the unrounded
  // amount: 0.00999 is under a cent, so it reads $0.0100, while 0.01 reads $0.01.
  const std::pair<double, std::string> costs[] = {
      {0.0042, "$0.0042"},
      {0.01, "$0.01"},
      {0, "$0.00"},
      {1.25, "$1.25"},
      {0.00999, "$0.0100"},
      {12.345, "$12.35"},
  };
  for (const auto& [cost, text] : costs) EXPECT_EQ(cost_text(cost), text) << cost;
  // The unit is chosen before rounding: 59999 ms is still under a minute and rounds to 60.0s,
  // while 60000 gives 1m00s. 187000 ms is 187 s, three minutes and 7 s padded to two digits. An
  // hour stays in minutes, as 60m00s.
  const std::pair<std::uint64_t, std::string> durations[] = {
      {0, "0ms"},
      {850, "850ms"},
      {999, "999ms"},
      {1000, "1.0s"},
      {12300, "12.3s"},
      {59999, "60.0s"},
      {60000, "1m00s"},
      {187000, "3m07s"},
      {3600000, "60m00s"},
  };
  for (const auto& [ms, text] : durations) EXPECT_EQ(duration_text(ms), text) << ms;
}

}  // namespace chat_reply_test
