// Page contexts, what they are about, and the page a message was written on:
// written forms, reading rules and the size bound.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/link.hpp"
#include "tessaline_ui_contract/ops/sessions_writes.hpp"

namespace {

using namespace tessaline_ui_contract::ops::link;
using json::ErrorKind;
using record_checks::check;
using record_checks::check_cases;
using record_checks::ReadCase;

// A context with an empty app whose compact JSON takes exactly `bytes`
// bytes: {"app":"","address":"xxx..."} is 23 bytes around the address.
PageContext context_of_size(std::size_t bytes) { return PageContext{"", std::string(bytes - 23, 'x'), {}, {}, {}, {}}; }

// ---------------------------------------------------------------------------
// Page context

TEST(PageContext, WrittenFormsLeaveAbsentMembersOut) {
  check<PageContext>({
      // Four letters each and nothing else: 31 bytes.
      {R"({"app":"chat","address":"home"})", R"({"app":"chat","address":"home"})"},
      {R"({"app":"a","address":"b","title":null,"other":[1,{"x":2}]})", R"({"app":"a","address":"b"})"},
      {R"({"address":"b","app":"a","subject":null,"view":null,"summary":null})", R"({"app":"a","address":"b"})"},
      {R"(["a","b"])", R"({"app":"a","address":"b"})"},
      {R"(["a","b",null,["k","r"],{"n":1},"s"])",
       R"({"app":"a","address":"b","subject":{"kind":"k","reference":"r"},"view":{"n":1},"summary":"s"})"},
      // Empty texts are present and written back.
      {R"({"app":"","address":"","title":"","summary":"","subject":{"kind":"","reference":"","title":""}})",
       R"({"app":"","address":"","title":"","subject":{"kind":"","reference":"","title":""},"summary":""})"},
      // The subject in another key order, with a null title.
      {R"({"app":"a","address":"b","subject":{"reference":"r","kind":"k","title":null}})",
       R"({"app":"a","address":"b","subject":{"kind":"k","reference":"r"}})"},
      // A view object keeps the last of a repeated key and sorts its keys.
      {R"({"app":"a","address":"b","view":{"b":1,"a":2,"b":3}})", R"({"app":"a","address":"b","view":{"a":2,"b":3}})"},
      {R"({"app":"a","address":"b","view":[1,1.5,-2,"t",true,null]})",
       R"({"app":"a","address":"b","view":[1,1.5,-2,"t",true,null]})"},
      {R"({"app":"a","address":"b","view":"text"})", R"({"app":"a","address":"b","view":"text"})"},
      // Only what JSON needs is escaped; the solidus and non-ASCII stand as they are.
      {R"({"app":"a/b","address":"\/x","title":"\"q\" \\ \n\t\b\f\r \u0001 \u00e9 é"})",
       "{\"app\":\"a/b\",\"address\":\"/x\",\"title\":\"\\\"q\\\" \\\\ \\n\\t\\b\\f\\r \\u0001 \xc3\xa9 \xc3\xa9\"}"},
      // The fullest form, members in their written order.
      {R"({"summary":"s","view":{"z":[]},"subject":{"title":"T","reference":"r","kind":"k"},"title":"t",)"
       R"("address":"/x","app":"a"})",
       R"({"app":"a","address":"/x","title":"t","subject":{"kind":"k","reference":"r","title":"T"},)"
       R"("view":{"z":[]},"summary":"s"})"},
  });
  EXPECT_EQ(written_size(PageContext{"chat", "home", {}, {}, {}, {}}), 31u);
}

