// Kept session and machine objects: flattened reading, the summary row,
// equality and the written form.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "tessaline_ui_contract/session_object.hpp"

namespace {

using json::ErrorKind;
using namespace tessaline_ui_contract::session_object;

// Both ids are lowercase with hyphens, since the tests compare them with what uuid_text writes
// back.
constexpr const char* OBJECT_MACHINE = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* READER = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A machine session object with every key, as a machine would store it.
std::string full_object() {
  // The owner's keys and the kept session's keys sit side by side in one flat object. The times
  // all differ, so a summary filled from the wrong one shows up. The transcript holds one turn as
  // an object and one as a three-value array, which makes both forms part of the plain reading
  // test.
  return std::string(R"({"v":1,"source":"machine","machine":")") + OBJECT_MACHINE +
         R"(","session":"s-1","readers":[")" + READER +
         R"("],"stamp":"st-9","pinned_at":"2024-05-01T10:00:00Z","archived":false,)"
         R"("turn_ended_at":"2024-05-02T11:00:00Z","background":{"agents":1,"tasks":0},)"
         R"("channel":"ch-1","status":"sleeping","cost":{"total_usd":1.25,"turn_count":4},)"
         R"("context":{"used":1200,"window":200000},"pending_approvals":0,"needs_you":true,)"
         R"("last_reply_at":"2024-05-02T10:59:00Z","activity_at":"2024-05-02T11:00:30Z",)"
         R"("seen_at":"2024-05-02T11:01:00Z","class":"morvane",)"
         R"("transcript":[{"role":"user","text":"hi","at":"2024-05-02T10:58:00Z"},["assistant","hello",null]]})";
}

// Reads an object from its held value, the way the store hands it over,
// and checks that reading its text gives the same result.
json::ReadError value_error(const std::string& text) {
  // The text must be valid JSON in itself; what is expected to fail is reading it as a session
  // object.
  auto held = json::from_text<json::Value>(text);
  EXPECT_TRUE(held.has_value()) << text;
  auto from_value = json::from_value<MachineSessionObject>(*held);
  auto from_text = json::from_text<MachineSessionObject>(text);
  // These are EXPECT checks because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_FALSE(from_value.has_value()) << text;
  EXPECT_FALSE(from_text.has_value()) << text;
  // Calling error() on a result that did read is not allowed, so an empty error goes back instead;
  // the failure has already been recorded above.
  if (from_value.has_value() || from_text.has_value()) return {};
  // Kind and field must agree between the two paths. Messages and positions are not compared, and
  // the error handed back is the one from the held value.
  EXPECT_EQ(from_value.error().kind, from_text.error().kind) << text;
  EXPECT_EQ(from_value.error().field, from_text.error().field) << text;
  return from_value.error();
}

// An object with one key replaced (or removed when `value` is empty); the
// full object by default.
std::string with(const std::string& key, const std::string& value, const std::string& base = full_object()) {
  // The base must be a JSON object, since the result is dereferenced and its members are walked.
  auto held = *json::from_text<json::Value>(base);
  std::vector<std::pair<std::string, json::Value>> members;
  for (const auto& m : *held.as_object()) {
    // Dropping the old member first keeps the key from appearing twice when its new value is added
    // below.
    if (m.key == key) continue;
    members.emplace_back(m.key, m.value);
  }
  // The value is JSON text, so a string needs its own quotes. An empty value removes the key,
  // while "null" sets it to null, and a key the base lacks is simply added.
  if (!value.empty()) members.emplace_back(key, *json::from_text<json::Value>(value));
  return json::to_text(json::Value::object(std::move(members)));
}

