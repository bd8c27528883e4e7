// One transcript event as one decorated log row: the dispatch on type,
// subtype and classification, the small rows drawn there, what counts as a
// bookkeeping row, and the decoration (kind, date attributes in their
// order, the date rule, the tool-run mark).

#include <gtest/gtest.h>

#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/rows.hpp"

namespace event_rows_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;

// Draws one event as the string that a test compares, with the clock fixed at UTC and no viewer,
// so the expected times and zone attributes do not depend on the machine running the tests. The
// default context lists no date starts, merged receipts or turn data. An event that draws nothing
// comes back as "", and event text that is not JSON fails the running test inside event_of.
std::string row(std::uint64_t seq, std::string_view event, const LogContext& ctx = {}) {
  // The lambda runs inside the environment's scope and turns the markup into a std::string there,
  // so the result holds no reference to the environment, which is local to at_utc.
  return at_utc([&] { return render_event_partial_ctx(seq, event_of(event), ctx).str(); });
}

// Whole strings are compared because the order of the attributes is part of the contract: kind,
// then the three date attributes, then the class and the rest of the row's own attributes.
TEST(EventRow, TheDecoratedExample) {
  LogContext ctx;
  // date_starts holds sequence numbers, not dates. Rows 12 and 13 below carry the same instant and
  // share this context, yet only 12 gets the date rule, so the rule comes from this set and not
  // from comparing dates.
  ctx.date_starts.insert(12);
  // The two events also cover both names of the time field, "timestamp" here and "ts" below, which
  // give the same date attributes and clock. A given turn of 3 is written as data-turn="3", and a
  // missing one as "0".
  EXPECT_EQ(row(12, R"({"type":"turn_complete","turn":3,"timestamp":"2026-01-05T10:00:00Z"})", ctx),
            R"(<li data-kind="turn_complete" data-event-date="2026-01-05" data-event-date-label="Monday 5 January )"
            R"(2026" data-event-zone="+00:00, UTC+00:00" class="event event--turn_complete" data-seq="12" )"
            R"(data-turn="3"><div class="event__date-rule" data-date="2026-01-05">Monday 5 January 2026</div><time )"
            R"(class="event__ts" datetime="2026-01-05T10:00:00Z" title="2026-01-05T10:00:00Z">10:00</time><span )"
            R"(class="event__label">turn done</span></li>)");
  // Not a date start: the attributes without the rule.
  EXPECT_EQ(row(13, R"({"type":"turn_complete","ts":"2026-01-05T10:00:00Z"})", ctx),
            R"(<li data-kind="turn_complete" data-event-date="2026-01-05" data-event-date-label="Monday 5 January )"
            R"(2026" data-event-zone="+00:00, UTC+00:00" class="event event--turn_complete" data-seq="13" )"
            R"(data-turn="0"><time class="event__ts" datetime="2026-01-05T10:00:00Z" title="2026-01-05T10:00:00Z">)"
            R"(10:00</time><span class="event__label">turn done</span></li>)");
}

