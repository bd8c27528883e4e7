// Sessions summary, capabilities, preference and subscription records.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_checks.hpp"
#include "json/json.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"

namespace {

using json::ErrorKind;
using tessaline_ui_contract::Op;
using namespace tessaline_ui_contract::ops::slice;
using Case = record_checks::ReadCase;
using record_checks::check_cases;
using record_checks::expect_written;

// ---------------------------------------------------------------------------
// Sessions summary

constexpr const char* ROW_NULLS =
    R"("status":null,"project_dir":null,"model":null,"updated_at":null,"account":null,"last_reply_at":null,)"
    R"("last_context_tokens":null,"last_prompted_at":null,"pinned_at":null,"tags":null,"background":null,)"
    R"("needs_you":null,"activity_at":null,"activity_preview":null,"scheduled":null,"parent_id":null)";

// Of the 24 fields, `id` and `channel` are required, the sixteen in ROW_NULLS are written as null
// when absent, and six are left out: `source`, `attention`, `turn_ended_at`, `ask`, `ask_kind` and
// `provider_account`. `source` is declared between `channel` and `status`, so without it those two
// keys are adjacent.
TEST(SessionSummary, AbsentFieldsAreWrittenAsNullOrLeftOutByPosition) {
  expect_written<SessionSummary>(R"({"id":"a","channel":"c"})",
                                 std::string(R"({"id":"a","channel":"c",)") + ROW_NULLS + "}");
  // Null reads as absent and a left-out field stays left out.
  expect_written<SessionSummary>(R"({"channel":"c","id":"a","source":null,"needs_you":null,"ask":null})",
                                 std::string(R"({"id":"a","channel":"c",)") + ROW_NULLS + "}");
  // Two elements cover the required fields; the other 22 positions read as absent.
  expect_written<SessionSummary>(R"(["a","c"])", std::string(R"({"id":"a","channel":"c",)") + ROW_NULLS + "}");
}

// The object form fixes the written order, and the array built from it then shows that reading by
// position uses that same order.
TEST(SessionSummary, EveryFieldInDeclarationOrder) {
  // The string is raw, so the backslashes in `activity_preview` belong to the JSON. The quote and
  // newline escapes have to be written back exactly as they were given.
  const std::string full =
      R"({"id":"s1","channel":"ch","source":"machine","status":"running","project_dir":"/w","model":"m",)"
      R"("updated_at":"2024-01-01T00:00:00Z","account":"acct","last_reply_at":"2024-01-01T00:00:01Z",)"
      R"("last_context_tokens":-5,"last_prompted_at":"p","pinned_at":"q","tags":["x","y"],)"
      R"("background":{"agents":4294967295,"tasks":0},"needs_you":false,"activity_at":"r",)"
      R"("activity_preview":"Editing \"a.rs\"\n","scheduled":true,"parent_id":"s0","attention":"replied",)"
      R"("turn_ended_at":"t","ask":"Ship it?","ask_kind":"decision","provider_account":"acme:default"})";
  // Input and expected text are the same string, so a reordered key, a dropped value or another
  // escape style would show up.
  expect_written<SessionSummary>(full, full);
  // The array form takes the same values in the same order.
  auto as_object = json::from_text<SessionSummary>(full);
  json::Value held = json::to_value(*as_object);
  std::string array = "[";
  // The order must match the record's declaration, because the array form has no names to go by. A
  // new field needs its key here at the same position and a larger size: an extra name does not
  // compile, while a missing one would leave a null pointer at the end.
  constexpr std::array<const char*, 24> keys = {"id",
                                                "channel",
                                                "source",
                                                "status",
                                                "project_dir",
                                                "model",
                                                "updated_at",
                                                "account",
                                                "last_reply_at",
                                                "last_context_tokens",
                                                "last_prompted_at",
                                                "pinned_at",
                                                "tags",
                                                "background",
                                                "needs_you",
                                                "activity_at",
                                                "activity_preview",
                                                "scheduled",
                                                "parent_id",
                                                "attention",
                                                "turn_ended_at",
                                                "ask",
                                                "ask_kind",
                                                "provider_account"};
  for (const char* key : keys) {
    // The text starts as a lone bracket, so a size above 1 means that a value is already there and
    // a comma is needed.
    if (array.size() > 1) array += ",";
    // The lookup is dereferenced directly, which relies on `full` giving every field a value. A
    // field that is left out when absent would have no entry to find.
    array += json::to_text(*held.find(key));
  }
  array += "]";
  EXPECT_EQ(json::from_text<SessionSummary>(array), as_object);
  // The closing bracket is cut off and a 25th element added. Even a null there is refused, so
  // surplus elements are not ignored the way unknown keys are.
  EXPECT_FALSE(json::from_text<SessionSummary>(array.substr(0, array.size() - 1) + ",null]").has_value());
}

