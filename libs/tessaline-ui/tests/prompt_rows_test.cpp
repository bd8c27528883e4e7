// The person's prompt row with its turn rule, the pictures a tool handed
// back (media, references, addresses, buttons), and the held prompt's
// bubble with its Cancel form, the turn's usage and the voice tag.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/held_prompts.hpp"
#include "tessaline_ui/events/prompt_marks.hpp"
#include "tessaline_ui/events/user_prompts.hpp"

namespace prompt_rows_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;
using Value = json::Value;

constexpr std::string_view AT = "2026-01-05T10:00:00Z";
constexpr std::string_view RULE_LINE = R"(<span class="event__turn-rule-line"></span></div>)"
                                       R"(<span class="xkr-visually-hidden">You said:</span>)";

std::chrono::sys_time<std::chrono::nanoseconds> instant(std::string_view text) {
  return parse_rfc3339(text).value().instant;
}

TEST(UserPromptRow, ExactMarkup) {
  const std::string live_sentence(spoken::LIVE.substr(1, spoken::LIVE.size() - 2));
  struct Case {
    std::string name;
    std::uint64_t turn;
    std::string time_text;
    std::string prompt;
    std::optional<TurnMeta> meta;
    std::optional<SeenFrom> seen;
    std::string expected;
  };
  const Case cases[] = {
      {"turn rule with duration and tools, a linked address",
       4,
       std::string(AT),
       "  see https://a.example/x  ",
       TurnMeta{12000, 3},
       std::nullopt,
       R"(<li class="event event--user_prompt" data-seq="7" data-turn="4"><div class="event__turn-rule" )"
       R"(aria-hidden="true"><span class="event__turn-rule-label" title="2026-01-05T10:00:00Z">10:00 · turn 4 · )"
       R"(12s · 3 tools</span>)" +
           std::string(RULE_LINE) +
           R"(<pre class="event__body event__body--user">see <a href="https://a.example/x" target="_blank" )"
           R"(rel="noopener noreferrer">https://a.example/x</a></pre></li>)"},
      {"one tool, turn 0",
       0,
       std::string(AT),
       "a<b>'c\nd",
       TurnMeta{std::nullopt, 1},
       std::nullopt,
       R"(<li class="event event--user_prompt" data-seq="7" data-turn="0"><div class="event__turn-rule" )"
       R"(aria-hidden="true"><span class="event__turn-rule-label" title="2026-01-05T10:00:00Z">10:00 · 1 tool)"
       R"(</span>)" +
           std::string(RULE_LINE) + R"(<pre class="event__body event__body--user">a&lt;b&gt;&#39;c<br>d</pre></li>)"},
      {"no time: no label at all; an empty prompt",
       9,
       "",
       " \n\t ",
       TurnMeta{5000, 2},
       std::nullopt,
       R"(<li class="event event--user_prompt" data-seq="7" data-turn="9"><div class="event__turn-rule" )"
       R"(aria-hidden="true">)" +
           std::string(RULE_LINE) + R"(<span class="event__body event__body--muted">(empty prompt)</span></li>)"},
      {"a spoken prompt that replaces a cut-off turn",
       2,
       "not a time",
       "(" + live_sentence +
           " This completes and replaces my last message (Talk turn 0a1b2c3d), which was cut off. Talk turn "
           "1a2b3c4d.)  Hello ",
       std::nullopt,
       std::nullopt,
       R"(<li class="event event--user_prompt" data-seq="7" data-turn="2" data-talk-turn="1a2b3c4d" )"
       R"(data-replaces="0a1b2c3d"><div class="event__turn-rule" aria-hidden="true"><span )"
       R"(class="event__turn-rule-label" title="not a time">not a · turn 2</span>)" +
           std::string(RULE_LINE) + R"(<pre class="event__body event__body--user">Hello</pre></li>)"},
      {"a joined prompt sent from a page",
       0,
       "",
       "[This message arrived while you were working \u00B7 from Mail \u00B7 2025-01-01 22:30:00 UTC]\nhello",
       std::nullopt,
       SeenFrom::page("Mail <x>"),
       R"(<li class="event event--user_prompt" data-seq="7" data-turn="0"><div class="event__turn-rule" )"
       R"(aria-hidden="true">)" +
           std::string(RULE_LINE) +
           R"(<pre class="event__body event__body--user">hello</pre><p class="seen-from" title="seen from Mail )"
           R"(&lt;x&gt;">seen from <span class="seen-from__app">Mail &lt;x&gt;</span></p><p class="joined-note" )"
           R"(title="2025-01-01 22:30:00">Sent at 22:30 while a turn was running</p></li>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html =
        at_utc([&] { return render_user_prompt_inner(7, c.turn, c.time_text, c.prompt, c.meta, c.seen).str(); });
    EXPECT_EQ(html, c.expected);
  }
}

