// The records of the live operations: queries, bodies and answers, and the
// relay router's readers with their one invalid_request answer.

#include <string>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_requests.hpp"

namespace {

using namespace tessaline_ui_contract;
using namespace tessaline_ui_contract::ops::live;

TEST(LiveTarget, QueryAndBodyForms) {
  const LiveTarget target{"a b&c"};
  // A space becomes a plus sign and the ampersand becomes %26; left bare, it would end the value
  // and begin a new pair.
  EXPECT_EQ(json::to_query(target), "channel=a+b%26c");
  EXPECT_EQ(json::to_text(target), R"({"channel":"a b&c"})");
  EXPECT_EQ(read_live_target_query("channel=a+b%26c"), target);
  EXPECT_EQ(read_live_target_body("application/json", R"({"channel":"a b&c"})"), target);
  // Appended after the transport's own pairs.
  std::string query = "k=key";
  // The separator is added by the call, as the query already holds a pair; the text passed in does
  // not end with one.
  json::append_query(query, target);
  EXPECT_EQ(query, "k=key&channel=a+b%26c");
  // The one-key session query reads the same way; other keys pass unnoticed.
  EXPECT_EQ(read_live_target_query("k=1&channel=&x"), LiveTarget{""});
}

TEST(LiveResume, QueryIsWrittenInFieldOrderWithAbsentFieldsLeftOut) {
  EXPECT_EQ(json::to_query(LiveResume{"c1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}), "channel=c1");
  // Zero and false are values and are written. Only absent fields vanish, so a reader can tell
  // "after position 0" from "no position given".
  EXPECT_EQ(json::to_query(LiveResume{"c1", 0, std::nullopt, true, false}),
            "channel=c1&after=0&goal=true&pieces=false");
  EXPECT_EQ(json::to_query(LiveResume{"c", 18446744073709551615u, "r w", std::nullopt, true}),
            "channel=c&after=18446744073709551615&raw=r+w&pieces=true");
}

TEST(LiveResume, QueryReading) {
  // An empty read means that the query must be refused; otherwise it holds the exact record
  // expected.
  struct Row {
    const char* query;
    std::optional<LiveResume> read;
  };
  // A plus sign in a query stands for a space, which explains three rows: %2B7 decodes to +7 and
  // reads as 7, while a bare + and %207 decode to a space and to a space before 7, and both are
  // refused. An empty raw is present, not absent. Flags are only the exact words true and false,
  // so 1, True and a key without a value all fail.
  const Row rows[] = {
      {"channel=c1&after=7&k=x", LiveResume{"c1", 7, std::nullopt, std::nullopt, std::nullopt}},
      {"after=%2B7&channel=c", LiveResume{"c", 7, std::nullopt, std::nullopt, std::nullopt}},
      {"channel=c&raw=&goal=true&pieces=false", LiveResume{"c", std::nullopt, "", true, false}},
      {"channel=", LiveResume{"", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"channel=c&after=", std::nullopt},
      {"channel=c&after=-1", std::nullopt},
      {"channel=c&after=7.5", std::nullopt},
      {"channel=c&after=+", std::nullopt},
      {"channel=c&after=%207", std::nullopt},
      {"channel=c&after=18446744073709551616", std::nullopt},
      {"channel=c&goal=1", std::nullopt},
      {"channel=c&goal=True", std::nullopt},
      {"channel=c&pieces", std::nullopt},
      {"channel=c&channel=c", std::nullopt},
      {"after=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto read = read_live_resume_query(row.query);
    if (row.read) {
      EXPECT_EQ(read, *row.read) << row.query;
    } else {
      // Asserted because the next checks ask for the error, which exists only when reading failed.
      ASSERT_FALSE(read) << row.query;
      EXPECT_EQ(read.error(), PortError::invalid_request()) << row.query;
      // A query that cannot be read is answered with status 403, whichever field was at fault.
      EXPECT_EQ(read.error().http_answer().status, 403);
    }
  }
}

TEST(ObserveResume, QueryWidths) {
  // The tail is a 32-bit count: 4294967295 is its largest value and the next number is refused,
  // not wrapped to zero. The after, before and from fields hold 64 bits.
  EXPECT_EQ(read_observe_resume_query("session_id=s&tail=4294967295"),
            (ObserveResume{"s", std::nullopt, 4294967295u, std::nullopt, std::nullopt}));
  EXPECT_FALSE(read_observe_resume_query("session_id=s&tail=4294967296"));
  EXPECT_EQ(read_observe_resume_query("session_id=s&after=18446744073709551615&before=18446744073709551615&from="
                                      "18446744073709551615"),
            (ObserveResume{"s", 18446744073709551615u, std::nullopt, 18446744073709551615u, 18446744073709551615u}));
  EXPECT_FALSE(read_observe_resume_query("tail=1"));
  // Four different numbers show the order of the fields: a swapped pair in the writer would change
  // this text.
  EXPECT_EQ(json::to_query(ObserveResume{"s 1", 1, 2, 3, 4}), "session_id=s+1&after=1&tail=2&before=3&from=4");
}

TEST(LivePrompt, AbsentAndEmptyImages) {
  // Absent images are written as null and an empty list as [], and each must read back as what it
  // was, so the two cannot be merged into one case.
  const LivePrompt bare{"c", "hi", std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(bare), R"({"channel":"c","content":"hi","images":null,"spoken":null})");
  EXPECT_EQ(json::from_text<LivePrompt>(json::to_text(bare)), bare);
  const LivePrompt empty{"c", "hi", std::vector<PromptImage>{}, false};
  EXPECT_EQ(json::to_text(empty), R"({"channel":"c","content":"hi","images":[],"spoken":false})");
  EXPECT_EQ(json::from_text<LivePrompt>(json::to_text(empty)), empty);
  // The array may end after the two required texts, channel and content; the rest reads as absent.
  EXPECT_EQ(json::from_text<LivePrompt>(R"(["c","hi"])"), bare);
  EXPECT_FALSE(json::from_text<LivePrompt>(R"(["c"])"));
}

TEST(PromptImage, DataComesBeforeMimeType) {
  // The array form relies on this order: the first text is the data and the second the type. Both
  // are strings, so exchanged fields would not be caught by their JSON type.
  EXPECT_EQ(json::to_text(PromptImage{"AAA=", "image/png", std::nullopt}),
            R"({"data":"AAA=","mime_type":"image/png","name":null})");
  EXPECT_EQ(json::from_text<PromptImage>(R"(["AAA=","image/png"])"), (PromptImage{"AAA=", "image/png", std::nullopt}));
  EXPECT_FALSE(json::from_text<PromptImage>(R"({"data":"AAA="})"));
  EXPECT_FALSE(json::from_text<PromptImage>(R"(["AAA="])"));
}

TEST(LiveAnswer, ArrayFormNeedsItsThreeTexts) {
  EXPECT_EQ(json::from_text<LiveAnswer>(R"(["c","r1","deny"])"), (LiveAnswer{"c", "r1", "deny", std::nullopt}));
  auto short_array = json::from_text<LiveAnswer>(R"(["c","r1"])");
  ASSERT_FALSE(short_array);
  // Three elements are enough, because the message may be left out, but the error still names all
  // four fields.
  EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct LiveAnswer with 4 elements");
  EXPECT_EQ(json::to_text(LiveAnswer{"c", "r1", "allow", std::nullopt}),
            R"({"channel":"c","request_id":"r1","behavior":"allow","message":null})");
  // Any behavior word travels.
  EXPECT_EQ(read_live_answer_body("application/json", R"({"channel":"","request_id":"r","behavior":"maybe"})"),
            (LiveAnswer{"", "r", "maybe", std::nullopt}));
}

TEST(LiveAction, OutcomeIsWrittenAsNullWhenAbsent) {
  // The outcome keeps its key when absent, and a missing key reads back as the same absence. The
  // channel has no such default and is required.
  EXPECT_EQ(json::to_text(LiveAction{"c", std::nullopt}), R"({"channel":"c","outcome":null})");
  EXPECT_EQ(json::from_text<LiveAction>(R"({"channel":"c"})"), (LiveAction{"c", std::nullopt}));
  EXPECT_FALSE(json::from_text<LiveAction>(R"({"outcome":"sent"})"));
  EXPECT_FALSE(json::from_text<LiveAction>(R"({"channel":"c","outcome":1})"));
  EXPECT_FALSE(json::from_text<LiveAction>(R"({"channel":"c","channel":"c"})"));
}

TEST(PermissionFact, AllElevenKeysAreAlwaysWritten) {
  PermissionFact bare;
  bare.request_id = "r1";
  const char* bare_text =
      R"({"request_id":"r1","tool_name":null,"tool_use_id":null,"input":null,"decision_reason":null,)"
      R"("requires_user_interaction":null,"created_at":null,"display_name":null,"description":null,)"
      R"("blocked_path":null,"agent_id":null})";
  EXPECT_EQ(json::to_text(bare), bare_text);
  // A missing key, an explicit null beside an unknown key and an array cut off after the first
  // element all give the same fact. Only request_id is required.
  for (const char* text : {R"({"request_id":"r1"})", R"({"request_id":"r1","input":null,"twelfth":[1]})", "[\"r1\"]"}) {
    EXPECT_EQ(json::from_text<PermissionFact>(text), bare) << text;
  }
  EXPECT_FALSE(json::from_text<PermissionFact>(R"({"tool_name":"Bash"})"));
  EXPECT_FALSE(json::from_text<PermissionFact>(R"({"request_id":"r1","request_id":"r2"})"));
  EXPECT_FALSE(json::from_text<PermissionFact>(R"({"request_id":"r1","requires_user_interaction":"yes"})"));
  EXPECT_EQ(json::from_text<PermissionFact>("[]").error().message,
            "invalid length 0, expected struct PermissionFact with 11 elements");

  // The input is carried as the JSON value it is.
  for (const char* input : {"5", R"("text")", R"({"command":"ls","nested":{"a":[1,2.5]}})"}) {
    // A number, a text and an object are each placed in the body unquoted and unescaped, so the
    // reader gets real JSON values rather than strings holding JSON.
    auto fact = json::from_text<PermissionFact>(R"({"request_id":"r","input":)" + std::string(input) + "}");
    ASSERT_TRUE(fact) << input;
    // The search is for the same bytes that went in. It works for the object because its members
    // are already in key order.
    EXPECT_NE(json::to_text(*fact).find(R"("input":)" + std::string(input)), std::string::npos) << input;
  }
}

TEST(LivePermissions, ListAndFlag) {
  EXPECT_EQ(json::to_text(LivePermissions{"c", std::nullopt, std::nullopt}),
            R"({"channel":"c","requests":null,"can_answer":null})");
  // One list may mix the two forms: the first fact is an object and the second an array whose
  // second element is the tool name.
  auto read = json::from_text<LivePermissions>(
      R"({"can_answer":true,"requests":[{"request_id":"a"},["b","Bash"]],"channel":"c"})");
  ASSERT_TRUE(read);
  // Stops the test on a wrong size, before the second element is reached.
  ASSERT_EQ(read->requests->size(), 2u);
  EXPECT_EQ((*read->requests)[1].tool_name, "Bash");
  EXPECT_EQ(read->can_answer, true);
  // One refused fact refuses the whole answer.
  EXPECT_FALSE(json::from_text<LivePermissions>(R"({"channel":"c","requests":[{"request_id":"a"},{}]})"));
}

TEST(HeldAndCurrentPrompts, Reading) {
  EXPECT_EQ(json::to_text(LiveHeld{"c", std::vector<HeldPromptFact>{{"h1", std::nullopt, std::nullopt, "queued"}}}),
            R"({"channel":"c","prompts":[{"id":"h1","content":null,"created_at":null,"state":"queued"}]})");
  EXPECT_FALSE(json::from_text<HeldPromptFact>(R"({"content":"x"})"));
  // As with permissions, one held prompt without its id refuses the whole list, not just that
  // entry.
  EXPECT_FALSE(json::from_text<LiveHeld>(R"({"channel":"c","prompts":[{"id":"a"},{"content":"x"}]})"));
  // This fact has no required field, so an empty object and an empty array are both a complete,
  // empty fact.
  EXPECT_EQ(json::from_text<CurrentPromptFact>("{}"), CurrentPromptFact{});
  EXPECT_EQ(json::from_text<CurrentPromptFact>("[]"), CurrentPromptFact{});
  // The inner braces make one default fact, so the list has one entry whose two fields are null,
  // not zero entries.
  EXPECT_EQ(json::to_text(LiveCurrent{"c", std::vector<CurrentPromptFact>{{}}}),
            R"({"channel":"c","prompts":[{"content":null,"ts":null}]})");
}

TEST(RouterBodies, EveryUnreadableBodyGetsTheSameInvalidRequest) {
  const std::string good = R"({"channel":"c","content":"hi","images":[{"data":"A","mime_type":"image/png"}]})";
  // Asserted first, because the rows below reuse this body: if it did not read, they would be
  // refused for the wrong reason.
  ASSERT_TRUE(read_live_prompt_body("application/json", good));
  // The media type is compared without regard to case and its parameters are ignored. A type
  // ending in +json is taken as well.
  EXPECT_TRUE(read_live_prompt_body("Application/JSON; charset=utf-8", good));
  EXPECT_TRUE(read_live_prompt_body("application/vnd.tessaline+json", good));

  struct Row {
    const char* content_type;
    std::string body;
  };
  // The first rows have a fitting type and a bad body, such as a number as the second image's type
  // or text after the object. The last five have the good body and a type that does not match:
  // application/jsonx only begins like the right one, and application/+json has no name before its
  // suffix.
  const Row rows[] = {
      {"application/json",
       R"({"channel":"c","content":"hi","images":[{"data":"A","mime_type":"image/png"},{"data":"B","mime_type":7}]})"},
      {"application/json", "not json"},
      {"application/json", ""},
      {"application/json", R"({"channel":"c"})"},
      {"application/json", R"({"channel":"c","content":"a","content":"b"})"},
      {"application/json", good + " x"},
      {"text/plain", good},
      {"", good},
      {"application/jsonx", good},
      {"application/+json", good},
      {"json", good},
  };
  for (const auto& row : rows) {
    auto read = read_live_prompt_body(row.content_type, row.body);
    ASSERT_FALSE(read) << row.content_type << " " << row.body;
    EXPECT_EQ(read.error(), PortError::invalid_request());
    // The answer's body is compared too: it must not differ from row to row, so the sender cannot
    // read from it which check failed.
    EXPECT_EQ(read.error().http_answer().body, PortError::invalid_request().http_answer().body);
  }
  // The other body readers follow the rule as well: an array without the required channel and an
  // answer without its behavior are refused.
  EXPECT_FALSE(read_live_target_body("application/json", "[]"));
  EXPECT_FALSE(read_live_answer_body("application/json", R"({"channel":"c","request_id":"r"})"));
}

TEST(RouterBodies, TheBodyLimitIsTenMebibytes) {
  // A valid body padded with white space to exactly the limit reads; one byte more does not.
  const std::string body = R"({"channel":"c"})";
  // The body is 15 bytes, so the padding is the limit less 15 and the total is the limit exactly.
  const std::string at_limit = body + std::string(REQUEST_BODY_LIMIT - body.size(), ' ');
  EXPECT_TRUE(read_live_target_body("application/json", at_limit));
  // The added space leaves the JSON valid, so length is the only thing that can refuse it, and it
  // does so with the same error as an unreadable body.
  EXPECT_EQ(read_live_target_body("application/json", at_limit + " ").error(), PortError::invalid_request());
}

TEST(RouterAnswers, RecordOrFailure) {
  // A result holding a record becomes status 200 with the record's own JSON as the body, without a
  // wrapper around it.
  HttpAnswer ok = json_answer(Result<LiveAction>(LiveAction{"c", std::nullopt}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"channel":"c","outcome":null})");
  // For a failure the status comes from the error, here 404, and the body is the error's record.
  HttpAnswer failed = json_answer(Result<LiveAction>(std::unexpected(PortError::not_found())));
  EXPECT_EQ(failed.status, 404);
  EXPECT_EQ(failed.body, json::to_text(PortError::not_found()));
  // The record's own writing rules still hold inside an answer: the absent head total has no key.
  EXPECT_EQ(json_answer(Result<LiveCost>(LiveCost{"c", 1.0, std::nullopt, 1})).body,
            R"({"channel":"c","total_usd":1.0,"turn_count":1})");
}

}  // namespace