// Reading is strict about types and repeated keys but lenient about unknown ones, so a row with
// newer fields can still be read.
TEST(SessionSummary, ReadingRules) {
  // When `id` and `channel` are both missing, `id` is reported, being declared first. Keys are
  // case-sensitive: `ID` is skipped as unknown and `id` is then missing. `tags` may be null as a
  // whole, but a null inside the list is a type error. 1.0 is refused for an integer field, and
  // 4294967296 is one past the unsigned 32-bit range of `agents`.
  check_cases<SessionSummary>({
      {R"({"id":"a"})", ErrorKind::missing_field, "channel"},
      {R"({"status":"running"})", ErrorKind::missing_field, "id"},
      {R"({"id":null,"channel":"c"})", ErrorKind::invalid_type},
      {R"(["a"])", ErrorKind::invalid_length},
      {R"([])", ErrorKind::invalid_length},
      {R"({"id":"a","channel":"c","tags":[],"tags":[]})", ErrorKind::duplicate_field, "tags"},
      {R"({"id":"a","channel":"c","newer":{"deep":[[{"x":[]}]]},"also":"\u00e9"})"},
      {R"({"id":"a","channel":"c","last_context_tokens":-5})"},
      {R"({"id":"a","channel":"c","last_context_tokens":1.0})", ErrorKind::invalid_type},
      {R"({"id":"a","channel":"c","background":{"agents":-1}})", ErrorKind::invalid_value},
      {R"({"id":"a","channel":"c","background":{"agents":4294967296}})", ErrorKind::invalid_value},
      {R"({"id":"a","channel":"c","background":[1,2,3]})", ErrorKind::invalid_length},
      {R"({"id":"a","channel":"c","model":5})", ErrorKind::invalid_type},
      {R"({"id":"a","channel":"c","tags":"x"})", ErrorKind::invalid_type},
      {R"({"id":"a","channel":"c","tags":[null]})", ErrorKind::invalid_type},
      {R"({"id":"a","channel":"c","needs_you":"true"})", ErrorKind::invalid_type},
      {R"({"ID":"a","channel":"c"})", ErrorKind::missing_field, "id"},
      {R"("row")", ErrorKind::invalid_type},
  });
  EXPECT_EQ(json::from_text<SessionSummary>(R"(["a"])").error().message,
            "invalid length 1, expected struct SessionSummary with 24 elements");
  // Only the expected type is looked for, so the rest of the wording can change without breaking
  // this check.
  EXPECT_NE(json::from_text<SessionSummary>(R"({"id":"a","channel":"c","model":5})").error().message.find("string"),
            std::string::npos);
  EXPECT_TRUE(json::from_text<SessionSummary>("7").error().message.ends_with("expected struct SessionSummary"));
}