TEST(MachineSessionObject, ReadsTheSameFromTextAndFromAHeldValue) {
  auto held = json::from_text<json::Value>(full_object());
  ASSERT_TRUE(held.has_value());
  auto from_value = json::from_value<MachineSessionObject>(*held);
  auto from_text = json::from_text<MachineSessionObject>(full_object());
  ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
  ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string();
  // Compares the whole records first; the checks after this pin single fields, so two readings
  // that are wrong in the same way still fail.
  EXPECT_EQ(*from_value, *from_text);

  const auto& o = *from_value;
  EXPECT_EQ(o.v, 1);
  EXPECT_EQ(json::uuid_text(o.machine), OBJECT_MACHINE);
  // The size is asserted before indexing, because reading element 0 of an empty list would be
  // undefined.
  ASSERT_EQ(o.readers.size(), 1u);
  EXPECT_EQ(json::uuid_text(o.readers[0]), READER);
  EXPECT_EQ(o.background, (MachineBackground{1, 0}));
  EXPECT_EQ(o.kept.channel, "ch-1");
  EXPECT_EQ(o.kept.cost.total_usd, 1.25);
  EXPECT_EQ(o.kept.context.window, 200000);
  // The member has a trailing underscore because class is a C++ keyword; the JSON key stays
  // "class".
  EXPECT_EQ(o.kept.class_, "morvane");
  ASSERT_TRUE(o.kept.transcript.has_value());
  ASSERT_EQ(o.kept.transcript->size(), 2u);
  // The second turn was given as an array, and its null time reads as absent.
  EXPECT_EQ((*o.kept.transcript)[1], (KeptTurn{"assistant", "hello", std::nullopt}));
}

TEST(MachineSessionObject, MissingFieldsAreNamedOwnerFirstThenTheKeptSession) {
  struct Row {
    std::vector<std::string> removed;
    const char* field;
  };
  // When several keys are missing, one is named: the owner's own fields come before the kept
  // session's, whatever their place in the text. With background and channel both gone, background
  // is named; with channel and seen_at gone, both of the kept session, channel is named because it
  // is declared earlier.
  const Row rows[] = {
      {{"seen_at"}, "seen_at"},
      {{"channel", "seen_at"}, "channel"},
      {{"class"}, "class"},
      {{"context", "class"}, "context"},
      {{"archived"}, "archived"},
      {{"background", "channel"}, "background"},
      {{"stamp", "archived"}, "stamp"},
      {{"v", "cost"}, "v"},
  };
  for (const auto& row : rows) {
    // Starts again from the full object for this row, then feeds the result of one removal into
    // the next, so the removals add up.
    std::string text = full_object();
    for (const auto& key : row.removed) text = with(key, "", text);
    auto error = value_error(text);
    EXPECT_EQ(error.kind, ErrorKind::missing_field) << text;
    EXPECT_EQ(error.field, row.field) << text;
    // The error comes from the held value, which has no position in a text, so its line is 0.
    EXPECT_EQ(error.line, 0u);
  }
}

