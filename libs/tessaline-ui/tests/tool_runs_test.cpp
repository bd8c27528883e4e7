// Tool runs: plain drawing up to eight blocks, the first paired calls kept
// visible, failed and denied calls and single-call stretches never folded,
// bookkeeping rows and receipts placed in and around the folds, and the fold
// row's count line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/context_fold.hpp"
#include "tessaline_ui/events/rows.hpp"
#include "tessaline_ui/events/tool_runs.hpp"
#include "tool_run_support.hpp"

namespace tool_runs_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;
using tessaline_ui::testing::tool_call;
using tessaline_ui::testing::tool_outline;
using tessaline_ui::testing::tool_result;

std::string call(int n) { return tool_call(n, "Bash", "command", "c"); }
std::string result(int n, bool error = false) { return tool_result(n, error); }

// Draws the events as one run from seq 0 with their own folded context.
std::string draw(const std::vector<std::string>& texts, const ReceiptRows* receipts = nullptr,
                 LogContext* adjust = nullptr) {
  // events is filled completely before run is built, because run keeps pointers into it; a later
  // push_back could move the elements and leave those pointers dangling. The context starts at seq
  // 0, so an event's seq equals its index in texts, and the BlockKey and data-seq values in the
  // tests rely on that.
  std::vector<json::Value> events;
  for (const auto& t : texts) events.push_back(event_of(t));
  return at_utc([&] {
    LogContext ctx = build_log_context(events, 0);
    // Just tool_outcomes is taken from adjust, entry by entry over what build_log_context worked
    // out; anything else set on it has no effect.
    if (adjust != nullptr) {
      for (const auto& [k, v] : adjust->tool_outcomes) ctx.tool_outcomes[k] = v;
    }
    std::vector<RunEvent> run;
    for (std::size_t i = 0; i < events.size(); ++i) run.push_back(RunEvent{i, &events[i]});
    return render_tool_run(run, ctx, receipts).str();
  });
}

