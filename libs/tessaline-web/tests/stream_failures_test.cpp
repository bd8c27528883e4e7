// The stream failure helpers: the resume position of a stream request, the
// code of a refused stream, and the unreadable-stream failure.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_web/stream/failures.hpp"

namespace {

namespace stream = tessaline_web::stream;

struct PositionCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> after;
  // The position, or nothing with `refused` for the 400 answer.
  std::optional<std::uint64_t> position;
  bool refused = false;
};

TEST(StreamLastPosition, HeaderWinsOverAfterAndMustBeAnUnsignedPosition) {
  const std::vector<PositionCase> cases = {
      {"header_over_after", {{"Last-Event-ID", "42"}}, 7, 42},
      {"plus_sign", {{"Last-Event-ID", "+42"}}, std::nullopt, 42},
      {"name_in_any_case", {{"last-event-id", "9"}}, 3, 9},
      {"first_header_counts", {{"Last-Event-ID", "5"}, {"Last-Event-ID", "x"}}, std::nullopt, 5},
      {"largest", {{"Last-Event-ID", "18446744073709551615"}}, std::nullopt, 18446744073709551615ull},
      {"zero_header_over_after", {{"Last-Event-ID", "0"}}, 7, 0},
      {"after_alone", {}, 7, 7},
      {"nothing", {}, std::nullopt, std::nullopt},
      {"negative", {{"Last-Event-ID", "-1"}}, 7, std::nullopt, true},
      {"minus_zero", {{"Last-Event-ID", "-0"}}, 7, std::nullopt, true},
      {"inner_space", {{"Last-Event-ID", "4 2"}}, 7, std::nullopt, true},
      {"empty", {{"Last-Event-ID", ""}}, 7, std::nullopt, true},
      {"sign_alone", {{"Last-Event-ID", "+"}}, 7, std::nullopt, true},
      {"two_signs", {{"Last-Event-ID", "++4"}}, 7, std::nullopt, true},
      {"one_past_largest", {{"Last-Event-ID", "18446744073709551616"}}, 7, std::nullopt, true},
      {"not_ascii", {{"Last-Event-ID", "4\xd9\xa2"}}, 7, std::nullopt, true},
      {"tab_inside", {{"Last-Event-ID", "4\t2"}}, 7, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    auto got = stream::last_position(headers, c.after);
    if (c.refused) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().status(), 400);
      EXPECT_EQ(got.error().body(), "Last-Event-ID must be an unsigned journal position.\n");
      EXPECT_EQ(got.error().headers().get("content-type"), "text/plain; charset=utf-8");
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.position);
    }
  }
}

TEST(StreamRefusalCode, ReadsTheFirstPieceOfTheAgentLine) {
  using stream::RefusalCode;
  const std::vector<std::pair<std::string, RefusalCode>> cases = {
      {"live_streams; cause: the session hub holds its most live session bodies; fix: close views",
       RefusalCode::live_streams},
      {"  live_streams  ", RefusalCode::live_streams},
      {"live_streams; cause: transcript exceeds 10 MiB or is not a file", RefusalCode::live_streams},
      {"resume_gap; cause: position gone; fix: replay", RefusalCode::resume_gap},
      {"live_request; cause: transcript exceeds 10 MiB or is not a file; fix: trim it",
       RefusalCode::transcript_too_large},
      {"live_request; fix: x;  cause: transcript exceeds 10 MiB or is not a file ", RefusalCode::transcript_too_large},
      {"live_request; cause: transcript exceeds 10 MiB; fix: trim it", RefusalCode::refused},
      {"live_request", RefusalCode::refused},
      {"page_stream_invalid; cause: transcript exceeds 10 MiB or is not a file", RefusalCode::refused},
      {"live_streams_extra; cause: x", RefusalCode::refused},
      {"", RefusalCode::refused},
  };
  for (const auto& [agent, code] : cases) {
    SCOPED_TRACE(agent);
    EXPECT_EQ(stream::refusal_code(agent), code);
  }
  EXPECT_EQ(stream::refusal_word(RefusalCode::live_streams), "live_streams");
  EXPECT_EQ(stream::refusal_word(RefusalCode::transcript_too_large), "transcript_too_large");
  EXPECT_EQ(stream::refusal_word(RefusalCode::resume_gap), "resume_gap");
  EXPECT_EQ(stream::refusal_word(RefusalCode::refused), "refused");
}

TEST(StreamInvalid, IsARefusalWithItsFixedLines) {
  const auto error = stream::invalid();
  EXPECT_EQ(error.code, tessaline_ui_contract::ErrorCode::refused);
  EXPECT_EQ(error.lines.human, "This live stream could not be read. Reload the session and try again.");
  EXPECT_EQ(error.lines.agent,
            "page_stream_invalid; cause: incomplete page stream metadata; fix: reload or update the machine");
  EXPECT_EQ(stream::refusal_code(error.lines.agent), stream::RefusalCode::refused);
}

}  // namespace
