// What a transcript event is: the class of "user" events, harness tags,
// metadata and chat relevance, the stable event id over the canonical JSON
// text (golden ids), the prompt-text readers, and the exact markup of the
// harness notice, account notice and metadata rows.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/classify.hpp"

namespace classify_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::at_utc;
using tessaline_ui::testing::event_of;
using Value = json::Value;

// The SHA-256 of a text by OpenSSL's one-shot digest, apart from the
// streaming writer under test.
std::string sha256_hex(std::string_view text) {
  // The buffer has room for the longest digest OpenSSL offers; the call sets length to the bytes
  // really written, 32 for SHA-256, and only those are printed.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string out;
  // The width of two with a zero fill keeps small bytes at two digits, so 10 becomes "0a" and the
  // result has 64 characters.
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Covers which rule wins when several could apply. A tool result beside a tagged text is a tool
// result, a picture beside a text makes the event metadata, and "isMeta" makes even an ordinary
// text metadata.
TEST(ClassifyUserEvent, Table) {
  struct Case {
    std::string event;
    // A prompt is the narrow case: content that is missing, empty, a number, or a list without
    // text blocks is classed as metadata, not as an empty prompt.
    UserEventClass cls;
    // Empty for each class but harness, where it holds the tag name without brackets or
    // attributes.
    std::string tag;
  };
  // A tag counts only at the start of the text, after blanks, which include the wide space U+3000.
  // The name must end there, so "<system-reminders>" and "<command-namex" are prompts, while
  // "<local-command-" is a prefix that takes in whatever name follows. The image note must match
  // as a whole: a scale of "2." or a missing width turns it back into a prompt.
  const Case cases[] = {
      {R"({"type":"user","message":{"content":"  <command-name>/clear</command-name>"}})", UserEventClass::meta, ""},
      {R"({"type":"user","message":{"content":"<command-message>x"}})", UserEventClass::meta, ""},
      {R"({"type":"user","message":{"content":"<local-command-caveat>x"}})",
       UserEventClass::harness,
       "local-command-caveat"},
      {R"({"type":"user","message":{"content":"<command-namex"}})", UserEventClass::prompt, ""},
      {R"({"type":"user","message":{"content":"<system-reminder>\nremember</system-reminder>"}})",
       UserEventClass::harness,
       "system-reminder"},
      {R"({"type":"user","message":{"content":"<system-reminders>"}})", UserEventClass::prompt, ""},
      {R"({"type":"user","message":{"content":"<local-command-stdout>ok</local-command-stdout>"}})",
       UserEventClass::harness,
       "local-command-stdout"},
      {R"({"type":"user","message":{"content":"<local-command-"}})", UserEventClass::harness, "local-command-"},
      {R"({"type":"user","message":{"content":"\u3000<task-notification>x"}})",
       UserEventClass::harness,
       "task-notification"},
      {R"({"type":"user","message":{"content":"<tessaline-child/>"}})", UserEventClass::harness, "tessaline-child"},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"<teammate-message from=\"a\">"}]}})",
       UserEventClass::harness,
       "teammate-message"},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"},)"
       R"({"type":"text","text":"<system-reminder>"}]}})",
       UserEventClass::tool_result,
       ""},
      {R"({"type":"user","message":{"content":"[Image: original 2048x1536, displayed at 1024x768. )"
       R"(Multiply coordinates by 2.00 to map to original image.]"}})",
       UserEventClass::meta,
       ""},
      {R"({"type":"user","message":{"content":[{"type":"text","text":" [Image: original 1x2, displayed at 3x4. )"
       R"(Multiply coordinates by 5 to map to original image.] "}]}})",
       UserEventClass::meta,
       ""},
      {R"({"type":"user","message":{"content":"[Image: original 2048x1536, displayed at 1024x768. )"
       R"(Multiply coordinates by 2. to map to original image.]"}})",
       UserEventClass::prompt,
       ""},
      {R"({"type":"user","message":{"content":"[Image: original 2048x1536, displayed at x768. )"
       R"(Multiply coordinates by 2.00 to map to original image.]"}})",
       UserEventClass::prompt,
       ""},
      {R"({"type":"user","isMeta":true,"message":{"content":"an ordinary text"}})", UserEventClass::meta, ""},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"look"},{"type":"image"}]}})",
       UserEventClass::meta,
       ""},
      {R"({"type":"user","message":{"content":"look"}})", UserEventClass::prompt, ""},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"a"},{"type":"text"}]}})",
       UserEventClass::prompt,
       ""},
      {R"({"type":"user","message":{"content":[]}})", UserEventClass::meta, ""},
      {R"({"type":"user","message":{"content":["text"]}})", UserEventClass::meta, ""},
      {R"({"type":"user","message":{"content":5}})", UserEventClass::meta, ""},
      {R"({"type":"user"})", UserEventClass::meta, ""},
      {R"({"type":"user","isSynthetic":true,"message":{"content":"Base directory for this skill: /x/pdf/"}})",
       UserEventClass::meta,
       ""},
  };
  // The event text is attached to a failure, since the rows have no names. Class and tag are
  // compared together, so a right class with a wrong tag still fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(classify_user_event(event_of(c.event)), (UserEventKind{c.cls, c.tag}));
  }
}

