// Tool results as log rows: the empty forms, the error row, the call each
// result answers with its duration, receipts (merged, made from an
// operator's denial, expired, hidden in a fold), one block at a time, and
// pictures (data through the picture route; a remote address as a link).

#include <gtest/gtest.h>

#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/tool_results.hpp"

namespace tool_results_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;
using Value = json::Value;

constexpr std::string_view TIME = R"(<time class="event__ts" datetime="2026-01-05T10:00:00Z" )"
                                  R"(title="2026-01-05T10:00:00Z">10:00</time>)";
constexpr std::string_view LABEL = R"(<span class="event__label">tool_result</span>)";

// Context for a result row at seq 4. Its keys are a seq and a block index, so what a result shows
// depends on its place in the content list and not on its tool_use_id: block 0 answers the Bash
// call, block 1 has the allowed receipt and block 2 the expired one. A case that reorders its
// blocks changes their labels and receipts.
LogContext window() {
  LogContext ctx;
  // The trailing 3 and 1 name the call's own block, seq 3 and index 1, under which tool_ms files
  // the duration in the next statement. That is the path from result {4, 0} to 2500 ms, and so to
  // the 2.5s in the failed row.
  ctx.result_calls[BlockKey{4, 0}] = ToolCall{1000, "Bash", "ls -la", 3, 1};
  ctx.tool_ms[BlockKey{3, 1}] = 2500;
  ctx.result_permissions[BlockKey{4, 1}] =
      MergedReceipt{9,
                    event_of(R"({"outcome":"allowed","who":"member:42","request_id":"r1","tool_use_id":"t3",)"
                             R"("timestamp":"2026-01-05T10:05:00Z"})")};
  // The reverse entry, from the receipt's seq to the result it was merged into. Receipt 11 below
  // gets no such entry, and its expected label carries no data-seq, unlike the label of receipt 9.
  ctx.merged_receipts[9] = BlockKey{4, 1};
  ctx.result_permissions[BlockKey{4, 2}] =
      MergedReceipt{11, event_of(R"({"outcome":"expired","request_id":"r2","tool_use_id":"t4"})")};
  return ctx;
}

// Draws one event as the row of seq 4, turn 1, against the context from window(). `only` is an
// index into the whole content list, with other blocks counted: the expired case passes 2 because
// a text block sits at 1. The member:42 handed to at_utc is also the `who` of block 1's receipt,
// whose label is expected to read "allowed by you".
std::string draw(std::string_view event, std::optional<std::size_t> only = std::nullopt, bool hidden = false,
                 std::string_view time_text = "") {
  const LogContext ctx = window();
  return at_utc([&] { return render_tool_result(4, 1, time_text, event_of(event), ctx, only, hidden).str(); },
                std::string("member:42"));
}

// Wraps raw JSON blocks in a user event. The text is pasted in unparsed, so a caller writes the
// commas between blocks itself, and an empty string gives an empty content list. The uuid u4 turns
// up again in the picture addresses.
std::string result_event(std::string_view blocks) {
  return R"({"type":"user","uuid":"u4","message":{"content":[)" + std::string(blocks) + "]}}";
}

