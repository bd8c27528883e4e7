// The turn cards: golden markup of a finished turn, turn 0, the live turn,
// embed form and pending cards, and which records make prompts, pictures,
// notices and a reply.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "tessaline_ui/base.hpp"
#include "tessaline_ui/events/environment.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"
#include "tessaline_ui/request.hpp"

namespace chat_turns_test {

using namespace tessaline_ui::pages::chat_view;
using json::Value;

// Parses one JSON text into a Value. A text that does not parse fails the running test and prints
// itself, then a default Value takes its place, so the caller carries on instead of dereferencing
// an empty optional.
Value value(std::string_view text) {
  auto v = json::value_of_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value());
}

// Builds a turn from JSON event texts, one record each, in the order given. Records are numbered
// from 100, and the expected markup relies on that: the first event is the one drawn with
// data-seq="100", the fourth with data-seq="103". Changing the start value breaks those checks.
Turn turn_of(std::uint64_t number, std::initializer_list<std::string_view> events, bool stopped = false) {
  Turn turn{number, {}, stopped};
  std::uint64_t index = 100;
  // The index advances for each event, including those that draw nothing, so a skipped record
  // still uses up its number.
  for (std::string_view e : events) turn.records.push_back(TurnRecord{index++, value(e)});
  return turn;
}

// A settled window of 5 turns that reaches its newest.
Window window_of(bool working = false, std::size_t pending = 0, std::optional<std::uint64_t> live_turn = {}) {
  // turn_count and window_end are both 5, so turn 5 is the newest one and lies inside the window.
  // Tests that want a live card therefore use turn 5, and those that want a settled one use a
  // lower number or leave working false.
  Window w;
  w.working = working;
  w.turn_count = 5;
  w.window_end = 5;
  // This is separate from the turn's own number: the live golden card is turn 5 but carries 12
  // from here as data-stream-turn.
  w.live_turn = live_turn;
  // The entries are identical fillers with the text "p" and a default time, since render_turn's
  // tests depend on how many are pending and not on what they say.
  for (std::size_t i = 0; i < pending; ++i) w.pending.push_back(Pending{"p", {}});
  return w;
}

// Draws under the mount "/m/ab12" with times at UTC.
template <class F>
std::string drawn(F&& draw) {
  tessaline_ui::request::Frame frame;
  // The mount shows up as the prefix of the fork links, as in /m/ab12/sessions/c%201/fork?turn=3.
  // The result of make is dereferenced unchecked, so the path given here has to be one it accepts.
  frame.base = *tessaline_ui::base::LinkBase::make("/m/ab12");
  tessaline_ui::events::Environment utc;
  // A zero offset keeps the printed clock times independent of the machine's time zone: 12:05:00Z
  // is drawn as 12:05 everywhere.
  utc.utc_offset_seconds = 0;
  std::string out;
  tessaline_ui::request::Context::make(frame, tessaline_ui::HeaderList{}, "/", {}).sync_scope([&] {
    // The callable runs, and its result becomes a string, while both the request context and the
    // environment are in force. Only the finished string leaves the two scopes, so nothing is
    // drawn after they end.
    out = utc.scope([&] { return draw().str(); });
  });
  return out;
}

