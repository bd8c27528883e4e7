// The person view (the reduced copy of an event), the reduced log context,
// and the phone view's lines built from it. Expected copies are golden
// compact JSON (members in key order).

#include <gtest/gtest.h>

#include <string>

#include "event_rows_support.hpp"
#include "tessaline_ui/events/classify.hpp"
#include "tessaline_ui/events/person_view.hpp"
#include "tessaline_ui/events/phone_view.hpp"
#include "json/writer.hpp"

namespace person_views_tests {

using namespace tessaline_ui::events;
using tessaline_ui::testing::event_of;
namespace phone = tessaline_ui_contract::ops::phone;

// The compact JSON of the person view, or "-" when not shown.
std::string reduced(std::string_view event) {
  // The dash cannot be mistaken for a copy, since a shown event serializes to text that starts
  // with a brace.
  const auto view = person_view(event_of(event));
  return view ? json::to_text(*view) : std::string("-");
}

// The rows pin what is dropped and what survives. An event without a text type, or of a kind not
// meant for the person, gives no copy; neither does an assistant message holding only tool calls
// or blank text. When a message is shown, content blocks that are not for the person become
// {"type":"omitted"} instead of vanishing, so the remaining blocks keep their positions: thinking,
// text, tool_use comes out as omitted, text, omitted.
TEST(PersonView, ReducedCopies) {
  struct Case {
    const char* event;
    const char* copy;
  };
  // One row below shows an image result whose uuid is "u"; with a uuid of 201 characters an image
  // result is expected to give no copy at all.
  const std::string long_uuid(201, 'u');
  // The order of the rows matters: the check after the loop takes cases[8], the assistant message
  // mixing thinking, text and a tool call, so a row inserted above it shifts that index. In the
  // row with two tool results, the image alone makes the event visible: its data is removed and
  // its source type becomes "machine", the text result is reduced to an omitted block, both
  // tool_use_id members go, and the copy gains a "user" role that the input lacks. The next row
  // has just the text result and is not shown.
  const Case cases[] = {
      {R"({"uuid":"x"})", "-"},
      {R"({"type":7})", "-"},
      {R"({"type":"progress"})", "-"},
      {R"({"type":"tool_use"})", "-"},
      {R"({"type":"system","subtype":"compact_boundary"})", "-"},
      {R"({"type":"system","subtype":"api_error","extra":1})", R"({"extra":1,"subtype":"api_error","type":"system"})"},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"a"}]}})", "-"},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":" \n "}]}})", "-"},
      {R"({"type":"assistant","requestId":"r","parentUuid":"p","cwd":"/w","uuid":"u","message":{"id":"m","extra":1,)"
       R"("content":[{"type":"thinking","thinking":"hm"},{"type":"text","text":"Hi","x":1},{"type":"tool_use","id":"a"}]}})",
       R"({"message":{"content":[{"type":"omitted"},{"text":"Hi","type":"text","x":1},{"type":"omitted"}],"id":"m"},)"
       R"("type":"assistant","uuid":"u"})"},
      {R"({"type":"user","cwd":"/w","isSidechain":false,"message":{"role":"user","content":[{"type":"text","text":"look"}]}})",
       R"({"message":{"content":[{"text":"look","type":"text"}],"role":"user"},"type":"user"})"},
      {R"({"type":"user","uuid":"u","timestamp":"T","message":{"content":[{"type":"tool_result","tool_use_id":"a",)"
       R"("content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA"}}]},)"
       R"({"type":"tool_result","tool_use_id":"b","content":[{"type":"text","text":"t"}]}]}})",
       R"({"message":{"content":[{"content":[{"source":{"media_type":"image/png","type":"machine"},"type":"image"}],)"
       R"("type":"tool_result"},{"content":[{"type":"omitted"}],"type":"tool_result"}],"role":"user"},)"
       R"("timestamp":"T","type":"user","uuid":"u"})"},
      {R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","tool_use_id":"b","content":[{"type":"text","text":"t"}]}]}})",
       "-"},
      {R"({"type":"result","subtype":"success","permission_denials":[1]})", R"({"subtype":"success","type":"result"})"},
      {R"({"type":"attachment","uuid":"u","attachment":{"type":"queued_command","prompt":"  hello  ","x":1}})",
       R"({"attachment":{"prompt":"  hello  ","type":"queued_command"},"type":"attachment","uuid":"u"})"},
      {R"({"type":"attachment","attachment":{"type":"file","prompt":"p"}})", "-"},
      {R"({"type":"prompt_undelivered","content":"hi","x":[1]})",
       R"({"content":"hi","type":"prompt_undelivered","x":[1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(reduced(c.event), c.copy);
  }
  // The literal is split around the uuid so that the long value lands inside the JSON quotes.
  const std::string picture =
      R"({"type":"user","uuid":")" + long_uuid +
      R"(","message":{"content":[{"type":"tool_result","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA"}}]}]}})";
  EXPECT_EQ(reduced(picture), "-");
  // The input is never changed.
  const json::Value event = event_of(cases[8].event);
  // Taken before the call as the reference for the comparison; the call's result is discarded
  // because only its effect on the argument is tested here.
  const json::Value before = event;
  (void)person_view(event);
  EXPECT_EQ(event, before);
}