// Tests the tag reader directly on plain text, without an event around it.
TEST(HarnessTag, Table) {
  // A name may end at a blank, a slash or a closing bracket, and the no-break space U+00A0 counts
  // as a blank. Case matters, a space after the opening bracket is refused, and so is any letter
  // before it. "<local-command>" has no tag because the prefix includes the second hyphen.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"<system-reminder>", "system-reminder"},
      {"  \n<tessaline-child name=\"x\">", "tessaline-child"},
      {"<teammate-message\u00A0x>", "teammate-message"},
      {"<task-notification/>", "task-notification"},
      {"<local-command-stderr>", "local-command-stderr"},
      {"<local-command>", std::nullopt},
      {"<", std::nullopt},
      {"< system-reminder>", std::nullopt},
      {"<System-Reminder>", std::nullopt},
      {"x<system-reminder>", std::nullopt},
      {"", std::nullopt},
  };
  // No tag is an empty optional, which differs from an empty tag name, so a reader that returned
  // "" would fail here.
  for (const auto& [text, tag] : cases) EXPECT_EQ(harness_tag(text), tag) << text;
}

// Compares whole strings, so a change in attribute order, class names or escaping shows up, even
// where a browser would draw the same row.
TEST(NoticeRows, ExactMarkup) {
  struct Case {
    std::string name;
    // Rendered while the table is built, so the loop below only compares two finished texts.
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"harness notice with a tag",
       render_harness_notice(3, 2, "2026-01-05T10:00:00Z", "<system-reminder>\nremember's</system-reminder>").str(),
       R"(<li class="event event--harness-notice" data-seq="3" data-turn="2"><time class="event__ts" )"
       R"(datetime="2026-01-05T10:00:00Z" title="2026-01-05T10:00:00Z">10:00</time><details )"
       R"(class="event__body--muted"><summary>harness notification · system-reminder</summary><pre )"
       R"(class="event__body event__body--muted">&lt;system-reminder&gt;<br>remember&#39;s&lt;/system-reminder&gt;)"
       R"(</pre></details></li>)"},
      {"harness notice without a tag or a time",
       render_harness_notice(0, 0, "", "plain").str(),
       R"(<li class="event event--harness-notice" data-seq="0" data-turn="0"><details class="event__body--muted">)"
       R"(<summary>harness notification · notice</summary><pre class="event__body event__body--muted">plain</pre>)"
       R"(</details></li>)"},
      {"harness notice of a child session",
       render_harness_notice(1, 0, "", "<tessaline-child name=\"w1\" outcome=\"done\">ok</tessaline-child>").str(),
       R"(<li class="event event--harness-notice" data-seq="1" data-turn="0"><details class="event__body--muted">)"
       R"(<summary>Child session w1 finished its turn</summary><pre class="event__body event__body--muted">)"
       R"(&lt;tessaline-child name=&quot;w1&quot; outcome=&quot;done&quot;&gt;ok&lt;/tessaline-child&gt;</pre>)"
       R"(</details></li>)"},
      {"account notice without detail",
       notice_row("account", " Switched\u200B  to <b> ", " \u200B ").str(),
       R"(<li class="log-receipt log-receipt--account" data-account-notice="1"><span class="log-receipt__mark">)"
       R"(account</span><span class="log-receipt__text">Switched to &lt;b&gt;</span></li>)"},
      {"account notice with detail",
       notice_row("codex", "Fell back", "code\n 429 \"x\"").str(),
       R"(<li class="log-receipt log-receipt--account" data-account-notice="1"><span class="log-receipt__mark">)"
       R"(codex</span><span class="log-receipt__text">Fell back</span><details class="log-receipt__details">)"
       R"(<summary>Details</summary><code>code 429 &quot;x&quot;</code></details></li>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.html, c.expected);
  }
}

