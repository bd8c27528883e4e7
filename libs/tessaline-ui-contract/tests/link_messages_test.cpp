// The page link's messages: what a page's messages read as (and what makes
// them unreadable), the exact text of every message the web host sends, the
// join answer and the page's name rule.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/link.hpp"

namespace {

namespace hub = tessaline_ui_contract::ops::hub;
using namespace tessaline_ui_contract::ops::link;
using json::ErrorKind;
using record_checks::check;
using record_checks::check_cases;
using record_checks::ReadCase;

// Pasted between quotes straight into raw JSON below, so it must hold no character that JSON
// escapes. Reading a message does not check its shape: other rows pass "p" as the proof and still
// read.
const std::string PROOF = "v1.1700000300." + std::string(64, 'a');
constexpr const char* MACHINE = "6f1c2f0e-3b5d-4f7a-9c11-2d9e8a7b6c5d";

// The same context as the one report() builds, in its written form: app and address given, the
// other four members left out. Change the two together, or the page_context comparisons fail.
constexpr const char* CONTEXT = R"({"app":"chat","address":"/m/c"})";

// Reads a text that is expected to be a good message. A failed read is recorded with its text and
// error, and a default LinkUp is handed back, so the test goes on to its remaining rows instead of
// stopping on a missing value.
LinkUp read_up(const std::string& text) {
  auto got = json::from_text<LinkUp>(text);
  EXPECT_TRUE(got.has_value()) << text << ": " << got.error().to_string();
  return got.value_or(LinkUp{});
}

// The expected message for the subscribe texts below, with the same four fixed members as their
// head. The defaults are what a text that leaves the members out must read as: no after, no since,
// goal false. The optionals keep absent apart from zero, so subscribe({}, 0) is a message whose
// since is given as 0.
LinkUp::Subscribe subscribe(std::optional<std::uint64_t> after = {}, std::optional<std::uint64_t> since = {},
                            bool goal = false) {
  return LinkUp::Subscribe{"s1", PROOF, MACHINE, "chan", after, since, goal};
}

// The expected page_context message. Its revision, 1700000000123, does not fit in 32 bits, so a
// reader that narrowed the number would fail the comparison. The unqualified PageContext inside is
// the namespace's own context type, not the message LinkUp::PageContext that carries it.
LinkUp::PageContext report() {
  return LinkUp::PageContext{
      PROOF, "tab-1", 1700000000123, true, MACHINE, "chan", PageContext{"chat", "/m/c", {}, {}, {}, {}}};
}

// ---------------------------------------------------------------------------
// Messages from the page

TEST(LinkUp, ReadsEachTypeWithItsMembersInAnyOrder) {
  const LinkUp unsubscribe{LinkUp::Unsubscribe{"s1"}};
  // One message in five spellings. In the second and third the type word comes last, so the
  // members before it must be read correctly although the type is not known yet. The third also
  // has an unknown member with a nested value, which is skipped whole; the fourth has white space
  // around the object; the fifth is the positional form, type word first.
  for (const char* text : {
           R"({"type":"unsubscribe","sub":"s1"})",
           R"({"sub":"s1","type":"unsubscribe"})",
           R"({"sub":"s1","extra":[1,{"a":[]}],"type":"unsubscribe"})",
           "\n{\"type\":\"unsubscribe\",\"sub\":\"s1\"}\r\n",
           R"(["unsubscribe","s1"])",
       }) {
    EXPECT_EQ(read_up(text), unsubscribe) << text;
  }

  // The required members without the outer braces, so that each row can append its optional
  // members before closing the object.
  const std::string head =
      R"("type":"subscribe","sub":"s1","proof":")" + PROOF + R"(","machine":")" + MACHINE + R"(","channel":"chan")";
  struct Row {
    std::string text;
    LinkUp::Subscribe expected;
  };
  // For after and since, null reads the same as leaving the member out. 18446744073709551615 is
  // 2^64 - 1, the largest value of the field, and has to arrive exactly; a detour through a double
  // would round it. One more than that is refused in UnreadableMessages.
  const std::vector<Row> rows = {
      {"{" + head + "}", subscribe()},
      {"{" + head + R"(,"after":null,"since":null})", subscribe()},
      {"{" + head + R"(,"after":42,"since":7,"goal":true})", subscribe(42, 7, true)},
      {"{" + head + R"(,"after":18446744073709551615})", subscribe(18446744073709551615u)},
      {"{" + head + R"(,"goal":false,"since":0})", subscribe({}, 0)},
  };
  for (const Row& row : rows) EXPECT_EQ(read_up(row.text), LinkUp{row.expected}) << row.text;
  // The name rule is the link service's to check: any text reads.
  for (const std::string& name : {std::string(65, 'n'), std::string(), std::string("a.b")}) {
    LinkUp::Subscribe odd = subscribe();
    odd.sub = name;
    // The text is made by the writer here rather than pasted together, so the odd name goes
    // through writing and reading both. The next check holds the other half: the same name that
    // reads without complaint is one valid_link_name refuses, so a successful read says nothing
    // about the name.
    EXPECT_EQ(read_up(json::to_text(LinkUp{odd})), LinkUp{odd}) << name;
    EXPECT_FALSE(valid_link_name(name)) << name;
  }

  // The positional forms: subscribe with four to seven members.
  const std::string args = "\"s1\",\"" + PROOF + "\",\"" + MACHINE + "\",\"chan\"";
  EXPECT_EQ(read_up(R"(["subscribe",)" + args + "]"), LinkUp{subscribe()});
  EXPECT_EQ(read_up(R"(["subscribe",)" + args + ",5]"), LinkUp{subscribe(5)});
  // Places count in the positional form, so null stands in for after to let 6 land in since and
  // true in goal. Without it 6 would be taken as after and true would fall on since.
  EXPECT_EQ(read_up(R"(["subscribe",)" + args + ",null,6,true]"), LinkUp{subscribe({}, 6, true)});

  // The members stand in exactly the reverse of the order they are written in, with the type last.
  // CONTEXT is wrapped in a std::string because two character pointers cannot be added.
  const std::string report_text = R"({"context":)" + std::string(CONTEXT) + R"(,"channel":"chan","machine":")" +
                                  MACHINE + R"(","focused":true,"revision":1700000000123,"tab":"tab-1","proof":")" +
                                  PROOF + R"(","type":"page_context"})";
  EXPECT_EQ(read_up(report_text), LinkUp{report()});
  // The context inside a positional message may be positional too. Its two elements are app and
  // address, and the trailing members that are left out read as empty, which makes it equal to
  // report().
  EXPECT_EQ(read_up(R"(["page_context",")" + PROOF + R"(","tab-1",1700000000123,true,")" + MACHINE +
                    R"(","chan",["chat","/m/c"]])"),
            LinkUp{report()});

  // Written and read back: the page side's form of each message.
  check<LinkUp>({
      {R"({"type":"unsubscribe","sub":"s1"})", R"({"type":"unsubscribe","sub":"s1"})"},
      {R"({"sub":"s","proof":"p","machine":"m","channel":"c","type":"subscribe","since":3})",
       R"({"type":"subscribe","sub":"s","proof":"p","machine":"m","channel":"c","since":3,"goal":false})"},
      {R"(["page_context","p","t",5,false,"m","c",["a","b"]])",
       R"({"type":"page_context","proof":"p","tab":"t","revision":5,"focused":false,"machine":"m","channel":"c",)"
       R"("context":{"app":"a","address":"b"}})"},
  });
}