// The date, its label and the offset must come from the display zone at the instant of the event,
// not from the UTC date in the text or from today's offset. Two events on either side of Berlin's
// change to summer time show this.
TEST(EventRow, DatesFollowTheDisplayZone) {
  Environment berlin;
  berlin.time_zone = Environment::find_zone("Europe/Berlin");
  // An assertion rather than an expectation, so the test stops here when the zone cannot be found
  // instead of drawing with a null zone and failing on every date below.
  ASSERT_NE(berlin.time_zone, nullptr);
  LogContext ctx;
  ctx.date_starts.insert(1);
  // 23:30 UTC on 28 March is 00:30 on 29 March in Berlin, still at +01:00, so the row must carry
  // the next day's date. Sequence 1 is a date start, so the rule must show that same local date.
  const std::string winter = berlin.scope([&] {
    return render_event_partial_ctx(1, event_of(R"({"type":"error","ts":"2026-03-28T23:30:00Z"})"), ctx).str();
  });
  EXPECT_TRUE(winter.starts_with(R"(<li data-kind="error" data-event-date="2026-03-29" data-event-date-label=)"
                                 R"("Sunday 29 March 2026" data-event-zone="+01:00, UTC+01:00" class=)"))
      << winter;
  EXPECT_NE(winter.find(R"(<div class="event__date-rule" data-date="2026-03-29">Sunday 29 March 2026</div>)"),
            std::string::npos);
  // Summer time starts at 01:00 UTC on 29 March 2026. By 12:00 UTC the offset is +02:00, although
  // the local date is the same as that of the winter row.
  const std::string summer = berlin.scope([&] {
    return render_event_partial_ctx(2, event_of(R"({"type":"error","ts":"2026-03-29T12:00:00Z"})"), ctx).str();
  });
  EXPECT_NE(summer.find(R"(data-event-zone="+02:00, UTC+02:00")"), std::string::npos);
  Environment india;
  // A fixed offset given in seconds, without a named zone: 19800 / 3600 = 5.5 hours, written as
  // +05:30. This guards the minutes part, which whole-hour zones would leave at 00.
  india.utc_offset_seconds = 19800;
  // Drawn through the call that takes no log context, which shows that the date attributes do not
  // depend on one. Midnight UTC becomes 05:30 on the same Thursday, so the date stays 1 January.
  EXPECT_NE(india
                .scope([&] {
                  return render_event_partial(3, event_of(R"({"type":"error","ts":"2026-01-01T00:00:00Z"})")).str();
                })
                .find(R"(data-event-date-label="Thursday 1 January 2026" data-event-zone="+05:30, UTC+05:30")"),
            std::string::npos);
}

