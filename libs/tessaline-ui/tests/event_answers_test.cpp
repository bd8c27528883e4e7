// The answers of an event's whole text and of a picture inside an event:
// the strict Base64 a picture must be, its fenced answer, and the queries
// both routes read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/event_answers/event_answers.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace event_answers_test {

using namespace tessaline_ui::pages::event_answers;
using tessaline_ui::Answer;
using tessaline_ui_contract::PortError;

TEST(EventAnswers, StrictBase64) {
  EXPECT_EQ(decode_base64_strict("aGk="), "hi");
  EXPECT_EQ(decode_base64_strict("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64_strict(""), "");
  EXPECT_EQ(decode_base64_strict("+/+/"), std::string("\xfb\xff\xbf", 3));
  for (std::string_view bad : {"aGk", "aGk=\n", "aG=k", "aGl=", "aGk==", "a-_b", "aGk=aGk=", "====", "YQ"}) {
    EXPECT_FALSE(decode_base64_strict(bad)) << bad;
  }
}

TEST(EventAnswers, PicturesAreCheckedAndFenced) {
  auto image = [](std::optional<std::string> type, std::optional<std::string> data) {
    return image_response(ImageWire{std::move(type), std::move(data)});
  };
  for (auto [type, data] : {std::pair{"image/svg+xml", "aGk="},
                            {"IMAGE/PNG", "aGk="},
                            {"image/png", "aGk"},
                            {"image/png", "a*k="},
                            {"text/html", "aGk="}}) {
    SCOPED_TRACE(type);
    Answer answer = image(type, data);
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_TRUE(answer.headers.empty());
  }
  EXPECT_EQ(image(std::nullopt, "aGk=").status, 404);
  Answer ok = image("image/webp", "aGk=");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hi");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "image/webp"},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox; frame-ancestors 'self'"}};
  EXPECT_EQ(ok.headers, headers);
  EXPECT_EQ(image_response(std::unexpected(PortError::not_found())).status, 404);
  EXPECT_EQ(image_response(std::unexpected(PortError::offline())).status, 503);
}

TEST(EventAnswers, FullTextAnswers) {
  FullEventQuery query{"raw", std::nullopt, 0};
  Answer gone = full_text_response(EventWire{json::Value(nullptr)}, "e1", query);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body,
            "<div class=\"event__full-text\"><p role=\"alert\">This event is not available. Reload the session and try "
            "again.</p></div>");
  EXPECT_FALSE(gone.header("Cache-Control"));
  EXPECT_EQ(full_text_response(std::unexpected(PortError::offline()), "e1", query).status, 503);

  EXPECT_EQ(read_full_query("part=raw&preview=1"), (FullEventQuery{"raw", std::nullopt, 1}));
  EXPECT_EQ(read_full_query("part=raw&block=2"), (FullEventQuery{"raw", 2, 0}));
  EXPECT_EQ(read_full_query("block=2").error(), "Failed to deserialize query string: missing field `part`");
  EXPECT_EQ(read_full_query("part=raw&preview=true"), (FullEventQuery{"raw", std::nullopt, 1}));
  EXPECT_EQ(read_full_query("part=raw&preview=false"), (FullEventQuery{"raw", std::nullopt, 0}));
  EXPECT_FALSE(read_full_query("part=raw&preview=True"));
  EXPECT_FALSE(read_full_query("part=raw&preview=256"));
  EXPECT_FALSE(read_full_query("part=raw&preview=x"));
  EXPECT_EQ(read_image_query("block=1").error(), "Failed to deserialize query string: missing field `item`");
  EXPECT_EQ(read_image_query("block=1&item=2"), (ImageQuery{1, 2}));
}

TEST(EventAnswers, QueriesReadAsTheirRecords) {
  // Each key at most once, unknown keys skipped, numbers unsigned; the
  // reasons keep their wording. A number reads as the routes declare it, a
  // leading "+" allowed.
  struct Row {
    std::string query;
    std::optional<FullEventQuery> full;  // the reading, or else the reason
    std::string reason;
  };
  const std::vector<Row> full_rows = {
      {"part=raw&x=1&x=2", FullEventQuery{"raw", std::nullopt, 0}, ""},
      {"part=a%2Bb+c&block=%2B7&preview=255", FullEventQuery{"a+b c", 7, 255}, ""},
      {"part=raw&block=00000000000000000000000000001", FullEventQuery{"raw", 1, 0}, ""},
      {"part=a&part=b", std::nullopt, "Failed to deserialize query string: duplicate field `part`"},
      {"part=a&preview=1&preview=1", std::nullopt, "Failed to deserialize query string: duplicate field `preview`"},
      {"part=a&block=x", std::nullopt, "Failed to deserialize query string: block: invalid digit found in string"},
      {"part=a&block=-1", std::nullopt, "Failed to deserialize query string: block: invalid digit found in string"},
      {"part=a&block=18446744073709551616",
       std::nullopt,
       "Failed to deserialize query string: block: invalid digit found in string"},
      {"part=a&preview=256",
       std::nullopt,
       "Failed to deserialize query string: preview: invalid digit found in string"},
      {"preview=x", std::nullopt, "Failed to deserialize query string: missing field `part`"},
  };
  for (const Row& row : full_rows) {
    const auto got = read_full_query(row.query);
    if (row.full) {
      ASSERT_TRUE(got) << row.query << ": " << got.error();
      EXPECT_EQ(*got, *row.full) << row.query;
    } else {
      ASSERT_FALSE(got) << row.query;
      EXPECT_EQ(got.error(), row.reason) << row.query;
    }
  }
  EXPECT_EQ(read_image_query("item=1&block=1&block=2").error(),
            "Failed to deserialize query string: duplicate field `block`");
  EXPECT_EQ(read_image_query("block=1&item=z").error(),
            "Failed to deserialize query string: item: invalid digit found in string");
  EXPECT_EQ(read_image_query("item=2").error(), "Failed to deserialize query string: missing field `block`");
  EXPECT_EQ(read_image_query("block=%2B1&item=2&z=z"), (ImageQuery{1, 2}));
}

}  // namespace event_answers_test