// Golden cards: a finished turn with prompt, reply and every action; an
// empty turn 0; the live newest turn of a working window; a pending prompt.
const std::string FINISHED =
    R"GOLD(<section class="turn-card chat-turn" id="turn-3" data-turn="3" data-before="2" data-drawn-settled="1"><article)GOLD"
    R"GOLD( class="xkr-message xkr-message--chat xkr-message--user" data-xkr="message" aria-label="You"><div class="xkr-m)GOLD"
    R"GOLD(essage__body-wrap"><div class="xkr-message__body"><span class="xkr-visually-hidden">You said:</span><div class)GOLD"
    R"GOLD(="chat-prompt__text event__markdown" data-seq="100"><p>Fix the &lt;build&gt;</p>&#10;</div></div><span class=")GOLD"
    R"GOLD(xkr-message__timestamp">12:05</span><div class="xkr-message__actions"><span class="bubble-copy" data-copy-at=")GOLD"
    R"GOLD(3" data-copy-part="prompt" data-copy-text="Fix the &lt;build&gt;"><button type="button" class="xkr-message__ac)GOLD"
    R"GOLD(tion bubble-copy__one" aria-label="Copy this message">copy</button><button type="button" class="xkr-message__a)GOLD"
    R"GOLD(ction bubble-copy__more" aria-haspopup="menu" aria-expanded="false" aria-label="More ways to copy" title="More)GOLD"
    R"GOLD( ways to copy"><svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M6 8l4 4 4-4"></path></svg>)GOLD"
    R"GOLD(</button></span></div></div></article><article class="xkr-message xkr-message--chat xkr-message--assistant" da)GOLD"
    R"GOLD(ta-xkr="message" aria-label="Assistant"><div class="xkr-message__body-wrap"><div class="xkr-message__body"><di)GOLD"
    R"GOLD(v class="chat-reply__text chat-reply__text--final event__markdown"><p>Done.</p>&#10;</div></div><div class="xk)GOLD"
    R"GOLD(r-message__actions"><span class="bubble-copy" data-copy-at="3" data-copy-part="reply"><button type="button" cl)GOLD"
    R"GOLD(ass="xkr-message__action bubble-copy__one" aria-label="Copy this message">copy</button><button type="button" c)GOLD"
    R"GOLD(lass="xkr-message__action bubble-copy__more" aria-haspopup="menu" aria-expanded="false" aria-label="More ways )GOLD"
    R"GOLD(to copy" title="More ways to copy"><svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M6 8l4 )GOLD"
    R"GOLD(4 4-4"></path></svg></button></span><a class="xkr-message__action" href="/m/ab12/sessions/c%201/fork?turn=3">f)GOLD"
    R"GOLD(ork from here</a><span class="xkr-message__meta">m-1</span><span class="xkr-message__meta">$0.0042</span><span)GOLD"
    R"GOLD( class="xkr-message__meta">3m07s</span><a class="xkr-message__meta chat-turn__anchor" href="#turn-3" title="Li)GOLD"
    R"GOLD(nk to this turn">turn 3</a></div></div></article></section>)GOLD";
// Turn 0 has data-before="0", where turn 3 has "2": the number of the turn before stops at zero
// instead of going below it. With no records there is neither a prompt nor a reply inside the
// section.
const std::string EMPTY_TURN_0 =
    R"GOLD(<section class="turn-card chat-turn" id="turn-0" data-turn="0" data-before="0" data-drawn-settled="1"></sectio)GOLD"
    R"GOLD(n>)GOLD";
// A live card differs from a settled one in its chat-turn--live class, its data-stream-turn and
// the lack of data-drawn-settled. The reply article is there although the turn has no records,
// because it holds the caret. The model, cost and duration are missing, as no record supplies
// them.
const std::string LIVE =
    R"GOLD(<section class="turn-card chat-turn chat-turn--live" id="turn-5" data-turn="5" data-before="4" data-stream-tur)GOLD"
    R"GOLD(n="12"><article class="xkr-message xkr-message--chat xkr-message--assistant" data-xkr="message" aria-label="As)GOLD"
    R"GOLD(sistant"><div class="xkr-message__body-wrap"><div class="xkr-message__body xkr-message__body--live"><span id=")GOLD"
    R"GOLD(chat-caret" class="xkr-streaming xkr-streaming--cursor" role="status"><span class="xkr-streaming__cursor" aria)GOLD"
    R"GOLD(-hidden="true"></span></span></div><div class="xkr-message__actions"><span class="bubble-copy" data-copy-at="5)GOLD"
    R"GOLD(" data-copy-part="reply"><button type="button" class="xkr-message__action bubble-copy__one" aria-label="Copy t)GOLD"
    R"GOLD(his message">copy</button><button type="button" class="xkr-message__action bubble-copy__more" aria-haspopup="m)GOLD"
    R"GOLD(enu" aria-expanded="false" aria-label="More ways to copy" title="More ways to copy"><svg class="ui-ico" viewBo)GOLD"
    R"GOLD(x="0 0 20 20" aria-hidden="true"><path d="M6 8l4 4 4-4"></path></svg></button></span><a class="xkr-message__ac)GOLD"
    R"GOLD(tion" href="/m/ab12/sessions/c%201/fork?turn=5">fork from here</a><a class="xkr-message__meta chat-turn__ancho)GOLD"
    R"GOLD(r" href="#turn-5" title="Link to this turn">turn 5</a></div></div></article></section>)GOLD";