TEST(Pictures, MediaReferencesAndButtons) {
  const std::pair<std::string, std::optional<std::string_view>> media[] = {
      {R"({"type":"image","source":{"type":"machine","media_type":"image/png"}})", "image/png"},
      {R"({"type":"image","source":{"type":"base64","media_type":"image/webp","data":"AA"}})", "image/webp"},
      {R"({"type":"image","source":{"type":"base64","media_type":"image/webp","data":""}})", std::nullopt},
      {R"({"type":"image","source":{"type":"machine","media_type":"image/svg+xml"}})", std::nullopt},
      {R"({"type":"image","source":{"type":"url","media_type":"image/png"}})", std::nullopt},
      {R"({"type":"image","media_type":"image/png"})", std::nullopt},
      {R"({"type":"text","source":{"type":"machine","media_type":"image/png"}})", std::nullopt},
  };
  for (const auto& [item, type] : media) EXPECT_EQ(picture_media(event_of(item)), type) << item;

  const std::string picture = R"({"type":"image","source":{"type":"machine","media_type":"image/gif"}})";
  const Value event =
      event_of(R"({"type":"user","uuid":"a b/c","message":{"content":[)"
               R"({"type":"text","text":"x"},)"
               R"({"type":"tool_result","content":[{"type":"text","text":"t"},)" +
               picture + "," + picture + R"(]},)" + R"({"type":"tool_result","content":"s"},)" + picture + R"(]}})");
  EXPECT_EQ(picture_refs(event), (std::vector<PictureRef>{{"a b/c", 1, 1}, {"a b/c", 1, 2}}));
  EXPECT_EQ(picture_refs(event).front().href(), "events/a%20b%2Fc/image?block=1&item=1");
  EXPECT_EQ(picture_buttons(event).str(),
            R"(<button type="button" class="xkr-message__action chat-picture" )"
            R"(data-show-picture="events/a%20b%2Fc/image?block=1&amp;item=1">Show picture</button>)"
            R"(<button type="button" class="xkr-message__action chat-picture" )"
            R"(data-show-picture="events/a%20b%2Fc/image?block=1&amp;item=2">Show picture</button>)");
  // No uuid, or not a "user" event: no pictures.
  EXPECT_TRUE(picture_refs(event_of(R"({"type":"user","message":{"content":[{"type":"tool_result","content":[)" +
                                    picture + R"(]}]}})"))
                  .empty());
  EXPECT_TRUE(picture_buttons(event_of(R"({"type":"assistant","uuid":"u"})")).empty());
}

TEST(HeldPrompt, ExactMarkupAndTheCancelAddress) {
  const std::string html =
      at_utc([&] { return render_held_prompt("a b/+", "h1", "  hello\nworld  ", instant(AT)).str(); });
  EXPECT_EQ(html,
            R"(<div class="turn-card chat-turn" data-held-id="h1"><article class="xkr-message xkr-message--chat )"
            R"(xkr-message--user" data-xkr="message" aria-label="You"><div class="xkr-message__body-wrap"><div )"
            R"(class="xkr-message__body"><span class="xkr-visually-hidden">You said:</span><span )"
            R"(class="chat-prompt__text">hello<br>world</span></div><span class="xkr-message__timestamp">10:00</span>)"
            R"(<div class="xkr-message__footer"><div class="xkr-message__actions" style="justify-content:flex-end;)"
            R"(opacity:1;margin-top:0;text-align:right"><span class="xkr-message__meta">Queued, sends when the )"
            R"(current turn ends.</span><form method="post" action="/ui/sessions/a%20b%2F%2B/_queued/h1/_cancel" )"
            R"(style="display:inline"><button type="submit" class="xkr-message__action">Cancel</button></form></div>)"
            R"(</div></div></article></div>)");

  // The held id is one encoded path segment: it cannot step out of the
  // session's queue and retarget the POST. An id no segment can hold (a
  // slash, a dot segment, a NUL) has no address its Cancel could post to,
  // so the card offers none.
  struct Case {
    std::string id;
    std::optional<std::string> action;  // none: no Cancel
  };
  const Case ids[] = {
      {"../../_rename", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {std::string("h\0", 2), std::nullopt},
      {"q?x#y", R"(action="/ui/sessions/c/_queued/q%3Fx%23y/_cancel")"},
      {"9f1c-2b.x_y", R"(action="/ui/sessions/c/_queued/9f1c-2b.x_y/_cancel")"},
  };
  for (const Case& c : ids) {
    const std::string bubble = render_held_prompt("c", c.id, "x", instant(AT)).str();
    if (c.action) {
      EXPECT_NE(bubble.find(*c.action), std::string::npos) << c.id << "\n" << bubble;
    } else {
      EXPECT_EQ(bubble.find("_cancel"), std::string::npos) << c.id << "\n" << bubble;
      EXPECT_NE(bubble.find("Queued, sends when the current turn ends."), std::string::npos) << c.id;
    }
  }
  EXPECT_NE(render_held_prompt("c", "h", " \n ", instant(AT))
                .str()
                .find(R"(<span class="chat-prompt__empty">(empty prompt)</span>)"),
            std::string::npos);
}