TEST(MachineSessionObject, PartsTakeObjectsOrExactArrays) {
  struct Row {
    const char* key;
    const char* value;
    std::optional<ErrorKind> error;
  };
  // The kinds follow a pattern: a value of the wrong JSON type, such as a fractional token count,
  // is invalid_type, while a right type out of range, such as a turn count of -1 or a v of 256, is
  // invalid_value. Arrays need the exact length: two for cost, context and background, three for a
  // turn, even when the last value is null. Cost may be an object without its keys, but not null;
  // background must have both of its keys. An unknown key is skipped however deeply it nests.
  const Row rows[] = {
      {"cost", "null", ErrorKind::invalid_type},
      {"cost", "[1.5,2]", {}},
      {"cost", "[null,null]", {}},
      {"cost", "[1.5]", ErrorKind::invalid_length},
      {"cost", "[1.5,2,3]", ErrorKind::invalid_length},
      {"cost", R"({"other":1})", {}},
      {"cost", R"({"turn_count":-1})", ErrorKind::invalid_value},
      {"context", "null", ErrorKind::invalid_type},
      {"context", "[1,2]", {}},
      {"context", R"({"used":1.5})", ErrorKind::invalid_type},
      {"transcript", "[]", {}},
      {"transcript", R"([["user","hi"]])", ErrorKind::invalid_length},
      {"transcript", R"([["user","hi",null,null]])", ErrorKind::invalid_length},
      {"transcript", R"([{"role":"user"}])", ErrorKind::missing_field},
      {"transcript", R"([null])", ErrorKind::invalid_type},
      {"background", "[0,2]", {}},
      {"background", "[1]", ErrorKind::invalid_length},
      {"background", R"({"tasks":1})", ErrorKind::missing_field},
      {"background", "null", ErrorKind::invalid_type},
      {"readers", R"(["not-a-uuid"])", ErrorKind::invalid_value},
      {"v", "256", ErrorKind::invalid_value},
      {"archived", "null", ErrorKind::invalid_type},
      {"needs_you", "\"true\"", ErrorKind::invalid_type},
      {"some_newer_key", R"({"deep":[1,{"x":null}]})", {}},
  };
  for (const auto& row : rows) {
    std::string text = with(row.key, row.value);
    if (row.error) {
      // Refusals go through value_error, so they are checked on the text path as well as on the
      // held value.
      EXPECT_EQ(value_error(text).kind, *row.error) << text;
    } else {
      auto got = json::from_value<MachineSessionObject>(*json::from_text<json::Value>(text));
      EXPECT_TRUE(got.has_value()) << text << ": " << got.error().to_string();
    }
  }
  // A whole-number total reads as a float; absent and null transcripts are absent.
  auto integral = json::from_text<MachineSessionObject>(with("cost", R"({"total_usd":3})"));
  ASSERT_TRUE(integral.has_value());
  // The total was given as the integer 3, and an integer is accepted where a float is declared.
  EXPECT_EQ(integral->kept.cost.total_usd, 3.0);
  EXPECT_FALSE(json::from_text<MachineSessionObject>(with("transcript", ""))->kept.transcript.has_value());
  EXPECT_FALSE(json::from_text<MachineSessionObject>(with("transcript", "null"))->kept.transcript.has_value());
  auto empty = json::from_text<MachineSessionObject>(with("transcript", "[]"));
  // An empty transcript is present with no turns, which is a different state from an absent one;
  // the equality tests below rely on that difference.
  ASSERT_TRUE(empty->kept.transcript.has_value());
  EXPECT_TRUE(empty->kept.transcript->empty());
  // Neither the object nor its kept session has an array form.
  EXPECT_EQ(json::from_text<MachineSessionObject>(R"([1,"machine"])").error().kind, ErrorKind::invalid_type);
}

TEST(MachineObject, ObjectOrAnArrayOfSixOrSevenValues) {
  // Six values end with a null inventory and leave the seventh, inventory_complete, off. Both
  // optionals must then read as absent.
  const std::string six =
      std::string(R"([1,"machine",")") + OBJECT_MACHINE + R"(","2024-05-01T00:00:00Z","2024-05-02T00:00:00Z",null])";
  auto got = json::from_text<MachineObject>(six);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_FALSE(got->inventory.has_value());
  EXPECT_FALSE(got->inventory_complete.has_value());

  // Cutting the last character drops the closing bracket, so a seventh value can be added and the
  // array closed again. The next check adds an eighth the same way and is refused.
  auto seven = json::from_text<MachineObject>(six.substr(0, six.size() - 1) + R"(,false])");
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->inventory_complete, false);
  EXPECT_FALSE(json::from_text<MachineObject>(six.substr(0, six.size() - 1) + R"(,false,1])").has_value());

  auto five = json::from_text<MachineObject>(std::string(R"([1,"machine",")") + OBJECT_MACHINE + R"(","a","b"])");
  ASSERT_FALSE(five.has_value());
  // The message gives the number of values found and the full count of 7, although six are also
  // accepted. The wording is compared exactly, so changing it breaks this check.
  EXPECT_EQ(five.error().message, "invalid length 5, expected struct MachineObject with 7 elements");

  // The inventory is a map from session to stamp, here with two entries. The unknown key x is
  // ignored, and the absent inventory_complete does not stop the reading.
  const std::string object = std::string(R"({"v":1,"source":"machine","machine":")") + OBJECT_MACHINE +
                             R"(","swept_at":"a","seen_at":"b","inventory":{"s-1":"st-1","s-2":"st-2"},"x":[]})";
  auto held = json::from_value<MachineObject>(*json::from_text<json::Value>(object));
  ASSERT_TRUE(held.has_value()) << held.error().to_string();
  EXPECT_EQ(held, json::from_text<MachineObject>(object));
  EXPECT_EQ(held->inventory->at("s-2"), "st-2");

  struct Row {
    const char* text;
    const char* field;
  };
  // The missing field named is the first in declaration order: the first text lacks v, source,
  // machine and swept_at, and v is reported. In the second, seen_at stands before swept_at, which
  // has no effect on the answer.
  const Row missing[] = {
      {R"({"seen_at":"b"})", "v"},
      {R"({"v":1,"seen_at":"b","swept_at":"a"})", "source"},
      {R"({"v":1,"source":"m","swept_at":"a"})", "machine"},
  };
  for (const auto& row : missing) {
    auto error = json::from_text<MachineObject>(row.text);
    ASSERT_FALSE(error.has_value()) << row.text;
    EXPECT_EQ(error.error().field, row.field) << row.text;
  }
  auto no_seen = json::from_text<MachineObject>(std::string(R"({"v":1,"source":"m","machine":")") + OBJECT_MACHINE +
                                                R"(","swept_at":"a"})");
  // With the fields before it present, seen_at is the one named; the missing inventory keys are
  // optional and are not reported.
  EXPECT_EQ(no_seen.error().field, "seen_at");
}