TEST(ToolResultRow, ExactMarkup) {
  // Escaped twice, since it is pasted inside a JSON string: the C++ literal still holds JSON
  // escapes for the newline and the quotes, and parsing the event then leaves a sentence, a
  // newline and a tagged JSON object. window() holds no receipt for block 0, so the reason, r5 and
  // t5 in the expected label come from this text.
  const std::string denial_body =
      "The operator declined this tool call: Not here.\\n<tessaline-permission>{\\\"denied_by\\\":\\\"operator\\\","
      "\\\"tool_use_id\\\":\\\"t5\\\",\\\"request_id\\\":\\\"r5\\\"}</tessaline-permission>";
  // html is drawn while the array below is being initialised, so all cases have been rendered
  // before the loop compares the first one. An exception thrown by one drawing would end the test
  // without the trace naming its case.
  struct Case {
    std::string name;
    std::string html;
    std::string expected;
  };
  // A message with no content list gets the muted (empty) body, while an empty list gets the bare
  // label. The 2.5s is expected on the failed t1, yet not on the successful t0 or the denied t5,
  // though all three sit at block 0 with the same stored duration. The expired result is drawn as
  // denied and open, but its row has no event--result-err, and its block carries no is_error.
  const Case cases[] = {
      {"no content",
       draw(R"({"type":"user","message":{}})", std::nullopt, false, "2026-01-05T10:00:00Z"),
       R"(<li class="event event--tool_result" data-seq="4" data-turn="1">)" + std::string(TIME) + std::string(LABEL) +
           R"(<span class="event__body event__body--muted">(empty)</span></li>)"},
      {"an empty list",
       draw(result_event("")),
       R"(<li class="event event--tool_result" data-seq="4" data-turn="1">)" + std::string(LABEL) + "</li>"},
      {"a failed call with its duration; text blocks skipped",
       draw(result_event(R"({"type":"tool_result","tool_use_id":"t1","is_error":true,"content":"boom"},)"
                         R"({"type":"text","text":"skipped"})")),
       R"(<li class="event event--tool_result event--result-err" data-seq="4" data-turn="1">)" + std::string(LABEL) +
           R"(<details class="event__tool" open><summary class="event__tool-name" data-tool-result="t1" )"
           R"(title="tool_use_id: t1"><span class="event__tool-role event__tool-failed">failed</span> <span )"
           R"(class="event__tool-duration">2.5s</span> <span class="event__tool-result-label">Bash · ls -la</span>)"
           R"(</summary><div class="event__full-text"><pre class="event__tool-output">boom</pre></div></details></li>)"},
      {"a result and an allowed merged receipt",
       draw(result_event(R"({"type":"tool_result","tool_use_id":"t0","content":"ok"},)"
                         R"({"type":"tool_result","tool_use_id":"t3","content":[{"type":"text","text":"fine"}]})")),
       R"(<li class="event event--tool_result" data-seq="4" data-turn="1">)" + std::string(LABEL) +
           R"(<details class="event__tool"><summary class="event__tool-name" data-tool-result="t0" )"
           R"(title="tool_use_id: t0"><span class="event__tool-role">result</span> <span )"
           R"(class="event__tool-result-label">Bash · ls -la</span></summary><div class="event__full-text"><pre )"
           R"(class="event__tool-output">ok</pre></div></details><details class="event__tool"><summary )"
           R"(class="event__tool-name" data-tool-result="t3" title="tool_use_id: t3" data-permission-request="r1">)"
           R"(<span class="event__tool-role">result</span> <span class="event__tool-result-label">Tool result</span>)"
           R"( · <span class="event__permission log-receipt__text" data-seq="9" data-permission-principal=)"
           R"("member:42" data-permission-action="allowed" data-permission-reason="No reason was provided." )"
           R"(data-permission-time=" · 10:05" data-permission-request="r1" data-tool-permission="t3">allowed by you)"
           R"( · 10:05</span></summary><div class="event__full-text"><pre class="event__tool-output">fine</pre>)"
           R"(</div></details></li>)"},
      {"an operator's denial: denied, open, no duration and no body",
       draw(result_event(R"({"type":"tool_result","tool_use_id":"t5","is_error":true,"content":")" + denial_body +
                         R"("})")),
       R"(<li class="event event--tool_result event--result-err" data-seq="4" data-turn="1">)" + std::string(LABEL) +
           R"(<details class="event__tool" open data-denied-by="operator"><summary class="event__tool-name" )"
           R"(data-tool-result="t5" title="tool_use_id: t5" data-permission-request="r5"><span )"
           R"(class="event__tool-role event__tool-failed">denied</span> <span class="event__tool-result-label">)"
           R"(Bash · ls -la</span> · <span class="event__permission log-receipt__text" data-permission-action=)"
           R"("denied" data-permission-reason="Not here." data-permission-time="" data-permission-request="r5" )"
           R"(data-tool-permission="t5">denied by another operator: Not here.</span></summary></details></li>)"},
      {"an expired receipt reads as denied",
       draw(result_event(R"({"type":"tool_result","tool_use_id":"t0","content":"a"},{"type":"text"},)"
                         R"({"type":"tool_result","tool_use_id":"t4","content":"late"})"),
            2),
       R"(<li class="event event--tool_result" data-seq="4" data-turn="1">)" + std::string(LABEL) +
           R"(<details class="event__tool" open data-denied-by="operator"><summary class="event__tool-name" )"
           R"(data-tool-result="t4" title="tool_use_id: t4" data-permission-request="r2"><span )"
           R"(class="event__tool-role event__tool-failed">denied</span> <span class="event__tool-result-label">)"
           R"(Tool result</span> · <span class="event__permission log-receipt__text" data-permission-action=)"
           R"("denied" data-permission-reason="No reason was provided." data-permission-time="" )"
           R"(data-permission-request="r2" data-tool-permission="t4">denied by another operator: No reason was )"
           R"(provided.</span></summary></details></li>)"},
      {"hidden in a fold: no permission label",
       draw(result_event(R"({"type":"tool_result","tool_use_id":"t0","content":"a"},)"
                         R"({"type":"tool_result","tool_use_id":"t3","content":"fine"})"),
            1,
            true),
       R"(<li class="event event--tool_result" data-seq="4" data-turn="1">)" + std::string(LABEL) +
           R"(<details class="event__tool"><summary class="event__tool-name" data-tool-result="t3" )"
           R"(title="tool_use_id: t3" data-permission-request="r1"><span class="event__tool-role">result</span> )"
           R"(<span class="event__tool-result-label">Tool result</span></summary><div class="event__full-text"><pre )"
           R"(class="event__tool-output">fine</pre></div></details></li>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.html, c.expected);
  }
}

