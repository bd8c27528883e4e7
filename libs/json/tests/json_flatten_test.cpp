// Records with a flattened part: the part's keys stand at the owner's level.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/query_impl.hpp"
#include "json/record_impl.hpp"

namespace {

using json::ErrorKind;

// Both fields are optional and the array form is allowed, so a cost reads from either shape:
// `{"usd":0.5,"turns":2}` and `[0.5,2]` give equal records, and `{}` gives one with both fields
// empty. The array must hold both elements; `[1]` fails with invalid_length.
struct Cost {
  std::optional<double> usd;
  std::optional<std::uint64_t> turns;

  bool operator==(const Cost&) const = default;

  static constexpr auto json_record() {
    using R = Cost;
    return json::record<R>("Cost",
                           json::array_with_all_fields,
                           json::field("usd", &R::usd, json::null_if_absent),
                           json::field("turns", &R::turns, json::null_if_absent));
  }
};

// The part: required fields before and after optional ones, a nested record,
// one field left out when absent.
struct Part {
  std::string channel;
  std::optional<std::string> status;
  Cost cost;
  std::string seen_at;
  // The only field here written with `omit_if_absent`: when empty, its key vanishes from the text,
  // while an empty `status` still appears as null. Reading treats a null and a missing `note`
  // alike.
  std::optional<std::string> note;

  bool operator==(const Part&) const = default;

  static constexpr auto json_record() {
    using R = Part;
    // With `no_array` the part has no positional form. The order of this list is the order in
    // which the part's keys are written and its missing required fields reported: `channel`, then
    // `cost`, then `seen_at`.
    return json::record<R>("Part",
                           json::no_array,
                           json::field("channel", &R::channel),
                           json::field("status", &R::status, json::null_if_absent),
                           json::field("cost", &R::cost),
                           json::field("seen_at", &R::seen_at),
                           json::field("note", &R::note, json::omit_if_absent));
  }
};

// An owner whose flattened part comes last.
struct Owner {
  std::uint8_t v = 0;
  std::string session;
  std::optional<std::string> pinned_at;
  Part part;

  bool operator==(const Owner&) const = default;

  static constexpr auto json_record() {
    using R = Owner;
    // The place of `flatten` in this list matters twice: the part's keys are written there, and
    // its required fields are checked there. Here that is after all of the owner's own fields.
    return json::record<R>("Owner",
                           json::no_array,
                           json::field("v", &R::v),
                           json::field("session", &R::session),
                           json::field("pinned_at", &R::pinned_at, json::null_if_absent),
                           json::flatten(&R::part));
  }
};

// An owner with its flattened part between its own fields.
struct Middle {
  std::string first;
  Part part;
  std::string last;

  bool operator==(const Middle&) const = default;

