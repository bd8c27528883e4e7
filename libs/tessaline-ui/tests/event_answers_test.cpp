// The answers of an event's whole text and of a picture inside an event:
// the strict Base64 a picture must be, its fenced answer, and the queries
// both routes read.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/query_impl.hpp"
#include "json/value.hpp"
#include "net/request.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/event_answers/event_answers.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace event_answers_test {

using namespace tessaline_ui::pages::event_answers;
using tessaline_ui::Answer;
using tessaline_ui_contract::PortError;
namespace form_record = tessaline_ui::form_record;

// A query as the full-text routes read it: the record by the house's reader
// (the body of its 400), then `full_query_of` (its reason).
std::expected<FullEventQuery, std::string> read_full_query(const std::string& query) {
  // The query goes into the address exactly as given, so a case has to write its own percent
  // escapes.
  auto fields = form_record::read_query<FullEventFields>(net::Request("GET", "/e?" + query));
  if (!fields) return std::unexpected(std::string(fields.error().body()));
  return full_query_of(std::move(*fields));
}

// A query as the picture routes read it.
std::expected<ImageQuery, std::string> read_image_query(const std::string& query) {
  // There is no second step here: the record that is read is already the query, so each refusal
  // comes from the reader.
  auto read = form_record::read_query<ImageQuery>(net::Request("GET", "/e?" + query));
  if (!read) return std::unexpected(std::string(read.error().body()));
  return std::move(*read);
}