// Pins the full markup of the rows, one event per case. Each case is drawn on its own, so repeated
// sequence numbers do not affect one another; a number matters only when the context below has an
// entry for it.
TEST(EventRow, ExactMarkupOfEachKind) {
  LogContext ctx;
  // Marks the receipt at sequence 20 as merged into another block, so the permission decision with
  // that number must draw nothing. The decision at sequence 2 has no entry and keeps a receipt row
  // of its own.
  ctx.merged_receipts[20] = BlockKey{4, 0};
  // Turn data for the prompt at sequence 15: 3000 milliseconds and 2 tools, shown as "3.0s · 2
  // tools". Two cases use it. The one with a timestamp gets the label with clock, duration and
  // tools; the one without gets only the bare line.
  ctx.turn_meta[15] = TurnMeta{3000, 2};
  const std::string tool_run_meta = R"( data-tool-run-meta="1")";
  struct Case {
    std::uint64_t seq;
    std::string event;
    // The complete row, compared character by character; an empty string means that the event must
    // draw no row at all.
    std::string expected;
  };
  // Costs: 0.004 gives $0.0040, 1.5 gives $1.50, and the string "1" gives no cost. Durations: 9999
  // ms gives 10.0s, 65000 gives 1m 05s, and -1 is left out. In the picture address, block=1 counts
  // the omitted block before the tool result, and item=0 is the image's place inside it. The marks
  // data-tool-run-meta and data-meta are independent: an undelivered prompt has only the first, a
  // refused result only the second.
  const Case cases[] = {
      {1,
       R"({"type":"system"})",
       R"(<li data-kind="system" data-tool-run-meta="1" class="event event--system" data-seq="1" data-turn="0" )"
       R"(data-meta="1"><span class="event__label">system</span></li>)"},
      {20, R"({"type":"system","subtype":"permission_decision","outcome":"allowed"})", ""},
      {2,
       R"({"type":"system","subtype":"permission_decision","outcome":"allowed","who":"auto","tool_use_id":"t1",)"
       R"("request_id":"r1","turn":4})",
       R"(<li data-kind="system" data-tool-run-meta="1" class="event log-receipt log-receipt--permission" )"
       R"(data-seq="2" data-turn="4" data-tool-permission="t1"><span class="log-receipt__mark">approval</span><span )"
       R"(class="event__permission log-receipt__text" data-permission-principal="auto" data-permission-action=)"
       R"("allowed" data-permission-reason="No reason was provided." data-permission-time="" )"
       R"(data-permission-request="r1" data-tool-permission="t1">allowed by auto</span></li>)"},
      {3,
       R"({"type":"result","subtype":"error_during_execution","result":"boom","cost_usd":0.004,"duration_ms":9999})",
       R"(<li data-kind="result" class="event event--result event--result-err" data-seq="3" data-turn="0"><span )"
       R"(class="event__label" title="error_during_execution">Stopped by an error</span><span class="event__meta">)"
       R"(<span class="event__cost">$0.0040</span><span class="event__duration"> 10.0s</span></span><pre )"
       R"(class="event__body">boom</pre></li>)"},
      {3,
       R"({"type":"result","subtype":"success","result":"hidden","cost_usd":1.5,"duration_ms":65000})",
       R"(<li data-kind="result" class="event event--result event--result-ok" data-seq="3" data-turn="0"><span )"
       R"(class="event__label" title="success">Finished</span><span class="event__meta"><span class="event__cost">)"
       R"($1.50</span><span class="event__duration"> 1m 05s</span></span></li>)"},
      {3,
       R"({"type":"result","cost_usd":0,"duration_ms":-1})",
       R"(<li data-kind="result" class="event event--result event--result-err" data-seq="3" data-turn="0"><span )"
       R"(class="event__label" title="?">Ended</span><span class="event__meta"><span class="event__cost">$0.00)"
       R"(</span></span></li>)"},
      {3,
       R"({"type":"result","subtype":"error_max_turns","cost_usd":"1","result":"a\nb"})",
       R"(<li data-kind="result" class="event event--result event--result-err" data-seq="3" data-turn="0"><span )"
       R"(class="event__label" title="error_max_turns">Stopped at the turn limit</span><span class="event__meta">)"
       R"(</span><pre class="event__body">a<br>b</pre></li>)"},
      {3,
       R"({"type":"result","subtype":"error_max_budget_usd","cost_usd":-1})",
       R"(<li data-kind="result" class="event event--result event--result-err" data-seq="3" data-turn="0"><span )"
       R"(class="event__label" title="error_max_budget_usd">Stopped at the spending limit</span><span )"
       R"(class="event__meta"><span class="event__cost">$-1.00</span></span></li>)"},
      {3,
       R"({"type":"result","subtype":"errors"})",
       R"(<li data-kind="result" class="event event--result event--result-err" data-seq="3" data-turn="0"><span )"
       R"(class="event__label" title="errors">Stopped by an error</span><span class="event__meta"></span></li>)"},
      {4,
       R"({"type":"error","message":5,"error":"quota <x>"})",
       R"(<li data-kind="error" class="event event--error" data-seq="4" data-turn="0"><span class="event__label">)"
       R"(error</span><pre class="event__body event__body--error">quota &lt;x&gt;</pre></li>)"},
      {4,
       R"({"type":"error"})",
       R"(<li data-kind="error" class="event event--error" data-seq="4" data-turn="0"><span class="event__label">)"
       R"(error</span><pre class="event__body event__body--error">Unknown error</pre></li>)"},
      {5,
       R"({"type":"result","subtype":"interrupted","result":"x"})",
       R"(<li data-kind="result" class="event event--result event--result-stopped" data-seq="5" data-turn="0">)"
       R"(<span class="event__label" title="interrupted">Stopped</span><p class="chat-reply__stopped">Stopped )"
       R"(before it finished.</p></li>)"},
      {6,
       R"({"type":"result","is_error":true,"api_error_status":400})",
       R"(<li data-kind="result" class="event event--result event--result-refused" data-seq="6" data-turn="0" )"
       R"(data-meta="1"><span class="event__label" title="refused">Not answered</span></li>)"},
      {7,
       R"({"type":"user","uuid":"u7","message":{"content":[{"type":"omitted"},{"type":"tool_result","content":[)"
       R"({"type":"image","source":{"type":"machine","media_type":"image/png"}},{"type":"omitted"}]}]}})",
       R"(<li data-kind="user" class="event event--picture" data-seq="7" data-turn="0"><div class="chat-pictures">)"
       R"(<button type="button" class="xkr-message__action chat-picture" data-show-picture="events/u7/image?block=1)"
       R"(&amp;item=0">Show picture</button></div></li>)"},
      {8,
       R"({"type":"user_prompt","content":"<system-reminder>x"})",
       R"(<li data-kind="user_prompt" class="event event--harness-notice" data-seq="8" data-turn="0"><details )"
       R"(class="event__body--muted"><summary>harness notification · system-reminder</summary><pre )"
       R"(class="event__body event__body--muted">&lt;system-reminder&gt;x</pre></details></li>)"},
      {15,
       R"({"type":"user_prompt","text":"hi","turn":2,"seen_from":"unknown"})",
       R"(<li data-kind="user_prompt" class="event event--user_prompt" data-seq="15" data-turn="2"><div )"
       R"(class="event__turn-rule" aria-hidden="true"><span class="event__turn-rule-line"></span></div><span )"
       R"(class="xkr-visually-hidden">You said:</span><pre class="event__body event__body--user">hi</pre><p )"
       R"(class="seen-from seen-from--unknown" title="Tessaline could not tell which page you were on, so this )"
       R"(message was sent without one">page unknown</p></li>)"},
      {15,
       R"({"type":"user","message":{"content":[{"type":"text","text":"yo"}]},"timestamp":"2026-01-05T10:00:00Z"})",
       R"(<li data-kind="user" data-event-date="2026-01-05" data-event-date-label="Monday 5 January 2026" )"
       R"(data-event-zone="+00:00, UTC+00:00" class="event event--user_prompt" data-seq="15" data-turn="0"><div )"
       R"(class="event__turn-rule" aria-hidden="true"><span class="event__turn-rule-label" title=)"
       R"("2026-01-05T10:00:00Z">10:00 · 3.0s · 2 tools</span><span class="event__turn-rule-line"></span></div>)"
       R"(<span class="xkr-visually-hidden">You said:</span><pre class="event__body event__body--user">yo</pre>)"
       R"(</li>)"},
      {9,
       R"({"type":"prompt_delivered","id":"h1"})",
       R"(<li data-kind="prompt_delivered" data-tool-run-meta="1" class="event event--prompt_delivered" )"
       R"(data-seq="9" data-held-id="h1" data-meta="1" hidden></li>)"},
      {9,
       R"({"type":"prompt_cancelled","id":"h\"2"})",
       R"(<li data-kind="prompt_cancelled" data-tool-run-meta="1" class="event event--prompt_cancelled" )"
       R"(data-seq="9" data-held-id="h&quot;2" data-meta="1" hidden></li>)"},
      {10,
       R"({"type":"permission_request","request_id":"r9"})",
       R"(<li data-kind="permission_request" data-tool-run-meta="1" class="event event--permission_request" )"
       R"(data-seq="10" data-permission-ask="r9" data-meta="1" hidden></li>)"},
      {10,
       R"({"type":"prompt_undelivered","content":"hi","reason":"busy","remedy":"try later"})",
       R"(<li data-kind="prompt_undelivered" data-tool-run-meta="1" class="log-receipt log-receipt--undelivered" )"
       R"(data-undelivered-receipt="1"><span class="log-receipt__mark">not delivered</span><span )"
       R"(class="log-receipt__text">“hi” — busy. try later</span></li>)"},
      {11,
       R"({"type":"turn.completed"})",
       R"(<li data-kind="turn_completed" data-tool-run-meta="1" class="event event--meta" data-seq="11" )"
       R"(data-turn="0" data-meta="1"><span class="event__label">turn.completed</span></li>)"},
      {11,
       R"({"type":5})",
       R"(<li data-kind="unknown" data-tool-run-meta="1" class="event event--meta" data-seq="11" data-turn="0" )"
       R"(data-meta="1"><span class="event__label">unknown</span></li>)"},
      {11,
       R"({"type":"\u00fc"})",
       R"(<li data-kind="_" data-tool-run-meta="1" class="event event--meta" data-seq="11" data-turn="0" )"
       R"(data-meta="1"><span class="event__label">ü</span></li>)"},
      {12,
       R"({"type":"system","subtype":"account_switched","text":"Now on B","details":7})",
       R"(<li data-kind="system" data-tool-run-meta="1" class="log-receipt log-receipt--account" )"
       R"(data-account-notice="1"><span class="log-receipt__mark">account</span><span class="log-receipt__text">)"
       R"(Now on B</span></li>)"},
      {12,
       R"({"type":"system","subtype":"codex_fallback","text":"Fell back","details":"429"})",
       R"(<li data-kind="system" data-tool-run-meta="1" class="log-receipt log-receipt--account" )"
       R"(data-account-notice="1"><span class="log-receipt__mark">codex</span><span class="log-receipt__text">)"
       R"(Fell back</span><details class="log-receipt__details"><summary>Details</summary><code>429</code>)"
       R"(</details></li>)"},
      {14,
       R"({"type":"user","isMeta":true,"message":{"content":"x"}})",
       R"(<li data-kind="user" data-tool-run-meta="1" class="event event--meta" data-seq="14" data-turn="0" )"
       R"(data-meta="1"><span class="event__label">user:meta</span></li>)"},
      {16, R"({"type":"assistant","message":{"content":[{"type":"text","text":"  "}]}})", ""},
      {16,
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"ok"}]}})",
       R"(<li data-kind="assistant" class="event event--assistant" data-seq="16" data-turn="0"><span )"
       R"(class="event__label">assistant</span><div class="event__body event__body--assistant event__markdown">)"
       R"(<p>ok</p>&#10;</div></li>)"},
      {17, "[1,2]", ""},
      {17, R"("text")", ""},
  };
  for (const Case& c : cases) {
    // All cases fail at the same line below, so the trace adds the event text that tells which one
    // it was. The loop goes on after a mismatch and reports every failing case.
    SCOPED_TRACE(c.event);
    EXPECT_EQ(row(c.seq, c.event, ctx), c.expected);
  }
}