// Five paired calls: three visible, two folded.
const std::string GOLDEN_FIVE =
    R"~(<li data-kind="assistant" class="event event--tool_use" data-seq="0" data-turn="0"><span class="even)~"
    R"~(t__label">tool_use</span><details class="event__tool"><summary class="event__tool-row" data-tool-cal)~"
    R"~(l="t1" data-tool-name="Bash" data-tool-args="c1"><span class="event__tool-role">call</span><span cla)~"
    R"~(ss="event__tool-name">Bash</span><span class="event__tool-args">c1</span></summary><div class="event)~"
    R"~(__full-text"><pre class="event__tool-input">{<br>  &quot;command&quot;: &quot;c1&quot;<br>}</pre></d)~"
    R"~(iv></details></li><li data-kind="user" class="event event--tool_result" data-seq="1" data-turn="0"><)~"
    R"~(span class="event__label">tool_result</span><details class="event__tool"><summary class="event__tool)~"
    R"~(-name" data-tool-result="t1" title="tool_use_id: t1"><span class="event__tool-role">result</span> <s)~"
    R"~(pan class="event__tool-result-label">Bash · c1</span></summary><div class="event__full-text"><pre cl)~"
    R"~(ass="event__tool-output">o1</pre></div></details></li><li data-kind="assistant" class="event event--)~"
    R"~(tool_use" data-seq="2" data-turn="0"><span class="event__label">tool_use</span><details class="event)~"
    R"~(__tool"><summary class="event__tool-row" data-tool-call="t2" data-tool-name="Bash" data-tool-args="c)~"
    R"~(2"><span class="event__tool-role">call</span><span class="event__tool-name">Bash</span><span class=")~"
    R"~(event__tool-args">c2</span></summary><div class="event__full-text"><pre class="event__tool-input">{<)~"
    R"~(br>  &quot;command&quot;: &quot;c2&quot;<br>}</pre></div></details></li><li data-kind="user" class=")~"
    R"~(event event--tool_result" data-seq="3" data-turn="0"><span class="event__label">tool_result</span><d)~"
    R"~(etails class="event__tool"><summary class="event__tool-name" data-tool-result="t2" title="tool_use_i)~"
    R"~(d: t2"><span class="event__tool-role">result</span> <span class="event__tool-result-label">Bash · c2)~"
    R"~(</span></summary><div class="event__full-text"><pre class="event__tool-output">o2</pre></div></detai)~"
    R"~(ls></li><li data-kind="assistant" class="event event--tool_use" data-seq="4" data-turn="0"><span cla)~"
    R"~(ss="event__label">tool_use</span><details class="event__tool"><summary class="event__tool-row" data-)~"
    R"~(tool-call="t3" data-tool-name="Bash" data-tool-args="c3"><span class="event__tool-role">call</span><)~"
    R"~(span class="event__tool-name">Bash</span><span class="event__tool-args">c3</span></summary><div clas)~"
    R"~(s="event__full-text"><pre class="event__tool-input">{<br>  &quot;command&quot;: &quot;c3&quot;<br>}<)~"
    R"~(/pre></div></details></li><li data-kind="user" class="event event--tool_result" data-seq="5" data-tu)~"
    R"~(rn="0"><span class="event__label">tool_result</span><details class="event__tool"><summary class="eve)~"
    R"~(nt__tool-name" data-tool-result="t3" title="tool_use_id: t3"><span class="event__tool-role">result</)~"
    R"~(span> <span class="event__tool-result-label">Bash · c3</span></summary><div class="event__full-text")~"
    R"~(><pre class="event__tool-output">o3</pre></div></details></li><li class="event-tool-fold"><details c)~"
    R"~(lass="event__tool-run"><summary>2 more tool calls</summary><ol class="event-list"><li data-kind="ass)~"
    R"~(istant" class="event event--tool_use" data-seq="6" data-turn="0"><span class="event__label">tool_use)~"
    R"~(</span><details class="event__tool"><summary class="event__tool-row" data-tool-call="t4" data-tool-n)~"
    R"~(ame="Bash" data-tool-args="c4"><span class="event__tool-role">call</span><span class="event__tool-na)~"
    R"~(me">Bash</span><span class="event__tool-args">c4</span></summary><div class="event__full-text"><pre )~"
    R"~(class="event__tool-input">{<br>  &quot;command&quot;: &quot;c4&quot;<br>}</pre></div></details></li>)~"
    R"~(<li data-kind="user" class="event event--tool_result" data-seq="7" data-turn="0"><span class="event_)~"
    R"~(_label">tool_result</span><details class="event__tool"><summary class="event__tool-name" data-tool-r)~"
    R"~(esult="t4" title="tool_use_id: t4"><span class="event__tool-role">result</span> <span class="event__)~"
    R"~(tool-result-label">Bash · c4</span></summary><div class="event__full-text"><pre class="event__tool-o)~"
    R"~(utput">o4</pre></div></details></li><li data-kind="assistant" class="event event--tool_use" data-seq)~"
    R"~(="8" data-turn="0"><span class="event__label">tool_use</span><details class="event__tool"><summary c)~"
    R"~(lass="event__tool-row" data-tool-call="t5" data-tool-name="Bash" data-tool-args="c5"><span class="ev)~"
    R"~(ent__tool-role">call</span><span class="event__tool-name">Bash</span><span class="event__tool-args">)~"
    R"~(c5</span></summary><div class="event__full-text"><pre class="event__tool-input">{<br>  &quot;command)~"
    R"~(&quot;: &quot;c5&quot;<br>}</pre></div></details></li><li data-kind="user" class="event event--tool_)~"
    R"~(result" data-seq="9" data-turn="0"><span class="event__label">tool_result</span><details class="even)~"
    R"~(t__tool"><summary class="event__tool-name" data-tool-result="t5" title="tool_use_id: t5"><span class)~"
    R"~(="event__tool-role">result</span> <span class="event__tool-result-label">Bash · c5</span></summary><)~"
    R"~(div class="event__full-text"><pre class="event__tool-output">o5</pre></div></details></li></ol></det)~"
    R"~(ails></li>)~";

// Builds n call and result pairs in order, so call i lands at index 2(i-1) with its result right
// after it: call 6 is at 10. failing is a call number counted from 1, and its default 0 matches
// none.
std::vector<std::string> paired(int n, int failing = 0) {
  std::vector<std::string> texts;
  for (int i = 1; i <= n; ++i) {
    texts.push_back(call(i));
    texts.push_back(result(i, i == failing));
  }
  return texts;
}