// Three states have to stay apart: no background work reported, a report without counts, and
// counts of zero.
TEST(SessionSummary, BackgroundGivenEmptyIsPresentWithNullCounts) {
  auto got = json::from_text<SessionSummary>(R"({"id":"a","channel":"c","background":{}})");
  ASSERT_TRUE(got.has_value());
  // An empty object makes the optional present even though nothing inside it is set; code that
  // tests only for presence will see this as background work given.
  ASSERT_TRUE(got->background.has_value());
  EXPECT_EQ(json::to_text(*got->background), R"({"agents":null,"tasks":null})");
  auto null = json::from_text<SessionSummary>(R"({"id":"a","channel":"c","background":null})");
  EXPECT_FALSE(null->background.has_value());
  expect_written<BackgroundWork>("[]", R"({"agents":null,"tasks":null})");
  // 0 is kept as a number and not folded into null.
  expect_written<BackgroundWork>("[0,7]", R"({"agents":0,"tasks":7})");
}

// Four keys are written whether set or not, while `print` and `window` are left out when absent.
TEST(SessionsSummary, WrittenFormsAndReading) {
  expect_written<SessionsSummary>("{}",
                                  R"({"sessions":null,"now":null,"cache_ttl_secs":null,"cache_alert_lead_secs":null})");
  expect_written<SessionsSummary>("[]",
                                  R"({"sessions":null,"now":null,"cache_ttl_secs":null,"cache_alert_lead_secs":null})");
  // `window` is given first but is written last, after `print`. Its own missing counts are written
  // as null, so the leave-out rule covers the window as a whole and not its fields.
  expect_written<SessionsSummary>(R"({"window":{"sessions":3},"sessions":[],"now":-1,"print":"0123456789abcdef"})",
                                  R"({"sessions":[],"now":-1,"cache_ttl_secs":null,"cache_alert_lead_secs":null,)"
                                  R"("print":"0123456789abcdef","window":{"sessions":3,"asleep":null,"closed":null}})");
  // The null in fifth position leaves `print` out, yet the sixth still becomes `window`: null is
  // how an array skips a field. The row `["a","c"]` is itself in array form, and `closed` holds
  // the unsigned 64-bit maximum.
  expect_written<SessionsSummary>(R"([[["a","c"]],1700000000,300,60,null,[1,2,18446744073709551615]])",
                                  std::string(R"({"sessions":[{"id":"a","channel":"c",)") + ROW_NULLS +
                                      R"(}],"now":1700000000,"cache_ttl_secs":300,"cache_alert_lead_secs":60,)"
                                      R"("window":{"sessions":1,"asleep":2,"closed":18446744073709551615}})");

  // Blanks after the closing brace are allowed, but any other character there is a trailing error
  // even though the record itself was complete. `tags` given as a list and then as null is still a
  // duplicate. Seven nulls are one more than the six fields.
  check_cases<SessionsSummary>({
      // One bad row fails the whole summary.
      {R"({"sessions":[{"id":"a","channel":"c"},{"id":"b"}]})", ErrorKind::missing_field, "channel"},
      {R"({"sessions":[{"id":"a","channel":"c","tags":[],"tags":null}]})", ErrorKind::duplicate_field, "tags"},
      {R"({"sessions":{}})", ErrorKind::invalid_type},
      {R"({"window":{"asleep":-1}})", ErrorKind::invalid_value},
      {R"({"window":null,"print":null})"},
      {R"([null,null,null,null,null,null,null])", ErrorKind::invalid_length},
      {R"({"now":1}   )"},
      {R"({"now":1} x)", ErrorKind::trailing},
      {"true", ErrorKind::invalid_type},
  });
  EXPECT_TRUE(json::from_text<SessionsSummary>("true").error().message.ends_with("expected struct SessionsSummary"));

  // From a held value: no position, and surplus elements expect fewer.
  auto surplus = json::from_value<SessionsSummary>(*json::from_text<json::Value>("[null,null,null,null,null,null,1]"));
  ASSERT_FALSE(surplus.has_value());
  EXPECT_EQ(surplus.error().kind, ErrorKind::invalid_length);
  EXPECT_NE(surplus.error().message.find("fewer elements in array"), std::string::npos);
  // A held value no longer knows where it stood in the text, so the line stays 0.
  EXPECT_EQ(surplus.error().line, 0u);
}

// ---------------------------------------------------------------------------
// Capabilities

