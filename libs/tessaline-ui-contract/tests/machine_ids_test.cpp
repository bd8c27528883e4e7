// The identifier rule and the machine targets, in the query, body and value
// forms the machine client writes and the relay router reads.

#include <string>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/machine_ids.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace {

using namespace tessaline_ui_contract::ops::machine;
using record_checks::check;
using record_checks::check_query;
using tessaline_ui_contract::PortError;
using tessaline_ui_contract::read_body_request;
using tessaline_ui_contract::read_query_request;

// Repeats a piece, not a character, so the length in bytes is n times the piece's own: 67 copies
// of a three-byte character make 201 bytes. A count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Two separate judgements are tested: length uses the untrimmed bytes, and blankness uses the
// trimmed text. Measuring after trimming would wrongly accept the padded 201-byte row.
TEST(ShortIdentifier, CountsBytesAsReceivedAndTrimsUnicodeWhiteSpaceOnlyToJudgeBlankness) {
  struct Row {
    std::string text;
    bool accepted;
  };
  const Row rows[] = {
      {repeat("a", 200), true},
      {repeat("a", 201), false},
      {" " + repeat("a", 199) + " ", false},  // 201 bytes although 199 once trimmed
      {repeat("\xe2\x82\xac", 66), true},     // 198 bytes
      {repeat("\xe2\x82\xac", 67), false},    // 201 bytes in 67 characters
      {" abc ", true},
      {"", false},
      {" \t\n\r ", false},
      {"\xc2\xa0", false},      // no-break space
      {"\xe3\x80\x80", false},  // ideographic space
      {"\xe2\x80\x8b", true},   // zero-width space has no White_Space property
  };
  // Both checks return null for an accepted text and a message otherwise. Every row goes through
  // both, because a present optional identifier follows the same rule as a required one.
  for (const Row& row : rows) {
    EXPECT_EQ(check_short(row.text) == nullptr, row.accepted) << '"' << row.text << '"';
    EXPECT_EQ(check_optional_short(row.text) == nullptr, row.accepted) << '"' << row.text << '"';
  }
  // The optional check gives the same length message for a blank value as for a long one, while
  // the required check names both conditions. Only std::nullopt passes as absent; a present blank
  // is still refused.
  EXPECT_STREQ(check_short(""), "expected a nonblank identifier of at most 200 bytes");
  EXPECT_STREQ(check_optional_short(std::string(201, 'a')), "expected at most 200 bytes");
  EXPECT_STREQ(check_optional_short(std::string(" ")), "expected at most 200 bytes");
  EXPECT_EQ(check_optional_short(std::nullopt), nullptr);
}

TEST(MachineTarget, WrittenAndReadInEachForm) {
  // Unknown keys are dropped whatever they hold, but the identifier must be a nonblank string
  // given once. The array form takes exactly one value, so there is no room for extras there.
  check<MachineTarget>({
      {R"({"id":" abc "})", R"({"id":" abc "})"},
      {R"({"other":[1,{"x":2}],"id":"f"})", R"({"id":"f"})"},
      {R"(["f"])", R"({"id":"f"})"},
      {R"([])", nullptr},
      {R"(["f","g"])", nullptr},
      {R"({"id":null})", nullptr},
      {R"({"id":7})", nullptr},
      {R"({"id":""})", nullptr},
      {R"({"id":"f","id":"f"})", nullptr},
      {R"({})", nullptr},
  });
  // A bare key such as x is ignored like any other unknown key. The plus in id=+ decodes to a
  // space, so that identifier is blank and refused.
  check_query<MachineTarget>({
      {"id=a+b%26c", "id=a+b%26c"},
      {"k=1&id=f&x", "id=f"},
      {"", nullptr},
      {"id=", nullptr},
      {"id=+", nullptr},
      {"id=f&id=g", nullptr},
  });
  EXPECT_EQ(json::to_query(MachineTarget{"a b&c"}), "id=a+b%26c");
  EXPECT_EQ(json::to_text(json::to_value(MachineTarget{"f"})), R"({"id":"f"})");
}