// Checks which blocks settle the row's error class. With `only` given it follows that block alone;
// without it, one failed block is enough, even after a successful one.
TEST(ToolResultRow, OneBlockDecidesTheErrorRow) {
  const std::string event = result_event(R"({"type":"tool_result","tool_use_id":"a","content":"ok"},)"
                                         R"({"type":"tool_result","tool_use_id":"b","is_error":true,"content":"x"})");
  EXPECT_TRUE(draw(event, 1).starts_with(R"(<li class="event event--tool_result event--result-err")"));
  // The quote right after tool_result in the expected prefix is what rules out the error class,
  // since a further class would stand in its place.
  EXPECT_TRUE(draw(event, 0).starts_with(R"(<li class="event event--tool_result" )"));
  EXPECT_EQ(draw(event, 0).find("data-tool-result=\"b\""), std::string::npos);
  EXPECT_TRUE(draw(event).starts_with(R"(<li class="event event--tool_result event--result-err")"));
}

TEST(ToolResultRow, PicturesLoadOnlyFromThisOrigin) {
  // Item indices count the whole inner list, so the text is 0 and the base64 picture is 1, as its
  // address shows. The item with a url becomes a link with no img element, so drawing the row does
  // not fetch it. The last item has neither data nor url and is left as a placeholder in the text
  // output, joined to "shot" by a line break.
  const std::string html = draw(result_event(
      R"({"type":"tool_result","tool_use_id":"p","content":[{"type":"text","text":"shot"},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAAA"}},)"
      R"({"type":"image","source":{"url":"https://evil.example/track.png?who=me"},"media_type":"image/png"},)"
      R"({"type":"image","mimeType":"image/gif"}]})"));
  EXPECT_EQ(html,
            R"(<li class="event event--tool_result" data-seq="4" data-turn="1">)" + std::string(LABEL) +
                R"(<details class="event__tool"><summary class="event__tool-name" data-tool-result="p" )"
                R"(title="tool_use_id: p"><span class="event__tool-role">result</span> <span )"
                R"(class="event__tool-result-label">Bash · ls -la</span></summary><div class="event__full-text"><pre )"
                R"(class="event__tool-output">shot<br>[image · image/gif]</pre></div>)"
                R"(<a class="event__tool-image-link" href="events/u4/image?block=0&amp;item=1" target="_blank" )"
                R"(rel="noopener noreferrer"><img class="event__tool-image" src="events/u4/image?block=0&amp;item=1" )"
                R"(alt="[image · image/png]" loading="lazy"></a>)"
                R"(<a class="event__tool-image-link" href="https://evil.example/track.png?who=me" target="_blank" )"
                R"(rel="noopener noreferrer">[image · image/png]</a></details></li>)");
  EXPECT_EQ(tessaline_ui::testing::row_violations(html), std::vector<std::string>{});
  // Without a uuid the picture route names the block by its fingerprint.
  const std::string no_uuid = at_utc([&] {
    return render_tool_result(4,
                              1,
                              "",
                              event_of(R"({"type":"user","message":{"content":[{"type":"tool_result","content":[)"
                                       R"({"type":"image","data":"AA","mimeType":"image/png"}]}]}})"),
                              LogContext{})
        .str();
  });
  // The fingerprint is taken over the whole tool_result block, not the event or the single
  // picture, so this JSON has to match the block drawn above. event_of merely parses it here.
  const std::string block_id = json_fingerprint(
      event_of(R"({"type":"tool_result","content":[{"type":"image","data":"AA","mimeType":"image/png"}]})"));
  EXPECT_NE(no_uuid.find(R"(src="events/block-)" + block_id + R"(/image?block=0&amp;item=0")"), std::string::npos)
      << no_uuid;
}

}  // namespace tool_results_tests