// The chat's copy: the person view, but the agent's pure tool calls and
// tool results whole, which the chat folds into their turn.
TEST(ChatView, KeepsPureToolEventsWholeAndElseThePersonView) {
  struct Case {
    const char* event;
    const char* copy;
  };
  // The first two rows are kinds of event that the person view drops, and here they keep even the
  // tool's input and the tool_use_id. One text block beside the tool call is enough to lose that:
  // the call becomes an omitted block. A progress event stays hidden in both views.
  const Case cases[] = {
      {R"({"type":"assistant","uuid":"u","message":{"content":[{"type":"tool_use","id":"a","name":"Edit","input":{"f":1}}]}})",
       R"({"message":{"content":[{"id":"a","input":{"f":1},"name":"Edit","type":"tool_use"}]},"type":"assistant","uuid":"u"})"},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","content":"done"}]}})",
       R"({"message":{"content":[{"content":"done","tool_use_id":"a","type":"tool_result"}]},"type":"user"})"},
      // A reply that also calls a tool is the person's view: its text.
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"},{"type":"tool_use","id":"a"}]}})",
       R"({"message":{"content":[{"text":"Hi","type":"text"},{"type":"omitted"}]},"type":"assistant"})"},
      {R"({"type":"user","message":{"role":"user","content":"look"}})",
       R"({"message":{"content":"look","role":"user"},"type":"user"})"},
      {R"({"type":"progress"})", "-"},
  };
  for (const Case& c : cases) {
    const auto view = chat_view(event_of(c.event));
    EXPECT_EQ(view ? json::to_text(*view) : std::string("-"), c.copy) << c.event;
  }
}

TEST(PersonView, TheReducedContext) {
  // Tool times are emptied, while a turn_meta entry keeps its place and has its third number set
  // to 0: [4,5,2] becomes [4,5,0]. The entry [6] has no third number and passes unchanged, without
  // being padded.
  EXPECT_EQ(json::to_text(person_context(event_of(R"({"tool_ms":[[1,2,3]],"turn_meta":[[4,5,2],[6]]})"))),
            R"({"tool_ms":[],"turn_meta":[[4,5,0],[6]]})");
  // These lists are emptied but their keys stay, while date_starts keeps its values. Keys absent
  // from the input are not added.
  EXPECT_EQ(
      json::to_text(person_context(event_of(
          R"({"result_calls":[1],"tool_outcomes":[1],"result_permissions":[1],"merged_receipts":[1],"date_starts":[3]})"))),
      R"({"date_starts":[3],"merged_receipts":[],"result_calls":[],"result_permissions":[],"tool_outcomes":[]})");
  // A context that is not an object comes back as it is.
  EXPECT_EQ(json::to_text(person_context(event_of("[1]"))), "[1]");
}