// System rows share one frame and differ only in what follows the label, so the table holds just
// that part and the loop builds the rest. An unlisted subtype still gets its labelled row, with
// nothing after the label.
TEST(EventRow, SystemRowsBySubtype) {
  struct Case {
    // Written without its type, which the loop inserts. Each event needs at least one member,
    // because the inserted text ends in a comma, and a string "subtype", because the loop reads it
    // unchecked.
    std::string event;
    // The markup between the closing tag of the label and the end of the row.
    std::string after_label;
  };
  const std::string muted = R"(<span class="event__body event__body--muted">)";
  // A negative duration reads 0.0s here, while a result row leaves it out. For a notice, "message"
  // is used before "text" when "content" is absent, but a "content" of the wrong type ends the
  // search: with 5 there, the message "skipped" is not shown. Payload text is cut too: 2100
  // letters become 2000 and "...".
  const Case cases[] = {
      {R"({"subtype":"init","model":"m-1"})", muted + "Session started -- model: m-1</span>"},
      {R"({"subtype":"init"})", muted + "Session started -- model: ?</span>"},
      {R"({"subtype":"status","status":"compacting"})", muted + "compacting</span>"},
      {R"({"subtype":"status"})", muted + "?</span>"},
      {R"({"subtype":"hook_started"})", muted + "Hook started</span>"},
      {R"({"subtype":"hook_response","outcome":"ok"})", muted + "Hook: ok</span>"},
      {R"({"subtype":"turn_duration","durationMs":65000})", muted + "Turn took 1m 05s</span>"},
      {R"({"subtype":"turn_duration","durationMs":-3})", muted + "Turn took 0.0s</span>"},
      {R"({"subtype":"compact_boundary"})", muted + "Context compacted</span>"},
      {R"({"subtype":"stop_hook_summary"})", muted + "Stop: hook</span>"},
      {R"({"subtype":"away_summary","content":"while <away>\nstuff"})",
       R"(<details class="event__system-payload"><summary>away summary</summary><pre )"
       R"(class="event__system-payload-body">while &lt;away&gt;<br>stuff</pre></details>)"},
      {R"({"subtype":"local_command","content":5})", muted + "local command</span>"},
      {R"({"subtype":"informational","message":"note","text":"later"})",
       R"(<details class="event__system-payload"><summary>notice</summary><pre )"
       R"(class="event__system-payload-body">note</pre></details>)"},
      {R"({"subtype":"informational","content":5,"message":"skipped"})", muted + "notice</span>"},
      {R"({"subtype":"informational","content":")" + std::string(2100, 'p') + R"("})",
       R"(<details class="event__system-payload"><summary>notice</summary><pre )"
       R"(class="event__system-payload-body">)" +
           std::string(2000, 'p') + "...</pre></details>"},
      {R"({"subtype":"other"})", ""},
  };
  for (const Case& c : cases) {
    // Shortened because one event holds over 2100 characters, which would flood the failure
    // message; the first 80 include the subtype.
    SCOPED_TRACE(c.event.substr(0, 80));
    std::string event = c.event;
    // Position 1 is just after the opening brace, so {"subtype":"init"} becomes
    // {"type":"system","subtype":"init"}.
    event.insert(1, R"("type":"system",)");
    // The subtype is copied into a string of its own because the parsed event is a temporary that
    // is gone after this statement; a pointer into it would dangle in the comparison below.
    const std::string subtype = event_of(event).find("subtype")->as_string()->c_str();
    EXPECT_EQ(row(0, event),
              R"(<li data-kind="system" data-tool-run-meta="1" class="event event--system" data-seq="0" data-turn="0" )"
              R"(data-meta="1"><span class="event__label">system:)" +
                  subtype + "</span>" + c.after_label + "</li>");
  }
}