TEST(PageContext, RefusesWhatItsRulesRefuse) {
  check_cases<PageContext>({
      {R"({"address":"b"})", ErrorKind::missing_field, "app"},
      {R"({"app":"a"})", ErrorKind::missing_field, "address"},
      {R"({"App":"a","address":"b"})", ErrorKind::missing_field, "app"},  // another letter case is unknown
      {R"({"app":"a","address":"b","subject":{"kind":"k"}})", ErrorKind::missing_field, "reference"},
      {R"({"app":"a","address":"b","app":"c"})", ErrorKind::duplicate_field, "app"},
      {R"({"app":"a","address":"b","subject":{"kind":"k","reference":"r","kind":"k"}})",
       ErrorKind::duplicate_field,
       "kind"},
      {R"({"app":5,"address":"b"})", ErrorKind::invalid_type},
      {R"({"app":"a","address":"b","subject":"text"})", ErrorKind::invalid_type},
      {R"({"app":"a","address":"b","title":7})", ErrorKind::invalid_type},
      {R"({"app":"a","address":null})", ErrorKind::invalid_type},
      {R"(["a"])", ErrorKind::invalid_length},
      {R"(["a","b",null,null,null,null,null])", ErrorKind::invalid_length},
      {R"("a")", ErrorKind::invalid_type},
      {R"({"app":"a","address":"b"} x)", ErrorKind::trailing},
      {R"({"app":"a","address":"b")", ErrorKind::syntax},
      {R"({"app":"a","addr)", ErrorKind::syntax},
      {"", ErrorKind::syntax},
      {R"({"app":"a","address":"b","view":)" + std::string(200, '[') + std::string(200, ']') + "}",
       ErrorKind::depth_limit},
      // Unknown keys are skipped without being read, however deep.
      {R"({"app":"a","address":"b","x":)" + std::string(200, '[') + std::string(200, ']') + "}"},
  });
}

// ---------------------------------------------------------------------------
// Message page

TEST(MessagePage, CheckedHoldsTheContextToItsBoundInBytes) {
  const PageContext at_limit = context_of_size(PAGE_CONTEXT_MAX_BYTES);
  ASSERT_EQ(written_size(at_limit), 16384u);
  EXPECT_EQ(MessagePage::checked(at_limit), (MessagePage{MessagePage::Seen{at_limit}}));

  const PageContext over = context_of_size(PAGE_CONTEXT_MAX_BYTES + 1);
  ASSERT_EQ(written_size(over), 16385u);
  EXPECT_EQ(MessagePage::checked(over), (MessagePage{MessagePage::Unknown{"too_large"}}));

  // Escapes count as written: one quotation mark takes two bytes.
  PageContext escaped = at_limit;
  escaped.address.back() = '"';
  EXPECT_EQ(MessagePage::checked(escaped).state(), PageState::unknown);

  // What counts is the compact form written anew, not the text the page
  // sent: white space, unknown keys and nulls there do not count.
  const std::string padded = "{ \"app\" : \"\" ,\n \"title\": null, \"unknown\": \"" + std::string(4000, 'y') +
                             "\",  \"address\" : \"" + at_limit.address + "\"   }";
  ASSERT_GT(padded.size(), 20000u);
  auto read = json::from_text<PageContext>(padded);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(MessagePage::checked(*read).state(), PageState::seen);
}

TEST(MessagePage, WrittenForms) {
  const PageContext context{"chat", "/c/x", "Chat", PageSubject{"session", "c1", {}}, {}, {}};
  const std::string context_text = json::to_text(context);
  const std::string seen = json::to_text(MessagePage{MessagePage::Seen{context}});
  EXPECT_EQ(seen, R"({"state":"seen","context":)" + context_text + "}");
  EXPECT_EQ(seen.size(), context_text.size() + 27);

  const std::string too_large = json::to_text(MessagePage::checked(context_of_size(20000)));
  EXPECT_EQ(too_large, R"({"state":"unknown","reason":"too_large"})");
  EXPECT_EQ(too_large.size(), 40u);

  check<MessagePage>({
      {R"({"context":{"app":"a","address":"b"},"state":"seen"})",
       R"({"state":"seen","context":{"app":"a","address":"b"}})"},
      {R"({"state":"seen","reason":"ignored","context":["a","b"]})",
       R"({"state":"seen","context":{"app":"a","address":"b"}})"},
      {R"({"reason":"too_large","state":"unknown","context":5})", R"({"state":"unknown","reason":"too_large"})"},
      {R"(["unknown","too_large"])", R"({"state":"unknown","reason":"too_large"})"},
      {R"(["seen",{"app":"a","address":"b"}])", R"({"state":"seen","context":{"app":"a","address":"b"}})"},
      {R"({"state":"unknown","reason":""})", R"({"state":"unknown","reason":""})"},
      {R"({"state":"unknown","reason":"any words"})", R"({"state":"unknown","reason":"any words"})"},
  });
}