TEST(EventAnswers, StrictBase64) {
  EXPECT_EQ(decode_base64_strict("aGk="), "hi");
  EXPECT_EQ(decode_base64_strict("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64_strict(""), "");
  // The two symbols outside letters and digits stand for 62 and 63, so the four groups of six bits
  // join to the bytes FB FF BF. The result is raw bytes, not text.
  EXPECT_EQ(decode_base64_strict("+/+/"), std::string("\xfb\xff\xbf", 3));
  // Besides missing, misplaced or surplus padding, a newline, the URL alphabet and two joined
  // texts, this holds "aGl=": its last letter is 37 (100101), whose two unused low bits are not
  // zero. "aGk=" ends in 36 (100100) and passes, so one picture has just one accepted spelling.
  for (std::string_view bad : {"aGk", "aGk=\n", "aG=k", "aGl=", "aGk==", "a-_b", "aGk=aGk=", "====", "YQ"}) {
    EXPECT_FALSE(decode_base64_strict(bad)) << bad;
  }
}

TEST(EventAnswers, PicturesAreCheckedAndFenced) {
  // Both fields are optional, so a case can also leave one out, as the missing type below does.
  auto image = [](std::optional<std::string> type, std::optional<std::string> data) {
    return image_response(ImageWire{std::move(type), std::move(data)});
  };
  // Three pairs fail by type and two by data. The type must match exactly, capitals included, and
  // SVG is refused although it is an image, as it can carry script.
  for (auto [type, data] : {std::pair{"image/svg+xml", "aGk="},
                            {"IMAGE/PNG", "aGk="},
                            {"image/png", "aGk"},
                            {"image/png", "a*k="},
                            {"text/html", "aGk="}}) {
    SCOPED_TRACE(type);
    Answer answer = image(type, data);
    EXPECT_EQ(answer.status, 404);
    // A refusal carries neither text nor headers, so nothing the machine sent comes back in it.
    EXPECT_TRUE(answer.body.empty());
    EXPECT_TRUE(answer.headers.empty());
  }
  EXPECT_EQ(image(std::nullopt, "aGk=").status, 404);
  Answer ok = image("image/webp", "aGk=");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hi");
  // The whole list is compared, so an extra, missing or reordered header fails the test as well.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "image/webp"},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox; frame-ancestors 'self'"}};
  EXPECT_EQ(ok.headers, headers);
  // The port's own errors stay apart: a picture not found answers like a refused one, while an
  // offline machine gives 503.
  EXPECT_EQ(image_response(std::unexpected(PortError::not_found())).status, 404);
  EXPECT_EQ(image_response(std::unexpected(PortError::offline())).status, 503);
}

TEST(EventAnswers, FullTextAnswers) {
  FullEventQuery query{"raw", std::nullopt, 0};
  // A null event is a successful reading that found nothing. It gives 404 like a refused picture,
  // but with a fragment that tells the reader what to do.
  Answer gone = full_text_response(EventWire{json::Value(nullptr)}, "e1", query);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body,
            "<div class=\"event__full-text\"><p role=\"alert\">This event is not available. Reload the session and try "
            "again.</p></div>");
  EXPECT_FALSE(gone.header("Cache-Control"));
  EXPECT_EQ(full_text_response(std::unexpected(PortError::offline()), "e1", query).status, 503);

  EXPECT_EQ(read_full_query("part=raw&preview=1"), (FullEventQuery{"raw", std::nullopt, 1}));
  EXPECT_EQ(read_full_query("part=raw&block=2"), (FullEventQuery{"raw", 2, 0}));
  EXPECT_EQ(read_full_query("block=2").error(), "The field \"part\" is missing.\n");
  // `preview` takes the lowercase words as 1 and 0 besides numbers; "True" is refused below, and
  // so is 256, since 255 is the largest value accepted.
  EXPECT_EQ(read_full_query("part=raw&preview=true"), (FullEventQuery{"raw", std::nullopt, 1}));
  EXPECT_EQ(read_full_query("part=raw&preview=false"), (FullEventQuery{"raw", std::nullopt, 0}));
  EXPECT_FALSE(read_full_query("part=raw&preview=True"));
  EXPECT_FALSE(read_full_query("part=raw&preview=256"));
  EXPECT_FALSE(read_full_query("part=raw&preview=x"));
  EXPECT_EQ(read_image_query("block=1").error(), "The field \"item\" is missing.\n");
  EXPECT_EQ(read_image_query("block=1&item=2"), (ImageQuery{1, 2}));
}

TEST(EventAnswers, QueriesReadAsTheirRecords) {
  // Each key at most once, unknown keys skipped, numbers unsigned; the
  // record's refusals in the house's words, `preview`'s in its own. A number
  // reads as the routes declare it, a leading "+" allowed.
  struct Row {
    std::string query;
    // When this is empty the row expects a refusal, and only then is `reason` compared.
    std::optional<FullEventQuery> full;  // the reading, or else the reason
    std::string reason;
  };
  // An escaped plus is a plus and a bare one is a space, so "a%2Bb+c" reads as "a+b c" and "%2B7"
  // as +7, which is 7. Leading zeros do not count towards the size of a number, whereas
  // 18446744073709551616 is 2^64, one more than 64 bits hold. The last row has two faults and
  // reports the missing `part`, because the record is read before the value of `preview` is
  // judged.
  const std::vector<Row> full_rows = {
      {"part=raw&x=1&x=2", FullEventQuery{"raw", std::nullopt, 0}, ""},
      {"part=a%2Bb+c&block=%2B7&preview=255", FullEventQuery{"a+b c", 7, 255}, ""},
      {"part=raw&block=00000000000000000000000000001", FullEventQuery{"raw", 1, 0}, ""},
      {"part=a&part=b", std::nullopt, "The field \"part\" is given twice.\n"},
      {"part=a&preview=1&preview=1", std::nullopt, "The field \"preview\" is given twice.\n"},
      {"part=a&block=x", std::nullopt, "The field \"block\" must be a whole number.\n"},
      {"part=a&block=-1", std::nullopt, "The field \"block\" must be a whole number.\n"},
      {"part=a&block=18446744073709551616", std::nullopt, "The field \"block\" must be a whole number.\n"},
      {"part=a&preview=256",
       std::nullopt,
       "Failed to deserialize query string: preview: invalid digit found in string"},
      {"preview=x", std::nullopt, "The field \"part\" is missing.\n"},
  };
  for (const Row& row : full_rows) {
    const auto got = read_full_query(row.query);
    if (row.full) {
      // The assertion ends the test before `*got` could be read from a refusal; `got.error()` is
      // evaluated only when the assertion fails.
      ASSERT_TRUE(got) << row.query << ": " << got.error();
      EXPECT_EQ(*got, *row.full) << row.query;
    } else {
      ASSERT_FALSE(got) << row.query;
      EXPECT_EQ(got.error(), row.reason) << row.query;
    }
  }
  // `item` is missing from no query here, so the repeated `block` alone causes the refusal, even
  // though both of its values are valid numbers.
  EXPECT_EQ(read_image_query("item=1&block=1&block=2").error(), "The field \"block\" is given twice.\n");
  EXPECT_EQ(read_image_query("block=1&item=z").error(), "The field \"item\" must be a whole number.\n");
  // Together with the `block=1` case of the test above, this shows that neither number has a
  // default.
  EXPECT_EQ(read_image_query("item=2").error(), "The field \"block\" is missing.\n");
  EXPECT_EQ(read_image_query("block=%2B1&item=2&z=z"), (ImageQuery{1, 2}));
}

}  // namespace event_answers_test