  static constexpr auto json_record() {
    using R = Middle;
    // With the part in the middle, a text that lacks both a part field and `last` is reported for
    // the part field, and the part's keys are written between `first` and `last`.
    return json::record<R>("Middle",
                           json::no_array,
                           json::field("first", &R::first),
                           json::flatten(&R::part),
                           json::field("last", &R::last));
  }
};

// Compared byte for byte with written output, so it holds no white space and its keys follow the
// field order of Owner and then Part. `pinned_at` has to stand as null, since an empty
// `null_if_absent` field is written that way.
constexpr const char* FULL =
    R"({"v":1,"session":"s1","pinned_at":null,"channel":"c","status":"busy","cost":{"usd":0.5,"turns":2},)"
    R"("seen_at":"2024-01-01T00:00:00Z","note":"n"})";

// The record that FULL spells out; the two must change together. `pinned_at` is left unset to
// match the null in the text.
Owner full_owner() {
  Owner o;
  o.v = 1;
  o.session = "s1";
  o.part.channel = "c";
  o.part.status = "busy";
  o.part.cost = Cost{0.5, 2};
  o.part.seen_at = "2024-01-01T00:00:00Z";
  o.part.note = "n";
  return o;
}

TEST(Flatten, OwnerAndPartEachTakeTheirKeysInAnyOrder) {
  auto a = json::from_text<Owner>(FULL);
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  EXPECT_EQ(*a, full_owner());
  // The same record with owner and part keys mixed, `cost` in its array form, `pinned_at` missing
  // instead of null, and two unknown keys, one of them nested, that must be passed over without
  // disturbing either side.
  auto b =
      json::from_text<Owner>(R"({"note":"n","cost":[0.5,2],"zz":{"deep":[[[1]]]},"seen_at":"2024-01-01T00:00:00Z",)"
                             R"("session":"s1","status":"busy","v":1,"channel":"c","extra":"\u00e9"})");
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  EXPECT_EQ(*a, *b);
}

TEST(Flatten, WritesThePartsKeysInItsOwnOrderAtItsPlace) {
  Owner o = full_owner();
  EXPECT_EQ(json::to_text(o), FULL);
  // Emptying the three optional parts shows their different written forms: `note` disappears,
  // `status` becomes null, and the empty cost stays an object with two null members because `cost`
  // itself is a required field.
  o.part.note.reset();
  o.part.status.reset();
  o.part.cost = Cost{};
  EXPECT_EQ(json::to_text(o),
            R"({"v":1,"session":"s1","pinned_at":null,"channel":"c","status":null,)"
            R"("cost":{"usd":null,"turns":null},"seen_at":"2024-01-01T00:00:00Z"})");
  // The value form keeps the members sorted, the part's among the owner's.
  EXPECT_EQ(json::to_text(json::to_value(o)),
            R"({"channel":"c","cost":{"turns":null,"usd":null},"pinned_at":null,)"
            R"("seen_at":"2024-01-01T00:00:00Z","session":"s1","status":null,"v":1})");

  // `last` must come after every key of the part, including the trailing `note`.
  Middle m{"a", full_owner().part, "z"};
  EXPECT_EQ(json::to_text(m),
            R"({"first":"a","channel":"c","status":"busy","cost":{"usd":0.5,"turns":2},)"
            R"("seen_at":"2024-01-01T00:00:00Z","note":"n","last":"z"})");
}

TEST(Flatten, TextAndHeldValueGiveTheSameRecord) {
  auto text = json::from_text<Owner>(FULL);
  auto held = json::from_text<json::Value>(FULL);
  ASSERT_TRUE(held.has_value());
  auto value = json::from_value<Owner>(*held);
  ASSERT_TRUE(value.has_value()) << value.error().to_string();
  // Compares the two whole results, so the direct reading and the one through a held value must
  // agree on success as well as on the record.
  EXPECT_EQ(text, value);
  EXPECT_EQ(json::from_value<Owner>(json::to_value(*text)), text);
}

TEST(Flatten, RequiredFieldsAreCheckedOwnerFirstThenThePartInItsOrder) {
  struct Row {
    const char* text;
    const char* field;
  };
  // Most rows lack several required fields, and only the first in checking order is named.
  // `{"v":1,"channel":"c"}` lacks `session`, `cost` and `seen_at` and reports `session`, because
  // the owner's fields come before the part's. The last row lacks `channel` alone, with later
  // fields present.
  const Row rows[] = {
      {R"({})", "v"},
      {R"({"v":1,"channel":"c"})", "session"},
      {R"({"v":1,"session":"s"})", "channel"},
      {R"({"v":1,"session":"s","channel":"c"})", "cost"},
      {R"({"v":1,"session":"s","channel":"c","cost":{}})", "seen_at"},
      {R"({"v":1,"session":"s","cost":{},"seen_at":"t"})", "channel"},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<Owner>(row.text);
    ASSERT_FALSE(got.has_value()) << row.text;
    EXPECT_EQ(got.error().kind, ErrorKind::missing_field) << row.text;
    EXPECT_EQ(got.error().field, row.field) << row.text;
    // The same from a held value.
    auto held = json::from_value<Owner>(*json::from_text<json::Value>(row.text));
    ASSERT_FALSE(held.has_value()) << row.text;
    EXPECT_EQ(held.error().field, row.field) << row.text;
  }
  // A part in the middle is checked at its place: after `first`, before `last`.
  auto middle = json::from_text<Middle>(R"({"channel":"c"})");
  ASSERT_FALSE(middle.has_value());
  EXPECT_EQ(middle.error().field, "first");
  // `last` is missing here too, yet `channel` is named, since the part stands before it in the
  // field list.
  middle = json::from_text<Middle>(R"({"first":"a","cost":[null,null],"seen_at":"t"})");
  ASSERT_FALSE(middle.has_value());
  EXPECT_EQ(middle.error().field, "channel");
  middle = json::from_text<Middle>(R"({"first":"a","channel":"c","cost":[null,null],"seen_at":"t"})");
  ASSERT_FALSE(middle.has_value());
  EXPECT_EQ(middle.error().field, "last");
}

TEST(Flatten, FailuresOfEitherSide) {
  struct Row {
    const char* text;
    ErrorKind kind;
    // Rows that leave this out expect an error that carries an empty field name; only the
    // duplicate rows name a field.
    const char* field = "";
  };
  // The first row also lacks `channel`, `cost` and `seen_at`, but the repeated `v` is what gets
  // reported. A duplicate is caught on the owner's side and on the part's side alike.
  const Row rows[] = {
      {R"({"v":1,"v":1,"session":"s"})", ErrorKind::duplicate_field, "v"},
      {R"({"v":1,"session":"s","channel":"c","channel":"c","cost":{},"seen_at":"t"})",
       ErrorKind::duplicate_field,
       "channel"},
      {R"({"v":1,"session":"s","channel":"c","cost":null,"seen_at":"t"})", ErrorKind::invalid_type},
      {R"({"v":1,"session":"s","channel":"c","cost":[1],"seen_at":"t"})", ErrorKind::invalid_length},
      {R"({"v":1,"session":"s","channel":7,"cost":{},"seen_at":"t"})", ErrorKind::invalid_type},
      {R"({"v":256,"session":"s","channel":"c","cost":{},"seen_at":"t"})", ErrorKind::invalid_value},
      // A held-back value is checked as it is held, like any read value.
      {R"({"v":1,"session":"s","channel":"\ud800","cost":{},"seen_at":"t"})", ErrorKind::syntax},
      // No positional form.
      {R"([1,"s",null,"c",null,{},"t"])", ErrorKind::invalid_type},
      {R"("owner")", ErrorKind::invalid_type},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<Owner>(row.text);
    ASSERT_FALSE(got.has_value()) << row.text;
    EXPECT_EQ(got.error().kind, row.kind) << row.text << ": " << got.error().to_string();
    EXPECT_EQ(got.error().field, row.field) << row.text;
  }
  // Even an empty array is refused, and the message names the owner, not the part.
  EXPECT_EQ(json::from_text<Owner>("[]").error().message, "invalid type: sequence, expected struct Owner");
}

TEST(Flatten, NullAndMissingOptionalsOfThePartAreAbsent) {
  auto got = json::from_text<Owner>(
      R"({"v":1,"session":"s","channel":"c","status":null,"cost":{"usd":3},"seen_at":"t","note":null})");
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_FALSE(got->part.status.has_value());
  EXPECT_FALSE(got->part.note.has_value());
  // The text holds the integer 3, but the field is a double, so writing it back gives `3.0`.
  EXPECT_EQ(got->part.cost.usd, 3.0);
  EXPECT_EQ(json::to_text(*got),
            R"({"v":1,"session":"s","pinned_at":null,"channel":"c","status":null,)"
            R"("cost":{"usd":3.0,"turns":null},"seen_at":"t"})");
}

TEST(Flatten, HeldBackValuesKeepTheirNestingCount) {
  // The owner object is level 1 and `cost` level 2: a cost array nesting 126
  // more levels reaches 128 and fails; an unknown key may nest to any depth.
  auto with = [](const std::string& cost, const std::string& other) {
    return R"({"v":1,"session":"s","channel":"c","seen_at":"t","cost":)" + cost + R"(,"zz":)" + other + "}";
  };
  std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(json::from_text<Owner>(with("{}", deep)).has_value());
  // `x` is no field of Cost, yet its arrays count, because the value of `cost` is held whole
  // before Cost is read from it. The arrays take levels 3 to 128, one too many; with 125 of them
  // below, the deepest is level 127 and the read succeeds.
  std::string cost_deep = "{\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  auto got = json::from_text<Owner>(with(cost_deep, "0"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::depth_limit);
  std::string cost_ok = "{\"x\":" + std::string(125, '[') + std::string(125, ']') + "}";
  EXPECT_TRUE(json::from_text<Owner>(with(cost_ok, "0")).has_value());
}

}  // namespace
