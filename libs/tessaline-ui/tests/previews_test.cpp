// Cut-short texts of log rows: the argument preview of a call, the one-line
// fold, the preview of a call's input or a result's output with its
// full-text control (exact markup and addresses), the readers of a
// "tool_result" block, block ids and the pretty JSON of inputs.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/previews.hpp"

namespace previews_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::event_of;
using Value = json::Value;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ToolArgPreview, Table) {
  struct Case {
    std::string name;
    std::optional<std::string> input;
    std::string preview;
  };
  const Case cases[] = {
      {"Bash", R"({"command":"ls -la\r\nrm -rf x"})", "ls -la"},
      {"Bash", R"({"command":")" + std::string(200, 'a') + R"("})", std::string(160, 'a') + "..."},
      {"Bash", R"({"command":")" + std::string(160, 'a') + R"("})", std::string(160, 'a')},
      {"Bash", R"({"command":")" + std::string(159, 'a') + "\u00e9tail" + R"("})", std::string(159, 'a') + "..."},
      {"Bash", R"({"command":"\nsecond"})", ""},
      {"Bash", R"({"cmd":"ls"})", ""},
      {"Bash", R"("ls")", ""},
      {"Read", R"({"offset":10,"file_path":"/a/b.rs","limit":5})", "file_path=/a/b.rs \u00B7 limit=5"},
      {"Grep", R"({"q":"  a \n\n b\t  c "})", "q=a b c"},
      {"Grep", R"({"q":")" + std::string(100, 'v') + R"("})", "q=" + std::string(59, 'v') + "\u2026"},
      {"Grep", R"({")" + std::string(40, 'k') + R"(":1})", std::string(31, 'k') + "\u2026=1"},
      {"Edit", R"({"x":{"b":[1,2.5,null,true]}})", R"(x={"b":[1,2.5,null,true]})"},
      {"Edit", R"({"y":false,"x":null,"z":"late"})", "x=null \u00B7 y=false"},
      {"Edit", "{}", ""},
      {"Edit", R"("text")", ""},
      {"Edit", std::nullopt, ""},
      {"bash", R"({"command":"ls"})", "command=ls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.input.value_or("(none)").substr(0, 60));
    const std::optional<Value> input = c.input ? std::optional(event_of(*c.input)) : std::nullopt;
    EXPECT_EQ(tool_arg_preview(c.name, input ? &*input : nullptr), c.preview);
  }
}

TEST(SingleLinePreview, Table) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string preview;
  };
  const Case cases[] = {
      {" \n\t\u3000 ", 10, ""},
      {"abcdef", 1, "\u2026"},
      {"x", 0, ""},
      {"", 0, ""},
      {"ab c", 3, "ab\u2026"},
      {"ab  \n c", 4, "ab c"},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u2026"},
      {" lead and trail ", 14, "lead and trail"},
  };
  for (const Case& c : cases) EXPECT_EQ(single_line_preview(c.text, c.max), c.preview) << c.text << " " << c.max;
}

TEST(ToolTextPreview, ExactMarkupAndTheCut) {
  const Value with_uuid = event_of(R"({"uuid":"u 1/x","message":{"content":[]}})");
  struct Case {
    std::string name;
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"short input",
       tool_text_preview(with_uuid, EventPart::input, 2, "a<b\n'c\r\n").str(),
       R"(<div class="event__full-text"><pre class="event__tool-input">a&lt;b<br>&#39;c<br></pre></div>)"},
      {"exactly 2000 characters",
       tool_text_preview(with_uuid, EventPart::result, 0, std::string(2000, 'x')).str(),
       R"(<div class="event__full-text"><pre class="event__tool-output">)" + std::string(2000, 'x') + "</pre></div>"},
      {"2000 two-byte characters",
       tool_text_preview(with_uuid, EventPart::result, 0, repeated("\u00e9", 2000)).str(),
       R"(<div class="event__full-text"><pre class="event__tool-output">)" + repeated("\u00e9", 2000) + "</pre></div>"},
      {"2001 characters",
       tool_text_preview(with_uuid, EventPart::result, 1, std::string(2001, 'x')).str(),
       R"(<div class="event__full-text"><pre class="event__tool-output">)" + std::string(2000, 'x') +
           R"(...</pre><button class="event__show-all" type="button" )"
           R"(hx-get="events/u%201%2Fx/full?part=result&amp;block=1" hx-target="closest .event__full-text" )"
           R"(hx-swap="outerHTML">Show all (2001 chars)</button></div>)"},
      {"show less",
       full_text_control(with_uuid, EventPart::input, 3, false, 5000).str(),
       R"(<button class="event__show-all" type="button" hx-get="events/u%201%2Fx/full?part=input&amp;block=3&amp;)"
       R"(preview=1" hx-target="closest .event__full-text" hx-swap="outerHTML">Show less</button>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.html, c.expected);
  }
}