// Each row is the shared opening, then an optional time, a label with the kind, and an optional
// muted body. The kind is passed in beside the event, so the events here need no "type".
TEST(MetaRows, ExactMarkup) {
  // Matches the 5 and 1 given to render_meta in the loop: the first is the sequence number and the
  // second the turn. Change both places together.
  const std::string head = R"(<li class="event event--meta" data-seq="5" data-turn="1" data-meta="1">)";
  // Opens the body. Rows that have nothing to say, such as an agent name that is not a string, end
  // right after the label and leave this span out.
  const std::string muted = R"(<span class="event__body event__body--muted">)";
  struct Case {
    std::string kind;
    std::string event;
    // Empty in most rows, which leaves the time element out of the markup.
    std::string time_text;
    std::string after_head;
  };
  // Long data is cut at 200 bytes and gets three dots: 300 letters become 200. With 199 letters
  // before a two-byte letter, that letter fills bytes 199 and 200 counted from zero, so a cut at
  // 200 would split it and the text ends at 199. An exit code that is missing, has a fraction, or
  // is 9223372036854775808, one above the largest signed 64-bit value, is shown as -1, while -9 is
  // kept.
  const Case cases[] = {
      {"stderr",
       R"({"data":"oops <x>"})",
       "2026-01-05T10:00:00Z",
       R"(<time class="event__ts" datetime="2026-01-05T10:00:00Z" title="2026-01-05T10:00:00Z">10:00</time>)"
       R"(<span class="event__label">stderr</span>)" +
           muted + "oops &lt;x&gt;</span></li>"},
      {"stderr",
       R"({"data":")" + std::string(300, 'a') + R"("})",
       "",
       R"(<span class="event__label">stderr</span>)" + muted + std::string(200, 'a') + "...</span></li>"},
      // Byte 200 falls inside a two-byte letter: the cut moves back before it.
      {"stderr",
       R"({"data":")" + std::string(199, 'a') + "\u00e9zzz" + R"("})",
       "",
       R"(<span class="event__label">stderr</span>)" + muted + std::string(199, 'a') + "...</span></li>"},
      {"progress",
       R"({"message":"halfway"})",
       "",
       R"(<span class="event__label">progress</span>)" + muted + "halfway</span></li>"},
      {"agent-name",
       R"({"agentName":"Ada"})",
       "",
       R"(<span class="event__label">agent-name</span>)" + muted + "Agent: Ada</span></li>"},
      {"agent-name", R"({"agentName":5})", "", R"(<span class="event__label">agent-name</span></li>)"},
      {"custom-title",
       R"({"customTitle":"Fix it"})",
       "",
       R"(<span class="event__label">custom-title</span>)" + muted + "Title: Fix it</span></li>"},
      {"process_exit",
       R"({"code":3.5})",
       "",
       R"(<span class="event__label">process_exit</span>)" + muted + "Process exited (-1)</span></li>"},
      {"process_exit",
       R"({"code":-9})",
       "",
       R"(<span class="event__label">process_exit</span>)" + muted + "Process exited (-9)</span></li>"},
      {"process_exit",
       R"({"code":9223372036854775808})",
       "",
       R"(<span class="event__label">process_exit</span>)" + muted + "Process exited (-1)</span></li>"},
      {"process_exit",
       "{}",
       "",
       R"(<span class="event__label">process_exit</span>)" + muted + "Process exited (-1)</span></li>"},
      {"queue-operation",
       "{}",
       "",
       R"(<span class="event__label">queue-operation</span>)" + muted + "queue op</span></li>"},
      {"rate_limit_event",
       "{}",
       "",
       R"(<span class="event__label">rate_limit_event</span>)" + muted + "Rate limited</span></li>"},
      {"rate_limit_event",
       R"({"errorCode":"credits_required","canUserPurchaseCredits":true})",
       "",
       R"(<span class="event__label">rate_limit_event</span>)" + muted +
           "Out of credits -- purchase to continue</span></li>"},
      {"rate_limit_event",
       R"({"errorCode":"credits_required"})",
       "",
       R"(<span class="event__label">rate_limit_event</span>)" + muted + "Out of credits</span></li>"},
      {"rate_limit_event",
       R"({"errorCode":"slow_down"})",
       "",
       R"(<span class="event__label">rate_limit_event</span>)" + muted + "Rate limited (slow_down)</span></li>"},
      {"user:meta",
       R"({"isSynthetic":true,"message":{"content":"Base directory for this skill: /x/skills/pdf-tools/\nmore"}})",
       "",
       R"(<span class="event__label">user:meta</span>)" + muted + "Skill loaded: pdf-tools</span></li>"},
      {"user:meta",
       R"({"isMeta":true,"message":{"content":"x"}})",
       "",
       R"(<span class="event__label">user:meta</span></li>)"},
      {"turn.completed", R"({"data":"x"})", "", R"(<span class="event__label">turn.completed</span></li>)"},
  };
  for (const Case& c : cases) {
    // The kind repeats between rows, so the event is added to tell them apart, cut to 80
    // characters because some hold hundreds of letters.
    SCOPED_TRACE(c.kind + " " + c.event.substr(0, 80));
    // Rendering happens inside the callback, so the clock text is made while at_utc is in force;
    // the first row expects 10:00 for a time of 10:00Z.
    const std::string html = at_utc([&] { return render_meta(5, 1, c.time_text, c.kind, event_of(c.event)).str(); });
    EXPECT_EQ(html, head + c.after_head);
  }
}