// The limit for a result's text is 500 bytes, but a cut must not split a UTF-8 character, since
// half a character would make the page's text invalid. One text is cut where 500 falls inside a
// character, the other where it falls between two.
TEST(EventRow, LongResultTextsAreCutAtACharacter) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u20AC";  // three bytes each
  const std::string cut_wide = row(1, R"({"type":"result","subtype":"error","result":")" + wide + R"("})");
  std::string kept;
  // 200 characters of three bytes are 600 bytes. 166 of them take 498 bytes, and the 167th would
  // end at byte 501, past the limit, so 166 are kept.
  for (int i = 0; i < 166; ++i) kept += "\u20AC";
  // The closing dots must follow the last whole character directly, so a stray byte of the 167th
  // would make this search fail.
  EXPECT_NE(cut_wide.find(R"(<pre class="event__body">)" + kept + "...</pre>"), std::string::npos) << cut_wide;
  // With one byte per character every position is a boundary, so exactly 500 of the 600 letters
  // stay.
  const std::string cut_ascii =
      row(1, R"({"type":"result","subtype":"error","result":")" + std::string(600, 'r') + R"("})");
  EXPECT_NE(cut_ascii.find(R"(<pre class="event__body">)" + std::string(500, 'r') + "...</pre>"), std::string::npos);
}

