// Declared records: object and array forms, presence rules, validators,
// enums, tagged unions, writing, and reading back from a held value.

#include <string>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_records.hpp"
#include "json/uuid_forms.hpp"

namespace {

using json::ErrorKind;
using namespace test_records;

// Reads text that must be refused and hands back its error so that a test can check kind, field or
// message. If the read succeeds, the test is marked failed with the text shown, but it carries on.
template <class T>
json::ReadError read_error(std::string_view text) {
  auto got = json::from_text<T>(text);
  EXPECT_FALSE(got.has_value()) << text;
  // An error can only be asked of a failed read. When the read succeeded, a default error stands
  // in, so the caller's comparisons still run and report instead of touching an error that is not
  // there.
  return got.has_value() ? json::ReadError{} : got.error();
}

TEST(ObjectForm, KeysComeInAnyOrderAndUnknownKeysAreDropped) {
  // The key `x` belongs to no field, and its nested object must be stepped over as a whole for
  // `id` and `count` after it to be read. The second text has the same three known keys in another
  // order.
  auto a = json::from_text<Presences>(R"({"label":"L","x":{"y":[1]},"id":"i","count":3})");
  auto b = json::from_text<Presences>(R"({"count":3,"id":"i","label":"L"})");
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  EXPECT_EQ(a, b);
  // Writing follows declaration order, whatever order the keys came in. Fields that were not given
  // still appear here, with their default or as null.
  EXPECT_EQ(json::to_text(*a),
            R"({"id":"i","label":"L","count":3,"enabled":false,"description":"","variables":null,"input":null})");
}

TEST(ObjectForm, KeysMatchExactlyAfterUnescaping) {
  auto escaped = json::from_text<Presences>(R"({"\u0069d":"i"})");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->id, "i");
  // A key that differs in case or has a trailing space is just an unknown key and is dropped. The
  // failure therefore comes from the required `id` never being found, not from the odd key.
  EXPECT_EQ(read_error<Presences>(R"({"ID":"i"})").field, "id");
  EXPECT_EQ(read_error<Presences>(R"({"id ":"i"})").kind, ErrorKind::missing_field);
}

TEST(ObjectForm, TheKeyExpectedNextIsMatchedWholeAndOnlyWhole) {
  // A record tries the key after the last one found against the text's
  // bytes first: a longer or shorter key, one spelt with escapes or with
  // white space around it reads as any other key does.
  struct Row {
    const char* text;
    const char* outcome;  // the record written back, or the failure
  };
  // Columns count from 1 and point at the byte where reading stopped. In the text with `label`
  // twice, the second key ends at column 29, its colon is column 30, and the duplicate is reported
  // at 31, where its value starts. When input ends early the column is one past the last byte: 17
  // bytes ending in `"label"` give column 18.
  const Row rows[] = {
      {R"({"id":"i","label":"L","count":3,"enabled":true,"description":"d","variables":[1],"input":{"a":1}})",
       R"({"id":"i","label":"L","count":3,"enabled":true,"description":"d","variables":[1],"input":{"a":1}})"},
      {R"({"idx":"i","id":"j"})",
       R"({"id":"j","label":null,"enabled":false,"description":"","variables":null,"input":null})"},
      {R"({"i":"x","id":"j","labelx":"y","labe":"z"})",
       R"({"id":"j","label":null,"enabled":false,"description":"","variables":null,"input":null})"},
      {R"({"i\u0064":"i","\u006cabel":"L"})",
       R"({"id":"i","label":"L","enabled":false,"description":"","variables":null,"input":null})"},
      {R"({ "id" :"i" ,"label": "L"})",
       R"({"id":"i","label":"L","enabled":false,"description":"","variables":null,"input":null})"},
      {R"({"id":"i","label":"L","label":"M"})", "duplicate field `label` at line 1 column 31"},
      {R"({"id":"i","id":"i"})", "duplicate field `id` at line 1 column 16"},
      {R"({"id":"i","label":1})", "invalid type: integer `1`, expected a string at line 1 column 19"},
      {R"({"id":"i","label")", "EOF while parsing an object at line 1 column 18"},
      {R"({"id":"i","label":)", "EOF while parsing a value at line 1 column 19"},
      {R"({"id":"i","label)", "EOF while parsing a string at line 1 column 17"},
      {R"({"id":"i","label"})", "expected `:` at line 1 column 18"},
      {R"({"id":"i",)", "EOF while parsing an object at line 1 column 11"},
      {R"({"id":"i",})", "key must be a string at line 1 column 11"},
      // What stands where a value begins: white space of each kind, a
      // control byte, a byte of a multi-byte character, a space-like byte
      // that JSON does not count as white space.
      {"{\"id\":\t\n\r \"i\",\"label\":\n\"L\"}",
       R"({"id":"i","label":"L","enabled":false,"description":"","variables":null,"input":null})"},
      {"{\"id\":\"i\",\"label\":\x01\"L\"}", "expected value at line 1 column 19"},
      {"{\"id\":\"i\",\"label\":\x1f}", "expected value at line 1 column 19"},
      {"{\"id\":\"i\",\"label\":\xc3\xa9}", "expected value at line 1 column 19"},
      {"{\"id\":\"i\",\"label\":\x0b\"L\"}", "expected value at line 1 column 19"},
      {"{\"id\":\"i\",\"label\": \x7f}", "expected value at line 1 column 20"},
  };
  for (const Row& row : rows) {
    const auto got = json::from_text<Presences>(row.text);
    // Success and failure are folded into one string, so a row needs a single expected text.
    // Writing the record back also shows the fields the row did not mention, so a value stored in
    // the wrong field is seen.
    EXPECT_EQ(got.has_value() ? json::to_text(*got) : got.error().to_string(), row.outcome) << row.text;
  }
}