// Four pairs make eight blocks, which are expected to come out as the plain rows joined together.
// The expected text is built with the single-event renderer over a context made the same way, so
// the comparison needs no markup spelled out.
TEST(ToolRun, EightBlocksAreDrawnPlainly) {
  const auto texts = paired(4);
  std::string plain;
  at_utc([&] {
    LogContext ctx;
    std::vector<json::Value> events;
    for (const auto& t : texts) events.push_back(event_of(t));
    ctx = build_log_context(events, 0);
    for (std::size_t i = 0; i < events.size(); ++i) plain += render_event_partial_ctx(i, events[i], ctx).str();
    return 0;
  });
  EXPECT_EQ(draw(texts), plain);
  // An empty run draws nothing at all, not even an empty list.
  EXPECT_EQ(draw({}), "");
  // A ninth block: one row per block, yet the fourth call would fold alone.
  auto nine = texts;
  // Call 5 has no result and so makes no pair, which leaves call 4 alone past the three visible
  // ones. Nine blocks therefore still give no fold.
  nine.push_back(call(5));
  EXPECT_EQ(tool_outline(draw(nine)), "crcrcrcrc");
}

TEST(ToolRun, FoldsAfterTheFirstThreePairs) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::string outline;
  };
  std::vector<std::string> unpaired_first = paired(10);
  unpaired_first.insert(unpaired_first.begin(), call(99));  // its result is outside the run
  // Failures split the hidden part. With ten pairs, calls 4 to 10 fold. If the sixth fails, 4 and
  // 5 fold, 6 stands open and 7 to 10 form a second fold. If the ninth fails, call 10 is left by
  // itself and stays visible. A failure among the first three still uses up one of the three
  // places, whereas the unpaired call does not.
  const Case cases[] = {
      {"ten pairs", paired(10), "crcrcr[crcrcrcrcrcrcr]"},
      {"the sixth fails", paired(10, 6), "crcrcr[crcr]cr[crcrcrcr]"},
      {"the ninth fails", paired(10, 9), "crcrcr[crcrcrcrcr]crcr"},
      {"the second fails", paired(10, 2), "crcrcr[crcrcrcrcrcrcr]"},
      {"an unpaired call first", unpaired_first, "ccrcrcr[crcrcrcrcrcrcr]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tool_outline(draw(c.texts)), c.outline);
  }
  // The line counts calls, not rows: seven hidden calls come with seven results, fourteen rows in
  // all.
  EXPECT_NE(draw(paired(10)).find("<summary>7 more tool calls</summary>"), std::string::npos);
  // A call recorded as denied never folds, though its result is no error.
  LogContext denied;
  // Index 10 is call 6 in paired(10), and the key is that of the call, not of its result at 11.
  // The outline is therefore the same as when the sixth fails.
  denied.tool_outcomes[BlockKey{10, 0}] = ToolOutcome::denied;
  EXPECT_EQ(tool_outline(draw(paired(10), nullptr, &denied)), "crcrcr[crcr]cr[crcrcrcr]");
}

// Five is the smallest number of complete pairs that folds, since calls 4 and 5 are the two a fold
// needs at least. Besides the markup, this pins that hidden rows keep their own data-seq, 6 to 9.
TEST(ToolRun, TheFoldedFormInFull) { EXPECT_EQ(draw(paired(5)), GOLDEN_FIVE); }

TEST(ToolRun, LaterRowsOfOneEventLoseSeqAndDateRule) {
  const std::string two =
      R"({"type":"assistant","timestamp":"2026-01-05T10:00:00Z","message":{"content":[{"type":"tool_use","id":"a","name":"X"},{"type":"tool_use","id":"b","name":"Y"}]}})";
  auto texts = paired(4);
  // Putting the two-call event in front gives ten blocks, past the eight drawn plainly, so its
  // calls a and b get a row each. Neither has a result, and the four pairs behind them leave a
  // single call beyond the first three, hence no brackets in the outline.
  texts.insert(texts.begin(), two);
  const std::string html = draw(texts);
  EXPECT_EQ(tool_outline(html), "cccrcrcrcr");
  const std::size_t second = html.find("<li ", 1);
  const std::string first_row = html.substr(0, second);
  const std::string second_row = html.substr(second, html.find("<li ", second + 1) - second);
  // Both rows come from event 0, so the seq and the date rule go to the first one; repeating them
  // would put the same seq on two rows. The second is still told apart by its data-tool-call.
  EXPECT_NE(first_row.find(R"(data-seq="0")"), std::string::npos);
  EXPECT_NE(first_row.find(R"(<div class="event__date-rule")"), std::string::npos);
  EXPECT_EQ(second_row.find("data-seq"), std::string::npos) << second_row;
  EXPECT_EQ(second_row.find("event__date-rule"), std::string::npos) << second_row;
  EXPECT_NE(second_row.find(R"(data-tool-call="b")"), std::string::npos);
}

