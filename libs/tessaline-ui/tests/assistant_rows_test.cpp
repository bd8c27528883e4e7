// Assistant replies as log rows (labels, thinking, redacted thinking, reply
// text blocks with voice notes, call rows with durations, unrendered kinds,
// one block at a time) and the notes a person sends on earlier replies.

#include <gtest/gtest.h>

#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/assistant_rows.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/refusals.hpp"
#include "tessaline_ui/events/render.hpp"
#include "tessaline_ui/pages/reply_notes/reply_notes.hpp"

namespace assistant_rows_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;
namespace reply_notes = tessaline_ui::pages::reply_notes;

// The content is pasted into the event's JSON as it stands, so callers pass a JSON value: a block
// list, or a quoted string for the case without a list. The row is drawn as event 6 of turn 2.
// With `only` set, just the block at that index is drawn.
std::string draw(std::string_view content, const LogContext& ctx = {}, std::optional<std::size_t> only = std::nullopt) {
  return at_utc([&] {
    return render_assistant(6,
                            2,
                            "",
                            event_of(R"({"type":"assistant","message":{"content":)" + std::string(content) + "}}"),
                            ctx,
                            only)
        .str();
  });
}

// Repeats the event and turn numbers that draw() passes; change them together, along with the
// first number of the block keys below.
constexpr std::string_view HEAD = R"( data-seq="6" data-turn="2">)";