// Keys that look alike to a lookup by length and first byte: the same
// length, first bytes that agree in their low five bits ('a', 'A', '!'),
// prefixes of one another, the empty key, and keys at and past 31 bytes.
struct Lookalikes {
  // The bytes of `a`, `A` and `!` are 0x61, 0x41 and 0x21, which all leave 1 in the low five bits.
  // With equal lengths as well, only a comparison of the full key can tell them apart.
  int a = 0;
  int ab = 0;
  int abc = 0;
  int upper_a = 0;
  int bang = 0;
  int b = 0;
  int empty = 0;
  int long31 = 0;
  int long32 = 0;
  int long40 = 0;
  int node_1 = 0;
  int node_2 = 0;

  // As a template, the body is instantiated only when it is used, by which time the class is
  // complete. The default argument spares the user from naming a type.
  template <class = void>
  static constexpr auto json_record() {
    using R = Lookalikes;
    // The long keys are the letter a followed by 30, 31 and 39 digits, giving 31, 32 and 40 bytes.
    // Each field is defaulted, so a text may name any subset and the others stay 0. The order of
    // this list is also the order in which the fields are written.
    return json::record<R>("Lookalikes",
                           json::no_array,
                           json::field("a", &R::a, json::defaulted),
                           json::field("ab", &R::ab, json::defaulted),
                           json::field("abc", &R::abc, json::defaulted),
                           json::field("A", &R::upper_a, json::defaulted),
                           json::field("!", &R::bang, json::defaulted),
                           json::field("b", &R::b, json::defaulted),
                           json::field("", &R::empty, json::defaulted),
                           json::field("a123456789012345678901234567890", &R::long31, json::defaulted),
                           json::field("a1234567890123456789012345678901", &R::long32, json::defaulted),
                           json::field("a123456789012345678901234567890123456789", &R::long40, json::defaulted),
                           json::field("node_1", &R::node_1, json::defaulted),
                           json::field("node_2", &R::node_2, json::defaulted));
  }
};

TEST(ObjectForm, EveryKeyFindsItsOwnFieldInAnyOrderAndNoOtherKeyFindsOne) {
  // Each row's keys come in reverse declaration order or alone, so that
  // they are looked up rather than taken as the key expected next.
  struct Row {
    const char* text;
    const char* outcome;  // the record written back, or the failure
  };
  // In the near-miss rows the unknown keys carry 9, so a key wrongly taken for a field would leave
  // a 9 in the output or be reported as a duplicate. `Ab` and `!a` share their length and low five
  // bits with `ab`, `B` does the same with `b`, and one of the 40-byte keys differs from the real
  // one only in its last byte.
  const Row rows[] = {
      {R"({"node_2":12,"node_1":11,"a123456789012345678901234567890123456789":10,)"
       R"("a1234567890123456789012345678901":9,"a123456789012345678901234567890":8,"":7,"b":6,"!":5,"A":4,)"
       R"("abc":3,"ab":2,"a":1})",
       R"({"a":1,"ab":2,"abc":3,"A":4,"!":5,"b":6,"":7,"a123456789012345678901234567890":8,)"
       R"("a1234567890123456789012345678901":9,"a123456789012345678901234567890123456789":10,"node_1":11,)"
       R"("node_2":12})"},
      // Near misses: each is an unknown key, and its value is skipped.
      {R"({"b":1,"a1":9,"abcd":9,"aB":9,"Ab":9,"!a":9,"B":9,"@":9,"a":2})",
       R"({"a":2,"ab":0,"abc":0,"A":0,"!":0,"b":1,"":0,"a123456789012345678901234567890":0,)"
       R"("a1234567890123456789012345678901":0,"a123456789012345678901234567890123456789":0,"node_1":0,)"
       R"("node_2":0})"},
      {R"({"node_3":9,"node_":9,"node_12":9,"Node_1":9,"a12345678901234567890123456789":9,)"
       R"("a12345678901234567890123456789012":9,"a123456789012345678901234567890123456788":9,)"
       R"("b123456789012345678901234567890":9,"a12345678901234567890123456789012345678":9,"node_2":3})",
       R"({"a":0,"ab":0,"abc":0,"A":0,"!":0,"b":0,"":0,"a123456789012345678901234567890":0,)"
       R"("a1234567890123456789012345678901":0,"a123456789012345678901234567890123456789":0,"node_1":0,)"
       R"("node_2":3})"},
      {R"({"A":1,"a":2,"!":3,"A":4})", "duplicate field `A` at line 1 column 24"},
      {R"({"":1,"b":2,"":3})", "duplicate field `` at line 1 column 16"},
      {R"({"a1234567890123456789012345678901":1,"a":0,"a1234567890123456789012345678901":2})",
       "duplicate field `a1234567890123456789012345678901` at line 1 column 80"},
  };
  for (const Row& row : rows) {
    // An empty key is a real key here: given once it fills `empty`, given twice it is refused, and
    // the message then shows nothing between its backquotes.
    const auto got = json::from_text<Lookalikes>(row.text);
    EXPECT_EQ(got.has_value() ? json::to_text(*got) : got.error().to_string(), row.outcome) << row.text;
  }
}

