// Read and Notice.

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/query_impl.hpp"
#include "json/record_impl.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using tessaline_ui_contract::ops::slice::Notice;
using tessaline_ui_contract::ops::slice::Read;

TEST(Read, AnyQueryReads) {
  // The empty query, an unknown key, broken percent escapes, a repeated key and bytes that are not
  // UTF-8, both escaped and raw, must each read, so a stray query string cannot make this request
  // fail.
  for (const char* query : {"", "a=1", "%zz&&=%", "k=%FF%FE+x&k=2", "\xFF\xFE"}) {
    EXPECT_TRUE(json::from_query<Read>(query).has_value()) << query;
  }
  EXPECT_EQ(json::to_query(Read{}), "");
}

TEST(Read, BodyIsAnObjectOrAnEmptyArray) {
  for (const char* ok : {"{}", R"({"a":1,"b":[{}]})", "[]", " [ ] "}) {
    EXPECT_TRUE(json::from_text<Read>(ok).has_value()) << ok;
  }
  // An array may stand for the record only while it has no elements, so [1] fails although []
  // reads. {}{} fails because a second value follows the first, and the empty text because it
  // holds no value.
  for (const char* bad : {"[1]", "\"x\"", "null", "", "{}{}", "5"}) {
    EXPECT_FALSE(json::from_text<Read>(bad).has_value()) << bad;
  }
  EXPECT_EQ(json::to_text(Read{}), "{}");
}

TEST(Read, TheRouterRefusesAnUnreadableBodyWithInvalidRequest) {
  using tessaline_ui_contract::PortError;
  using tessaline_ui_contract::REQUEST_BODY_LIMIT;
  EXPECT_TRUE(tessaline_ui_contract::read_query_request<Read>("%zz&=%&\xFF").has_value());
  struct Row {
    const char* content_type;
    std::string body;
    bool ok;
  };
  // The two padded rows sit on either side of the limit: 2 bytes of {} plus REQUEST_BODY_LIMIT - 2
  // spaces is exactly the limit and reads, and one more space is refused although the JSON is
  // still valid. The media type is matched without regard to case or parameters, and a wrong or
  // empty one refuses even a good body.
  const Row rows[] = {
      {"application/json", "{}", true},
      {"application/json; charset=utf-8", R"({"unknown":[1,{}]})", true},
      {"Application/JSON", "[]", true},
      {"application/json", "{}" + std::string(REQUEST_BODY_LIMIT - 2, ' '), true},
      {"application/json", "{}" + std::string(REQUEST_BODY_LIMIT - 1, ' '), false},
      {"application/json", "[1]", false},
      {"application/json", "\"x\"", false},
      {"application/json", "", false},
      {"text/plain", "{}", false},
      {"", "{}", false},
  };
  for (const auto& row : rows) {
    auto got = tessaline_ui_contract::read_body_request<Read>(row.content_type, row.body);
    EXPECT_EQ(got.has_value(), row.ok) << row.content_type << " " << row.body.substr(0, 20);
    if (!got) {
      EXPECT_EQ(got.error(), PortError::invalid_request());
    }
  }
}

TEST(Notice, EveryFieldMayBeMissingOrNull) {
  struct Row {
    const char* text;
    bool ok;
  };
  // Array elements fill code, human, detail and since in that order; a short array leaves the rest
  // null, and a fifth element is refused. since takes whole numbers written as plain digits, so
  // 1e9 fails though its value is whole. Unknown keys are skipped, but a repeated known key is an
  // error.
  const Row rows[] = {
      {"{}", true},
      {"[]", true},
      {R"(["c"])", true},
      {R"(["c","h","d",-1])", true},
      {R"(["c","h","d",1,5])", false},
      {R"({"since":-1})", true},
      {R"({"since":1.5})", false},
      {R"({"since":1e9})", false},
      {R"({"code":1})", false},
      {R"({"code":"a","code":"b"})", false},
      {R"({"code":null,"unknown":[1]})", true},
      {"\"notice\"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::from_text<Notice>(row.text).has_value(), row.ok) << row.text;
  }
}

TEST(Notice, AnEmptyNoticeIsStillANoticeAndWritesEveryKey) {
  auto empty = json::from_text<Notice>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(json::to_text(*empty), R"({"code":null,"human":null,"detail":null,"since":null})");

  // A holder reads null as no notice.
  struct Holder {
    std::optional<Notice> unreadable;
    static constexpr auto json_record() {
      using R = Holder;
      return json::record<R>(
          "Holder", json::array_any_length, json::field("unreadable", &R::unreadable, json::null_if_absent));
    }
  };
  auto none = json::from_text<Holder>(R"({"unreadable":null})");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->unreadable.has_value());
  EXPECT_EQ(json::to_text(*none), R"({"unreadable":null})");
  // An empty array is a present notice whose four fields are null, which must stay distinct from
  // the null above when written back.
  auto present = json::from_text<Holder>(R"({"unreadable":[]})");
  ASSERT_TRUE(present->unreadable.has_value());
  EXPECT_EQ(json::to_text(*present), R"({"unreadable":{"code":null,"human":null,"detail":null,"since":null}})");
}

TEST(Notice, RoundTripsThroughTextAndValue) {
  Notice n{"probe_failed", "The probe failed.", "exit 2", 1'700'000'000};
  auto text = json::to_text(n);
  EXPECT_EQ(text, R"({"code":"probe_failed","human":"The probe failed.","detail":"exit 2","since":1700000000})");
  EXPECT_EQ(json::from_text<Notice>(text), n);
  EXPECT_EQ(json::from_value<Notice>(json::to_value(n)), n);
}

}  // namespace