// The prompt was given as "  hello  " and appears trimmed in the echo text, the paragraph and the
// copy text. Its time, 12:00 at +02:00, is drawn as 10:00 because the environment is at UTC.
// Unlike the live turn's reply, the waiting reply has a caret but no copy control and no fork
// link.
const std::string PENDING =
    R"GOLD(<section class="turn-card chat-turn chat-turn--live chat-turn--pending" id="turn-6" data-turn="6" data-before=)GOLD"
    R"GOLD("5" data-stream-turn="12" data-echo="1" data-echo-text="hello"><article class="xkr-message xkr-message--chat x)GOLD"
    R"GOLD(kr-message--user" data-xkr="message" aria-label="You"><div class="xkr-message__body-wrap"><div class="xkr-mess)GOLD"
    R"GOLD(age__body"><span class="xkr-visually-hidden">You said:</span><div class="chat-prompt__text event__markdown"><p)GOLD"
    R"GOLD(>hello</p>&#10;</div></div><span class="xkr-message__timestamp">10:00</span><div class="xkr-message__actions">)GOLD"
    R"GOLD(<span class="bubble-copy" data-copy-at="6" data-copy-part="prompt" data-copy-text="hello"><button type="button)GOLD"
    R"GOLD(" class="xkr-message__action bubble-copy__one" aria-label="Copy this message">copy</button><button type="butto)GOLD"
    R"GOLD(n" class="xkr-message__action bubble-copy__more" aria-haspopup="menu" aria-expanded="false" aria-label="More w)GOLD"
    R"GOLD(ays to copy" title="More ways to copy"><svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M6 )GOLD"
    R"GOLD(8l4 4 4-4"></path></svg></button></span></div></div></article><article class="xkr-message xkr-message--chat xk)GOLD"
    R"GOLD(r-message--assistant" data-xkr="message" aria-label="Assistant"><div class="xkr-message__body-wrap"><div class)GOLD"
    R"GOLD(="xkr-message__body xkr-message__body--live"><span id="chat-caret" class="xkr-streaming xkr-streaming--cursor")GOLD"
    R"GOLD( role="status"><span class="xkr-streaming__cursor" aria-hidden="true"></span></span></div></div></article></se)GOLD"
    R"GOLD(ction>)GOLD";

// Each record feeds a different part of the golden card. The user record gives the prompt, trimmed
// and with its angle brackets escaped, and the time. The assistant record gives the reply and the
// model name m-1. The result record gives $0.0042 and 3m07s, since 187000 ms is 187 s, or 3
// minutes and 7 seconds. The embed checks draw this same turn, so a change here affects both
// tests.
const Turn FINISHED_TURN = turn_of(
    3,
    {
        R"({"type":"user","timestamp":"2026-03-01T12:05:00Z","message":{"role":"user","content":"  Fix the <build> "}})",
        R"({"type":"assistant","message":{"model":"m-1","content":[{"type":"text","text":"Done."}]}})",
        R"({"type":"result","cost_usd":0.0042,"duration_ms":187000})",
    });