// More fields than the reader finds by one switch: each key, in reverse
// order, still reaches its own field, and a repeated one is still refused.
struct ManyFields {
  // These eighteen fields have names of equal length that share a first byte, so length and first
  // byte tell nothing about which one is meant.
  int f00 = 0;
  int f01 = 0;
  int f02 = 0;
  int f03 = 0;
  int f04 = 0;
  int f05 = 0;
  int f06 = 0;
  int f07 = 0;
  int f08 = 0;
  int f09 = 0;
  int f10 = 0;
  int f11 = 0;
  int f12 = 0;
  int f13 = 0;
  int f14 = 0;
  int f15 = 0;
  int f16 = 0;
  int f17 = 0;

  template <class = void>
  static constexpr auto json_record() {
    using R = ManyFields;
    // Keys and members must stay paired and in this order, since the test below builds its
    // expected output by counting from f00 up to f17. A new field needs the loop bounds there
    // changed too.
    return json::record<R>("ManyFields",
                           json::no_array,
                           json::field("f00", &R::f00, json::defaulted),
                           json::field("f01", &R::f01, json::defaulted),
                           json::field("f02", &R::f02, json::defaulted),
                           json::field("f03", &R::f03, json::defaulted),
                           json::field("f04", &R::f04, json::defaulted),
                           json::field("f05", &R::f05, json::defaulted),
                           json::field("f06", &R::f06, json::defaulted),
                           json::field("f07", &R::f07, json::defaulted),
                           json::field("f08", &R::f08, json::defaulted),
                           json::field("f09", &R::f09, json::defaulted),
                           json::field("f10", &R::f10, json::defaulted),
                           json::field("f11", &R::f11, json::defaulted),
                           json::field("f12", &R::f12, json::defaulted),
                           json::field("f13", &R::f13, json::defaulted),
                           json::field("f14", &R::f14, json::defaulted),
                           json::field("f15", &R::f15, json::defaulted),
                           json::field("f16", &R::f16, json::defaulted),
                           json::field("f17", &R::f17, json::defaulted));
  }
};

TEST(ObjectForm, ARecordOfManyFieldsFindsEachOfThem) {
  std::string text = "{";
  std::string written = "{";
  // The input runs from f17 down to f00, so the closing brace goes with i == 0. Each value is 100
  // plus the field's number, for example `"f03":103`, so two fields that were swapped would show
  // up in the output.
  for (int i = 17; i >= 0; --i) {
    const std::string key = (i < 10 ? "f0" : "f") + std::to_string(i);
    text += "\"" + key + "\":" + std::to_string(100 + i) + (i > 0 ? "," : "}");
  }
  // The expected output runs upward in declaration order, so here the brace goes with the last
  // field, f17.
  for (int i = 0; i < 18; ++i) {
    const std::string key = (i < 10 ? "f0" : "f") + std::to_string(i);
    written += "\"" + key + "\":" + std::to_string(100 + i) + (i < 17 ? "," : "}");
  }
  const auto got = json::from_text<ManyFields>(text);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(json::to_text(*got), written);
  // The repeated key is not next to its first use, so the reader has to remember every field it
  // has seen, not just the latest one. The second f17 has its value at column 24.
  EXPECT_EQ(json::from_text<ManyFields>(R"({"f17":1,"f16":2,"f17":3})").error().to_string(),
            "duplicate field `f17` at line 1 column 24");
}