// Golden ids: the canonical text is the contract writer's compact form of
// the event (members sorted, one float form), so these pin both the text
// and its digest.
TEST(EventIds, GoldenIdsOverTheCanonicalText) {
  struct Case {
    std::string event;
    std::string canonical;
    std::string id;
  };
  // The first two rows differ only in spacing and give one id. An empty "uuid" is not used as an
  // id and stays in the hashed text, while "9f1c-x" is returned as it is, with no hash or prefix.
  // Floats keep a point or an exponent, so 1e2 becomes 100.0 and the integer 1 stays 1; minus zero
  // keeps its sign. An escaped letter is written as plain UTF-8 and an escaped slash as a bare
  // one.
  const Case cases[] = {
      {R"({"uuid":"","b":1,"a":"x"})",
       R"({"a":"x","b":1,"uuid":""})",
       "sha256-53c149a0234ac1cff10f5d2548b82a8bc2a658e594736aed52734d3d920d026e"},
      {R"( { "b" : 1 ,
             "a" : "x", "uuid" : "" } )",
       R"({"a":"x","b":1,"uuid":""})",
       "sha256-53c149a0234ac1cff10f5d2548b82a8bc2a658e594736aed52734d3d920d026e"},
      {R"({"v":[1e2,1e16,1.5e-7,-0.0,1e-5,1e15,1,-1],"type":"progress"})",
       R"({"type":"progress","v":[100.0,1e16,1.5e-7,-0.0,0.00001,1000000000000000.0,1,-1]})",
       "sha256-683ac839e1370ce2ec1a02fe7e3a7eaad75da7dcd1533fec097c354067062a10"},
      {R"({"a":"\u0001\b\t\n\f\r\"\\\u00e9\/"})",
       "{\"a\":\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\\u00e9/\"}",
       "sha256-cb6d1f1660530e2e46904ed3e8da09a8607c3550f834abc8e1cae8817058f26b"},
      {"null", "null", "sha256-74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b"},
      {R"({"uuid":"9f1c-x","b":1})", R"({"b":1,"uuid":"9f1c-x"})", "9f1c-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const Value event = event_of(c.event);
    // Checked before the id, so a failure shows whether the text changed or only the digest. If
    // the text changes, the ids of events without a "uuid" change with it.
    EXPECT_EQ(json::to_text(event), c.canonical);
    EXPECT_EQ(full_event_id(event), c.id);
  }
  // 1 and 1.0 are different events; a repeated key keeps its last value.
  EXPECT_NE(full_event_id(event_of(R"({"a":1})")), full_event_id(event_of(R"({"a":1.0})")));
  EXPECT_EQ(full_event_id(event_of(R"({"a":1,"a":2})")), full_event_id(event_of(R"({"a":2})")));
}

