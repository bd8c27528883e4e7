// The answer path every reader shares, as far as the record tables do not
// show it: which failure bodies count as the machine's own error, and the
// nesting counter carried through nested records.

#include <string>

#include <gtest/gtest.h>

#include "answer_table.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"

namespace {

using namespace tessaline_ui_contract;
using answer_table::Port;

TEST(AnswerPath, OnlyAWholeErrorObjectIsTheMachinesOwnError) {
  const Port port;
  const std::string slow = json::to_text(PortError::slow());
  struct Case {
    std::uint16_t status;
    std::string body;
    PortError expected;
  };
  const std::vector<Case> cases = {
      // The machine's own error wins over its status.
      {404, slow, PortError::slow()},
      {500, " \t\r\n" + slow + "\n ", PortError::slow()},
      // The record's array form, a trailing letter or an empty body is no
      // error of the machine's: the status decides.
      {404, R"(["slow",{"human":"h","agent":"a"}])", PortError::not_found()},
      {404, " [\"slow\",[\"h\",\"a\"]]", PortError::not_found()},
      {404, slow + "x", PortError::not_found()},
      {404, "", PortError::not_found()},
      {503, "{}", PortError::offline()},
  };
  for (const auto& c : cases) {
    auto got = port.read<ops::sessions::SessionGoal>(Op::SessionsGoal, c.body, c.status);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error(), c.expected) << c.status << " " << c.body;
  }
}

std::string nested(std::size_t depth, std::string_view inner = "0") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(AnswerPath, NestingCountsTheAnswerAndEveryNestedRecord) {
  const Port port;
  struct Case {
    std::string body;
    bool reads;
  };
  const std::vector<Case> cases = {
      // The answer's object is the first level: 127 levels read, 128 fail.
      {R"({"channel":"c","event":)" + nested(126) + "}", true},
      {R"({"channel":"c","event":)" + nested(127) + "}", false},
      {"[\"c\"," + nested(126) + "]", true},
      {"[\"c\"," + nested(127) + "]", false},
      // A value under an unknown key is not counted, however deep.
      {R"({"channel":"c","deep":)" + nested(10000) + "}", true},
      {R"({"channel":"c","deep":)" + nested(10000, "") + "}", true},
      // Skipped values must still be well-formed.
      {R"({"channel":"c","deep":[[1,]]})", false},
      {R"({"channel":"c","deep":"\x"})", false},
  };
  for (const auto& c : cases) {
    auto got = port.read<ops::sessions::SessionEventRead>(Op::SessionsEventFull, c.body);
    EXPECT_EQ(got.has_value(), c.reads) << c.body.substr(0, 80);
    if (!got) {
      EXPECT_EQ(got.error(), PortError::invalid_response());
    }
  }
  // Head (1), permissions (2), one request (3): its input may open 124 more.
  auto head = [&](std::size_t depth) {
    return port.read<ops::sessions::SessionHead>(
        Op::SessionsHead, R"({"channel":"c","permissions":[{"request_id":"q","input":)" + nested(depth) + "}]}");
  };
  EXPECT_TRUE(head(124));
  EXPECT_EQ(head(125).error(), PortError::invalid_response());
}

TEST(AnswerPath, CapabilitiesFailureStopsBeforeTheRecord) {
  const Port port;
  // A capabilities answer that is not `Capabilities` fails even when the
  // record asked for would read it.
  auto got = port.read<ops::sessions::RecapSettings>(Op::Capabilities, R"({"contract_major":"1"})");
  EXPECT_EQ(got.error(), PortError::invalid_response());
  EXPECT_FALSE(port.port().ndjson_sse_ready());
  EXPECT_TRUE(
      port.read<ops::sessions::RecapSettings>(Op::Capabilities, R"({"contract_major":1,"stream_ndjson_sse":true})"));
  EXPECT_TRUE(port.port().ndjson_sse_ready());
  // Another operation's answer never touches the flag.
  EXPECT_TRUE(port.read<ops::sessions::RecapSettings>(Op::RecapSettingsRead, R"({"contract_major":1})"));
  EXPECT_TRUE(port.port().ndjson_sse_ready());
}

}  // namespace