TEST(ObjectForm, AKnownKeyGivenTwiceFailsEvenWhenTheFirstWasNull) {
  // After `"label":null` the optional is still empty, so an empty member cannot be the sign that a
  // key has not been seen. What was seen has to be tracked apart from the values.
  for (const char* text : {R"({"id":"a","id":"a"})",
                           R"({"id":"a","label":null,"label":"x"})",
                           R"({"id":"a","input":null,"input":null})"}) {
    auto error = read_error<Presences>(text);
    EXPECT_EQ(error.kind, ErrorKind::duplicate_field) << text;
  }
  EXPECT_EQ(read_error<Presences>(R"({"id":"a","id":"b"})").field, "id");
}

TEST(ObjectForm, TheFirstMissingRequiredFieldInDeclarationOrderIsNamed) {
  // Both `target` and `more` are missing from this text, and the one declared first is reported.
  // Once `target` is given, the next read names `more`.
  auto error = read_error<Outer>(R"({"colour":"red"})");
  EXPECT_EQ(error.kind, ErrorKind::missing_field);
  EXPECT_EQ(error.field, "target");
  EXPECT_EQ(error.message, "missing field `target`");
  EXPECT_EQ(read_error<Outer>(R"({"target":{"id":"x"}})").field, "more");
}

TEST(Presence, NullAndAbsenceFollowEachFieldsRule) {
  struct Row {
    const char* text;
    bool ok;
  };
  // Null is judged by the field's rule, not by its type alone. A defaulted field may be left out,
  // but an explicit null does not stand for its default; only a field that can itself hold null,
  // such as `variables`, accepts it.
  const Row rows[] = {
      {R"({"id":"i","label":null,"count":null})", true},  // optional: null is absent
      {R"({"id":null})", false},                          // required: null fails
      {R"({"id":"i","enabled":null})", false},            // defaulted: null fails
      {R"({"id":"i","description":null})", false},
      {R"({"id":"i","variables":null})", true},  // any value with a default: null is null
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::from_text<Presences>(row.text).has_value(), row.ok) << row.text;
  }
  auto defaults = json::from_text<Presences>(R"({"id":"i"})");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_FALSE(defaults->label.has_value());
  EXPECT_FALSE(defaults->enabled);
  EXPECT_TRUE(defaults->variables.is_null());
  EXPECT_FALSE(defaults->input.has_value());
}

TEST(Presence, AnyValueFieldsKeepNullOrDropItByRule) {
  // Required any value: missing fails, null is a present value.
  EXPECT_EQ(read_error<Change>(R"({"id":"c"})").field, "changes");
  // Here null counts as the value given, so the required field is satisfied. The same null in the
  // optional `input` below leaves it empty.
  auto with_null = json::from_text<Change>(R"({"id":"c","changes":null})");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_TRUE(with_null->changes.is_null());
  // Optional any value: null reads as absent, so the field never holds null.
  auto input = json::from_text<Presences>(R"({"id":"i","input":null})");
  EXPECT_FALSE(input->input.has_value());
  auto given = json::from_text<Presences>(R"({"id":"i","input":{"b":1,"a":[]}})");
  ASSERT_TRUE(given->input.has_value());
  // The object was given as b then a and is written as a then b: a held value writes its members
  // sorted by key, unlike a record, which keeps declaration order.
  EXPECT_EQ(json::to_text(*given->input), R"({"a":[],"b":1})");
}

TEST(Presence, AbsentOptionalsAreWrittenAsNullOrLeftOut) {
  Presences p;
  p.id = "i";
  // Two absent optionals are treated differently: `label` is written as null while `count` is left
  // out altogether. The choice belongs to each field's declaration.
  EXPECT_EQ(json::to_text(p),
            R"({"id":"i","label":null,"enabled":false,"description":"","variables":null,"input":null})");
  // Zero is a present value, so `count` now appears. A held null in `input` gives the same text as
  // an empty `input`, so the two cannot be told apart after reading back.
  p.count = 0;
  p.input = json::Value(nullptr);
  EXPECT_EQ(json::to_text(p),
            R"({"id":"i","label":null,"count":0,"enabled":false,"description":"","variables":null,"input":null})");
}