TEST(LinkUp, UnreadableMessages) {
  // Both heads are left open, without a closing brace, so that a row adds what it tests and closes
  // the object itself. This one already has all its required members, so a row fails by what it
  // appends.
  const std::string subscribe_head = R"({"type":"subscribe","sub":"s1","proof":"p","machine":"m","channel":"c")";
  // Leaves out revision, focused and context. A row supplies them with one of them wrong or
  // missing, so that the failure has a single cause.
  const std::string report_head = R"({"type":"page_context","proof":"p","tab":"t","machine":"m","channel":"c")";
  const std::string context = std::string(R"(,"context":)") + CONTEXT;
  // Numbers fail in two ways. A whole number outside the unsigned 64-bit range, such as -1 or
  // 18446744073709551616, is an invalid value, while 1.0 and 1e3 are of the wrong type although
  // they amount to whole numbers. Null is refused for goal, unlike for after and since. In the
  // depth row the 200 brackets are balanced, so it is the nesting that fails and not the syntax.
  check_cases<LinkUp>({
      // Framing.
      {"", ErrorKind::syntax},
      {"   ", ErrorKind::syntax},
      {R"({"type":"unsubscribe","sub":"s1"} x)", ErrorKind::trailing},
      {R"({"type":"unsubscribe","sub":"s1"}{"type":"unsubscribe","sub":"s2"})", ErrorKind::trailing},
      {R"({"type":"unsubscribe","sub":"s1")", ErrorKind::syntax},
      {R"({"type":"unsubscribe","sub":"s)", ErrorKind::syntax},
      {R"({"type":"unsubscr)", ErrorKind::syntax},
      {"[", ErrorKind::syntax},
      {R"("unsubscribe")", ErrorKind::invalid_type},
      {"5", ErrorKind::invalid_type},
      // The type word.
      {R"({"sub":"s1"})", ErrorKind::missing_field, "type"},
      {R"({"type":"Unsubscribe","sub":"s1"})", ErrorKind::unknown_variant},
      {R"({"type":"welcome","sub":"s1"})", ErrorKind::unknown_variant},
      {R"({"type":1,"sub":"s1"})", ErrorKind::invalid_type},
      {R"({"type":null,"sub":"s1"})", ErrorKind::invalid_type},
      {R"({"type":{"unsubscribe":null},"sub":"s1"})", ErrorKind::invalid_type},
      {R"({"type":"unsubscribe","type":"unsubscribe","sub":"s1"})", ErrorKind::duplicate_field, "type"},
      // Members.
      {R"({"type":"unsubscribe"})", ErrorKind::missing_field, "sub"},
      {R"({"type":"unsubscribe","sub":"a","sub":"b"})", ErrorKind::duplicate_field, "sub"},
      {R"({"type":"unsubscribe","sub":5})", ErrorKind::invalid_type},
      {subscribe_head + R"(,"goal":null})", ErrorKind::invalid_type},
      {subscribe_head + R"(,"goal":"true"})", ErrorKind::invalid_type},
      {subscribe_head + R"(,"after":"5"})", ErrorKind::invalid_type},
      {subscribe_head + R"(,"after":-1})", ErrorKind::invalid_value},
      {subscribe_head + R"(,"after":1.0})", ErrorKind::invalid_type},
      {subscribe_head + R"(,"since":1e3})", ErrorKind::invalid_type},
      {subscribe_head + R"(,"after":18446744073709551616})", ErrorKind::invalid_value},
      {subscribe_head + R"(,"after":1,"after":2})", ErrorKind::duplicate_field, "after"},
      {R"({"type":"subscribe","sub":"s1","proof":"p","machine":"m"})", ErrorKind::missing_field, "channel"},
      {report_head + R"(,"revision":1,"focused":"true")" + context + "}", ErrorKind::invalid_type},
      {report_head + R"(,"revision":1,"focused":null)" + context + "}", ErrorKind::invalid_type},
      {report_head + R"(,"revision":-1,"focused":true)" + context + "}", ErrorKind::invalid_value},
      {report_head + R"(,"revision":1.5,"focused":true)" + context + "}", ErrorKind::invalid_type},
      {report_head + R"(,"revision":1,"focused":true})", ErrorKind::missing_field, "context"},
      {report_head + R"(,"revision":1,"focused":true,"context":{"address":"/x"}})", ErrorKind::missing_field, "app"},
      {report_head + R"(,"revision":1,"focused":true,"context":"chat"})", ErrorKind::invalid_type},
      {report_head + R"(,"revision":1,"focused":true,"context":{"app":"a","address":"b","view":)" +
           std::string(200, '[') + std::string(200, ']') + "}}",
       ErrorKind::depth_limit},
      // Positional forms.
      {R"(["unsubscribe"])", ErrorKind::invalid_length},
      {R"(["unsubscribe","a","b"])", ErrorKind::invalid_length},
      {R"([])", ErrorKind::invalid_length},
      {R"(["subscribe","s","p","m"])", ErrorKind::invalid_length},
      {R"(["subscribe","s","p","m","c",1,2,true,null])", ErrorKind::invalid_length},
      {R"(["subscribe","s","p","m","c",1,2,null])", ErrorKind::invalid_type},
      {R"(["page_context","p","t",1,true,"m","c"])", ErrorKind::invalid_length},
      {R"(["Unsubscribe","s1"])", ErrorKind::unknown_variant},
      {R"([1,"s1"])", ErrorKind::invalid_type},
      {R"(["unsubscribe","s1")", ErrorKind::syntax},
  });

  // The shapes the failure texts name.
  EXPECT_EQ(json::from_text<LinkUp>(R"(["subscribe","s","p","m"])").error().message,
            "invalid length 3, expected struct variant LinkUp::Subscribe with 7 elements");
  // The length counts the members after the type word, so an array holding nothing but the word
  // has length 0. The subscribe text above has three members and is told of 7, the full count,
  // although four are enough to read.
  EXPECT_EQ(json::from_text<LinkUp>(R"(["unsubscribe"])").error().message,
            "invalid length 0, expected struct variant LinkUp::Unsubscribe with 1 element");
  // Unlike subscribe, a page_context has no members that may be dropped from the end: six are
  // refused above as well.
  EXPECT_EQ(json::from_text<LinkUp>(R"(["page_context","p"])").error().message,
            "invalid length 1, expected struct variant LinkUp::PageContext with 7 elements");
}

