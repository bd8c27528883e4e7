// Account, provider account, token use and session account choice records.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"

namespace {

using json::ErrorKind;
using namespace tessaline_ui_contract::ops::slice;
using Case = record_checks::ReadCase;
using record_checks::check_cases;
using record_checks::expect_written;

// ---------------------------------------------------------------------------
// Accounts

constexpr const char* ACCOUNT_NULLS =
    R"("email":null,"registered":null,"five_hour":null,"seven_day":null,"rejected_until":null,)"
    R"("unavailable":null,"last_seen":null,"refreshing":null,"refresh_error":null,"rate_limit_type":null)";

// A record can come as an object or as an array read by position. Key order in the input is free,
// but writing follows declaration order. Most absent fields are written as null, while a few are
// left out, so a change to either habit alters the exact text compared here.
TEST(AccountsRead, WrittenForms) {
  // `providers` is missing from this text because an absent provider list drops its key, while the
  // other four keys stay as null.
  const std::string empty = R"({"accounts":null,"now":null,"last_refresh_at":null,"registry_error":null})";
  expect_written<AccountsRead>("{}", empty);
  expect_written<AccountsRead>("[]", empty);
  // Null reads as absent, so a key given as null vanishes on writing just like one that was not
  // given.
  expect_written<AccountsRead>(R"({"providers":null})", empty);
  // Empty is not absent: `[]` comes back as a list, and `{}` for the error comes back as an object
  // whose four fields are null. `providers` is given before `now` but is written last, in its
  // declared place.
  expect_written<AccountsRead>(
      R"({"accounts":[],"registry_error":{},"providers":[],"now":-1})",
      R"({"accounts":[],"now":-1,"last_refresh_at":null,)"
      R"("registry_error":{"code":null,"human":null,"detail":null,"since":null},"providers":[]})");
  // `name` is the required field. ACCOUNT_NULLS holds the ten keys that follow it, and `label`,
  // the twelfth field, appears just when it has a value.
  expect_written<Account>(R"({"name":"work"})", std::string(R"({"name":"work",)") + ACCOUNT_NULLS + "}");
  // An array may stop early as long as the required fields are covered; the eleven positions after
  // `name` then read as absent.
  expect_written<Account>(R"(["work"])", std::string(R"({"name":"work",)") + ACCOUNT_NULLS + "}");
  expect_written<Account>(R"({"name":"work","label":null})", std::string(R"({"name":"work",)") + ACCOUNT_NULLS + "}");
  expect_written<Account>(R"({"label":"Work","name":"work"})",
                          std::string(R"({"name":"work",)") + ACCOUNT_NULLS + R"(,"label":"Work"})");
  // Nested records take both forms too: `five_hour` is an empty object and `seven_day` an array of
  // utilization and reset time. The integer 1 comes back as 1.0 because that field is a double.
  expect_written<Account>(
      R"({"name":"n","five_hour":{},"seven_day":[1,1700000000],"unavailable":{},"refresh_error":{}})",
      R"({"name":"n","email":null,"registered":null,"five_hour":{"utilization":null,"resets_at":null},)"
      R"("seven_day":{"utilization":1.0,"resets_at":1700000000},"rejected_until":null,)"
      R"("unavailable":{"code":null,"human":null,"detail":null,"since":null},"last_seen":null,"refreshing":null,)"
      R"("refresh_error":{"code":null,"human":null,"detail":null,"at":null,"token":null},"rate_limit_type":null})");
  expect_written<AccountsRefresh>(R"({"refreshing":[]})", R"({"refreshing":[],"last_refresh_at":null})");
  expect_written<AccountsRefresh>("{}", R"({"refreshing":null,"last_refresh_at":null})");
  // All five positions are filled, so this pins their order: code, human, detail, at, token. The
  // last two differ from the `registry_error` and `unavailable` shape, which ends in `since`.
  expect_written<ProbeFailure>(R"(["c","h","d",5,true])",
                               R"({"code":"c","human":"h","detail":"d","at":5,"token":true})");
}

// The number is neither clamped nor rounded: -0.2 stays negative and 1e-7 keeps its exponent. Only
// the spelling of whole numbers changes, so 0 becomes 0.0 and a reader can tell it from an integer
// field.
TEST(AccountsRead, UtilizationKeepsItsValueAndIsWrittenAsAFloat) {
  struct Row {
    const char* given;
    const char* written;
  };
  const Row rows[] = {{"1", "1.0"}, {"1.5", "1.5"}, {"-0.2", "-0.2"}, {"0", "0.0"}, {"1e-7", "1e-7"}};
  for (const auto& row : rows) {
    expect_written<UsageWindow>(std::string(R"({"utilization":)") + row.given + "}",
                                std::string(R"({"utilization":)") + row.written + R"(,"resets_at":null})");
  }
  // JSON text has no spelling for NaN, so the record is built directly. It is written as null,
  // which means a NaN does not survive a round trip: it reads back as absent.
  UsageWindow nan{std::numeric_limits<double>::quiet_NaN(), std::nullopt};
  EXPECT_EQ(json::to_text(nan), R"({"utilization":null,"resets_at":null})");
}

// A row with an error kind must fail with that kind, and a third value names the field at fault. A
// row holding just a text must be read without error.
TEST(AccountsRead, ReadingRules) {
  // Twelve elements fit an account and thirteen do not, while an empty array fails because `name`
  // has no value. Integer fields refuse 1.5 and also 1e9, which is whole but written as a float,
  // with invalid_type. 9223372036854775808 is one above the signed 64-bit maximum, so it has the
  // right type and fails with invalid_value. Unknown keys such as `zz` are skipped at both levels,
  // whatever they contain.
  check_cases<AccountsRead>({
      {R"({"accounts":[{"email":"a@b"}]})", ErrorKind::missing_field, "name"},
      {R"({"accounts":[{"name":null}]})", ErrorKind::invalid_type},
      {R"({"accounts":[[]]})", ErrorKind::invalid_length},
      {R"({"accounts":[["n",null,null,null,null,null,null,null,null,null,null,null,null]]})",
       ErrorKind::invalid_length},
      {R"({"accounts":[["n",null,null,null,null,null,null,null,null,null,null,null]]})"},
      {R"({"accounts":[null]})", ErrorKind::invalid_type},
      {R"({"accounts":{}})", ErrorKind::invalid_type},
      {R"({"now":1.5})", ErrorKind::invalid_type},
      {R"({"now":1e9})", ErrorKind::invalid_type},
      {R"({"now":-1})"},
      {R"({"last_refresh_at":9223372036854775808})", ErrorKind::invalid_value},
      {R"({"registry_error":"broken"})", ErrorKind::invalid_type},
      {R"({"accounts":[{"name":"n","refresh_error":{"token":"true"}}]})", ErrorKind::invalid_type},
      {R"({"accounts":[{"name":"n","refresh_error":{"token":null}}]})"},
      {R"({"accounts":[{"name":"n","five_hour":{"resets_at":1.5}}]})", ErrorKind::invalid_type},
      {R"({"accounts":[{"name":"n","name":"n"}]})", ErrorKind::duplicate_field, "name"},
      {R"({"now":1,"now":1})", ErrorKind::duplicate_field, "now"},
      {R"({"zz":[{"deep":1}],"now":1,"accounts":[{"x":{},"name":"n"}]})"},
      {R"([null,null,null,null,null,null])", ErrorKind::invalid_length},
      {R"({"providers":{}})", ErrorKind::invalid_type},
      {"1", ErrorKind::invalid_type},
  });
  // The message counts every declared field, 12, although a single element would be enough for the
  // read to succeed.
  EXPECT_EQ(json::from_text<Account>("[]").error().message,
            "invalid length 0, expected struct Account with 12 elements");
  // `["a"]` has an acceptable length, but its first position is the `refreshing` list, so the
  // string there is a type error. The last row fills both positions properly and fails on the
  // third element.
  check_cases<AccountsRefresh>({
      {R"({"refreshing":[null]})", ErrorKind::invalid_type},
      {R"({"refreshing":"a"})", ErrorKind::invalid_type},
      {R"(["a"])", ErrorKind::invalid_type},
      {R"([["a"],1,2])", ErrorKind::invalid_length},
  });
}

// ---------------------------------------------------------------------------
// Provider accounts

constexpr const char* PROVIDER_NULLS =
    R"("provider":null,"provider_label":null,"harness":null,"email":null,"plan":null,"signed_in":null,)"
    R"("status":null,"windows":null,"note":null,"unreadable":null,"read_at":null,"windows_read_at":null,)"
    R"("refreshing":null,"home":null,"sessions":null)";

// Here nothing is left out: `name` is followed by fifteen keys that are written as null when
// absent, unlike `label` in an account.
TEST(ProviderAccount, WrittenForms) {
  const std::string only_name = std::string(R"({"name":"acme:default",)") + PROVIDER_NULLS + "}";
  expect_written<ProviderAccount>(R"({"name":"acme:default"})", only_name);
  expect_written<ProviderAccount>(R"(["acme:default"])", only_name);
  expect_written<ProviderAccount>(R"({"name":"acme:default","windows":null})", only_name);
  // `status` is plain text, so an unfamiliar word passes through unchanged, and an empty `name`
  // still counts as given. 4294967295 is the largest unsigned 32-bit value and must survive. The
  // second window skips its label with null, so 300, 42 and the timestamp land in the later
  // positions.
  expect_written<ProviderAccount>(
      R"({"sessions":4294967295,"windows":[{},[null,300,42,1700000000]],"status":"brand_new","name":"",)"
      R"("read_at":-1,"unreadable":[]})",
      R"({"name":"","provider":null,"provider_label":null,"harness":null,"email":null,"plan":null,)"
      R"("signed_in":null,"status":"brand_new","windows":[{"label":null,"window_minutes":null,)"
      R"("used_percent":null,"resets_at":null},{"label":null,"window_minutes":300,"used_percent":42.0,)"
      R"("resets_at":1700000000}],"note":null,"unreadable":{"code":null,"human":null,"detail":null,)"
      R"("since":null},"read_at":-1,"windows_read_at":null,"refreshing":null,"home":null,"sessions":4294967295})");
  // A window has no required field, so an empty array is valid here although it is refused for an
  // account or a provider account.
  expect_written<ProviderWindow>("[]", R"({"label":null,"window_minutes":null,"used_percent":null,"resets_at":null})");
  // An empty window list stays a list.
  auto empty = json::from_text<ProviderAccount>(R"({"name":"n","windows":[]})");
  ASSERT_TRUE(empty.has_value());
  // The neighbouring keys are part of the searched text, so the match proves that the empty list
  // is written in its own place and not turned into null.
  EXPECT_NE(json::to_text(*empty).find(R"("status":null,"windows":[],"note":null)"), std::string::npos);
}

TEST(ProviderAccount, ReadingRules) {
  // Sixteen elements are the full record and seventeen are too many. For `sessions`, -1 and
  // 4294967296 are integers outside the unsigned 32-bit range, hence invalid_value, while 1e3 for
  // `window_minutes` is a float spelling and gives invalid_type. A repeated key fails even when
  // both values are equal.
  check_cases<ProviderAccount>({
      {R"({"provider":"p"})", ErrorKind::missing_field, "name"},
      {R"({"name":null})", ErrorKind::invalid_type},
      {"[]", ErrorKind::invalid_length},
      {R"(["n",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])"},
      {R"(["n",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       ErrorKind::invalid_length},
      {R"({"name":"n","sessions":-1})", ErrorKind::invalid_value},
      {R"({"name":"n","sessions":4294967296})", ErrorKind::invalid_value},
      {R"({"name":"n","read_at":1.5})", ErrorKind::invalid_type},
      {R"({"name":"n","windows":{}})", ErrorKind::invalid_type},
      {R"({"name":"n","windows":[[null,null,null,null,null]]})", ErrorKind::invalid_length},
      {R"({"name":"n","windows":[{"used_percent":"42"}]})", ErrorKind::invalid_type},
      {R"({"name":"n","windows":[{"window_minutes":1e3}]})", ErrorKind::invalid_type},
      {R"({"name":"n","signed_in":1})", ErrorKind::invalid_type},
      {R"({"name":"n","status":"a","status":"a"})", ErrorKind::duplicate_field, "status"},
      {R"({"name":"n","future":{"x":[1,2]}})"},
  });
  // A bad provider fails the whole answer.
  check_cases<AccountsRead>(
      {{R"({"accounts":[],"providers":[{"name":"a"},{"name":"b","sessions":-1}]})", ErrorKind::invalid_value}});
}

// An answer must mean the same whether it is read from text, rebuilt from a written value, or read
// from a value parsed from the original text. The three paths are compared with each other first,
// then against known contents.
TEST(AccountsRead, AKeptValueRebuildsTheSameAnswer) {
  // The input mixes object and array forms at several depths and leaves many fields out, so
  // positional reading and absent fields are both exercised in one answer.
  const std::string answer =
      R"({"accounts":[{"name":"work","email":"me@example.com","registered":true,)"
      R"("five_hour":{"utilization":0.5,"resets_at":1700003600},"seven_day":[1.5,1700600000],)"
      R"("rejected_until":1700001000,"unavailable":{"code":"gone","human":"Gone.","detail":null,"since":5},)"
      R"("last_seen":1699999999,"refreshing":false,"refresh_error":{"human":"x","token":true},)"
      R"("rate_limit_type":"seven_day_opus","label":"Work"},["home"]],)"
      R"("now":1700000000,"last_refresh_at":1699999000,"registry_error":null,)"
      R"("providers":[{"name":"vendor:me","provider":"vendor","windows":[{"label":"5h","window_minutes":300,)"
      R"("used_percent":12.5,"resets_at":1700001000},{}],"unreadable":{"code":"c"},"sessions":2},["b:x"]]})";
  auto from_text = json::from_text<AccountsRead>(answer);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
  // The observed port keeps the answer as a value and reads it back later.
  json::Value kept = json::to_value(*from_text);
  auto rebuilt = json::from_value<AccountsRead>(kept);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().to_string();
  EXPECT_EQ(*rebuilt, *from_text);
  // Comparing the written text as well covers what equality of the records does not show, namely
  // how the values are spelled and which keys appear.
  EXPECT_EQ(json::to_text(*rebuilt), json::to_text(*from_text));
  // A value parsed straight from the machine's text reads the same too.
  EXPECT_EQ(json::from_value<AccountsRead>(*json::from_text<json::Value>(answer)), from_text);

  // Equality alone would still hold if every path lost the same field, so a few values are checked
  // directly.
  ASSERT_EQ(rebuilt->accounts->size(), 2u);
  // `seven_day` was given as `[1.5,1700600000]`, so 1.5 proves that the first position became the
  // utilization.
  EXPECT_EQ((*rebuilt->accounts)[0].seven_day->utilization, 1.5);
  EXPECT_EQ((*rebuilt->accounts)[0].refresh_error->token, true);
  EXPECT_EQ((*rebuilt->accounts)[1].name, "home");
  ASSERT_EQ(rebuilt->providers->size(), 2u);
  // The second window is `{}` in the input; an element with nothing in it still counts as one.
  EXPECT_EQ((*rebuilt->providers)[0].windows->size(), 2u);

  // No provider list: the key is left out and reads back absent, both ways.
  AccountsRead without = *from_text;
  // The change is made on a copy, so `from_text` keeps its provider list.
  without.providers.reset();
  auto back = json::from_value<AccountsRead>(json::to_value(without));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->providers.has_value());
  EXPECT_EQ(json::to_text(without).find("providers"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Token use report

TEST(UsageReport, EveryKeyIsWrittenAbsentAsNull) {
  // An absent report and an empty one stay distinct: `{}` gives a null report, while
  // `{"report":{}}` gives an object with seven null keys.
  expect_written<UsageReport>("{}", R"({"report":null})");
  expect_written<UsageReport>(
      R"({"report":{}})",
      R"({"report":{"models":null,"accounts":null,"total":null,"top":null,"sessions":null,"earliest":null,"took_ms":null}})");
  // A count of 0 is written as 0, not as null. 18446744073709551615 is the unsigned 64-bit maximum
  // and must not pass through a double, which would round it. `earliest` is kept as text without
  // being parsed as a date, and the unknown `fifth` is dropped on writing.
  expect_written<UsageReport>(
      R"({"report":{"models":[{"label":"opus"}],"total":{"week":{"output":0}},"top":[{"channel":"c"},["d","acct",7]],)"
      R"("sessions":0,"earliest":"not a date","took_ms":18446744073709551615,"fifth":{"kind":1}}})",
      R"({"report":{"models":[{"label":"opus","today":null,"week":null}],"accounts":null,)"
      R"("total":{"label":null,"today":null,"week":{"input":null,"output":0,"cache_read":null,"cache_write":null}},)"
      R"("top":[{"channel":"c","account":null,"output":null},{"channel":"d","account":"acct","output":7}],)"
      R"("sessions":0,"earliest":"not a date","took_ms":18446744073709551615}})");
  // An empty string is a value, so it is written as such and not as null.
  expect_written<Report>(R"({"earliest":""})",
                         R"({"models":null,"accounts":null,"total":null,"top":null,"sessions":null,"earliest":"",)"
                         R"("took_ms":null})");
  expect_written<Tokens>("[1,2,3,4]", R"({"input":1,"output":2,"cache_read":3,"cache_write":4})");
}

TEST(UsageReport, ReadingRules) {
  // `[]` is accepted as a report because it is the array form with no positions filled, while the
  // string "pending" is neither form. 18446744073709551616 is one past the unsigned 64-bit
  // maximum. `[null,null]` fails since the outer record has the single field `report`.
  check_cases<UsageReport>({
      {R"({"report":{"top":[{"account":"a"}]}})", ErrorKind::missing_field, "channel"},
      {R"({"report":{"top":[[]]}})", ErrorKind::invalid_length},
      {R"({"report":{"sessions":-1}})", ErrorKind::invalid_value},
      {R"({"report":{"sessions":1.5}})", ErrorKind::invalid_type},
      {R"({"report":{"took_ms":18446744073709551616}})", ErrorKind::invalid_value},
      {R"({"report":{"models":[{"label":5}]}})", ErrorKind::invalid_type},
      {R"({"report":{"models":[{"today":{"input":-1}}]}})", ErrorKind::invalid_value},
      {R"({"report":{"sessions":1,"sessions":1}})", ErrorKind::duplicate_field, "sessions"},
      {R"({"report":{"total":{"today":{"cache_write":1,"cache_other":2}}}})"},
      {R"({"report":[]})"},
      {R"({"report":"pending"})", ErrorKind::invalid_type},
      {R"([null,null])", ErrorKind::invalid_length},
  });
  EXPECT_EQ(json::from_text<SessionUse>("[]").error().message,
            "invalid length 0, expected struct SessionUse with 3 elements");
  auto zero = json::from_text<Tokens>(R"({"input":0})");
  ASSERT_TRUE(zero.has_value());
  // An absent count would not compare equal to 0, so this separates a given zero from a missing
  // one.
  EXPECT_EQ(zero->input, 0u);
}

// ---------------------------------------------------------------------------
// Session account choice

TEST(AccountChoice, WrittenForms) {
  // `channel` and `account` are both required; only `confirm` may be missing, and it is then
  // written as null.
  expect_written<SetAccount>(R"({"channel":"c","account":"work"})",
                             R"({"channel":"c","account":"work","confirm":null})");
  expect_written<SetAccount>(R"(["c","work"])", R"({"channel":"c","account":"work","confirm":null})");
  expect_written<SetAccount>(R"(["c","work",true])", R"({"channel":"c","account":"work","confirm":true})");
  expect_written<AccountSet>(R"(["c"])",
                             R"({"channel":"c","account":null,"confirm_required":null,"last_context_tokens":null})");
  // The token count is signed, so -3 is kept. The keys arrive in reverse and leave in declared
  // order.
  expect_written<AccountSet>(R"({"last_context_tokens":-3,"confirm_required":true,"channel":"c"})",
                             R"({"channel":"c","account":null,"confirm_required":true,"last_context_tokens":-3})");
  expect_written<AccountEligibility>(R"({"channel":"c","blocker_code":"busy"})",
                                     R"({"channel":"c","account":null,"harness":null,"blocker_code":"busy"})");
}

TEST(AccountChoice, ReadingRules) {
  // The same gap is reported differently by form: an object without `account` names the missing
  // field, whereas the array `["c"]` can only report its length.
  check_cases<SetAccount>({
      {R"({"channel":"c"})", ErrorKind::missing_field, "account"},
      {R"({"account":"a"})", ErrorKind::missing_field, "channel"},
      {R"(["c"])", ErrorKind::invalid_length},
      {R"(["c","a",true,1])", ErrorKind::invalid_length},
      {R"({"channel":"c","account":"a","confirm":"yes"})", ErrorKind::invalid_type},
  });
  // Two elements would be enough, but the message gives the full count of three.
  EXPECT_EQ(json::from_text<SetAccount>(R"(["c"])").error().message,
            "invalid length 1, expected struct SetAccount with 3 elements");
  EXPECT_EQ(json::from_text<AccountSet>("[]").error().message,
            "invalid length 0, expected struct AccountSet with 4 elements");
  EXPECT_EQ(json::from_text<AccountEligibility>("[]").error().message,
            "invalid length 0, expected struct AccountEligibility with 4 elements");
  // -9223372036854775808 is the lowest signed 64-bit value and is accepted. A null counts as an
  // occurrence of its key, so a later `account` is a duplicate.
  check_cases<AccountSet>({
      {R"({"channel":"c","last_context_tokens":1e3})", ErrorKind::invalid_type},
      {R"({"channel":"c","last_context_tokens":-9223372036854775808})"},
      {R"({"channel":"c","account":null,"account":"x"})", ErrorKind::duplicate_field, "account"},
  });
}

// The rule applies to the decoded text and counts bytes, not characters. Surrounding spaces count
// towards the length and are kept in the result.
TEST(AccountChoice, EligibilityChannelMustBeNonBlankAndShort) {
  const std::string limit = "channel must be non-blank and at most 200 UTF-8 bytes";
  struct Row {
    std::string query;
    std::optional<std::string> channel;  // none: the read fails
    // The default lets a successful row stop after `channel`. A failing row must set it, since the
    // loop dereferences it whenever `channel` is empty.
    std::optional<ErrorKind> error = std::nullopt;
  };
  // `+` decodes to a space, so `+++` is blank, and 198 letters followed by `+++` make 201 bytes
  // and fail. `%C3%A9` is one character of two bytes: with 198 letters it makes 200 and passes,
  // with 199 it makes 201 and fails although that is just 200 characters. Other parameters are
  // ignored, even `x` without an equals sign.
  const std::vector<Row> rows = {
      {"channel=+++", {}, ErrorKind::invalid_value},
      {"channel=", {}, ErrorKind::invalid_value},
      {"channel=%E3%80%80%C2%A0", {}, ErrorKind::invalid_value},  // ideographic and no-break spaces
      {"channel=" + std::string(200, 'a'), std::string(200, 'a')},
      {"channel=" + std::string(201, 'a'), {}, ErrorKind::invalid_value},
      {"channel=" + std::string(198, 'a') + "+++", {}, ErrorKind::invalid_value},
      {"channel=%C3%A9" + std::string(198, 'a'), "\xC3\xA9" + std::string(198, 'a')},  // 200 bytes
      {"channel=%C3%A9" + std::string(199, 'a'), {}, ErrorKind::invalid_value},        // 201 bytes
      {"channel=+a+", " a "},
      {"other=1&channel=c&x", "c"},
      {"x=1", {}, ErrorKind::missing_field},
      {"channel=a&channel=b", {}, ErrorKind::duplicate_field},
  };
  for (const auto& row : rows) {
    auto got = json::from_query<AccountEligibilityRequest>(row.query);
    if (row.channel) {
      ASSERT_TRUE(got.has_value()) << row.query << ": " << got.error().message;
      EXPECT_EQ(got->channel, *row.channel) << row.query;
      continue;
    }
    // This has to stop the test on a successful read, because the lines below use the error.
    ASSERT_FALSE(got.has_value()) << row.query;
    EXPECT_EQ(got.error().kind, *row.error) << row.query;
    // The channel check reports one fixed sentence for blank and for too long. Missing and
    // duplicate parameters are found by the reader itself, so there the field name is compared
    // instead.
    if (*row.error == ErrorKind::invalid_value) {
      EXPECT_EQ(got.error().message, limit) << row.query;
    } else {
      EXPECT_EQ(got.error().field, "channel") << row.query;
    }
  }
  // Writing mirrors reading: each space becomes `+`, including the outer ones, so the query
  // decodes to the same channel.
  EXPECT_EQ(json::to_query(AccountEligibilityRequest{" a b "}), "channel=+a+b+");
  // The JSON form applies the same check.
  EXPECT_EQ(json::from_text<AccountEligibilityRequest>(R"({"channel":"  "})").error().message, limit);
  // A padded name passes in the array form too, and the spaces are not trimmed.
  EXPECT_EQ(json::from_text<AccountEligibilityRequest>(R"([" x "])")->channel, " x ");
}

}  // namespace