TEST(ArrayForm, ValuesComeInDeclarationOrder) {
  // Position alone decides the field, so reordering the declared fields changes what an array
  // means. The seven elements here are `id`, `label`, `count`, `enabled`, `description`,
  // `variables` and `input`.
  auto got = json::from_text<Presences>(R"(["i","L",3,true,"d",{"v":1},[1]])");
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->id, "i");
  EXPECT_EQ(got->label, "L");
  EXPECT_EQ(got->count, 3u);
  EXPECT_TRUE(got->enabled);
  EXPECT_EQ(got->description, "d");
  EXPECT_EQ(json::to_text(got->variables), R"({"v":1})");
  EXPECT_EQ(json::to_text(*got->input), "[1]");
}

TEST(ArrayForm, ShortArraysLeaveTrailingFieldsAbsentDownToTheRecordsMinimum) {
  auto one = json::from_text<Presences>(R"(["i"])");
  ASSERT_TRUE(one.has_value());
  // Fields past the end of the array behave as keys missing from an object: optionals stay empty
  // and defaulted fields take their defaults.
  EXPECT_EQ(one, json::from_text<Presences>(R"({"id":"i"})"));

  auto empty = read_error<Presences>("[]");
  EXPECT_EQ(empty.kind, ErrorKind::invalid_length);
  // One element is enough for this record, yet the message names the full count of 7, not the
  // minimum.
  EXPECT_EQ(empty.message, "invalid length 0, expected struct Presences with 7 elements");

  // A record that needs every element says so in the singular for one field.
  struct One {
    std::string only;
    // A local class cannot have member templates, so this is a plain static function, unlike the
    // ones in the records at namespace scope. The name passed to `json::record`, not the C++ type
    // name, is what appears in messages.
    static constexpr auto json_record() {
      using R = One;
      return json::record<R>("LiveTarget", json::array_with_all_fields, json::field("channel", &R::only));
    }
  };
  EXPECT_EQ(read_error<One>("[]").message, "invalid length 0, expected struct LiveTarget with 1 element");
  EXPECT_EQ(read_error<Outer>(R"([{"id":"x"}])").message, "invalid length 1, expected struct Outer with 3 elements");
}

TEST(ArrayForm, SurplusElementsAndNullRequiredElementsFail) {
  // Eight elements for seven fields fail, even though the first seven are all acceptable. In the
  // next read a null `id` is a type error and not a missing field, because the element is there.
  EXPECT_EQ(read_error<Presences>(R"(["i",null,null,false,"",null,null,1])").kind, ErrorKind::invalid_length);
  EXPECT_EQ(read_error<Presences>(R"([null])").kind, ErrorKind::invalid_type);
  auto nulls = json::from_text<Presences>(R"(["i",null,null])");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->label.has_value());
  // Nested records take their array form too.
  auto outer = json::from_text<Outer>(R"([["x","c"],[["y"]],null])");
  ASSERT_TRUE(outer.has_value()) << outer.error().to_string();
  EXPECT_EQ(outer->target.channel, "c");
  EXPECT_EQ(outer->more.at(0).id, "y");
}

TEST(Records, AnotherJsonTypeFailsNamingTheStruct) {
  // The failure names the struct that was expected at the point of the mismatch, the nested
  // `Target`, not the `Outer` being read.
  auto error = read_error<Outer>(R"({"target":"x","more":[]})");
  EXPECT_EQ(error.kind, ErrorKind::invalid_type);
  EXPECT_NE(error.message.find("expected struct Target"), std::string::npos) << error.message;
}

TEST(Validators, FailTheReadWithTheirOwnText) {
  // The last text uses the array form, so the validator has to run whichever form supplied the
  // value. Blank means empty or made of spaces.
  for (const char* text : {R"({"id":""})", R"({"id":"   "})", R"([" "])"}) {
    auto error = read_error<Target>(text);
    EXPECT_EQ(error.kind, ErrorKind::invalid_value) << text;
    EXPECT_EQ(error.message, "expected a nonblank identifier of at most 200 bytes");
  }
  // The limit is inclusive: 200 bytes pass and 201 fail.
  EXPECT_FALSE(json::from_text<Target>(R"({"id":")" + std::string(201, 'a') + "\"}").has_value());
  EXPECT_TRUE(json::from_text<Target>(R"({"id":")" + std::string(200, 'a') + "\"}").has_value());
}