// Sets channel, cost, seen_at and class, and leaves the rest absent, including both context
// numbers and the transcript. The equality rows count on this: setting needs_you to false, or
// giving an empty transcript, is a change from absent.
KeptSession sample() {
  KeptSession k;
  k.channel = "ch";
  k.cost = KeptCost{0.5, 3};
  k.seen_at = "2024-05-02T11:01:00Z";
  k.class_ = "customer";
  return k;
}

// A transcript of one turn of the person's.
std::vector<KeptTurn> said(std::string text, std::optional<std::string> at = std::nullopt) {
  // Takes its arguments by value and moves them into the turn. Without a second argument the turn
  // has no time.
  return {KeptTurn{"user", std::move(text), std::move(at)}};
}

TEST(KeptSessionEquality, FieldByFieldWithTheTranscriptTurnByTurn) {
  struct Row {
    const char* what;
    void (*change_a)(KeptSession&);
    void (*change_b)(KeptSession&);
    bool equal;
  };
  // Static constants can be used in a lambda without a capture. That matters because the rows
  // store the lambdas as plain function pointers, and a lambda that captures does not convert to
  // one.
  static constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
  static constexpr double inf_v = std::numeric_limits<double>::infinity();
  // A row changes two equal samples and says whether they still match. An absent value differs
  // from false or empty, and a total of 0.51 differs from the sample's 0.5. Zero and minus zero
  // match as doubles do. Non-finite totals depart from the usual double rules: NaN matches NaN,
  // and NaN or infinity matches an absent total, but NaN does not match 0.5.
  const Row rows[] = {
      {"identical", [](KeptSession&) {}, [](KeptSession&) {}, true},
      {"status", [](KeptSession& k) { k.status = "busy"; }, [](KeptSession&) {}, false},
      {"turn count", [](KeptSession& k) { k.cost.turn_count = 4; }, [](KeptSession&) {}, false},
      {"zero and minus zero",
       [](KeptSession& k) { k.cost.total_usd = 0.0; },
       [](KeptSession& k) { k.cost.total_usd = -0.0; },
       true},
      {"total", [](KeptSession& k) { k.cost.total_usd = 0.51; }, [](KeptSession&) {}, false},
      {"context", [](KeptSession& k) { k.context.window = 1; }, [](KeptSession&) {}, false},
      {"needs_you absent and false", [](KeptSession& k) { k.needs_you = false; }, [](KeptSession&) {}, false},
      {"class", [](KeptSession& k) { k.class_ = "morvane"; }, [](KeptSession&) {}, false},
      {"empty and absent transcript", [](KeptSession& k) { k.transcript.emplace(); }, [](KeptSession&) {}, false},
      {"both empty transcripts",
       [](KeptSession& k) { k.transcript.emplace(); },
       [](KeptSession& k) { k.transcript.emplace(); },
       true},
      {"turn text",
       [](KeptSession& k) { k.transcript = said("hi"); },
       [](KeptSession& k) { k.transcript = said("hi!"); },
       false},
      {"turn time",
       [](KeptSession& k) { k.transcript = said("hi"); },
       [](KeptSession& k) { k.transcript = said("hi", "t"); },
       false},
      {"turn count",
       [](KeptSession& k) { k.transcript = said("hi"); },
       [](KeptSession& k) {
         k.transcript = said("hi");
         // Adds a second copy of the same turn, so the two transcripts agree on the first turn and
         // differ just in length. The standard allows push_back of an element of the same vector.
         k.transcript->push_back(k.transcript->front());
       },
       false},
      // Non-finite totals are stored as null and compare as absent, so a NaN
      // total equals itself and a write-behind store settles.
      {"NaN and NaN",
       [](KeptSession& k) { k.cost.total_usd = nan_v; },
       [](KeptSession& k) { k.cost.total_usd = nan_v; },
       true},
      {"NaN and absent",
       [](KeptSession& k) { k.cost.total_usd = nan_v; },
       [](KeptSession& k) { k.cost.total_usd.reset(); },
       true},
      {"infinity and absent",
       [](KeptSession& k) { k.cost.total_usd = inf_v; },
       [](KeptSession& k) { k.cost.total_usd.reset(); },
       true},
      {"NaN and a number", [](KeptSession& k) { k.cost.total_usd = nan_v; }, [](KeptSession&) {}, false},
  };
  for (const auto& row : rows) {
    // Both sides start from a fresh sample, so no row sees the changes of another.
    KeptSession a = sample();
    KeptSession b = sample();
    row.change_a(a);
    row.change_b(b);
    EXPECT_EQ(a == b, row.equal) << row.what;
    // Checks the comparison in both directions, since a special case for NaN could easily be
    // written for one side alone; != must be the exact opposite.
    EXPECT_EQ(b == a, row.equal) << row.what;
    EXPECT_EQ(a != b, !row.equal) << row.what;
  }
}