// The expected part of a phone message that differs from row to row; code is set on the notice
// rows and left empty for the person's and the agent's own words.
struct Line {
  std::string id;
  phone::PersonKind kind;
  std::string text;
  std::optional<std::string> code;
};

// A user's text blocks are joined by one line break, an agent's by a blank line. Empty text is
// treated differently too: a user message with "" still yields a line, a blank agent message
// yields none.
TEST(PhoneView, Lines) {
  struct Case {
    const char* event;
    std::optional<Line> line;
  };
  using K = phone::PersonKind;
  // For an undelivered prompt the content is trimmed, then reason and remedy follow after a blank
  // line, separated by a space; without them the blank line is left out as well. A permission
  // decision needs an outcome to become a line, and its code is "approval_decision", not the
  // subtype.
  const Case cases[] = {
      {R"({"type":"result","uuid":"u"})", std::nullopt},
      {R"({"type":"prompt_queued","uuid":"u"})", std::nullopt},
      {R"({"type":"user","uuid":"u","message":{"content":[{"type":"tool_result","content":"x"}]}})", std::nullopt},
      {R"({"type":"user","uuid":"u","message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}})",
       Line{"u", K::you, "a\nb", std::nullopt}},
      {R"({"type":"user","uuid":"u","message":{"content":""}})", Line{"u", K::you, "", std::nullopt}},
      {R"({"type":"assistant","uuid":"u","message":{"content":[{"type":"text","text":"Hi"},{"type":"text","text":"There"}]}})",
       Line{"u", K::agent, "Hi\n\nThere", std::nullopt}},
      {R"({"type":"assistant","uuid":"u","message":{"content":[{"type":"text","text":"  "}]}})", std::nullopt},
      {R"({"type":"error","uuid":"u","error":{"message":"Overloaded"}})", Line{"u", K::notice, "Overloaded", "error"}},
      {R"({"type":"prompt_undelivered","uuid":"u","content":" hi ","reason":"offline","remedy":"retry later"})",
       Line{"u", K::notice, "Not delivered: hi\n\noffline retry later", "undelivered"}},
      {R"({"type":"prompt_undelivered","uuid":"u","content":" hi "})",
       Line{"u", K::notice, "Not delivered: hi", "undelivered"}},
      {R"({"type":"system","uuid":"u","subtype":"permission_decision"})", std::nullopt},
      {R"({"type":"system","uuid":"u","subtype":"permission_decision","outcome":"allowed"})",
       Line{"u", K::notice, "Approval allowed", "approval_decision"}},
      {R"({"type":"system","uuid":"u","subtype":"api_error","error":{"message":"down"}})",
       Line{"u", K::notice, "down", "api_error"}},
      {R"({"type":"attachment","uuid":"u","attachment":{"type":"queued_command","prompt":"later"}})",
       Line{"u", K::you, "later", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const auto line = person_message(event_of(c.event));
    // A mismatch ends the whole test here, so the code below never reads an expected line that is
    // absent; the later rows are then not run.
    ASSERT_EQ(line.has_value(), c.line.has_value());
    if (!line) continue;
    EXPECT_EQ(line->id, c.line->id);
    EXPECT_EQ(line->kind, c.line->kind);
    EXPECT_EQ(line->text, c.line->text);
    EXPECT_EQ(line->code, c.line->code);
    // Checked outside the table because it is the same for every line produced.
    EXPECT_EQ(line->v, 1u);
  }
}