TEST(Enums, WordsObjectsAndOrderNumbers) {
  struct Row {
    const char* text;
    // A row sets either the colour or the error kind and leaves the other empty; the loop picks
    // its checks by whether the error is set.
    std::optional<Colour> colour;
    std::optional<ErrorKind> error;
  };
  // A variant may also be written as an object with the variant as its one key and null as its
  // value. No key, a second key and a value other than null each fail with a different kind. Words
  // are matched exactly, after escapes are undone.
  const Row rows[] = {
      {R"({"colour":"dark_blue"})", Colour::dark_blue, {}},
      {R"({"colour":"\u0072ed"})", Colour::red, {}},
      {R"({"colour":{"green":null}})", Colour::green, {}},
      {R"({"colour":"Red"})", {}, ErrorKind::unknown_variant},
      {R"({"colour":" red"})", {}, ErrorKind::unknown_variant},
      {R"({"colour":{"green":1}})", {}, ErrorKind::invalid_type},
      {R"({"colour":{"green":null,"red":null}})", {}, ErrorKind::syntax},
      {R"({"colour":{}})", {}, ErrorKind::invalid_value},
      // Order numbers are taken only from buffered content.
      {R"({"colour":1})", {}, ErrorKind::invalid_type},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<Typed>(row.text);
    if (row.error) {
      ASSERT_FALSE(got.has_value()) << row.text;
      EXPECT_EQ(got.error().kind, *row.error) << row.text << ": " << got.error().to_string();
    } else {
      ASSERT_TRUE(got.has_value()) << row.text << ": " << got.error().to_string();
      EXPECT_EQ(got->colour, row.colour) << row.text;
    }
  }
  EXPECT_EQ(read_error<Typed>(R"({"colour":"blue"})").message,
            "unknown variant `blue`, expected one of `red`, `green`, `dark_blue`");
}

TEST(Tagged, ContentBeforeItsTagReadsTheSame) {
  const char* kind_first = R"({"kind":"note","data":{"target":{"id":"x","channel":null},"more":[],"colour":"green"}})";
  const char* data_first = R"({"data":{"target":{"id":"x"},"more":[],"colour":"green"},"kind":"note"})";
  // The content here is in array form, with `target` as an array inside it, and unknown keys stand
  // before, between and after the known ones. It must still equal the record read from the plain
  // object form.
  const char* with_extras = R"({"zz":1,"data":[["x"],[],"green"],"yy":[{}],"kind":"note","ww":null})";
  auto a = json::from_text<Frame>(kind_first);
  auto b = json::from_text<Frame>(data_first);
  auto c = json::from_text<Frame>(with_extras);
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // The text read had its tag last and no `channel`. Written back, the tag comes first and the
  // absent `channel` appears as null, which is exactly the first text.
  EXPECT_EQ(json::to_text(*b), kind_first);
}

TEST(Tagged, BufferedContentAcceptsEnumOrderNumbers) {
  // Order numbers count from 0 in the order red, green, dark_blue, so 2 is dark_blue and 3, tried
  // at the end of this test, is out of range. They are accepted only because the tag follows the
  // content, which therefore has to be buffered.
  auto buffered = json::from_text<Frame>(R"({"data":{"target":["x"],"more":[],"colour":2},"kind":"note"})");
  ASSERT_TRUE(buffered.has_value()) << buffered.error().to_string();
  EXPECT_EQ(buffered->note->colour, Colour::dark_blue);
  auto error = json::from_text<Frame>(R"({"data":{"code":2,"lines":["h","a"]},"kind":"error"})");
  ASSERT_TRUE(error.has_value()) << error.error().to_string();
  // The first `error` is the read result and the second is the frame's own member of that name.
  // Code 2 is again an order number.
  EXPECT_EQ(error->error->code, FaultCode::slow);
  // Read directly (the tag first), the same numbers are refused.
  EXPECT_FALSE(json::from_text<Frame>(R"({"kind":"note","data":{"target":["x"],"more":[],"colour":2}})"));
  EXPECT_FALSE(json::from_text<Frame>(R"({"data":{"target":["x"],"more":[],"colour":3},"kind":"note"})"));
}

TEST(Tagged, FramingRules) {
  struct Row {
    const char* text;
    // An empty kind means the text must be accepted. The expected field name is compared for each
    // refused row, so a row that gives none also requires the reported field to be empty.
    std::optional<ErrorKind> error;
    std::string field = {};
  };
  // A `ping` carries no content, so in object form `data` may be absent or null but nothing else.
  // The array form is stricter: it takes exactly two elements, tag first, so even a `ping` must
  // spell out its null.
  const Row rows[] = {
      {R"({"kind":"ping"})", {}},
      {R"({"kind":"ping","data":null})", {}},
      {R"({"data":null,"kind":"ping"})", {}},
      {R"({"kind":"ping","data":1})", ErrorKind::invalid_type},
      {R"({"kind":"note"})", ErrorKind::missing_field, "data"},
      {R"({"data":{}})", ErrorKind::missing_field, "kind"},
      {R"({"kind":"ping","kind":"ping"})", ErrorKind::duplicate_field, "kind"},
      {R"({"data":null,"kind":"ping","data":null})", ErrorKind::duplicate_field, "data"},
      {R"({"kind":"pong"})", ErrorKind::unknown_variant},
      {R"(["ping",null])", {}},
      {R"(["ping"])", ErrorKind::invalid_length},
      {R"(["ping",null,null])", ErrorKind::invalid_length},
      {R"([])", ErrorKind::invalid_length},
      {R"("ping")", ErrorKind::invalid_type},
      // Buffered content is checked like any read value.
      {R"({"data":"\ud800","kind":"ping"})", ErrorKind::syntax},
  };
  for (const auto& row : rows) {
    auto got = json::from_text<Frame>(row.text);
    if (row.error) {
      ASSERT_FALSE(got.has_value()) << row.text;
      EXPECT_EQ(got.error().kind, *row.error) << row.text << ": " << got.error().to_string();
      EXPECT_EQ(got.error().field, row.field) << row.text;
    } else {
      EXPECT_TRUE(got.has_value()) << row.text << ": " << got.error().to_string();
    }
  }
}