// The picture row with its "Show picture" button is for tool results that hold nothing to show but
// pictures of the "machine" source. These three events each miss that condition in a different way
// and must fall back to the ordinary tool result row.
TEST(EventRow, PicturesBesideOtherContentMakeAToolResultRow) {
  const std::string picture = R"({"type":"image","source":{"type":"machine","media_type":"image/png"}})";
  // A readable text beside the picture: a row with only the button would hide the "ok".
  EXPECT_TRUE(row(1,
                  R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","content":[)" + picture +
                      R"(,{"type":"text","text":"ok"}]}]}})")
                  .starts_with(R"(<li data-kind="user" class="event event--tool_result")"));
  // A picture alone, but with its data inline as base64 instead of the "machine" source.
  EXPECT_TRUE(row(1,
                  R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","content":[)"
                  R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA"}}]}]}})")
                  .starts_with(R"(<li data-kind="user" class="event event--tool_result")"));
  // Content given as a plain string instead of a list of items, so there is no picture to find.
  EXPECT_TRUE(row(1, R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","content":"x"}]}})")
                  .starts_with(R"(<li data-kind="user" class="event event--tool_result")"));
}

TEST(EventRow, HeldPromptRows) {
  // A prompt waiting for the current turn to end. The row carries the date attributes and the
  // tool-run mark, and the held id stands both on the row and on the card inside it.
  const std::string held =
      row(13, R"({"type":"prompt_queued","channel":"c","id":"h1","content":"hi","ts":"2026-01-05T10:00:00Z"})");
  EXPECT_TRUE(held.starts_with(R"(<li data-kind="prompt_queued" data-event-date="2026-01-05" )"
                               R"(data-event-date-label="Monday 5 January 2026" data-event-zone="+00:00, UTC+00:00" )"
                               R"(data-tool-run-meta="1" class="event event--prompt_queued" data-seq="13" )"
                               R"(data-held-id="h1"><div class="turn-card chat-turn" data-held-id="h1">)"))
      << held;
  EXPECT_NE(held.find(R"(<span class="xkr-message__timestamp">10:00</span>)"), std::string::npos);
  EXPECT_TRUE(held.ends_with("</article></div></li>"));
  // The channel and the held id each become one segment of the Cancel address, which is why the
  // ids below matter.
  EXPECT_NE(held.find(R"(action="/ui/sessions/c/_queued/h1/_cancel")"), std::string::npos) << held;
  // An id no address segment holds would post its Cancel to another
  // address: the card says it is queued and offers no Cancel.
  for (const std::string id : {"..", ".", "a/b", ""}) {
    // The ids go into the JSON text unescaped, which works because none of them holds a quote or a
    // backslash. In an address, ".." would be resolved by the browser to /ui/sessions/c/_cancel,
    // "a/b" would add a segment, and "" would leave an empty one.
    const std::string odd = row(13, R"({"type":"prompt_queued","channel":"c","id":")" + id + R"(","content":"hi"})");
    EXPECT_NE(odd.find("Queued, sends when the current turn ends."), std::string::npos) << id;
    // Searches the whole row, so neither a form nor any other attribute may mention the Cancel
    // address.
    EXPECT_EQ(odd.find("_cancel"), std::string::npos) << id << "\n" << odd;
  }
  // Without a readable "ts" the bubble shows the time of drawing.
  const std::string now = row(13, R"({"type":"prompt_queued","id":"h1","content":"hi","timestamp":"x"})");
  const std::size_t at = now.find(R"(<span class="xkr-message__timestamp">)");
  // Must stop the test on a miss: npos + 37 wraps round to 36, and the lines below would then read
  // unrelated markup as the clock.
  ASSERT_NE(at, std::string::npos);
  // 37 is the length of the opening span tag searched for above, so the five characters after it
  // are the HH:MM text. A change to that class name must change this number as well.
  const std::string clock = now.substr(at + 37, 5);
  // The time of drawing differs on each run, so only its shape is checked. The size comes first so
  // that the indexing after it stays within the string.
  EXPECT_TRUE(clock.size() == 5 && std::isdigit(clock[0]) && std::isdigit(clock[1]) && clock[2] == ':' &&
              std::isdigit(clock[3]) && std::isdigit(clock[4]))
      << clock;
}