TEST(PhoneView, IdsTimesApprovalsAndTrimming) {
  // Both uuid and timestamp are present but empty, which must count as missing: the id falls back
  // to other sources and the time is taken from ts.
  const json::Value no_uuid = event_of(R"({"type":"error","uuid":"","ts":"T2","timestamp":"","message":"m"})");
  // The fallbacks for the id are tried in order: the second argument as "t:", then the third as
  // "p:", and last a fingerprint of the event itself. With both 7 and 9 given, 7 wins.
  EXPECT_EQ(person_message(no_uuid, 7, 9)->id, "t:7");
  EXPECT_EQ(person_message(no_uuid, std::nullopt, 9)->id, "p:9");
  EXPECT_EQ(person_message(no_uuid)->id, "sha256-" + json_fingerprint(no_uuid));
  EXPECT_EQ(person_message(no_uuid)->at, "T2");

  const auto approval = person_message(
      event_of(R"({"type":"permission_request","request_id":"r1","tool_name":"Bash","timestamp":"T"})"), 3);
  ASSERT_TRUE(approval);
  // The whole message is compared, so a field not set here must equal what approval_line gives.
  // The time comes from the event and the index from the second argument.
  EXPECT_EQ(*approval, [] {
    auto line = phone::PersonMessage::approval_line("r1", "Bash", phone::ApprovalState::pending);
    line.at = "T";
    line.index = 3;
    return line;
  }());
  // Without a request_id there is no approval line, even though the tool is named.
  EXPECT_FALSE(person_message(event_of(R"({"type":"permission_request","tool_name":"Bash"})")));

  // The list must have an entry to mark the line as truncated; the empty list in the next check
  // does not.
  EXPECT_TRUE(
      person_message(
          event_of(
              R"({"type":"assistant","_chat_trimmed":["text"],"message":{"content":[{"type":"text","text":"x"}]}})"))
          ->truncated);
  EXPECT_FALSE(
      person_message(
          event_of(R"({"type":"assistant","_chat_trimmed":[],"message":{"content":[{"type":"text","text":"x"}]}})"))
          ->truncated);
}

TEST(PhoneView, PromptWords) {
  EXPECT_EQ(prompt_words("plain"), "plain");
  const std::string token(32, 'a');
  // The same token stands in the opening and the closing line of the fence.
  const std::string fence = "<<<PAGE " + token + "\nstuff\nPAGE " + token + ">>>\n";
  EXPECT_EQ(prompt_words(fence + "after the fence"), "after the fence");
  // A joined prompt: the bodies (each after its fence, trimmed) without the
  // arrival headers.
  const std::string k = "0a1b2c3d";
  const std::string dot = "\u00B7";
  // The number n serves as both the message's position and the last digit of the seconds, so it
  // must stay a single digit.
  const auto line = [&](int n) {
    return "\n--- Message " + std::to_string(n) + " of 2 " + dot + " from x " + dot + " 2025-01-01 00:00:0" +
           std::to_string(n) + " UTC [" + k + "] ---\n";
  };
  // The marker announced in the opening sentence is the one that ends each header line. The first
  // body has spaces to trim and the second begins with a fence, so "  one " and the fenced "two"
  // come out as "one", a blank line and "two".
  const std::string joined_text =
      "2 messages arrived while you were working. They are joined here in the order they arrived; read and answer "
      "each one. Each starts with a line ending in [" +
      k +
      "]; a line without that marker is part of a message, "
      "not a new one.\n" +
      line(1) + "  one \n" + line(2) + fence + "two\n";
  EXPECT_EQ(prompt_words(joined_text), "one\n\ntwo");
  // The joined text contains line breaks, so it is escaped before going into the JSON;
  // append_escaped also supplies the surrounding quotes, which the literals here leave out.
  EXPECT_EQ(person_message(event_of(R"({"type":"user","uuid":"u","message":{"content":)" +
                                    [&] {
                                      std::string quoted;
                                      json::append_escaped(quoted, joined_text);
                                      return quoted;
                                    }() +
                                    "}}"))
                ->text,
            "one\n\ntwo");
  // Keys are tried in the order given. A blank string is passed over, but an object whose message
  // is empty ends the search with "", so "c" is not reached.
  EXPECT_EQ(words(event_of(R"({"a":" ","b":{"message":""},"c":"x"})"), {"a", "b", "c"}), "");
  // A key that is missing is passed over like a blank one, so here the search does get to "c".
  EXPECT_EQ(words(event_of(R"({"a":" ","c":"x"})"), {"a", "b", "c"}), "x");
}

}  // namespace person_views_tests
