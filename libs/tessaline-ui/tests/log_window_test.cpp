// The log window: the list around the rows, which events join a tool run and
// which are drawn alone, receipts by position, the window's first date rule,
// the window form over a longer history, and rows marked live.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/log_window.hpp"
#include "tool_run_support.hpp"

namespace log_window_tests {

using namespace tessaline_ui::events;
using ::markup::Markup;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;
using tessaline_ui::testing::tool_call;
using tessaline_ui::testing::tool_outline;
using tessaline_ui::testing::tool_result;
using namespace ::markup::literals;

// Order is kept, because an event's index is its position: row numbers, receipts and window edges
// all count by it.
std::vector<json::Value> events_of(const std::vector<std::string>& texts) {
  std::vector<json::Value> out;
  for (const std::string& text : texts) out.push_back(event_of(text));
  return out;
}

// The number goes into the call's id and argument, so call(5) shows path=p5. A result made with
// the same number is the one that pairs with it.
std::string call(int n) { return tool_call(n, "Read", "path", "p"); }
std::string result(int n) { return tool_result(n); }
// The only fixture here with a timestamp, so it is the one that can bring out a date rule.
const std::string PROMPT = R"({"type":"user","timestamp":"2026-01-05T10:00:00Z","message":{"content":"go"}})";
const std::string REPLY = R"({"type":"assistant","message":{"content":[{"type":"text","text":"done"}]}})";
const std::string NOTE = R"({"type":"system","subtype":"hook","content":"n"})";
const std::string RESULT = R"({"type":"result","subtype":"success"})";
// Gets no row of its own but still takes up a position in the list.
const std::string HIDDEN = R"({"type":"attachment","attachment":{}})";

// Draws a complete history numbered from 0 with a recognisable lead row. Receipts are keyed by
// event position, not by drawn row.
std::string window(const std::vector<std::string>& texts, const WindowReceipts& receipts = {},
                   std::string_view channel = "main") {
  const auto events = events_of(texts);
  // Rendering runs under UTC so that times and date rules don't depend on the zone of the machine
  // running the tests.
  return at_utc([&] {
    return render_event_log_with_receipts(channel, events, 0, "<li class=\"lead\">lead</li>"_html, Markup(), receipts)
        .str();
  });
}

// The data-seq of every top-level row with one, in order; "R" for a
// receipt row, "F" for a fold.
std::string seqs(std::string_view html) {
  std::string out;
  std::size_t at = 0;
  while ((at = html.find("<li ", at)) != std::string_view::npos) {
    // Only the opening tag is searched, so a data-seq on an element inside the row is not mistaken
    // for the row's own.
    const std::string_view tag = html.substr(at, html.find('>', at) - at);
    const std::size_t seq = tag.find("data-seq=\"");
    // Receipts are tested for first and written as R even if they should carry a number; a list
    // item with neither mark adds nothing to the string.
    if (tag.find("log-receipt") != std::string_view::npos) {
      out += "R ";
    } else if (seq != std::string_view::npos) {
      // The 10 skips the attribute name, the equals sign and the opening quote, so a row numbered
      // 41 adds 41 and a space.
      out += std::string(tag.substr(seq + 10, tag.find('"', seq + 10) - seq - 10)) + " ";
    }
    // One step past this match is enough for the next find to move on; without it the loop would
    // find the same tag forever.
    ++at;
  }
  return out;
}

// Both ends are included: pairs(1, 5) is five calls, each followed at once by its result, ten
// events in all.
std::vector<std::string> pairs(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) {
    out.push_back(call(i));
    out.push_back(result(i));
  }
  return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LogWindow, TheList) {
  // With no events the list is still drawn around the lead row, and the channel name is escaped
  // for its attribute.
  EXPECT_EQ(window({}), R"(<ol id="event-log" class="event-log" data-channel="main"><li class="lead">lead</li></ol>)");
  EXPECT_EQ(window({}, {}, R"(a"<b)"),
            R"(<ol id="event-log" class="event-log" data-channel="a&quot;&lt;b"><li class="lead">lead</li></ol>)");
}

TEST(LogWindow, RunsAndBreaks) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::string outline;
  };
  // Text and a tool call in one reply: this is not a pure tool event, so it is drawn alone and
  // ends the run.
  const std::string mixed =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},{"type":"tool_use","id":"q","name":"Read"}]}})";
  // In an outline c is a call, r a result and m any other row. Ten tool rows leave the first six
  // outside the brackets and put four inside. A system note stays within the run, so 21 events
  // give one bracket of 15. A result or a mixed reply ends the run, and the counting starts again:
  // six outside and four inside on each side. Two pairs are too short for a bracket.
  const Case cases[] = {
      {"prompt, run, reply", concat({{PROMPT}, pairs(1, 5), {REPLY}}), "mcrcrcr[crcr]m"},
      {"a system note joins the run", concat({pairs(1, 5), {NOTE}, pairs(6, 10)}), "crcrcr[crcrmcrcrcrcrcr]"},
      {"a result ends it", concat({pairs(1, 5), {RESULT}, pairs(6, 10)}), "crcrcr[crcr]mcrcrcr[crcr]"},
      {"a mixed reply ends it", concat({pairs(1, 5), {mixed}, pairs(6, 10)}), "crcrcr[crcr]mcrcrcr[crcr]"},
      {"events that are not chat-relevant get no row", concat({{HIDDEN}, pairs(1, 2), {HIDDEN}}), "crcr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tool_outline(window(c.texts)), c.outline);
  }
}