// Being drawable is not the same as having markup. A system "init" event draws a labelled row in
// the tests above but counts as not drawable here, as bookkeeping does.
TEST(EventRow, DrawableRows) {
  LogContext ctx;
  ctx.merged_receipts[5] = BlockKey{1, 0};
  // Near pairs mark the borders. Blank text with "thinking" does not count, but blank text with an
  // omitted block does, and so does a text block whose text is not a string. Plain string content
  // counts for a user event and not for an assistant one. An empty content list does not count,
  // while a tool result without content does.
  const std::pair<std::string, bool> cases[] = {
      {R"({"type":"user","message":{"content":"hi"}})", true},
      {R"({"type":"user","message":{"content":"<system-reminder>"}})", true},
      {R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})", true},
      {R"({"type":"user","message":{"content":[]}})", false},
      {R"({"type":"error"})", true},
      {R"({"type":"user_prompt"})", true},
      {R"({"type":"turn_complete"})", true},
      {R"({"type":"prompt_queued"})", true},
      {R"({"type":"prompt_undelivered"})", true},
      {R"({"type":"prompt_delivered"})", false},
      {R"({"type":"system","subtype":"account_x"})", true},
      {R"({"type":"system","subtype":"permission_decision"})", true},
      {R"({"type":"system","subtype":"init"})", false},
      {R"({"type":"result"})", true},
      {R"({"type":"result","is_error":true,"terminal_reason":"api_error"})", false},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":" "},{"type":"thinking"}]}})", false},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":" "},{"type":"omitted"}]}})", true},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":5},"x"]}})", true},
      {R"({"type":"assistant","message":{"content":"text"}})", false},
      {R"({"type":"assistant","isApiErrorMessage":true})", true},
      {R"({"type":"progress"})", false},
      {R"({"type":7})", false},
  };
  // Sequence 4 has no entry in the context, so these answers depend on the event alone.
  for (const auto& [event, drawable] : cases) EXPECT_EQ(is_drawable(4, event_of(event), ctx), drawable) << event;
  // The same permission decision is drawable at sequence 4 in the table. At 5 it is merged into
  // another block, so its own row is empty and must not count.
  EXPECT_FALSE(is_drawable(5, event_of(R"({"type":"system","subtype":"permission_decision"})"), ctx));
}