TEST(AssistantRow, ExactMarkup) {
  LogContext ctx;
  // Keys are the event number and the block's place in the content list, counted from zero. The
  // same entries serve two cases: place 1 is the Bash call in the first and the Read call in the
  // second.
  ctx.tool_ms[BlockKey{6, 1}] = 2500;
  // A denied call still shows its time, as "waited 2.5s".
  ctx.tool_outcomes[BlockKey{6, 1}] = ToolOutcome::denied;
  ctx.tool_ms[BlockKey{6, 2}] = 900;
  // A failed call shows no time at all, although 900 ms are recorded for it.
  ctx.tool_outcomes[BlockKey{6, 2}] = ToolOutcome::failed;
  // No outcome is recorded here, so the time stands without a word in front: 65000 ms is 65
  // seconds, drawn as "1m 05s".
  ctx.tool_ms[BlockKey{6, 3}] = 65000;
  const std::string call_input = R"(<div class="event__full-text"><pre class="event__tool-input">)";
  struct Case {
    std::string name;
    std::string html;
    std::string expected;
  };
  // Each draw() call runs while this array is being built, so the context has to be complete
  // before this point. The "omitted" block of the second case draws nothing and is not reported as
  // unrendered, yet it takes place 0, which puts Read, the nameless call and Grep at 1, 2 and 3.
  const Case cases[] = {
      {"a text and a tool call",
       draw(R"([{"type":"text","text":" Done **now** "},{"type":"tool_use","id":"t1","name":"Bash",)"
            R"("input":{"command":"ls -la"}}])",
            ctx),
       R"(<li class="event event--assistant")" + std::string(HEAD) +
           R"(<span class="event__label">assistant + tool</span><div class="event__body event__body--assistant )"
           R"(event__markdown"><p>Done <strong>now</strong></p>&#10;</div><details class="event__tool"><summary )"
           R"(class="event__tool-row" data-tool-call="t1" data-tool-name="Bash" data-tool-args="ls -la"><span )"
           R"(class="event__tool-role">call</span><span class="event__tool-name">Bash</span><span )"
           R"(class="event__tool-args">ls -la</span><span class="event__tool-duration">waited 2.5s</span></summary>)" +
           call_input + R"({<br>  &quot;command&quot;: &quot;ls -la&quot;<br>}</pre></div></details></li>)"},
      {"calls only: a failed call shows no duration; no name, no id, no input",
       draw(R"([{"type":"omitted"},{"type":"tool_use","name":"Read","input":{}},{"type":"tool_use"},)"
            R"({"type":"tool_use","id":"t3","name":"Grep","input":{"q":"x"}}])",
            ctx),
       R"(<li class="event event--tool_use")" + std::string(HEAD) +
           R"(<span class="event__label">tool_use</span><details class="event__tool"><summary class="event__tool-row" )"
           R"(data-tool-call="" data-tool-name="Read" data-tool-args=""><span class="event__tool-role">call</span>)"
           R"(<span class="event__tool-name">Read</span><span class="event__tool-duration">waited 2.5s</span>)"
           R"(</summary>)" +
           call_input +
           R"({}</pre></div></details><details class="event__tool"><summary )"
           R"(class="event__tool-row" data-tool-call="" data-tool-name="?" data-tool-args=""><span )"
           R"(class="event__tool-role">call</span><span class="event__tool-name">?</span></summary>)" +
           call_input +
           R"(</pre></div></details><details class="event__tool"><summary class="event__tool-row" )"
           R"(data-tool-call="t3" data-tool-name="Grep" data-tool-args="q=x"><span class="event__tool-role">call)"
           R"(</span><span class="event__tool-name">Grep</span><span class="event__tool-args">q=x</span><span )"
           R"(class="event__tool-duration">1m 05s</span></summary>)" +
           call_input + R"({<br>  &quot;q&quot;: &quot;x&quot;<br>}</pre></div></details></li>)"},
      {"thinking only, joined, and redacted",
       draw(R"([{"type":"thinking","thinking":"first <idea>"},{"type":"thinking","thinking":"  "},)"
            R"({"type":"redacted_thinking"},{"type":"thinking","thinking":"second's"},{"type":"text","text":" "}])"),
       R"(<li class="event event--thinking")" + std::string(HEAD) +
           R"(<span class="event__label">thinking</span><details class="event__thinking"><summary )"
           R"(class="event__thinking-name">Thinking</summary><pre class="event__thinking-body">first &lt;idea&gt;)"
           R"(<br><br>second&#39;s</pre></details><span class="event__thinking-redacted">thinking (redacted)</span>)"
           R"(</li>)"},
      {"three redacted blocks",
       draw(R"([{"type":"redacted_thinking"},{"type":"redacted_thinking"},{"type":"redacted_thinking"}])"),
       R"(<li class="event event--thinking")" + std::string(HEAD) +
           R"(<span class="event__label">thinking</span><span class="event__thinking-redacted">thinking (3 redacted))"
           R"(</span></li>)"},
      {"two text blocks with a voice tag, unrendered kinds",
       draw(R"([{"type":"text","text":"[voice: lily] *Hi*"},{"type":"image"},{"type":"text","text":"two"},)"
            R"({"type":"image"},{"nope":1},5,{"type":""}])"),
       R"(<li class="event event--assistant")" + std::string(HEAD) +
           R"(<span class="event__label">assistant</span><div class="event__body event__body--assistant )"
           R"(event__markdown"><div class="event__text-block"><p class="voice-note">)" +
           ico().str() +
           R"(<span>Voice: Lily</span></p><p><em>Hi</em></p>&#10;</div><div class="event__text-block"><p>two</p>&#10;</div>)"
           R"(</div><span class="event__unknown-blocks">unrendered content block: image, (untyped)</span></li>)"},
      {"one text block beside a blank one: no text-block divisions",
       draw(R"([{"type":"text","text":"only"},{"type":"text","text":"  "}])"),
       R"(<li class="event event--assistant")" + std::string(HEAD) +
           R"(<span class="event__label">assistant</span><div class="event__body event__body--assistant )"
           R"(event__markdown"><p>only</p>&#10;</div></li>)"},
      {"one block of a text and a call",
       draw(R"([{"type":"text","text":"a"},{"type":"tool_use","id":"c"}])", {}, 1),
       R"(<li class="event event--tool_use")" + std::string(HEAD) +
           R"(<span class="event__label">tool_use</span><details class="event__tool"><summary class="event__tool-row" )"
           R"(data-tool-call="c" data-tool-name="?" data-tool-args=""><span class="event__tool-role">call</span>)"
           R"(<span class="event__tool-name">?</span></summary>)" +
           call_input + R"(</pre></div></details></li>)"},
      {"nothing to draw", draw(R"([{"type":"text","text":""}])"), ""},
      {"no content list", draw(R"("just text")"), ""},
  };
  for (const Case& c : cases) {
    // Puts the case's name into the failure message, since the markup alone would not tell which
    // row differs.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.html, c.expected);
  }
}

TEST(AssistantRow, LongThinkingIsCutAndRefusalsDrawTheirRow) {
  // 5000 characters against a limit of 4000: the cut text is the first 4000 followed by three
  // dots.
  const std::string long_thinking = draw(R"([{"type":"thinking","thinking":")" + std::string(5000, 't') + R"("}])");
  EXPECT_NE(long_thinking.find(std::string(4000, 't') + "...</pre>"), std::string::npos);
  // The previous check alone would also pass if a longer run of the letter stood before the dots;
  // this one rules that out.
  EXPECT_EQ(long_thinking.find(std::string(4001, 't')), std::string::npos);
  // Exactly 4000 characters are kept whole and get no dots, so the limit itself is still allowed.
  const std::string exact = draw(R"([{"type":"thinking","thinking":")" + std::string(4000, 't') + R"("}])");
  EXPECT_NE(exact.find(std::string(4000, 't') + "</pre>"), std::string::npos);

  // The API error flag changes the whole row: the text block is not drawn as a reply, and the
  // result equals the refusal notice built from the same text.
  const std::string refusal =
      render_assistant(1,
                       0,
                       "",
                       event_of(R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"type":"text",)"
                                R"("text":"Credit balance too low"}]}})"),
                       LogContext{})
          .str();
  EXPECT_EQ(refusal, refusal_notice_row("Credit balance too low").str());
}

