// Raw events and full event parts: the capped JSON preview (cut on a
// character boundary, the rest counted), the raw row around the rendered
// one, and the parts served for "Show all" / "Show less".

#include <gtest/gtest.h>

#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/previews.hpp"
#include "tessaline_ui/events/raw_events.hpp"

namespace raw_events_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;

// With a cap of SIZE_MAX nothing is dropped, so this gives the complete text that the capped
// previews are measured against.
std::string pretty(const json::Value& v) {
  CappedJson sink(SIZE_MAX);
  write_pretty_json(sink, v);
  return sink.kept();
}

TEST(RawEvents, PrettyJson) {
  // Keys come out sorted ("b", "a", "c" in, "a", "b", "c" out), so the order in the input does not
  // matter. Empty objects and arrays stay on one line.
  EXPECT_EQ(pretty(event_of(R"({"b":[1,{},[]],"a":"x\"y","c":{"d":null}})")),
            "{\n  \"a\": \"x\\\"y\",\n  \"b\": [\n    1,\n    {},\n    []\n  ],\n  \"c\": {\n    \"d\": null\n  }\n}");
  EXPECT_EQ(pretty(event_of("{}")), "{}");
  EXPECT_EQ(pretty(event_of(R"({"a":1})")), pretty_json(event_of(R"({"a":1})")));
}

TEST(RawEvents, CappedJsonCountsWhatItDrops) {
  // With a cap of 4, "ab" leaves room for two more bytes. The second write has six: "c", the two
  // bytes of "é" and "xyz". It keeps "c" and the first byte of "é" and drops four. The return
  // value is the length offered, not the length kept, and chars counts all seven characters,
  // dropped ones included.
  CappedJson sink(4);
  EXPECT_EQ(sink.write("ab"), 2u);
  EXPECT_EQ(sink.write("c\xC3\xA9xyz"), 6u);
  EXPECT_EQ(sink.kept(), "abc\xC3");
  EXPECT_EQ(sink.dropped(), 4u);
  EXPECT_EQ(sink.chars(), 7u);
}

// An event whose pretty JSON is `size` bytes: {"type":"x","z":"…"}.
json::Value event_of_size(std::size_t size, std::string_view tail_char = "a") {
  // Measures the fixed text around the filler, so that frame, filler and tail add up to the wanted
  // size. The size must be at least the frame plus the tail, or the result comes out longer than
  // asked.
  const std::size_t frame = std::string("{\n  \"type\": \"x\",\n  \"z\": \"\"\n}").size();
  std::string filler;
  while (filler.size() + frame + tail_char.size() < size) filler += 'a';
  // The tail goes last, just before the three closing bytes (quote, newline, brace), which lets a
  // caller place it at a known offset.
  filler += tail_char;
  return json::Value::object({{"type", "x"}, {"z", filler}});
}

TEST(RawEvents, ThePreviewIsCut) {
  // Exactly at the cap of 16384 bytes: nothing is cut and no receipt is drawn.
  const json::Value whole = event_of_size(16384);
  ASSERT_EQ(pretty(whole).size(), 16384u);
  const std::string fits = raw_json_preview(whole).str();
  EXPECT_EQ(fits.find("truncated"), std::string::npos);

  const json::Value over = event_of_size(16385);
  ASSERT_EQ(pretty(over).size(), 16385u);
  const std::string cut = raw_json_preview(over).str();
  EXPECT_NE(cut.find("<p class=\"event__rawjson-receipt\">truncated \u2014 1 more bytes in the transcript</p>"),
            std::string::npos);
  EXPECT_NE(cut.find(">Show all (16385 chars)</button></div>"), std::string::npos) << cut.substr(cut.size() - 300);
  // The event has no uuid, so the link names it by its fingerprint.
  EXPECT_NE(cut.find(R"(hx-get="events/sha256-)" + json_fingerprint(over) + R"(/full?part=raw&amp;block=0")"),
            std::string::npos);

  // The cap falls inside "é": its first byte is kept by the sink, not shown,
  // and counted as omitted with the byte after it.
  const json::Value split = event_of_size(16388, "\xC3\xA9");
  const std::string text = pretty(split);
  ASSERT_EQ(text.size(), 16388u);
  // Confirms that the cap really splits the character; without this the checks below could pass on
  // an ordinary cut.
  ASSERT_EQ(static_cast<unsigned char>(text[16383]), 0xC3u);
  const std::string shown = raw_json_preview(split).str();
  EXPECT_NE(shown.find("truncated \u2014 5 more bytes"), std::string::npos);
  EXPECT_EQ(shown.find("\xC3"), std::string::npos);
  EXPECT_NE(shown.find("aaa</code></pre>"), std::string::npos);
}

