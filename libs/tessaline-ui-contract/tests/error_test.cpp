// PortError: constructors, HTTP answers and both JSON forms.

#include <gtest/gtest.h>

#include "tessaline_ui_contract/error.hpp"
#include "json/json.hpp"

namespace {

using namespace tessaline_ui_contract;

// Each constructor is checked for its code, its HTTP status and the start of its agent line. The
// status is asked of http_answer, so the mapping from code to status is covered as well.
TEST(PortError, ConstructorsAndStatuses) {
  struct Row {
    PortError error;
    ErrorCode code;
    std::uint16_t status;
    // Only the start is compared, which leaves the rest of the line free to change, and the prefix
    // also labels the failing row.
    std::string_view agent_prefix;
  };
  // Three constructors share the code refused and the status 403, so only the first word of the
  // agent line tells them apart. The 401 given to tunnel_refused appears in its text, while the
  // answer itself is 503 because its code is offline.
  const Row rows[] = {
      {PortError::offline(), ErrorCode::offline, 503, "offline; cause: "},
      {PortError::slow(), ErrorCode::slow, 504, "slow; cause: call exceeded 15 seconds"},
      {PortError::unknown_op(), ErrorCode::unknown_op, 501, "unknown_op; cause: "},
      {PortError::invalid_request(), ErrorCode::refused, 403, "invalid_request; cause: "},
      {PortError::invalid_response(), ErrorCode::refused, 403, "invalid_response; cause: "},
      {PortError::response_body_limit(), ErrorCode::refused, 403, "response_body_limit; cause: "},
      {PortError::not_found(), ErrorCode::not_found, 404, "not_found; cause: "},
      {PortError::config("x"), ErrorCode::config, 500, "config; cause: invalid x"},
      {PortError::tunnel_refused(401), ErrorCode::offline, 503, "tunnel_refused; status: 401; cause: "},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.code, row.code) << row.agent_prefix;
    EXPECT_EQ(row.error.http_answer().status, row.status) << row.agent_prefix;
    EXPECT_TRUE(row.error.lines.agent.starts_with(row.agent_prefix)) << row.error.lines.agent;
    EXPECT_FALSE(row.error.lines.human.empty());
  }
}

TEST(PortError, FixedTexts) {
  // The argument is placed after "invalid ", so callers pass the name of the field and not a whole
  // sentence.
  EXPECT_EQ(PortError::config("machine base address").lines.agent,
            "config; cause: invalid machine base address; fix: correct that connection field");
  EXPECT_EQ(PortError::tunnel_refused(401).lines.agent,
            "tunnel_refused; status: 401; cause: the tunnel service answered \"unauthorized tunnel request\": "
            "no tunnel for this machine is connected with this key; fix: on the machine, check its log shows "
            "\"embedded tunnel: dialing\" then \"HelloAck\" and that its build includes the tunnel");
  EXPECT_EQ(PortError::tunnel_refused(401).lines.human,
            "Your machine is not connected to Morvane right now. Check that Tessaline is running on it, then "
            "try again.");
  // The limit appears twice in one line and both must agree: 10 MiB is 10 * 1024 * 1024 = 10485760
  // bytes.
  EXPECT_EQ(PortError::invalid_request().lines.agent,
            "invalid_request; cause: invalid input or request exceeds 10485760 bytes; fix: send valid contract "
            "JSON within 10 MiB");
}

TEST(PortError, HttpAnswerIsCompactJson) {
  HttpAnswer answer = PortError::slow().http_answer();
  EXPECT_EQ(answer.status, 504);
  EXPECT_EQ(answer.content_type, "application/json");
  // The exact text fixes the key order, code before lines and human before agent, and the absence
  // of spaces between tokens.
  EXPECT_EQ(answer.body,
            R"({"code":"slow","lines":{"human":"Your machine took too long to answer. Try again shortly.",)"
            R"("agent":"slow; cause: call exceeded 15 seconds; fix: check machine load and retry"}})");
  // The given status replaces the 404 that not_found would have, but the body still carries the
  // code not_found.
  HttpAnswer given = PortError::not_found().http_answer_with_status(409);
  EXPECT_EQ(given.status, 409);
  EXPECT_NE(given.body.find(R"("code":"not_found")"), std::string::npos);
}