TEST(ReplyNotes, ParseTable) {
  using reply_notes::Group;
  using reply_notes::Note;
  using reply_notes::Sent;
  struct Case {
    std::string text;
    // Empty when the text does not follow the notes form as a whole. One bad group is enough for
    // that; no part of the text is then returned as notes.
    std::optional<Sent> sent;
  };
  // In a group, quoted lines come first and the note follows directly; a blank line starts the
  // next note, and a "---" line ends the notes, with the message after it. In the second text the
  // empty ">" line leaves no gap, so the quote is "a" and "b" on two lines. One backslash is taken
  // off before ">", before another backslash that leads to ">", and before "---", but "\plain"
  // keeps its own. A heading not preceded by a blank line is part of the note.
  const Case cases[] = {
      {"Notes on your last reply:\n\n> the words\nthe note\n\n---\n\nthe message\n",
       Sent{{Group{"Notes on your last reply", {Note{"the words", "the note"}}}}, "the message"}},
      {"Notes on your last reply:\nwhole  \r\nsecond line\n\n> a\n>\n> b\nn2\n\nNotes on your earlier reply that "
       "starts \u201CHi\u201D:\n\\> not a quote\n\\\\> one slash\n\\plain\n\\---",
       Sent{{Group{"Notes on your last reply", {Note{"", "whole\nsecond line"}, Note{"a\nb", "n2"}}},
             Group{"Notes on your earlier reply that starts \u201CHi\u201D",
                   {Note{"", "> not a quote\n\\> one slash\n\\plain\n---"}}}},
            ""}},
      {"Notes on your last reply:", std::nullopt},
      {"Notes on your last reply:\n> quoted\n---", std::nullopt},
      {"Notes on your last reply:\nnote\n> late quote", std::nullopt},
      {"Notes on your last reply:\n> only quotes", std::nullopt},
      {"Notes on your last reply:\n> quote\n\nnote", std::nullopt},
      {"Notes on your last reply:\n\nNotes on your x:\nnote", std::nullopt},  // a heading without any note
      {"Notes on your last reply:\nnote\nNotes on your x:",
       Sent{{Group{"Notes on your last reply", {Note{"", "note\nNotes on your x:"}}}}, ""}},
      {"Hello\nNotes on your last reply:\nnote", std::nullopt},
      {"Notes on your:", std::nullopt},
  };
  // The text is printed on failure because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(reply_notes::parse(c.text), c.sent) << c.text;
}

TEST(ReplyNotes, BlockAndPromptHtml) {
  // Covers both kinds of note and a message: the first has a quote with markup characters in it,
  // the second has no quote, and the text after the rule uses markdown.
  const std::string text = "Notes on your last reply:\n\n> the <words>\nthe note\n\nnote two\n\n---\n\n**go**";
  // The quote is escaped and put in curly quotes, while the note without one gets "On the whole
  // reply" in its place. The heading is reworded for reading back, from "your last reply" to "the
  // last reply", and the message follows the block as rendered markdown.
  EXPECT_EQ(reply_notes::prompt_html(text).str(),
            R"(<aside class="sent-notes" aria-label="Your notes on the reply"><section class="sent-notes__group">)"
            R"(<p class="sent-notes__head">Notes on the last reply</p><ul class="sent-notes__list"><li )"
            R"(class="sent-notes__item"><p class="sent-notes__quote">“the &lt;words&gt;”</p><p )"
            R"(class="sent-notes__note">the note</p></li><li class="sent-notes__item"><p class="sent-notes__quote )"
            R"(sent-notes__quote--whole">On the whole reply</p><p class="sent-notes__note">note two</p></li></ul>)"
            R"(</section></aside><p><strong>go</strong></p>&#10;)");
  // With no message after the notes the result is the block alone, without an empty paragraph
  // behind it.
  EXPECT_EQ(reply_notes::prompt_html("Notes on your last reply:\nnote").str(),
            reply_notes::block({{"Notes on your last reply", {{"", "note"}}}}).str());
  // Text that does not parse as notes takes the ordinary prompt path and gives identical markup,
  // so a plain prompt is not affected by the notes feature.
  EXPECT_EQ(reply_notes::prompt_html("<b>plain</b> prompt").str(),
            render::prompt_markdown_html("<b>plain</b> prompt").str());
}

}  // namespace assistant_rows_tests