TEST(EventRow, KindsAndSplicing) {
  // A kind ends up in class names and attributes, so characters outside the accepted set become
  // "_", one for each character: "ü" is two bytes but gives one underscore. Bytes that are not
  // valid UTF-8 are replaced one by one, so two of them give two. The colon is kept, the dot is
  // not.
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {"turn.completed", "turn_completed"},
      {"user:meta", "user:meta"},
      {"\u00fc", "_"},
      {"a b<c", "a_b_c"},
      {"\xff\xfe", "__"},
      {"", ""},
  };
  for (const auto& [text, kind] : kinds) EXPECT_EQ(sanitize_kind(text), kind) << text;
  // An empty type passes through sanitize_kind unchanged, so event_kind has to supply "unknown"
  // itself, for an empty string as well as for null.
  EXPECT_EQ(event_kind(event_of(R"({"type":""})")), "unknown");
  EXPECT_EQ(event_kind(event_of(R"({"type":null})")), "unknown");

  // Two list item tags in one text, to show that only the first, the row itself, receives the
  // attributes.
  const ::markup::Markup row_markup = ::markup::Literal(R"(<li class="x"><li y>)");
  // New attributes go before the existing ones, in the order they were added. Quotes and angle
  // brackets in a value are escaped so that it cannot end the attribute or open a tag, and an
  // empty value is still written as data-b="".
  EXPECT_EQ(splice_li_attrs(row_markup, LiAttrs().add("data-a", "1\"><script>").add("data-b", "")).str(),
            R"(<li data-a="1&quot;&gt;&lt;script&gt;" data-b="" class="x"><li y>)");
  // An item tag without attributes of its own comes back unchanged, so a row must be written with
  // at least one, such as its class, to be decorated.
  EXPECT_EQ(splice_li_attrs(::markup::Literal("<li>x</li>"), LiAttrs().add("data-a", "1")).str(), "<li>x</li>");
  // Empty markup stays empty, so an event that draws nothing does not turn into a row of bare
  // attributes.
  EXPECT_EQ(splice_li_attrs(::markup::Markup(), LiAttrs().add("data-a", "1")).str(), "");
}

}  // namespace event_rows_tests