TEST(RawEvents, TheRawRow) {
  // Events that are not JSON objects give no row at all.
  EXPECT_EQ(render_raw_event(1, event_of("[1]"), {}).str(), "");
  EXPECT_EQ(render_raw_event(1, event_of(R"("x")"), {}).str(), "");
  const std::string row =
      at_utc([] { return render_raw_event(7, event_of(R"({"type":"error","turn":2,"message":"boom"})"), {}).str(); });
  EXPECT_EQ(
      row,
      R"(<li data-kind="error" class="event event--error" data-seq="7" data-turn="2"><details class="event__rawjson">)"
      R"(<summary>json <code>{ &quot;type&quot;: &quot;error&quot;, … }</code></summary><div class="event__full-text">)"
      R"(<pre><code>{
  &quot;message&quot;: &quot;boom&quot;,
  &quot;turn&quot;: 2,
  &quot;type&quot;: &quot;error&quot;
}</code></pre></div></details><details class="event__rendered"><summary>Rendered summary</summary>)"
      R"(<span class="event__label">error</span><pre class="event__body event__body--error">boom</pre></details></li>)");
  // An event with no row (a receipt merged into its result): the raw-only row.
  LogContext ctx;
  // The key must equal the sequence number passed to the render below, as that is how the event is
  // recognised as merged.
  ctx.merged_receipts[3] = BlockKey{5, 0};
  const std::string bare = at_utc([&] {
    return render_raw_event(3, event_of(R"({"type":"system","subtype":"permission_decision","turn":4})"), ctx).str();
  });
  EXPECT_EQ(
      bare,
      R"(<li class="event event--raw-only" data-seq="3" data-turn="4" data-kind="system"><details class="event__rawjson">)"
      R"(<summary>json <code>{ &quot;type&quot;: &quot;system&quot;, … }</code></summary><div class="event__full-text">)"
      R"(<pre><code>{
  &quot;subtype&quot;: &quot;permission_decision&quot;,
  &quot;turn&quot;: 4,
  &quot;type&quot;: &quot;system&quot;
}</code></pre></div></details><span class="event__meta-line">system · no rendered summary</span></li>)");
}

// The blocks are text at index 0, the tool call at 1 and its result at 2, and the tests below rely
// on these positions. In the raw literal \n and \" stay JSON escapes for the parser to resolve.
const char* TOOLS =
    R"({"type":"assistant","uuid":"u1","message":{"content":[{"type":"text","text":"t"},)"
    R"({"type":"tool_use","id":"a","name":"Bash","input":{"command":"ls <x>"}},)"
    R"({"type":"tool_result","tool_use_id":"a","is_error":true,"content":"The operator declined this tool call: Not now.\n<tessaline-permission>{\"denied_by\":\"operator\",\"tool_use_id\":\"a\",\"request_id\":\"r\"}</tessaline-permission>"}]}})";

TEST(RawEvents, FullParts) {
  const json::Value event = event_of(TOOLS);
  // With no index given, the first block of the fitting type is used, and the button's link names
  // it as block 1. Line breaks in the input are drawn as <br>.
  EXPECT_EQ(
      render_full_event_part(event, "input", std::nullopt, false)->str(),
      R"(<div class="event__full-text"><pre class="event__tool-input">{<br>  &quot;command&quot;: &quot;ls &lt;x&gt;&quot;<br>}</pre>)"
      R"(<button class="event__show-all" type="button" hx-get="events/u1/full?part=input&amp;block=1&amp;preview=1" )"
      R"(hx-target="closest .event__full-text" hx-swap="outerHTML">Show less</button></div>)");
  // The denial's words, not the raw body.
  const std::string denied = render_full_event_part(event, "result", 2, false)->str();
  EXPECT_NE(denied.find(R"(<pre class="event__tool-output">Not now.</pre>)"), std::string::npos) << denied;
  // Wrong block type, unknown part, no such part.
  EXPECT_FALSE(render_full_event_part(event, "input", 0, false));
  // An index past the three blocks gives no part, the same answer as for a block of the wrong
  // type.
  EXPECT_FALSE(render_full_event_part(event, "input", 9, false));
  EXPECT_FALSE(render_full_event_part(event, "thinking", std::nullopt, false));
  EXPECT_FALSE(render_full_event_part(event_of(R"({"type":"x"})"), "result", std::nullopt, false));
  EXPECT_NE(render_full_event_part(event, "raw", std::nullopt, true)->str().find("<pre><code>{"), std::string::npos);

  // By id: the event's own id, or a block's fingerprint for input and result.
  EXPECT_TRUE(full_event_part_by_id(event, "u1", "input", std::nullopt, false));
  const json::Value no_uuid =
      event_of(R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"b","input":{}}]}})");
  // A block's id is "block-" and the fingerprint of that block alone, not of the event around it.
  const std::string block_id = "block-" + json_fingerprint((*no_uuid.find("message")->find("content")->as_array())[0]);
  // Index 5 does not exist here, yet the part is found: the fingerprint picks the block and the
  // index is not used.
  EXPECT_TRUE(full_event_part_by_id(no_uuid, block_id, "input", 5, false));
  // A block id serves only parts of that block; the raw part belongs to the event and needs the
  // event's id.
  EXPECT_FALSE(full_event_part_by_id(no_uuid, block_id, "raw", std::nullopt, false));
  EXPECT_FALSE(full_event_part_by_id(no_uuid, "block-00", "input", std::nullopt, false));
  // Without a uuid the event is still reachable through the id that full_event_id gives it.
  EXPECT_TRUE(full_event_part_by_id(no_uuid, full_event_id(no_uuid), "raw", std::nullopt, false));
}

}  // namespace raw_events_tests