TEST(Capabilities, WrittenForms) {
  // These four keys are written even when nothing was sent. The other six fields appear only when
  // they have a value, so `{}` and `[]` both give this short text.
  const std::string four = R"({"contract_major":null,"ops":null,"daemon_version":null,"build_sha":null})";
  expect_written<Capabilities>("{}", four);
  expect_written<Capabilities>("[]", four);
  expect_written<Capabilities>("[1]", R"({"contract_major":1,"ops":null,"daemon_version":null,"build_sha":null})");
  // All ten fields are given in mixed order, which pins the written order. The offset is signed:
  // -18000 seconds is five hours behind UTC.
  expect_written<Capabilities>(
      R"({"os":"macos","stream_ndjson_sse":false,"utc_offset_seconds":-18000,"ops":["capabilities"],)"
      R"("observe_tail":true,"observe_lease_seconds":30,"time_zone":"America/New_York","contract_major":1,)"
      R"("daemon_version":"0.9.1","build_sha":"abc"})",
      R"({"contract_major":1,"ops":["capabilities"],"daemon_version":"0.9.1","build_sha":"abc",)"
      R"("utc_offset_seconds":-18000,"stream_ndjson_sse":false,"observe_tail":true,"observe_lease_seconds":30,)"
      R"("time_zone":"America/New_York","os":"macos"})");
  // Ten values, false and zero written, null left out.
  expect_written<Capabilities>(R"([2,[],"","",0,null,false,0,"",""])",
                               R"({"contract_major":2,"ops":[],"daemon_version":"","build_sha":"",)"
                               R"("utc_offset_seconds":0,"observe_tail":false,"observe_lease_seconds":0,)"
                               R"("time_zone":"","os":""})");
}

TEST(Capabilities, ReadingRules) {
  // Eleven elements are one too many. The offset is read as a signed 32-bit number, so 2147483648
  // fails while -2147483648 is accepted; reading does not check that it makes sense as a clock
  // offset. One entry of the wrong type in `ops` rejects the whole record.
  check_cases<Capabilities>({
      {R"([1,null,null,null,null,null,null,null,null,null,null])", ErrorKind::invalid_length},
      {R"({"contract_major":-1})", ErrorKind::invalid_value},
      {R"({"contract_major":"1"})", ErrorKind::invalid_type},
      {R"({"observe_lease_seconds":-1})", ErrorKind::invalid_value},
      {R"({"utc_offset_seconds":2147483648})", ErrorKind::invalid_value},
      {R"({"utc_offset_seconds":-2147483648})"},
      {R"({"ops":"capabilities"})", ErrorKind::invalid_type},
      {R"({"ops":["capabilities",1]})", ErrorKind::invalid_type},
      {R"({"os":"a","os":"a"})", ErrorKind::duplicate_field, "os"},
      {R"({"future":{"a":[1,{"b":null}]},"contract_major":1})"},
      {R"("capabilities")", ErrorKind::invalid_type},
  });
  // Null means absent for an optional field, but it is not accepted in place of the record itself.
  EXPECT_TRUE(json::from_text<Capabilities>("null").error().message.ends_with("expected struct Capabilities"));
}

// Both conditions are needed, and a missing or null value counts as not met.
TEST(Capabilities, StreamFormatNeedsContractOneAndTheFlag) {
  struct Row {
    const char* text;
    bool ready;
  };
  // The contract number must equal 1 and not merely reach it, so 2 with the flag set is not ready,
  // and neither is 0.
  const Row rows[] = {
      {R"({"contract_major":1,"stream_ndjson_sse":true})", true},
      {R"({"contract_major":1})", false},
      {R"({"contract_major":1,"stream_ndjson_sse":false})", false},
      {R"({"contract_major":2,"stream_ndjson_sse":true})", false},
      {R"({"contract_major":0,"stream_ndjson_sse":true})", false},
      {R"({"contract_major":null,"stream_ndjson_sse":true})", false},
      {R"({"stream_ndjson_sse":true})", false},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<Capabilities>(row.text);
    ASSERT_TRUE(got.has_value()) << row.text;
    EXPECT_EQ(got->ndjson_sse_ready(), row.ready) << row.text;
  }
}