TEST(LinkUp, NameRule) {
  struct Row {
    std::string name;
    bool valid;
  };
  // The length limit is tried on both sides, 64 accepted and 65 refused. The last name is built
  // with an explicit length of 3 because the usual constructor would stop at the zero byte and
  // leave "a", which is a valid name.
  const std::vector<Row> rows = {
      {"a", true},
      {"tab-1_B", true},
      {std::string(64, 'z'), true},
      {std::string(65, 'z'), false},
      {"", false},
      {"a.b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const Row& row : rows) EXPECT_EQ(valid_link_name(row.name), row.valid) << row.name;
}

// ---------------------------------------------------------------------------
// Messages from the web host

TEST(LinkDown, WrittenForms) {
  // A hub frame travels nested in the link's frame message and keeps a type word of its own, so
  // the written text has one "type" for the link and another inside "frame".
  hub::HubFrame frame{hub::HubFrame::Status{9, "busy"}};
  struct Row {
    LinkDown message;
    const char* text;
  };
  // Welcome is given an identity alone; the 64 in its text comes from the member's default. An
  // answer without code and human leaves both out instead of writing null, while a revision of 0
  // is still written. The member order in the texts is part of what is compared.
  const Row rows[] = {
      {{LinkDown::Welcome{"0123456789abcdef0123456789abcdef"}},
       R"({"type":"welcome","identity":"0123456789abcdef0123456789abcdef","max_subscriptions":64})"},
      {{LinkDown::Subscribed{"s1", "m", "c"}}, R"({"type":"subscribed","sub":"s1","machine":"m","channel":"c"})"},
      {{LinkDown::Refused{"s1", "m", "c", std::string(SUB_IN_USE.code), std::string(SUB_IN_USE.human)}},
       R"({"type":"refused","sub":"s1","machine":"m","channel":"c","code":"sub_in_use",)"
       R"("human":"This chat is already open on the live connection. Reload the page."})"},
      {{LinkDown::Frame{"s1", "m", "c", frame}},
       R"({"type":"frame","sub":"s1","machine":"m","channel":"c","frame":{"type":"status","position":9,"status":"busy"}})"},
      {{LinkDown::Ended{"s1", "m", "c"}}, R"({"type":"ended","sub":"s1","machine":"m","channel":"c"})"},
      {{LinkDown::Unsubscribed{"s1"}}, R"({"type":"unsubscribed","sub":"s1"})"},
      {{LinkDown::PageContextAnswer{"t", "m", "c", 1700000000123, PageContextStatus::stored, {}, {}}},
       R"({"type":"page_context_answer","tab":"t","machine":"m","channel":"c","revision":1700000000123,"status":"stored"})"},
      {{LinkDown::PageContextAnswer{"t", "m", "c", 0, PageContextStatus::superseded, {}, {}}},
       R"({"type":"page_context_answer","tab":"t","machine":"m","channel":"c","revision":0,"status":"superseded"})"},
      {{LinkDown::PageContextAnswer{"t", "m", "c", 5, PageContextStatus::unfocused, {}, {}}},
       R"({"type":"page_context_answer","tab":"t","machine":"m","channel":"c","revision":5,"status":"unfocused"})"},
      {{LinkDown::PageContextAnswer{"t",
                                    "m",
                                    "c",
                                    5,
                                    PageContextStatus::refused,
                                    std::string(CONTEXT_TOO_LARGE.code),
                                    std::string(CONTEXT_TOO_LARGE.human)}},
       R"({"type":"page_context_answer","tab":"t","machine":"m","channel":"c","revision":5,"status":"refused",)"
       R"("code":"too_large","human":"This page described too much to send. The chat sees it as an unknown page."})"},
      {{LinkDown::Error{std::string(LINK_MESSAGE_INVALID.code), std::string(LINK_MESSAGE_INVALID.human)}},
       R"({"type":"error","code":"link_message_invalid",)"
       R"("human":"The live connection sent a message the hub could not read. Reload the page."})"},
      {{LinkDown::Closed{std::string(SIGNED_OUT.code), std::string(SIGNED_OUT.human)}},
       R"({"type":"closed","code":"signed_out","human":"You were signed out. Sign in again to see live chats."})"},
      // Texts escape only what JSON needs.
      {{LinkDown::Unsubscribed{"a\"b\\c\x1f/\xc3\xa9"}},
       "{\"type\":\"unsubscribed\",\"sub\":\"a\\\"b\\\\c\\u001f/\xc3\xa9\"}"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(json::to_text(row.message), row.text);
    auto back = json::from_text<LinkDown>(row.text);
    // Must stop the test on failure, since the next line takes the value out of the result.
    ASSERT_TRUE(back.has_value()) << row.text << ": " << back.error().to_string();
    EXPECT_EQ(*back, row.message) << row.text;
    // The same round trip through a JSON value tree instead of text, which has to agree with the
    // text form on every row.
    EXPECT_EQ(json::from_value<LinkDown>(json::to_value(row.message)), row.message) << row.text;
  }
}

TEST(LinkDown, UnreadableMessages) {
  // Messages to the page are stricter in form than those from it: the positional array that LinkUp
  // reads is refused here as a wrong type. The missing channel in the frame row is the nested
  // ready frame's, as the outer message has its own. A repeated member is refused even when both
  // copies are null.
  check_cases<LinkDown>({
      {R"({"type":"welcome","identity":"i"})", ErrorKind::missing_field, "max_subscriptions"},
      {R"({"type":"welcome","identity":"i","max_subscriptions":-1})", ErrorKind::invalid_value},
      {R"({"type":"page_context_answer","tab":"t","machine":"m","channel":"c","revision":1,"status":"kept"})",
       ErrorKind::unknown_variant},
      {R"({"type":"page_context_answer","tab":"t","machine":"m","channel":"c","revision":1,"status":"stored",)"
       R"("code":null,"code":null})",
       ErrorKind::duplicate_field,
       "code"},
      {R"({"type":"frame","sub":"s","machine":"m","channel":"c","frame":{"type":"ready"}})",
       ErrorKind::missing_field,
       "channel"},
      {R"({"type":"ended","sub":"s","machine":"m"})", ErrorKind::missing_field, "channel"},
      {R"({"type":"subscribe","sub":"s"})", ErrorKind::unknown_variant},
      {R"(["unsubscribed","s"])", ErrorKind::invalid_type},
      {R"({"type":"closed","code":"c","human":"h")", ErrorKind::syntax},
  });
}

TEST(LinkDown, FixedReasonTexts) {
  // The reason is a fixed text with the limit written into it. Building the expected text from
  // MAX_SUBSCRIPTIONS makes this fail when the number is changed in one place and not in the
  // other.
  EXPECT_EQ(TOO_MANY_SUBSCRIPTIONS.human,
            fmt::format("Too many chats are open in this browser (at most {}). Close some and try again.",
                        MAX_SUBSCRIPTIONS));
  EXPECT_EQ(LinkDown::Welcome{}.max_subscriptions, 64u);
  EXPECT_EQ(PROOF_MISMATCH.human, "This tab's sign-in does not match the live connection. Reload the page.");
  EXPECT_EQ(REVISION_INVALID.human, "This page's update was numbered from a wrong clock. Reload the page.");
  EXPECT_EQ(SIGN_IN_UNCONFIRMED.human, "Your sign-in could not be confirmed. Reload the page to reconnect.");
}

// ---------------------------------------------------------------------------
// The join answer

TEST(HubJoin, WrittenFormAndReadBack) {
  // Leaves expires_in to its default of 300, which the next check pins. The default serves code
  // that builds a join; a text without the member is refused below.
  const HubJoin join{PROOF, "0123456789abcdef0123456789abcdef"};
  EXPECT_EQ(join.expires_in, 300u);
  EXPECT_EQ(json::to_text(join),
            R"({"proof":")" + PROOF + R"(","identity":"0123456789abcdef0123456789abcdef","expires_in":300})");
  // Each pair is a text to read and the text it is then written as, so members given out of order,
  // or by position, come back in the fixed order.
  check<HubJoin>({
      {R"({"expires_in":300,"identity":"i","proof":"p"})", R"({"proof":"p","identity":"i","expires_in":300})"},
      {R"(["p","i",300])", R"({"proof":"p","identity":"i","expires_in":300})"},
  });
  // All three members are needed in either form, so two positional elements are too few. The last
  // text breaks off within its number: it must fail as unfinished and not read as 30.
  check_cases<HubJoin>({
      {R"({"proof":"p","identity":"i"})", ErrorKind::missing_field, "expires_in"},
      {R"({"proof":"p","identity":"i","expires_in":"300"})", ErrorKind::invalid_type},
      {R"({"proof":"p","proof":"p","identity":"i","expires_in":300})", ErrorKind::duplicate_field, "proof"},
      {R"(["p","i"])", ErrorKind::invalid_length},
      {R"({"proof":"p","identity":"i","expires_in":30)", ErrorKind::syntax},
  });
}

}  // namespace