TEST(Tagged, BufferedContentKeepsTheNestingCount) {
  // 1 (frame) + 1 (data object) + 125 arrays = 127 levels: fine; one more fails,
  // whichever key comes first.
  std::string ok_any = std::string(125, '[') + std::string(125, ']');
  std::string deep_any = std::string(126, '[') + std::string(126, ']');
  // The nested arrays go under `zz`, a key the note does not know, so they matter only for how
  // deep the text goes and never for what the record holds.
  auto note = [](const std::string& any) { return R"({"target":["x"],"more":[],"zz":)" + any + "}"; };
  // Unknown keys inside the content are skipped without counting...
  EXPECT_TRUE(json::from_text<Frame>(R"({"kind":"note","data":)" + note(deep_any) + "}").has_value());
  // ...but content held back before its tag is counted as it is buffered.
  EXPECT_TRUE(json::from_text<Frame>(R"({"data":)" + note(ok_any) + R"(,"kind":"note"})").has_value());
  // 1 for the frame, 1 for the content object and 126 arrays make 128 levels, one over the limit.
  // The same content passed above when the tag came first.
  auto deep = json::from_text<Frame>(R"({"data":)" + note(deep_any) + R"(,"kind":"note"})");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, ErrorKind::depth_limit);
}

TEST(FromValue, GivesTheSameRecordAsFromText) {
  const char* text = R"({"input":{"z":1.5,"a":-2},"id":"i","count":7,"label":"L","variables":[1e3]})";
  auto from_text = json::from_text<Presences>(text);
  auto held = json::from_text<json::Value>(text);
  ASSERT_TRUE(held.has_value());
  // The value already in memory is read by the same rules as text, so the two results are compared
  // whole. The last check goes the other way too, from record to value and back.
  auto from_value = json::from_value<Presences>(*held);
  ASSERT_TRUE(from_text.has_value());
  ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
  EXPECT_EQ(from_text, from_value);
  EXPECT_EQ(json::from_value<Presences>(json::to_value(*from_text)), from_text);
}

TEST(FromValue, FailuresCarryNoPositionAndSurplusElementsExpectFewer) {
  auto held = json::from_text<json::Value>(R"(["i",null,null,false,"",null,null,1])");
  auto got = json::from_value<Presences>(*held);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::invalid_length);
  // A held value has no text to point into, so line and column stay 0, which cannot be a real
  // position as both count from 1.
  EXPECT_NE(got.error().message.find("fewer elements in array"), std::string::npos);
  EXPECT_EQ(got.error().line, 0u);
  EXPECT_EQ(got.error().column, 0u);
}

TEST(ValueForm, MembersAreSortedByKey) {
  Presences p;
  p.id = "i";
  p.count = 2;
  // Going through a value loses the declaration order: `count` comes first here, while writing the
  // record directly starts with `id`.
  EXPECT_EQ(json::to_text(json::to_value(p)),
            R"({"count":2,"description":"","enabled":false,"id":"i","input":null,"label":null,"variables":null})");
}

TEST(Writing, ContainersAndScalars) {
  Typed t;
  // The two integers sit at the ends of their ranges and have more digits than a double can hold,
  // so they must be written as integers to come back unchanged.
  t.u64 = UINT64_MAX;
  t.i64 = INT64_MIN;
  t.f64 = 1e16;
  t.flag = false;
  // A list that is set but empty is written as `[]`, whereas a member never set, such as `text`
  // here, is left out. The map's keys come out sorted because `std::map` keeps them so, and the
  // pair and tuple become arrays.
  t.list = std::vector<std::string>{};
  t.map = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  t.pair = std::array<std::int64_t, 2>{3, -4};
  t.kind = std::tuple<std::string, std::uint64_t>{"k", 9};
  // The id is given in capitals and expected in lower case, so it is the parsed value that is
  // held, not the spelling.
  t.uuid = *json::parse_uuid("67E55044-10B1-426F-9247-BB680E5FE0C8");
  t.colour = Colour::dark_blue;
  EXPECT_EQ(json::to_text(t),
            R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f64":1e16,"flag":false,"list":[],)"
            R"("map":{"a":"1","b":"2"},"pair":[3,-4],"kind":["k",9],)"
            R"("uuid":"67e55044-10b1-426f-9247-bb680e5fe0c8","colour":"dark_blue"})");
  auto back = json::from_text<Typed>(json::to_text(t));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
}