// Names are compared without trimming or case folding, so a leading space or capital letters make
// an entry useless for lookup.
TEST(Capabilities, OffersOnlyOperationsNamedByteForByte) {
  auto got = json::from_text<Capabilities>(
      R"({"ops":["capabilities","sessions.summary"," accounts.read","ACCOUNTS.REFRESH","store/tags.read"]})");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->offers(Op::Capabilities));
  // This operation's name contains a slash and a prefix, `store/tags.read`, and has to match in
  // full.
  EXPECT_TRUE(got->offers(Op::TagsRead));
  EXPECT_FALSE(got->offers(Op::AccountsRead));
  EXPECT_FALSE(got->offers(Op::AccountsRefresh));
  EXPECT_TRUE(got->offers_all({Op::Capabilities, Op::SessionsSummary}));
  // One operation missing from the list is enough to make the combined answer false, even though
  // `Capabilities` is offered.
  EXPECT_FALSE(got->offers_all({Op::Capabilities, Op::UsageReport}));
  // Asking for no operations is true, as there is none that could be missing.
  EXPECT_TRUE(got->offers_all({}));

  // An absent, null or empty list all mean that nothing is offered, not even `Capabilities`,
  // whereas the empty request stays true for each.
  for (const char* none : {"{}", R"({"ops":null})", R"({"ops":[]})"}) {
    auto caps = json::from_text<Capabilities>(none);
    EXPECT_FALSE(caps->offers(Op::Capabilities)) << none;
    EXPECT_FALSE(caps->offers_all({Op::Capabilities})) << none;
    EXPECT_TRUE(caps->offers_all({})) << none;
  }
}

// The zone wins when the given check knows it. Otherwise the offset is used if it lies strictly
// within one day, and if neither will do there is no clock.
TEST(Capabilities, MachineClockPrefersAKnownZoneThenAnOffsetWithinADay) {
  // The check is passed in, so the result does not depend on the time zone data installed on the
  // machine running the test.
  auto known = [](std::string_view zone) { return zone == "Europe/Paris" || zone == "UTC"; };
  struct Row {
    const char* text;
    std::optional<std::string> zone;
    std::optional<std::int32_t> offset;  // none with no zone: no clock
  };
  // A day has 86400 seconds, so 86399 and -86399 are the outermost offsets accepted, and 86400 is
  // refused in both directions. With the unknown zone "Mars/Olympus", an offset of 3600 still
  // gives a clock, but 86400 leaves nothing to use.
  const Row rows[] = {
      {R"({"time_zone":"Europe/Paris","utc_offset_seconds":3600})", "Europe/Paris", {}},
      {R"({"time_zone":"Mars/Olympus","utc_offset_seconds":3600})", {}, 3600},
      {R"({"utc_offset_seconds":-86399})", {}, -86399},
      {R"({"utc_offset_seconds":86399})", {}, 86399},
      {R"({"time_zone":"Mars/Olympus","utc_offset_seconds":86400})", {}, {}},
      {R"({"utc_offset_seconds":-86400})", {}, {}},
      {R"({})", {}, {}},
  };
  for (const auto& row : rows) {
    auto caps = json::from_text<Capabilities>(row.text);
    ASSERT_TRUE(caps.has_value()) << row.text;
    auto clock = caps->machine_clock(known);
    if (!row.zone && !row.offset) {
      EXPECT_FALSE(clock.has_value()) << row.text;
      continue;
    }
    ASSERT_TRUE(clock.has_value()) << row.text;
    // Both sides are optional, so a clock that fell back to the offset must also carry no zone:
    // the unknown name is not passed on.
    EXPECT_EQ(clock->time_zone, row.zone) << row.text;
    // For a known zone the row gives no offset, and what the clock then holds in that field is
    // left open.
    if (row.offset) {
      EXPECT_EQ(clock->utc_offset_seconds, *row.offset) << row.text;
    }
  }
  EXPECT_EQ(NO_MACHINE_CLOCK, "capabilities sent neither time_zone nor utc_offset_seconds");
}