TEST(TurnCards, GoldenCards) {
  // The whole string is compared, so a change in attribute order, spacing or escaping fails as
  // surely as a missing element. The session id "c 1" contains a space on purpose: it must come
  // out as c%201 in the fork link.
  EXPECT_EQ(drawn([&] { return render_turn("c 1", FINISHED_TURN, window_of(), false); }), FINISHED);
  EXPECT_EQ(drawn([&] { return render_turn("c 1", turn_of(0, {}), window_of(), false); }), EMPTY_TURN_0);
  EXPECT_EQ(drawn([&] { return render_turn("c 1", turn_of(5, {}), window_of(true, 0, 12), false); }), LIVE);
  const Pending p{"  hello  ", *tessaline_ui::events::parse_rfc3339("2026-03-01T12:00:00+02:00")};
  EXPECT_EQ(drawn([&] { return pending_card(6, p, true, 12); }), PENDING);
}

// A plain substring search with no parsing of the markup, so a piece has to match the drawn
// attribute order and quoting exactly.
bool has(const std::string& html, std::string_view piece) { return html.find(piece) != std::string::npos; }

TEST(TurnCards, WhatEachTurnDraws) {
  const std::string ASSISTANT = R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"}]}})";
  // This record has the type "user" but holds nothing that a person typed, so it must not be taken
  // for a prompt.
  const std::string TOOL_RESULT =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t","content":"ok"}]}})";
  // Turn 0 with a reply: the orphan note, then the reply.
  const std::string orphan = drawn([&] { return render_turn("c", turn_of(0, {ASSISTANT}), window_of(), false); });
  // The piece ends with the start of an article tag, which pins the note directly in front of the
  // reply, with nothing between them.
  EXPECT_TRUE(has(orphan, R"(<div class="chat-turn__orphan">Before the first prompt</div><article)")) << orphan;

  // The newest turn is live only while working, with nothing pending, in a
  // window that reaches it.
  EXPECT_TRUE(has(drawn([&] { return render_turn("c", turn_of(5, {ASSISTANT}), window_of(true), false); }),
                  R"(class="turn-card chat-turn chat-turn--live" id="turn-5" data-turn="5" data-before="4"><article)"));
  // One pending prompt is enough to settle turn 5 even though the window is working. The attribute
  // looked for is absent from live cards, so finding it shows that the card is not live.
  EXPECT_TRUE(has(drawn([&] { return render_turn("c", turn_of(5, {ASSISTANT}), window_of(true, 1), false); }),
                  R"(data-drawn-settled="1")"));
  Window older = window_of(true);
  // turn_count stays at 5, so turn 5 is still the newest, but the window now stops at 4 and no
  // longer reaches it.
  older.window_end = 4;
  EXPECT_TRUE(
      has(drawn([&] { return render_turn("c", turn_of(5, {ASSISTANT}), older, false); }), R"(data-drawn-settled="1")"));

  // Only tool results: no reply message and no actions.
  const std::string tools = drawn([&] { return render_turn("c", turn_of(2, {TOOL_RESULT}), window_of(), false); });
  // Comparing the whole section, and not a piece of it, also rules out an empty article, a stray
  // action or a note.
  EXPECT_EQ(
      tools,
      R"(<section class="turn-card chat-turn" id="turn-2" data-turn="2" data-before="1" data-drawn-settled="1"></section>)");

  // A stopped turn gets its reply with the stopped line.
  EXPECT_TRUE(has(drawn([&] { return render_turn("c", turn_of(2, {}, true), window_of(), false); }),
                  R"(<p class="chat-reply__stopped">Stopped before it finished.</p>)"));

  // Embed form: only the copy control among the reply's actions.
  const std::string embed = drawn([&] { return render_turn("c 1", FINISHED_TURN, window_of(), true); });
  EXPECT_FALSE(has(embed, "fork from here"));
  // The model, cost, duration and turn link all carry this class in the full card, so one check
  // covers the four of them.
  EXPECT_FALSE(has(embed, "xkr-message__meta"));
  // The reply's copy control must still be present, which shows that the two absences above do not
  // come from the reply being dropped altogether.
  EXPECT_TRUE(has(embed, R"(data-copy-part="reply")"));
}