TEST(LogWindow, ReceiptsAndTheFirstDateRule) {
  WindowReceipts receipts;
  receipts.emplace(0, Markup::assume_safe(R"(<li class="log-receipt log-receipt--a">A</li>)"));
  receipts.emplace(1, Markup::assume_safe(R"(<li class="log-receipt log-receipt--b">B</li>)"));
  receipts.emplace(2, Markup::assume_safe(R"(<li class="log-receipt log-receipt--c">C</li>)"));
  // Position 1 is not chat-relevant: its receipt is never drawn.
  const std::string html = window({PROMPT, HIDDEN, REPLY}, receipts);
  // Each receipt follows the row of its own position. The hidden event at 1 has no row, but the
  // reply after it is still numbered 2.
  EXPECT_EQ(seqs(html), "0 R 2 R ");
  EXPECT_NE(html.find("log-receipt--a"), std::string::npos);
  EXPECT_EQ(html.find("log-receipt--b"), std::string::npos);
  EXPECT_LT(html.find("log-receipt--a"), html.find(R"(data-seq="2")"));
  // The first dated row carries a date rule though the window's context
  // came from elsewhere and has no date starts.
  const auto events = events_of({HIDDEN, REPLY, PROMPT});
  // The first event takes number 40 without a row, so the drawn rows are 41 and 42. The reply at
  // 41 has no timestamp, which makes the prompt at 42 the first dated row.
  const std::string given =
      at_utc([&] { return render_log_window("m", events, 40, Markup(), Markup(), {}, LogContext{}).str(); });
  EXPECT_EQ(seqs(given), "41 42 ");
  EXPECT_NE(given.find(R"(<div class="event__date-rule" data-date="2026-01-05">)"), std::string::npos);
}

TEST(LogWindow, TheWindowFormPairsAcrossItsEdge) {
  // The call sits at 5, outside the window, and its result at 12, inside it. The label on the
  // result can only be right if pairing looks at the whole history and not just at the drawn part.
  std::vector<std::string> texts(30, NOTE);
  texts[5] = call(5);
  texts[12] = result(5);
  const auto events = events_of(texts);
  const std::string html =
      at_utc([&] { return render_event_window_with_receipts("m", events, 10, 20, Markup(), Markup(), {}).str(); });
  // The window is half open: 10 is drawn and 20 is not.
  EXPECT_EQ(seqs(html), "10 11 12 13 14 15 16 17 18 19 ");
  EXPECT_NE(html.find(R"(<span class="event__tool-result-label">Read · path=p5</span>)"), std::string::npos) << html;
  // Positions past the list are clamped, not fatal.
  const std::string clamped =
      at_utc([&] { return render_event_window_with_receipts("m", events, 28, 99, Markup(), Markup(), {}).str(); });
  // Of the range 28 to 99 only 28 and 29 exist in a list of 30. A start beyond the list with an
  // end before the start gives an empty window.
  EXPECT_EQ(seqs(clamped), "28 29 ");
  EXPECT_EQ(seqs(at_utc(
                [&] { return render_event_window_with_receipts("m", events, 40, 35, Markup(), Markup(), {}).str(); })),
            "");
}

TEST(LogWindow, MarkLive) {
  struct Case {
    const char* row;
    const char* live;
  };
  // Marking works on the first list item's opening tag only: its data-seq is taken out and
  // data-live is added as the last attribute. A data-seq on a nested element stays. Markup without
  // a list item, or whose tag never closes, comes back unchanged.
  const Case cases[] = {
      {R"(<li class="event" data-seq="12" data-kind="x">…</li>)",
       R"(<li class="event" data-kind="x" data-live="1">…</li>)"},
      {R"(<li class="event" data-kind="x"><b data-seq="1"></b></li>)",
       R"(<li class="event" data-kind="x" data-live="1"><b data-seq="1"></b></li>)"},
      {R"(<p>no row</p>)", R"(<p>no row</p>)"},
      {R"(<li class="broken")", R"(<li class="broken")"},
  };
  for (const Case& c : cases) EXPECT_EQ(mark_live(Markup::assume_safe(c.row)).str(), c.live);
}

}  // namespace log_window_tests