TEST(Writing, AMapKeepsTheLastOfARepeatedKeyAndWritesEmptyAsBraces) {
  // Repeated keys are refused for a record's fields but allowed in a map, where the later entry
  // replaces the earlier one.
  auto got = json::from_text<Typed>(R"({"map":{"k":"1","a":"x","k":"2"}})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->map->at("k"), "2");
  Typed empty;
  // This makes the optional hold an empty map. Without it the member would be absent and the
  // output would have no `map` key.
  empty.map.emplace();
  EXPECT_EQ(json::to_text(empty), R"({"map":{}})");
}

TEST(Writing, StringEscaping) {
  Typed t;
  t.text = "q\" b\\ / \b\f\n\r\t \x01\x1f\x7f caf\xC3\xA9";
  // Quote, backslash and control bytes below 0x20 are escaped, by short form where JSON has one
  // and otherwise as four lower-case hex digits. The slash, byte 0x7f and the two UTF-8 bytes of
  // the accented letter pass through as they are.
  EXPECT_EQ(json::to_text(t), "{\"text\":\"q\\\" b\\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f\x7f caf\xC3\xA9\"}");
}

TEST(Writing, FloatsInShortestRoundTripForm) {
  struct Row {
    double value;
    const char* text;
  };
  // The pairs mark where the notation changes: 1e15 is written out in full and 1e16 with an
  // exponent, 0.00001 in full and 1e-6 with an exponent. Whole numbers in plain form keep a `.0`,
  // so they still read as floats. JSON has no NaN or infinity, so those become null.
  const Row rows[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {12.5, "12.5"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& row : rows) {
    Typed t;
    t.f64 = row.value;
    EXPECT_EQ(json::to_text(t), std::string(R"({"f64":)") + row.text + "}") << row.text;
    // Non-finite values were written as null and have no number to compare. For the others the
    // value must come back exactly, not nearly. Negative zero compares equal to zero, so its sign
    // is checked by the text comparison above.
    if (std::isfinite(row.value)) {
      auto back = json::from_text<Typed>(json::to_text(t));
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back->f64, row.value) << row.text;
    }
  }
}

TEST(Writing, NonFiniteFloatsReadBackAsAbsent) {
  Typed t;
  t.f64 = std::numeric_limits<double>::quiet_NaN();
  // The NaN is written as null, and null in an optional field reads as absent, so the field itself
  // survives the trip but its value does not.
  auto back = json::from_text<Typed>(json::to_text(t));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->f64.has_value());
}

}  // namespace

namespace {

TEST(Uuids, EveryUsualWrittenFormAndNothingElse) {
  const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Several refused texts have the length of a valid form, so length alone cannot decide. The one
  // with a trailing hyphen has 36 characters but its hyphens are in the wrong places, the one
  // ending in g has a digit that is not hex, and parentheses take the place of braces. The prefix
  // is matched without regard to case.
  const std::pair<std::string, bool> forms[] = {
      {id, true},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", true},
      {"67e5504410b1426f9247bb680e5fe0c8", true},
      {"{" + id + "}", true},
      {"urn:uuid:" + id, true},
      {"URN:UUID:" + id, true},
      {"", false},
      {"{}", false},
      {"urn:uuid:", false},
      {"{67e5504410b1426f9247bb680e5fe0c8}", false},  // braces hold the hyphenated form only
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", false},
      {"urn:uuid:{" + id + "}", false},
      {"(" + id + ")", false},
      {"uri:uuid:" + id, false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", false},
      {"67e5504410b1-426f-9247-bb680e5fe0c8-", false},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", false},
      {" " + id, false},
  };
  for (const auto& [text, valid] : forms) {
    SCOPED_TRACE(text);
    const auto got = json::parse_any_uuid(text);
    ASSERT_EQ(got.has_value(), valid);
    if (valid) {
      // Whatever form was read, the id is written in one form: lower case, hyphenated, with no
      // braces or prefix.
      EXPECT_EQ(json::uuid_text(*got), id);
    }
  }
}

}  // namespace