TEST(TurnCards, PromptsPicturesNoticesAndQueuedMessages) {
  // The picture's address counts blocks over the whole content array, not over the pictures alone.
  // Block 0 is an empty tool result, block 1 is text, and block 2 holds the image as its first
  // item, hence block=2 and item=0 below. The uuid has a space and a slash so that both need
  // encoding.
  const std::string picture =
      R"({"type":"user","uuid":"a b/c","message":{"content":[{"type":"tool_result","content":[]},{"type":"text","text":"x"},)"
      R"({"type":"tool_result","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}}]}]}})";
  // One turn holds all the kinds at once. The records are numbered in order: the picture is 100,
  // the reminder 101, the child notice 102, and the three queued commands 103, 104 and 105. The
  // data-seq checks below rely on these positions, so a new record belongs at the end.
  const std::string html = drawn([&] {
    return render_turn(
        "c",
        turn_of(
            2,
            {
                picture,
                R"({"type":"user_prompt","content":"<system-reminder>auto</system-reminder>"})",
                R"({"type":"user_prompt","content":"<tessaline-child name=\"kid\" outcome=\"done\">x</tessaline-child>"})",
                R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"  also this "}})",
                R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"   "}})",
                R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"<system-reminder>x</system-reminder>"}})",
            }),
        window_of(),
        false);
  });
  // Events ids enter the address as one encoded path segment.
  EXPECT_TRUE(has(html,
                  R"(<div class="chat-pictures"><button type="button" class="xkr-message__action chat-picture" )"
                  R"(data-show-picture="events/a%20b%2Fc/image?block=2&amp;item=0">Show picture</button></div>)"))
      << html;
  // The outcome "done" becomes the words "finished its turn", and the name comes from the tag's
  // attribute.
  EXPECT_TRUE(has(html, R"(<p class="chat-turn__notice">Child session kid finished its turn</p>)")) << html;
  // A queued command is drawn as a prompt under its own record number, with the spaces around its
  // text removed.
  EXPECT_TRUE(has(html, R"(data-seq="103"><p>also this</p>)")) << html;
  EXPECT_TRUE(has(html, R"(data-copy-text="also this")")) << html;
  EXPECT_FALSE(has(html, "auto")) << html;  // a harness-made prompt gets no card
  // Record 104 is the blank command and 105 the one that holds only a system reminder; neither may
  // leave a prompt behind.
  EXPECT_FALSE(has(html, "data-seq=\"104\"")) << html;
  EXPECT_FALSE(has(html, "data-seq=\"105\"")) << html;

  // Queued commands that are blank, harness-made or child notices count as nothing.
  EXPECT_EQ(
      drawn([&] {
        return render_turn(
            "c",
            turn_of(2, {R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"  "}})"}),
            window_of(),
            false);
      }),
      R"(<section class="turn-card chat-turn" id="turn-2" data-turn="2" data-before="1" data-drawn-settled="1"></section>)");
  // The prompt here has only the opening tag, so that alone is enough for it to count as a child
  // notice and yield no text.
  EXPECT_FALSE(queued_command_text(value(
      R"({"type":"attachment","attachment":{"type":"queued_command","prompt":"<tessaline-child name=\"k\" outcome=\"done\">"}})")));
  // The text comes back with its spaces intact, while the card above shows "also this" trimmed.
  // Trimming therefore belongs to the drawing, and other callers of this function get the raw
  // text.
  EXPECT_EQ(
      queued_command_text(value(R"({"type":"attachment","attachment":{"type":"queued_command","prompt":" go "}})")),
      " go ");

  // The voice instruction is not shown and not copied.
  const std::string voice = std::string(tessaline_ui::events::spoken::SPOKEN_TURN) + " turn left";
  const std::string spoken = drawn([&] {
    // The record is built from values instead of JSON text, so the instruction can hold any
    // characters without needing escapes.
    Turn t{4, {TurnRecord{7, Value::object({{"type", Value("user_prompt")}, {"content", Value(voice)}})}}, false};
    return render_turn("c", t, window_of(), false);
  });
  // The space between the instruction and the words is dropped as well, so the copy text starts at
  // "turn".
  EXPECT_TRUE(has(spoken, R"(data-copy-text="turn left")")) << spoken;
  EXPECT_FALSE(has(spoken, "Spoken turn")) << spoken;
}