TEST(KeptSessionEquality, AStateReadBackFromItsStoredFormEqualsTheWantedOne) {
  // What the write-behind store does: write the wanted state, read it back,
  // compare. Any wanted state must compare equal to its own stored form, or
  // the store would rewrite it on every sighting.
  for (double total : {0.5, -0.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    // Of the four totals, 0.5 and -0.0 go through storage as numbers. NaN and minus infinity are
    // stored as null and come back absent, so they match the wanted state through the equality
    // rule and not through their value.
    KeptSession wanted = sample();
    wanted.cost.total_usd = total;
    // The text holds a two-byte UTF-8 letter, quotes and a newline, so the turn comparison also
    // covers escaping.
    wanted.transcript = said("caf\xC3\xA9 \"x\"\n");
    json::Value stored;
    // The owner's key is already there when the session is written into the value, and reading a
    // KeptSession back has to pass over it.
    stored.set("v", json::Value(1));
    wanted.write_into(stored);
    auto back = json::from_value<KeptSession>(stored);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, wanted) << total;
    // With a NaN total a plain member-by-member comparison would make the record unequal to
    // itself; this pins that it is equal.
    EXPECT_EQ(wanted, wanted) << total;
  }
}

TEST(KeptSessionWriting, AllElevenKeysGoIntoTheOwnersValueInKeyOrder) {
  json::Value owner;
  // The owner's keys are set out of alphabetical order on purpose for the check below: the written
  // text is sorted, so insertion order has no influence.
  owner.set("v", json::Value(1));
  owner.set("session", json::Value("s-1"));
  owner.set("readers", json::Value(json::Value::Array{json::Value(READER)}));
  owner.set("machine", json::Value(OBJECT_MACHINE));
  KeptSession k = sample();
  // An absent number inside cost is written as null and not left out, and the same holds for the
  // two numbers in context.
  k.cost.turn_count.reset();
  k.transcript = said("hi");
  // Adds the session's keys beside the four already set, which stay as they were. The eleven and
  // the four then sort together, so machine lands between last_reply_at and needs_you, and the
  // members inside the turn are sorted too.
  k.write_into(owner);
  EXPECT_EQ(json::to_text(owner),
            std::string(R"({"activity_at":null,"channel":"ch","class":"customer",)"
                        R"("context":{"used":null,"window":null},"cost":{"total_usd":0.5,"turn_count":null},)"
                        R"("last_reply_at":null,"machine":")") +
                OBJECT_MACHINE + R"(","needs_you":null,"pending_approvals":null,"readers":[")" + READER +
                R"("],"seen_at":"2024-05-02T11:01:00Z","session":"s-1","status":null,)"
                R"("transcript":[{"at":null,"role":"user","text":"hi"}],"v":1})");
  // In declaration order when written as text directly.
  EXPECT_EQ(json::to_text(sample()),
            R"({"channel":"ch","status":null,"cost":{"total_usd":0.5,"turn_count":3},)"
            R"("context":{"used":null,"window":null},"pending_approvals":null,"needs_you":null,)"
            R"("last_reply_at":null,"activity_at":null,"seen_at":"2024-05-02T11:01:00Z","class":"customer",)"
            R"("transcript":null})");
}