TEST(ResultUsage, Table) {
  struct Case {
    std::string event;
    ResultUsage usage;
  };
  const Case cases[] = {
      {R"({"modelUsage":{"a":{"inputTokens":100,"cacheCreationInputTokens":20,"outputTokens":5,)"
       R"("cacheReadInputTokens":7,"costUSD":0.5},"b":{"inputTokens":100,"cacheCreationInputTokens":20,)"
       R"("costUSD":1}},"input_tokens":999,"cost_usd":9})",
       {1.5, 240, 5, 7}},
      {R"({"modelUsage":{"a":{"inputTokens":0,"outputTokens":3,"cacheReadInputTokens":4,"costUSD":0.25},"b":5},)"
       R"("input_tokens":60,"output_tokens":70,"cache_read_input_tokens":80})",
       {0.25, 60, 3, 4}},
      {R"({"cost_usd":"1.0","total_cost_usd":2.5})", {0, 0, 0, 0}},
      {R"({"total_cost_usd":2.5,"input_tokens":1.5,"output_tokens":-4})", {2.5, 0, -4, 0}},
      {R"({"modelUsage":{},"input_tokens":9223372036854775808})", {0, 0, 0, 0}},
      // Counts that would overflow a 64-bit sum saturate.
      {R"({"modelUsage":{"a":{"inputTokens":9223372036854775807},"b":{"inputTokens":9223372036854775807}}})",
       {0, INT64_MAX, 0, 0}},
      {"[1]", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_result_usage(event_of(c.event)), c.usage) << c.event;
}

TEST(VoiceTag, Table) {
  const std::string note_start = R"(<p class="voice-note">)" + ico().str() + "<span>";
  struct Case {
    std::string reply;
    std::optional<std::string> label;
    std::string rest;
  };
  const Case cases[] = {
      {"\n\n[VOICE: Lily ] Hello", "Voice: Lily", "Hello"},
      {"[voice:CHARON]\t \nnext", "Voice: Charon", "\nnext"},
      {"[voice:eve] x", "Asked for a voice Talk does not have", "x"},
      {"[voice:] x", "Asked for a voice Talk does not have", "x"},
      {"[voice:" + std::string(16, 'a') + "]x", "Asked for a voice Talk does not have", "x"},
      {"[voice:" + std::string(53, ' ') + "]x", "Asked for a voice Talk does not have", "x"},
      {" [voice:" + std::string(54, ' ') + "]x", std::nullopt, " [voice:" + std::string(54, ' ') + "]x"},
      {"  [voice: lily", std::nullopt, "  [voice: lily"},
      {"[voic", std::nullopt, "[voic"},
      {"Hello [voice: lily]", std::nullopt, "Hello [voice: lily]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const VoiceTag tag = strip_voice_tag(c.reply);
    EXPECT_EQ(tag.rest, c.rest);
    ASSERT_EQ(tag.note.has_value(), c.label.has_value());
    if (c.label) {
      EXPECT_EQ(tag.note->str(), note_start + *c.label + "</span></p>");
    }
  }
  EXPECT_EQ(ico().size(), 175u);
  EXPECT_EQ(ico().str(),
            R"(<svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M4 8v4h2.8l4 3.4V4.6l-4 3.4z"/>)"
            R"(<path d="M13.6 7.4a3.6 3.6 0 0 1 0 5.2M15.6 5.6a6.2 6.2 0 0 1 0 8.8"/></svg>)");
}

}  // namespace prompt_rows_tests