TEST(TurnCards, PendingCards) {
  const Pending plain{"p", {}};
  // Only the card given the stream mark carries the live turn.
  EXPECT_FALSE(has(drawn([&] { return pending_card(5, plain, false, 12); }), "data-stream-turn"));
  // The three checks together show that both the mark and a turn number are needed: 12 without the
  // mark gives no attribute, the mark with 12 gives it, and the mark without a number gives none.
  EXPECT_TRUE(has(drawn([&] { return pending_card(6, plain, true, 12); }), R"(data-stream-turn="12")"));
  EXPECT_FALSE(has(drawn([&] { return pending_card(6, plain, true, std::nullopt); }), "data-stream-turn"));

  // A Pending holds the prompt text itself and not a JSON record, so the quotes in the tag are not
  // escaped here.
  const Pending child{R"(<tessaline-child name="kid" outcome="interrupted">x</tessaline-child>)", {}};
  // The outcome "interrupted" reads "was interrupted", unlike "done" above. The notice replaces
  // the prompt message only: the waiting reply still follows it directly.
  const std::string notice = drawn([&] { return pending_card(7, child, false, std::nullopt); });
  EXPECT_TRUE(has(
      notice,
      R"(<p class="chat-turn__notice">Child session kid was interrupted</p><article class="xkr-message xkr-message--chat xkr-message--assistant")"))
      << notice;
  // With no prompt message there is nothing to copy, and a pending reply has no actions of its
  // own, so the card has no copy control at all.
  EXPECT_FALSE(has(notice, "bubble-copy"));
  EXPECT_FALSE(has(notice, "You said"));
}