TEST(Summary, MapsTheObjectToAMachineRow) {
  auto object = json::from_text<MachineSessionObject>(full_object());
  ASSERT_TRUE(object.has_value());
  // The row takes its id from session, last_context_tokens from the 1200 used tokens, and both
  // updated_at and activity_at from the kept activity_at, 11:00:30. What the object does not hold,
  // such as the model or the account, is null, while tags is an empty list and scheduled is false.
  // Cost, transcript, readers and stamp are not carried over.
  EXPECT_EQ(json::to_text(object->summary()),
            R"({"id":"s-1","channel":"ch-1","source":"machine","status":"sleeping","project_dir":null,)"
            R"("model":null,"updated_at":"2024-05-02T11:00:30Z","account":null,)"
            R"("last_reply_at":"2024-05-02T10:59:00Z","last_context_tokens":1200,"last_prompted_at":null,)"
            R"("pinned_at":"2024-05-01T10:00:00Z","tags":[],"background":{"agents":1,"tasks":0},)"
            R"("needs_you":true,"activity_at":"2024-05-02T11:00:30Z","activity_preview":null,)"
            R"("scheduled":false,"parent_id":null,"turn_ended_at":"2024-05-02T11:00:00Z"})");
}

TEST(Summary, BackgroundOnlyWhenSomethingRunsAndTimesFromTheKeptActivity) {
  auto object = *json::from_text<MachineSessionObject>(full_object());
  // Zero agents and zero tasks mean nothing is running, so the row has no background at all
  // instead of a pair of zeros. One nonzero count is enough to bring it back, with the zero kept
  // beside it.
  object.background = {0, 0};
  EXPECT_FALSE(object.summary().background.has_value());
  object.background = {0, 2};
  EXPECT_EQ(object.summary().background, (tessaline_ui_contract::ops::slice::BackgroundWork{0, 2}));

  // The object still has its turn end, last reply and seen times, so this shows that updated_at
  // does not fall back to any of them once the activity time is gone.
  object.kept.activity_at.reset();
  object.kept.context.used.reset();
  auto row = object.summary();
  EXPECT_FALSE(row.updated_at.has_value());
  EXPECT_FALSE(row.activity_at.has_value());
  EXPECT_FALSE(row.last_context_tokens.has_value());
  // Tags must be present and empty, which is not the same as absent; the size check below needs
  // the value to exist.
  ASSERT_TRUE(row.tags.has_value());
  EXPECT_TRUE(row.tags->empty());
}

}  // namespace