TEST(ToolRun, BookkeepingAndReceiptsAroundFolds) {
  const std::string note = R"({"type":"system","subtype":"hook","content":"n"})";
  const std::string permit =
      R"({"type":"system","subtype":"permission_decision","tool_use_id":"t5","outcome":"allowed","who":"auto"})";
  auto texts = paired(6);
  // before the visible third call; before the first hidden call; between hidden rows.
  texts.insert(texts.begin() + 4, note);
  // Inserting from front to back makes 4, 7 and 11 the final seqs; in another order the insertions
  // would shift one another. Afterwards call 3 is at 5, call 4 at 8, call 5 at 10 and result 5 at
  // 12, with the permit between those two.
  texts.insert(texts.begin() + 7, note);
  texts.insert(texts.begin() + 11, permit);  // after call 5, before its result
  const std::string html = draw(texts);
  // The first note stays an open row between pairs 2 and 3, and the second goes into the fold as
  // its first row. The permit adds no m anywhere, as it is not drawn as a list row.
  EXPECT_EQ(tool_outline(html), "crcrmcr[mcrcrcr]") << html;
  // The receipt is merged into the hidden result: its label sits in the
  // summary (merged, with the receipt's seq), the result row carries none,
  // and the receipt's own row joins the summary too.
  const std::size_t summary = html.find("<summary>3 more tool calls");
  // The test has to stop here when the fold is not found, since substr from npos would throw.
  ASSERT_NE(summary, std::string::npos) << html;
  const std::string line = html.substr(summary, html.find("</summary>", summary) - summary);
  EXPECT_NE(line.find(R"(class="event__permission log-receipt__text" data-seq="11")"), std::string::npos) << line;
  const std::size_t result5 = html.find(R"(data-tool-result="t5")");
  EXPECT_EQ(html.substr(result5, html.find("</li>", result5) - result5).find("event__permission"), std::string::npos);
  // Receipt rows filed after a hidden tool event join the open fold's summary.
  ReceiptRows receipts;
  // The key is the seq of the event a receipt follows: in paired(6), 7 is the hidden result of
  // call 4, and 0 is the visible first call.
  receipts.emplace(7, ::markup::Markup::assume_safe(R"(<li class="log-receipt log-receipt--x"><span>R7</span></li>)"));
  receipts.emplace(0, ::markup::Markup::assume_safe(R"(<li class="log-receipt log-receipt--x"><span>R0</span></li>)"));
  const std::string with = draw(paired(6), &receipts);
  // R0 shows as the m after the first c. R7 leaves no m inside the brackets, so its text reaches
  // the summary without the li it was given in.
  EXPECT_EQ(tool_outline(with), "cmrcrcr[crcrcr]");
  EXPECT_NE(with.find("R7"), std::string::npos);
  const std::size_t fold_line = with.find("<summary>3 more tool calls");
  // Together with the next check this places R7 between the start and the end of the fold's
  // summary. A fold line that is not found gives npos, the largest size, and fails here.
  EXPECT_LT(fold_line, with.find("R7"));
  EXPECT_LT(with.find("R7"), with.find("</summary>", fold_line));
}

TEST(ToolRun, TheCountLine) {
  struct Case {
    std::uint64_t calls, results;
    const char* line;
  };
  // Calls decide the wording as soon as there is one, and results then go unmentioned: 1 call with
  // 5 results reads "1 more tool call". Results are named when calls is 0. The singular is for
  // exactly 1, so 0 takes the plural.
  const Case cases[] = {{3, 3, "3 more tool calls"},
                        {1, 5, "1 more tool call"},
                        {0, 2, "2 more tool results"},
                        {0, 1, "1 more tool result"},
                        {0, 0, "0 more tool results"}};
  for (const Case& c : cases) {
    // A span is made anew for each case because close is called on an rvalue and may use it up.
    // Its rows land in the list and its summary right after the count line, both unescaped because
    // they are already markup.
    FoldSpan span;
    span.calls = c.calls;
    span.results = c.results;
    span.rows = ::markup::Markup::assume_safe("<li>x</li>");
    span.summary = ::markup::Markup::assume_safe("<span>s</span>");
    EXPECT_EQ(std::move(span).close().str(),
              std::string(R"(<li class="event-tool-fold"><details class="event__tool-run"><summary>)") + c.line +
                  R"(<span>s</span></summary><ol class="event-list"><li>x</li></ol></details></li>)");
  }
}

}  // namespace tool_runs_tests