// The tools a turn ran stay in its card, folded under one line: each call
// paired with its result, the person's decision shown with it, before the
// reply; a turn that called no tool has no fold.
TEST(TurnCards, TheToolsATurnRanAreFoldedWithTheirResultsAndDecisions) {
  const std::string prompt = R"({"type":"user","message":{"role":"user","content":"Edit the docs"}})";
  const std::string call_edit =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"a.md"}}]}})";
  // All three calls sit in one record, so their decisions and results can only come after the
  // whole group. Pairing has to go by the tool id, as a result does not directly follow its own
  // call.
  const std::string call_three =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Edit","input":{}},)"
      R"({"type":"tool_use","id":"t2","name":"Write","input":{}},{"type":"tool_use","id":"t3","name":"Read","input":{}}]}})";
  // Makes the record of a person's decision, tied to its call by tool_use_id. The arguments go
  // into the JSON unescaped, so they must not contain quotes or backslashes.
  auto receipt = [](std::string id, std::string outcome) {
    return R"({"type":"system","subtype":"permission_decision","outcome":")" + outcome +
           R"(","who":"browser operator","request_id":"r-)" + id + R"(","tool_use_id":")" + id + R"("})";
  };
  // Makes a tool result with is_error as a bare JSON boolean. The parentheses around the
  // conditional are needed because + binds more tightly than ?:.
  auto result = [](std::string id, std::string text, bool error) {
    return R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + id +
           R"(","content":")" + text + R"(","is_error":)" + (error ? "true" : "false") + "}]}}";
  };
  const std::string reply = R"({"type":"assistant","message":{"content":[{"type":"text","text":"All done."}]}})";
  struct Case {
    std::string name;
    std::vector<std::string> events;
    std::string line;                  // the fold's line; empty: no fold
    // Ids listed here must have both a call and a result in the fold. A call that is still waiting
    // is left out, though it counts in the line.
    std::vector<std::string> results;  // the calls shown with a result
    std::vector<std::string> shown;    // words the fold holds
  };
  // In the second case t3 has neither a decision nor a result. It still counts towards "3 tool
  // calls" and its name "Read" must be shown. That case also has no reply, so the fold has to be
  // drawn without one. The first case pins the singular "1 tool call".
  const std::vector<Case> cases = {
      {"one call allowed",
       {prompt, call_edit, receipt("t1", "allowed"), result("t1", "Edited.", false), reply},
       "1 tool call",
       {"t1"},
       {"Edit", "allowed by", "Edited."}},
      {"three calls, one denied, one waiting",
       {prompt,
        call_three,
        receipt("t1", "allowed"),
        result("t1", "Edited.", false),
        receipt("t2", "denied"),
        result("t2", "The person denied this tool call.", true)},
       "3 tool calls",
       {"t1", "t2"},
       {"Edit", "Write", "Read", "allowed by", "denied by", "Edited."}},
      {"no tool", {prompt, reply}, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The turn is put together by hand because turn_of takes an initializer list and cannot accept
    // the vector of a case. The record numbers start at 40, and no check in this test reads them.
    Turn turn{2, {}, false};
    std::uint64_t index = 40;
    for (const std::string& e : c.events) turn.records.push_back(TurnRecord{index++, value(e)});
    const std::string card = drawn([&] { return render_turn("c 1", turn, window_of(), false); });
    const auto fold_at = card.find(R"(<details class="chat-tools")");
    // Without a tool call the missing fold is the only thing to check; the steps below all need a
    // fold to look into.
    if (c.line.empty()) {
      EXPECT_EQ(fold_at, std::string::npos) << card;
      continue;
    }
    // This has to be an ASSERT: it leaves the test here, whereas going on with npos as the start
    // would make substr throw. The same holds for the end of the fold.
    ASSERT_NE(fold_at, std::string::npos) << card;
    const auto fold_end = card.find("</ol></details>", fold_at);
    ASSERT_NE(fold_end, std::string::npos);
    // The later checks search only this cut. In the whole card "Edit" would also be found in the
    // prompt "Edit the docs", and the check would pass without the tool being shown.
    const std::string fold = card.substr(fold_at, fold_end - fold_at);
    // The line is matched between its tags, so "1 tool call" cannot be satisfied by "1 tool
    // calls".
    EXPECT_TRUE(has(fold, R"(<summary class="chat-tools__summary">)" + c.line + "</summary>")) << fold;
    for (const std::string& id : c.results) {
      // The closing quote is part of the piece, so an id matches as a whole and not as the start
      // of a longer one.
      const auto call = fold.find(R"(data-tool-call=")" + id + R"(")");
      const auto res = fold.find(R"(data-tool-result=")" + id + R"(")");
      ASSERT_NE(call, std::string::npos) << id;
      ASSERT_NE(res, std::string::npos) << id;
      EXPECT_LT(call, res) << id << ": the call before its result";
    }
    // The words may stand anywhere in the fold; these checks do not tie a decision to a particular
    // call.
    for (const std::string& words : c.shown) EXPECT_TRUE(has(fold, words)) << words << " in " << fold;
    // The fold stands between the prompt and the reply.
    EXPECT_LT(card.find("Edit the docs"), fold_at);
    // The case with three calls has no reply. Without this test npos would count as a position
    // after the fold, and the comparison would pass without meaning anything.
    if (const auto done = card.find("All done."); done != std::string::npos) {
      EXPECT_GT(done, fold_at);
    }
  }
}

}  // namespace chat_turns_test
