// Masking secrets in plain and JSON texts: every encoding a secret may hide
// in, and JSON that stays JSON.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "tessaline_ui_contract/masking.hpp"

namespace {

using tessaline_ui_contract::MASKED;
using tessaline_ui_contract::REDACTED;
using tessaline_ui_contract::SecretMask;

struct MaskRow {
  std::string in;
  std::string out;
};

void expect_text(const SecretMask& mask, const std::vector<MaskRow>& rows) {
  for (const MaskRow& row : rows) EXPECT_EQ(mask.text(row.in), row.out) << row.in;
}

TEST(SecretMask, FindsEachEncodingOfASecret) {
  // A token of base64 letters: "/", "+" and "=" are encoded in queries.
  expect_text(SecretMask(MASKED, {"s3cr/t+k=y"}),
              {
                  {"a s3cr/t+k=y b", "a [masked] b"},
                  {"s3cr%2Ft%2Bk%3Dy", "[masked]"},                // form-encoded
                  {"?k=s3cr%2ft%2bk%3dy&x=1", "?k=[masked]&x=1"},  // lower-case hex digits
                  {"s3cr%2Ft%2bk%3Dy", "[masked]"},                // mixed
                  {"s3cr\\/t+k=y", "[masked]"},                    // JSON with an escaped solidus
                  {"\\u0073\\u0033cr/t\\u002Bk=y", "[masked]"},    // JSON \u escapes, either case
                  {"%73%33cr/t+k=y", "[masked]"},                  // bytes that need no encoding, encoded anyway
                  {"s3cr/t+k=ys3cr/t+k=y", "[masked][masked]"},
                  {"s3cr/t k=y", "s3cr/t k=y"},  // a space is not the secret's "+"
                  {"s3cr/t+k=", "s3cr/t+k="},    // cut short
                  {"S3CR/T+K=Y", "S3CR/T+K=Y"},  // letter case of the secret counts
                  {"", ""},
              });
  // A key with a space and an ampersand, as the port sends it in `k`.
  expect_text(SecretMask(MASKED, {"a b&c"}),
              {
                  {"a b&c", "[masked]"},
                  {"k=a+b%26c", "k=[masked]"},
                  {"k=a%20b%26c", "k=[masked]"},
                  {"a+b&c", "[masked]"},
                  {"a+b%26", "a+b%26"},
              });
  // Characters JSON escapes.
  expect_text(SecretMask(MASKED, {"q\"\\\n"}),
              {
                  {"q\"\\\n", "[masked]"},
                  {"q\\\"\\\\\\n", "[masked]"},
                  {"q\\u0022\\u005c\\u000a", "[masked]"},
                  {"q%22%5C%0A", "[masked]"},
              });
  // Characters beyond ASCII.
  expect_text(SecretMask(MASKED, {"p\xc3\xa4ss\xf0\x9f\x98\x80"}),
              {
                  {"p\xc3\xa4ss\xf0\x9f\x98\x80", "[masked]"},
                  {"p\\u00e4ss\\ud83d\\ude00", "[masked]"},
                  {"p\\u00E4ss\\uD83D\\uDE00", "[masked]"},
                  {"p%C3%A4ss%F0%9F%98%80", "[masked]"},
                  {"p\\u00e4ss\\ud83d", "p\\u00e4ss\\ud83d"},  // half a surrogate pair
              });
}

TEST(SecretMask, OccurrencesAreFoundOnceLeftToRight) {
  // The longest match at one place wins; replacements are not searched again.
  expect_text(SecretMask(MASKED, {"abc", "abcdef"}), {{"abcdefg abc", "[masked]g [masked]"}});
  expect_text(SecretMask(MASKED, {"token", "ask"}), {{"token ask tokenask", "[masked] [masked] [masked][masked]"}});
  expect_text(SecretMask(MASKED, {"ed]"}), {{"ed] [masked]", "[masked] [mask[masked]"}});
  expect_text(SecretMask(MASKED, {"aa"}), {{"aaa", "[masked]a"}});
  // Encodings cut off at the end of the text are plain text.
  expect_text(SecretMask(MASKED, {"%4", "x"}), {{"%", "%"}, {"%4", "[masked]"}, {"\\", "\\"}, {"\\u12", "\\u12"}});

  SecretMask none(MASKED, {"", ""});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.text("anything"), "anything");
  EXPECT_EQ(none.json(R"({"a":""})"), R"({"a":""})");
}

TEST(SecretMask, JsonStaysJson) {
  const SecretMask mask(REDACTED, {"s3cr/t+k=y"});
  const std::vector<MaskRow> rows = {
      {R"({"a":"s3cr/t+k=y","s3cr/t+k=y":[1,"x s3cr%2Ft%2Bk%3Dy"]})",
       R"({"a":"[redacted]","[redacted]":[1,"x [redacted]"]})"},
      // Escapes are decoded first; a string that held a secret is written again.
      {R"({"a":"x\u0073\u0033cr\/t+k=y\n"})", R"({"a":"x[redacted]\n"})"},
      // A string without a secret keeps its own escaping.
      {R"({"a":"\u0041\/"})", R"({"a":"\u0041\/"})"},
      // JSON inside a string: the secret escaped twice.
      {R"({"a":"{\"k\":\"s3cr\\/t+k=y\"}"})", R"({"a":"{\"k\":\"[redacted]\"}"})"},
      {R"(["s3cr/t+k=y", true, null, 1.5])", R"(["[redacted]", true, null, 1.5])"},
  };
  for (const MaskRow& row : rows) {
    const std::string masked = mask.json(row.in);
    EXPECT_EQ(masked, row.out) << row.in;
    EXPECT_TRUE(json::value_of_text(masked).has_value()) << masked;
  }
  // Where the text is not JSON, nothing of the secret is left either.
  EXPECT_EQ(mask.json(R"({"a":"s3cr/t+k=y)"), R"({"a":"[redacted])");
  EXPECT_EQ(mask.json(R"({"a":"\q s3cr/t+k=y"})"), R"({"a":"\q [redacted]"})");
  EXPECT_EQ(mask.json(R"({"a":"\u00"}s3cr/t+k=y)"), R"({"a":"\u00"}[redacted])");
  // A secret outside any string is masked too; the text then no longer reads.
  const SecretMask digits(REDACTED, {"12345"});
  EXPECT_EQ(digits.json(R"({"n":12345,"s":"12345"})"), R"({"n":[redacted],"s":"[redacted]"})");
  EXPECT_FALSE(json::value_of_text(digits.json(R"({"n":12345})")).has_value());
}

}  // namespace