// Compares two ways to the same digest: the fingerprint made while writing, and a one-shot hash of
// the finished text. Any byte lost, doubled or reordered between pieces makes them differ.
TEST(EventIds, TheStreamedDigestIsTheDigestOfTheWrittenText) {
  // Long strings go to the digest in pieces; escapes straddle the pieces.
  std::string long_text;
  // One round is written as 13 bytes: the letter, two bytes each for the quote and the line break,
  // six for the control character and two for the last letter. The 3000 rounds give 39000 bytes,
  // and as 13 is odd, the escapes keep shifting against any piece size that is a power of two.
  for (int i = 0; i < 3000; ++i) long_text += "a\"\n\x01\u00e9";
  // Mixes the shapes the writer meets: one long string full of escapes, 2000 short numbers that
  // arrive as many small writes, and a nested string of 9000 letters with nothing to escape.
  Value big = Value::object({{"text", Value(long_text)},
                             {"list", Value(Value::Array(2000, Value(0.1)))},
                             {"nested", Value::object({{"k", Value(std::string(9000, 'z'))}})}});
  // The fingerprint is the bare hex digest; the "sha256-" prefix appears only in the result of
  // full_event_id.
  EXPECT_EQ(json_fingerprint(big), sha256_hex(json::to_text(big)));
  // The quotes are part of the hashed text, because a string value is written as JSON. That makes
  // 4098 bytes for 4096 letters.
  EXPECT_EQ(json_fingerprint(Value(std::string(4096, 'q'))), sha256_hex("\"" + std::string(4096, 'q') + "\""));
}