// Going through a json::Value puts agent before human, whereas writing the error directly keeps
// human first. Comparing the two forms as text would therefore fail even for equal errors.
TEST(PortError, ValueFormSortsKeys) {
  EXPECT_EQ(json::to_text(json::to_value(PortError{ErrorCode::refused, {"h", "a"}})),
            R"({"code":"refused","lines":{"agent":"a","human":"h"}})");
}

TEST(PortError, ReadingForms) {
  // Every accepted row spells this same error, so one value serves for all the comparisons.
  const PortError slow{ErrorCode::slow, {"h", "a"}};
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {
      {R"({"code":"slow","lines":{"human":"h","agent":"a"}})", true},
      {R"({"lines":{"agent":"a","human":"h"},"code":"slow"})", true},
      {R"({"x":1,"lines":["h","a"],"y":[{}],"code":"slow","z":null})", true},
      {R"({"code":{"slow":null},"lines":["h","a"]})", true},
      {R"({"\u0063ode":"slow","lines":["h","a"]})", true},
      {R"(["slow",["h","a"]])", true},
      {R"(["slow",{"human":"h","agent":"a"}])", true},
      {R"({"code":"Slow","lines":["h","a"]})", false},
      {R"({"code":" slow","lines":["h","a"]})", false},
      {R"({"code":"slow"})", false},
      {R"({"lines":["h","a"]})", false},
      {R"({"code":"slow","code":"slow","lines":["h","a"]})", false},
      {R"({"code":"slow","lines":["h","a"],"lines":["h","a"]})", false},
      {R"({"code":2,"lines":["h","a"]})", false},  // numbers only from buffered content
      {R"(["slow"])", false},
      {R"(["slow",["h","a"],null])", false},
      {R"({"code":"slow","lines":["h"]})", false},
      {R"({"code":"slow","lines":["h","a","x"]})", false},
      {R"({"code":"slow","lines":{"human":"h"}})", false},
      {R"({"code":"slow","lines":{"human":"h","agent":"a","human":"h"}})", false},
      {R"({"code":"slow","lines":null})", false},
      {R"("slow")", false},
      {R"({"code":"slow","lines":["h","a"]}x)", false},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<PortError>(row.text);
    // The error is read only when got holds no value; the parentheses keep the conditional from
    // binding to the stream operators.
    EXPECT_EQ(got.has_value(), row.ok) << row.text << (got ? "" : ": " + got.error().to_string());
    if (got && row.ok) {
      EXPECT_EQ(*got, slow) << row.text;
    }
  }
}

TEST(PortError, ReadsFromBufferedContentAndHeldValues) {
  // Inside buffered content (the lines before the code of an outer frame)
  // the code may be its order number.
  auto value = json::from_text<json::Value>(R"({"code":"unknown_op","lines":{"human":"h","agent":"a"}})");
  ASSERT_TRUE(value.has_value());
  auto from_value = json::from_value<PortError>(*value);
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->code, ErrorCode::unknown_op);

  // The data comes before the kind, so a reader that picks a type by kind has to hold the data
  // until later. Here the code is the number 5, a form that is refused when the text is read
  // directly.
  json::Reader r(R"({"data":{"lines":["h","a"],"code":5},"kind":"x"})");
  r.begin_object();
  std::string_view key;
  ASSERT_TRUE(r.next_key(key));
  // The capture takes the value of the key just read, so begin_object and next_key have to come
  // first.
  json::HeldValue held = r.capture();
  // With VariantIndex::accepted the replayed 5 reads as unknown_op.
  json::Reader buffered = r.replay(held, json::VariantIndex::accepted);
  auto got = json::try_read<PortError>(buffered);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->code, ErrorCode::unknown_op);
  // Reading a replay does not use up the held value: a second one starts from the beginning and
  // succeeds too.
  json::Reader again = r.replay(held, json::VariantIndex::accepted);
  EXPECT_TRUE(json::try_read<PortError>(again).has_value());
}

// Writing back gives the standard form whatever the input looked like: the unknown member is gone
// and the lines, read from a list, come out as an object.
TEST(PortError, AnExtraMemberIsNotWrittenBack) {
  auto got = json::from_text<PortError>(R"({"extra":true,"code":"offline","lines":["h","a"]})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(json::to_text(*got), R"({"code":"offline","lines":{"human":"h","agent":"a"}})");
}

}  // namespace