TEST(Capabilities, TheTimeZoneDatabaseDecidesWhichNamesAreZones) {
  for (const char* zone :
       {"Europe/Paris", "America/Argentina/Buenos_Aires", "UTC", "Asia/Kolkata", "America/Ciudad_Juarez"}) {
    // These names need the time zone database to be available where the test runs. They include
    // one with three parts and one without a slash.
    EXPECT_TRUE(names_time_zone(zone)) << zone;
  }
  // Abbreviations are not zones, and a name is never taken as a path.
  for (const char* name : {"",
                           "Mars/Olympus",
                           "europe/paris ",
                           "Europe/Paris\n",
                           "+01:00",
                           "PST",
                           "CST",
                           "IST",
                           "../../../etc/passwd",
                           "/usr/share/zoneinfo/UTC",
                           "zone.tab"}) {
    // Names must match exactly, so a trailing space or newline is enough to fail. "zone.tab" is
    // refused although a file of that name commonly sits next to the zone files, so being found on
    // disk does not make a name a zone.
    EXPECT_FALSE(names_time_zone(name)) << name;
  }
  auto caps = json::from_text<Capabilities>(R"({"time_zone":"Mars/Olympus","utc_offset_seconds":-3600})");
  ASSERT_TRUE(caps.has_value());
  // Without an argument, `machine_clock` does its own zone check. It rejects "Mars/Olympus" and
  // falls back to an hour behind UTC.
  EXPECT_EQ(caps->machine_clock()->utc_offset_seconds, -3600);
  // The offset is still set at this point, so the next result shows that a real zone takes
  // precedence over it.
  caps->time_zone = "Asia/Tokyo";
  EXPECT_EQ(caps->machine_clock()->time_zone, "Asia/Tokyo");
}

// ---------------------------------------------------------------------------
// Preferences and subscriptions

TEST(Prefs, EveryKeyIsWritten) {
  // Neither preference is left out when absent, and the unknown `x` in the next case is not
  // carried over to the output.
  expect_written<Prefs>("{}", R"({"enter_key":null,"cache_alert":null})");
  expect_written<Prefs>(R"({"cache_alert":"off","x":1})", R"({"enter_key":null,"cache_alert":"off"})");
  expect_written<WritePrefs>("[]", R"({"enter_key":null,"cache_alert":null})");
  expect_written<WritePrefs>(R"(["mod"])", R"({"enter_key":"mod","cache_alert":null})");
  // Two positions exist, so a third element is refused. A repeated key fails rather than letting
  // the last value win.
  check_cases<WritePrefs>({
      {R"(["a","b","c"])", ErrorKind::invalid_length},
      {R"({"enter_key":"a","enter_key":"b"})", ErrorKind::duplicate_field, "enter_key"},
      {R"({"enter_key":true})", ErrorKind::invalid_type},
  });
}

