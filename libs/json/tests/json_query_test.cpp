// The URL query form of GET requests.

#include <gtest/gtest.h>

#include "test_records.hpp"

namespace {

using json::ErrorKind;

// One required text and one optional field for each kind of value a query pair can carry: text,
// unsigned and signed integers, a boolean and an enumeration.
struct Query {
  std::string id;
  std::optional<std::string> channel;
  std::optional<std::uint32_t> limit;
  std::optional<std::int64_t> after;
  std::optional<bool> archived;
  std::optional<test_records::Colour> colour;

  bool operator==(const Query&) const = default;

  static constexpr auto json_record() {
    using R = Query;
    return json::record<R>("Query",
                           json::array_at_least(1),
                           json::field("id", &R::id),
                           json::field("channel", &R::channel, json::null_if_absent),
                           json::field("limit", &R::limit, json::null_if_absent),
                           json::field("after", &R::after, json::null_if_absent),
                           json::field("archived", &R::archived, json::null_if_absent),
                           json::field("colour", &R::colour, json::null_if_absent));
  }
};

TEST(QueryWriting, PairsInFieldOrderWithFormEncoding) {
  // The empty `channel` yields no pair at all, although the same field would be written as null in
  // JSON. In `id` the space becomes `+` and the ampersand `%26`, so it cannot be taken for a
  // separator.
  Query q{"a b&c", std::nullopt, 5, -7, true, test_records::Colour::dark_blue};
  EXPECT_EQ(json::to_query(q), "id=a+b%26c&limit=5&after=-7&archived=true&colour=dark_blue");

  // Of the punctuation, `*-._` passes unchanged while `~` and `/` are escaped. The two UTF-8 bytes
  // of the last character are escaped one by one, with capital hex digits.
  Query plain{"*-._~/\xC3\xA9", {}, {}, {}, {}, {}};
  EXPECT_EQ(json::to_query(plain), "id=*-._%7E%2F%C3%A9");

  // After the transport's own pairs.
  std::string query = "k=key";
  // The separator is added because `query` already holds a pair; `to_query` above starts without
  // one.
  json::append_query(query, Query{"x", {}, {}, {}, {}, {}});
  EXPECT_EQ(query, "k=key&id=x");

  // A record without fields must give an empty query.
  struct Empty {
    static constexpr auto json_record() {
      using R = Empty;
      return json::record<R>("Empty", json::array_with_all_fields);
    }
  };
  EXPECT_EQ(json::to_query(Empty{}), "");
}

TEST(QueryReading, DecodesAndChecksEachPair) {
  struct Row {
    const char* query;
    std::optional<ErrorKind> error;
    std::string field = {};
  };
  // A key with nothing after `=` counts as present: that suits a text, but for a number or boolean
  // it is an unreadable value, not an absent one. `%2B7` decodes to `+7`, which reads as 7, while
  // a raw `+7` decodes to a space and 7 and fails. Unknown keys may repeat, and empty pieces
  // between ampersands are ignored.
  const Row rows[] = {
      {"id=x", {}},
      {"id=", {}},  // a present text is present even when empty
      {"id=x&limit=", ErrorKind::invalid_value, "limit"},
      {"id=x&archived=", ErrorKind::invalid_value, "archived"},
      {"id=x&limit=%2B7", {}},
      {"id=x&limit=+7", ErrorKind::invalid_value, "limit"},  // a raw '+' is a space
      {"id=x&limit=-1", ErrorKind::invalid_value, "limit"},
      {"id=x&limit=4294967296", ErrorKind::invalid_value, "limit"},
      {"id=x&after=-9223372036854775808", {}},
      {"id=x&after=1.5", ErrorKind::invalid_value, "after"},
      {"id=x&archived=True", ErrorKind::invalid_value, "archived"},
      {"id=x&archived=1", ErrorKind::invalid_value, "archived"},
      {"id=x&colour=green", {}},
      {"id=x&colour=Green", ErrorKind::invalid_value, "colour"},
      {"id=x&id=y", ErrorKind::duplicate_field, "id"},
      {"channel=c", ErrorKind::missing_field, "id"},
      {"zz=1&zz=2&id=x&&", {}},
  };
  for (const auto& row : rows) {
    auto got = json::from_query<Query>(row.query);
    if (row.error) {
      ASSERT_FALSE(got.has_value()) << row.query;
      EXPECT_EQ(got.error().kind, *row.error) << row.query;
      EXPECT_EQ(got.error().field, row.field) << row.query;
    } else {
      // The streamed text is evaluated only when the check fails, so `error()` is not called on a
      // successful result.
      EXPECT_TRUE(got.has_value()) << row.query << ": " << got.error().to_string();
    }
  }
  // Escapes that are incomplete or not hexadecimal, `%zz` and `%4`, stay in the text as they are
  // and do not fail the read.
  auto got = json::from_query<Query>("id=a+b%26c%zz%4&limit=%2B7&after=-3&channel=%C3%A9%FF");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->id, "a b&c%zz%4");
  EXPECT_EQ(got->limit, 7u);
  EXPECT_EQ(got->after, -3);
  EXPECT_EQ(got->channel, "\xC3\xA9\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
}

TEST(QueryReading, RoundTrips) {
  // Zero and false must come back as present values, not as absent ones, and `id` is made of
  // characters that have a meaning in the encoding itself.
  Query q{"we ird&=%+", "\xE2\x82\xAC", 0, INT64_MIN, false, test_records::Colour::red};
  auto back = json::from_query<Query>(json::to_query(q));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, q);
}

TEST(FormReading, ReadsAsAQueryKeepingTheBytesSent) {
  // The same checks as a query: a repeated, missing or unreadable field.
  struct Row {
    const char* body;
    std::optional<ErrorKind> error;
    std::string field = {};
  };
  const Row rows[] = {
      {"id=x&limit=%2B7", {}},
      {"id=x&limit=-1", ErrorKind::invalid_value, "limit"},
      {"id=x&id=x", ErrorKind::duplicate_field, "id"},
      {"limit=1", ErrorKind::missing_field, "id"},
  };
  for (const auto& row : rows) {
    auto got = json::from_form<Query>(row.body);
    if (row.error) {
      ASSERT_FALSE(got.has_value()) << row.body;
      EXPECT_EQ(got.error().kind, *row.error) << row.body;
      EXPECT_EQ(got.error().field, row.field) << row.body;
    } else {
      EXPECT_TRUE(got.has_value()) << row.body << ": " << got.error().to_string();
    }
  }
  // A form's text keeps invalid UTF-8 as sent, where a query's replaces it.
  auto got = json::from_form<Query>("id=a+b%26c&channel=%C3%A9%FF");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->id, "a b&c");
  EXPECT_EQ(got->channel, "\xC3\xA9\xFF");
}

TEST(QueryReading, FormDecodingFollowsTheUrlStandard) {
  // Seven pieces, six pairs: the empty piece in `&&` is dropped, but `=c` is kept with an empty
  // name. Only the first `=` splits, so `d=e=f` gives `e=f` as the value. Names are decoded as
  // well as values: `%61` becomes `a`.
  auto pairs = json::parse_form("a=1&b&=c&d=e=f&%61=%zz&&+=+");
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"", "c"}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"d", "e=f"}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"a", "%zz"}));
  EXPECT_EQ(pairs[5], (std::pair<std::string, std::string>{" ", " "}));
  // Overlong and truncated sequences each become one replacement character.
  EXPECT_EQ(json::form_decode("%C0%AFx%E2%82"), "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