TEST(MessagePage, RefusesWhatItsRulesRefuse) {
  check_cases<MessagePage>({
      {R"({"reason":"x"})", ErrorKind::missing_field, "state"},
      {R"({"state":"unknown","state":"unknown","reason":"x"})", ErrorKind::duplicate_field, "state"},
      {R"({"state":"Seen","context":{"app":"a","address":"b"}})", ErrorKind::unknown_variant},
      {R"({"state":"other","reason":"x"})", ErrorKind::unknown_variant},
      {R"({"state":5,"reason":"x"})", ErrorKind::invalid_type},
      {R"({"state":{"unknown":null},"reason":"x"})", ErrorKind::invalid_type},
      {R"({"state":null,"reason":"x"})", ErrorKind::invalid_type},
      {R"({"state":"seen"})", ErrorKind::missing_field, "context"},
      {R"({"state":"unknown"})", ErrorKind::missing_field, "reason"},
      {R"({"state":"unknown","reason":"a","reason":"b"})", ErrorKind::duplicate_field, "reason"},
      {R"({"state":"seen","context":{"app":"a"}})", ErrorKind::missing_field, "address"},
      {R"({"state":"seen","context":"text"})", ErrorKind::invalid_type},
      {R"({"state":"unknown","reason":5})", ErrorKind::invalid_type},
      {R"({"state":"unknown","reason":null})", ErrorKind::invalid_type},
      {R"("seen")", ErrorKind::invalid_type},
      {"5", ErrorKind::invalid_type},
      {"true", ErrorKind::invalid_type},
      {"[]", ErrorKind::invalid_length},
      {R"(["unknown"])", ErrorKind::invalid_length},
      {R"(["unknown","a","b"])", ErrorKind::invalid_length},
      {R"([5,"a"])", ErrorKind::invalid_type},
      {R"({"state":"unknown","reason":"x")", ErrorKind::syntax},
      {R"({"state":"unkn)", ErrorKind::syntax},
  });
}

// The page as the "page" of a composer send: left out when absent (in text
// and in value form), read by its own rules, and passed on as read, without
// measuring its context again.
TEST(MessagePage, AsTheComposerSendPage) {
  using tessaline_ui_contract::ops::sessions::ComposerSendRequest;
  const ComposerSendRequest bare{"c", "m", {}, {}, {}, {}, {}};
  EXPECT_EQ(json::to_text(bare).find("page"), std::string::npos);
  EXPECT_EQ(json::to_value(bare).find("page"), nullptr);
  EXPECT_EQ(json::from_text<ComposerSendRequest>(R"({"channel":"c","message":"m","page":null})"), bare);

  const PageContext large = context_of_size(20000);
  const std::string body =
      R"({"page":{"context":)" + json::to_text(large) + R"(,"state":"seen"},"channel":"c","message":"m"})";
  auto read = json::from_text<ComposerSendRequest>(body);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->page, (MessagePage{MessagePage::Seen{large}}));

  for (const char* page : {R"({"state":"seen","context":{"app":"a"}})", R"({"state":"Seen"})", R"("seen")"}) {
    EXPECT_FALSE(
        json::from_text<ComposerSendRequest>(std::string(R"({"channel":"c","message":"m","page":)") + page + "}"))
        << page;
  }
}

}  // namespace