TEST(Subscriptions, WrittenForms) {
  // These seven keys follow `id` in a subscription, and all of them are written as null when
  // absent.
  const std::string sub_nulls =
      R"("label":null,"added_by":null,"added_at":null,"fingerprint":null,"status":null,"status_human":null,"sessions":null)";
  expect_written<Subscription>(R"(["sub-1"])", R"({"id":"sub-1",)" + sub_nulls + "}");
  expect_written<SubscriptionChange>(
      R"({"id":"sub-1"})",
      R"({"id":"sub-1","outcome":null,"human":null,"subscription":null,"moved":null,"stopped":null})");
  // The fourth position is a subscription in array form, nested inside an outer array. It is
  // written as a full object, and the 0 for `stopped` stays distinct from null.
  expect_written<SubscriptionChange>(
      R"(["sub-1","added","Added.",["sub-1","Work"],2,0])",
      R"({"id":"sub-1","outcome":"added","human":"Added.","subscription":{"id":"sub-1","label":"Work",)"
      R"("added_by":null,"added_at":null,"fingerprint":null,"status":null,"status_human":null,"sessions":null},)"
      R"("moved":2,"stopped":0})");
  expect_written<SubscriptionsRead>(
      "{}",
      R"({"public_key":null,"fingerprint":null,"instance_id":null,"subscriptions":null,"key_error":null,)"
      R"("isolated":null,"free_model":null})");
  // `key_error` is present but empty, so it is written with its four null fields, and `isolated`
  // keeps its false.
  expect_written<SubscriptionsRead>(
      R"({"subscriptions":[],"key_error":{},"isolated":false})",
      R"({"public_key":null,"fingerprint":null,"instance_id":null,"subscriptions":[],)"
      R"("key_error":{"code":null,"human":null,"detail":null,"since":null},"isolated":false,"free_model":null})");
  // The first three positions are required, and `added_by` is the optional fourth.
  expect_written<SubscriptionAdd>(R"(["Work","c2VhbGVk","SHA256:ab"])",
                                  R"({"label":"Work","sealed_b64":"c2VhbGVk","pin":"SHA256:ab","added_by":null})");
  expect_written<SubscriptionTarget>(R"(["sub-1"])", R"({"id":"sub-1"})");
}

TEST(Subscriptions, ReadingRules) {
  // `sessions` is an unsigned 32-bit count and refuses -1, while `added_at` is signed and takes
  // it. Nine elements are one more than the eight fields.
  check_cases<Subscription>({
      {R"({"label":"x"})", ErrorKind::missing_field, "id"},
      {"[]", ErrorKind::invalid_length},
      {R"({"id":"a","sessions":-1})", ErrorKind::invalid_value},
      {R"({"id":"a","sessions":4294967296})", ErrorKind::invalid_value},
      {R"({"id":"a","sessions":4294967295,"added_at":-1})"},
      {R"(["a",null,null,null,null,null,null,null,null])", ErrorKind::invalid_length},
  });
  // With several fields missing, the first one in declared order is reported: `label` before `pin`
  // when just `sealed_b64` is given. The array form needs three elements and takes at most four,
  // so two and five both fail.
  check_cases<SubscriptionAdd>({
      {R"({"label":"l","sealed_b64":"s"})", ErrorKind::missing_field, "pin"},
      {R"({"sealed_b64":"s"})", ErrorKind::missing_field, "label"},
      {R"({"pin":"p","label":"l"})", ErrorKind::missing_field, "sealed_b64"},
      {R"(["l","s"])", ErrorKind::invalid_length},
      {R"(["l","s","p","me","extra"])", ErrorKind::invalid_length},
  });
  EXPECT_EQ(json::from_text<SubscriptionAdd>(R"(["l","s"])").error().message,
            "invalid length 2, expected struct SubscriptionAdd with 4 elements");
  // The record has a single required field, so the array form must have exactly one element.
  check_cases<SubscriptionTarget>({
      {R"(["a","b"])", ErrorKind::invalid_length},
      {R"([])", ErrorKind::invalid_length},
      {R"({})", ErrorKind::missing_field, "id"},
  });
  // The outer `id` is given in the second row, so the missing `id` belongs to the nested
  // subscription. An inner failure is reported under the inner field's name and rejects the whole
  // change.
  check_cases<SubscriptionChange>({
      {R"([])", ErrorKind::invalid_length},
      {R"({"id":"a","subscription":{}})", ErrorKind::missing_field, "id"},
      {R"({"id":"a","moved":-1})", ErrorKind::invalid_value},
  });
  // `[1]` is a valid length for `key_error`, but its first position is the text field `code`,
  // hence a type error. Eight nulls exceed the seven fields.
  check_cases<SubscriptionsRead>({
      {R"({"key_error":[1]})", ErrorKind::invalid_type},
      {R"({"subscriptions":[{}]})", ErrorKind::missing_field, "id"},
      {R"([null,null,null,null,null,null,null,null])", ErrorKind::invalid_length},
  });
}

}  // namespace