// Asks three separate questions of the same event, because none of them follows from another: an
// attachment is metadata but not for the chat, and a progress event is both.
TEST(EventPredicates, MetaChatRelevantAndToolRunMeta) {
  struct Case {
    std::string event;
    bool meta;
    bool chat_relevant;
    // True for each metadata row of the table, but also for others such as "system" and
    // "prompt_queued", so it cannot be replaced by the metadata test.
    bool run_meta;
  };
  // A "last-prompt" is for the chat when it carries a real time, but not with an empty one. A stop
  // hook summary needs a reason that is more than blanks. An object with an unknown or missing
  // type is still shown, while a value that is no object, such as [1], is not, though it still
  // counts as tool run metadata.
  const Case cases[] = {
      {R"({"type":"progress"})", true, true, true},
      {R"({"type":"file-history-snapshot"})", true, true, true},
      {R"({"type":"attachment"})", true, false, true},
      {R"({"type":"queue-operation"})", true, false, true},
      {R"({"type":"turn_complete"})", false, false, false},
      {R"({"type":"last-prompt","timestamp":""})", true, false, true},
      {R"({"type":"last-prompt","ts":"2026-01-01T00:00:00Z"})", true, true, true},
      {R"({"type":"last-prompt","timestamp":5,"ts":"x"})", true, false, true},
      {R"({"type":"system","subtype":"stop_hook_summary","stopReason":" \n"})", false, false, true},
      {R"({"type":"system","subtype":"stop_hook_summary","stopReason":"done"})", false, true, true},
      {R"({"type":"system"})", false, true, true},
      {R"({"type":"user","isMeta":true,"message":{"content":"x"}})", true, true, true},
      {R"({"type":"user","message":{"content":"hi"}})", false, true, false},
      {R"({"type":"assistant"})", false, true, false},
      {R"({"type":"result"})", false, true, false},
      {R"({"type":"error"})", false, true, false},
      {R"({"type":"user_prompt"})", false, true, false},
      {R"({"type":"prompt_queued"})", false, true, true},
      {R"({"type":5})", false, true, true},
      {R"({"a":1})", false, true, true},
      {"{}", false, true, true},
      {"[1]", false, false, true},
      {R"("system")", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // One parsed event serves all three questions, so the columns of a row are about the same
    // value.
    const Value event = event_of(c.event);
    EXPECT_EQ(is_meta_event(event), c.meta);
    EXPECT_EQ(is_chat_relevant(event), c.chat_relevant);
    EXPECT_EQ(tool_run_meta(event), c.run_meta);
  }
}

// Goes from the narrow readers to the one that decides whether an event is a person's prompt. The
// tables are separate because the results differ: a name, a text that may be empty, or a plain yes
// or no.
TEST(PromptReaders, SkillNamesPromptTextsAndPersonsPrompts) {
  // The name is the last part of the path on the first line, after trailing slashes, blanks and
  // the carriage return are dropped, so "  tools//\r\n" gives "tools". Either "isSynthetic" or
  // "isMeta" must be true, and the phrase must start at the very first character. A path that is
  // blank or only slashes gives no name.
  const std::pair<std::string, std::optional<std::string>> skills[] = {
      {R"({"isSynthetic":true,"message":{"content":"Base directory for this skill: /x/skills/pdf-tools/\nmore"}})",
       "pdf-tools"},
      {R"({"isSynthetic":false,"isMeta":true,"message":{"content":"Base directory for this skill:  tools//\r\n"}})",
       "tools"},
      {R"({"isSynthetic":false,"isMeta":false,"message":{"content":"Base directory for this skill: /x/pdf"}})",
       std::nullopt},
      {R"({"isSynthetic":true,"message":{"content":"Base directory for this skill:   \nx"}})", std::nullopt},
      {R"({"isSynthetic":true,"message":{"content":"Base directory for this skill: ///"}})", std::nullopt},
      {R"({"isSynthetic":true,"message":{"content":" Base directory for this skill: /x"}})", std::nullopt},
  };
  for (const auto& [event, name] : skills) EXPECT_EQ(skill_loaded_name(event_of(event)), name) << event;

  // Text blocks are joined with a line break and empty ones are skipped, so "" and "b" give "b"
  // with no break in front. A list without readable text gives an empty string, while content that
  // is neither text nor list gives nothing at all; callers can tell the two apart.
  const std::pair<std::string, std::optional<std::string>> texts[] = {
      {R"({"message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}})", "a\nb"},
      {R"({"message":{"content":[{"type":"text","text":""},{"type":"text","text":"b"}]}})", "b"},
      {R"({"message":{"content":[{"type":"image"},{"type":"text","text":5}]}})", ""},
      {R"({"message":{"content":"plain"}})", "plain"},
      {R"({"message":{"content":7}})", std::nullopt},
      {R"({"message":"x"})", std::nullopt},
  };
  for (const auto& [event, text] : texts) EXPECT_EQ(extract_user_prompt_text(event_of(event)), text) << event;

  // For "user" events the outer "text" wins, but only when it is not empty; otherwise the message
  // is read. For "user_prompt" the content is returned even when empty, and other event types give
  // nothing although they hold a message.
  const std::pair<std::string, std::optional<std::string>> any[] = {
      {R"({"type":"user","text":"top","message":{"content":"inner"}})", "top"},
      {R"({"type":"user","text":"","message":{"content":"inner"}})", "inner"},
      {R"({"type":"user_prompt","content":""})", ""},
      {R"({"type":"user_prompt","content":5})", std::nullopt},
      {R"({"type":"assistant","message":{"content":"x"}})", std::nullopt},
  };
  for (const auto& [event, text] : any) EXPECT_EQ(extract_user_prompt_text_any(event_of(event)), text) << event;

  // For "user_prompt" the content decides when it is there: a tagged content is refused although
  // "text" says "hi". Without content, "text" is checked for a tag. A content of 5 is no text, yet
  // it still keeps "text" from being looked at, so that event counts as a prompt despite its
  // tagged "text".
  const std::pair<std::string, bool> prompts[] = {
      {R"({"type":"user","message":{"content":"hi"}})", true},
      {R"({"type":"user","message":{"content":"<system-reminder>x"}})", false},
      {R"({"type":"user_prompt","content":"hi"})", true},
      {R"({"type":"user_prompt","content":"<system-reminder>x","text":"hi"})", false},
      {R"({"type":"user_prompt","text":"<task-notification>"})", false},
      {R"({"type":"user_prompt","content":5,"text":"<task-notification>"})", true},
      {R"({"type":"assistant"})", false},
  };
  for (const auto& [event, prompt] : prompts) EXPECT_EQ(is_user_prompt_event(event_of(event)), prompt) << event;
}

}  // namespace classify_tests