TEST(FullPartAddress, IdsOfEventsAndBlocks) {
  const Value no_uuid = event_of(R"({"type":"user","message":{"content":[{"type":"text","text":"a"},)"
                                 R"({"type":"tool_result","content":"ok"}]}})");
  const std::string block_id = "block-" + json_fingerprint(event_of(R"({"type":"tool_result","content":"ok"})"));
  EXPECT_EQ(block_ref_id(no_uuid, 1), block_id);
  EXPECT_EQ(block_ref_id(no_uuid, 7), "block-" + json_fingerprint(Value()));
  // The id names the block, wherever it now stands in the list.
  const Value moved = event_of(R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"}]}})");
  EXPECT_EQ(block_ref_id(moved, 0), block_id);
  EXPECT_EQ(full_part_href(no_uuid, EventPart::result, 1, false), "events/" + block_id + "/full?part=result&block=1");
  EXPECT_EQ(full_part_href(no_uuid, EventPart::raw, 1, true),
            "events/" + full_event_id(no_uuid) + "/full?part=raw&block=0&preview=1");
  // Every block of an event with a uuid has the uuid as its id; a uuid that
  // would be a dot step stays one segment that leads nowhere.
  EXPECT_EQ(block_ref_id(event_of(R"({"uuid":"abc-1"})"), 4), "abc-1");
  EXPECT_EQ(full_part_href(event_of(R"({"uuid":".."})"), EventPart::input, 0, false),
            "events/%2E%2E%00/full?part=input&block=0");
  EXPECT_EQ(part_of_word("result"), EventPart::result);
  EXPECT_EQ(part_of_word("Result"), std::nullopt);
}

TEST(ToolResultBody, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"tool_result"})", ""},
      {R"({"content":"plain"})", "plain"},
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a\nb"},
      {R"({"content":[{"type":"text","text":""},{"type":"text","text":"b"},{"type":"text","text":""}]})", "b\n"},
      {R"({"content":[{"type":"image","source":{"type":"machine","media_type":"image/png"}},{"text":"c"}]})",
       "[image \u00B7 image/png]\nc"},
      {R"({"content":[{"type":"image","mimeType":5}]})", "[image \u00B7 unknown media type]"},
      {R"({"content":[{"type":"image","url":"https://x/p.png","text":"caption"}]})", "caption"},
      {R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/png"}]})", ""},
      {R"({"content":["loose",5,{"text":7}]})", ""},
      {R"({"content":{"text":"x"}})", ""},
  };
  for (const auto& [block, body] : cases) EXPECT_EQ(extract_tool_result_body(event_of(block)), body) << block;
}

TEST(ToolImageSource, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"type":"image","data":"AAAA","mimeType":"image/png"})", "data:image/png;base64,AAAA"},
      {R"({"type":"image","data":"AAAA","mimeType":"image/p ng"})", std::nullopt},
      {R"({"type":"image","data":"AAAA","mimeType":"image/"})", "data:image/;base64,AAAA"},
      {R"({"type":"image","data":"AAAA","mimeType":"image"})", std::nullopt},
      {R"({"type":"image","data":"","mimeType":"image/png"})", std::nullopt},
      {R"({"type":"image","source":{"type":"base64","data":"BBBB","media_type":"image/svg+xml"}})",
       "data:image/svg+xml;base64,BBBB"},
      {R"({"type":"image","source":{"data":5},"data":"CCCC","media_type":"image/gif"})", std::nullopt},
      {R"({"type":"image","source":{"url":"https://a.example/p.png"}})", "https://a.example/p.png"},
      {R"({"type":"image","source":{"url":"HTTPS://a.example/p.png"}})", std::nullopt},
      {R"({"type":"image","url":"http://a.example/p.png"})", "http://a.example/p.png"},
      {R"j({"type":"image","url":"javascript:alert(1)","data":"DDDD","media_type":"image/png"})j",
       "data:image/png;base64,DDDD"},
      {R"({"type":"image","url":"data:image/png;base64,EEEE"})", "data:image/png;base64,EEEE"},
      {R"({"type":"image","url":"data:text/html;base64,EEEE"})", std::nullopt},
      {R"({"type":"image","source":"x","url":"https://b.example/q"})", "https://b.example/q"},
  };
  for (const auto& [item, source] : cases) EXPECT_EQ(tool_image_source(event_of(item)), source) << item;
  EXPECT_EQ(picture_words(event_of(R"({"source":{"media_type":"image/webp"},"media_type":"image/png"})")),
            "[image \u00B7 image/webp]");
}

TEST(PrettyJson, TwoSpaceIndentInKeyOrder) {
  EXPECT_EQ(pretty_json(event_of(R"({"b":[1,{"x":null}],"a":"q\"","e":{},"f":[],"g":0.5})")),
            "{\n  \"a\": \"q\\\"\",\n  \"b\": [\n    1,\n    {\n      \"x\": null\n    }\n  ],\n  \"e\": {},\n"
            "  \"f\": [],\n  \"g\": 0.5\n}");
  EXPECT_EQ(pretty_json(event_of("true")), "true");
}

}  // namespace previews_tests