TEST(FlowRunTarget, AfterIsSignedAndMayBeLeftOffTheArray) {
  // Only the last field may be left off, so two or three values are accepted and one or four are
  // not. The value after must be a signed 64-bit whole number: 2^63 is one past its maximum, and
  // 1.0 is refused although its fraction is zero.
  check<FlowRunTarget>({
      {R"({"id":"f","run_id":"r"})", R"({"id":"f","run_id":"r","after":null})"},
      {R"(["f","r"])", R"({"id":"f","run_id":"r","after":null})"},
      {R"(["f","r",null])", R"({"id":"f","run_id":"r","after":null})"},
      {R"(["f","r",-5])", R"({"id":"f","run_id":"r","after":-5})"},
      {R"(["f"])", nullptr},
      {R"([])", nullptr},
      {R"(["f","r",1,2])", nullptr},
      {R"({"id":"f","run_id":"r","after":1.0})", nullptr},
      {R"({"id":"f","run_id":"r","after":9223372036854775808})", nullptr},
      {R"({"id":"f","run_id":" "})", nullptr},
      {R"({"run_id":"r"})", nullptr},
  });
  // The lowest signed value, -2^63, is accepted and comes back digit for digit. An encoded plus
  // sign is allowed but not kept: %2B7 is written back as 7. An empty after= is a bad number, not
  // an absent one.
  check_query<FlowRunTarget>({
      {"id=f&run_id=r", "id=f&run_id=r"},
      {"id=f&run_id=r&after=-5", "id=f&run_id=r&after=-5"},
      {"id=f&run_id=r&after=%2B7", "id=f&run_id=r&after=7"},
      {"id=f&run_id=r&after=-9223372036854775808", "id=f&run_id=r&after=-9223372036854775808"},
      {"id=f&run_id=r&after=+7", nullptr},  // a raw plus is a space
      {"id=f&run_id=r&after=", nullptr},
      {"id=f&run_id=r&after=1.5", nullptr},
      {"id=f&run_id=r&after=9223372036854775808", nullptr},
      {"id=f", nullptr},
  });
  EXPECT_EQ(json::to_query(FlowRunTarget{"f", "r", std::nullopt}), "id=f&run_id=r");
}

TEST(AgentReadRequest, AnAbsentIdIsNotAnEmptyOne) {
  // With no id the request is valid and writes an empty query, but once the key is present its
  // value must pass the identifier rule. Treating id= as absent would turn a broken request into a
  // different valid one.
  check_query<AgentReadRequest>({
      {"", ""},
      {"other=1", ""},
      {"id=a", "id=a"},
      {"id=", nullptr},
      {"id=+", nullptr},
      {"id=a&id=a", nullptr},
  });
  check<AgentReadRequest>({
      {R"({})", R"({"id":null})"},
      {R"({"id":"a"})", R"({"id":"a"})"},
      {R"([])", R"({"id":null})"},
      {R"({"id":""})", nullptr},
  });
  EXPECT_EQ(json::to_text(json::to_value(AgentReadRequest{})), R"({"id":null})");
}

// Whatever the router cannot read, it answers with the one invalid_request
// error and never calls the port.
TEST(MachineTargetRequests, TheRouterRefusesUnreadableRequestsAsInvalidRequest) {
  // A charset parameter after the media type does not stop the body from being read as JSON.
  EXPECT_EQ(read_body_request<MachineTarget>("application/json; charset=utf-8", R"({"id":"f"})"), MachineTarget{"f"});
  // The extra parentheses around the expected record are needed: the preprocessor does not treat
  // braces as grouping, so the commas inside them would split the macro's arguments.
  EXPECT_EQ(read_body_request<FlowRunTarget>("application/json", R"(["f","r"])"),
            (FlowRunTarget{"f", "r", std::nullopt}));
  EXPECT_EQ(read_query_request<AgentReadRequest>(""), AgentReadRequest{});
  // One expected error serves every refusal below, whether the cause is the content type, a null,
  // a short array, a missing key or an identifier one byte too long.
  const auto refused = std::unexpected(PortError::invalid_request());
  EXPECT_EQ(read_body_request<MachineTarget>("text/plain", R"({"id":"f"})"), refused);
  EXPECT_EQ(read_body_request<MachineTarget>("application/json", R"({"id":null})"), refused);
  EXPECT_EQ(read_body_request<FlowRunTarget>("application/json", R"(["f"])"), refused);
  EXPECT_EQ(read_query_request<MachineTarget>(""), refused);
  EXPECT_EQ(read_query_request<MachineTarget>("id=" + std::string(201, 'a')), refused);
}

}  // namespace
