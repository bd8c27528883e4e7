// LiveFrame: the written bytes of every kind, both key orders, the array
// form, the refusals; and the records frames carry (event, piece, snapshot,
// cost, context).

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "tessaline_ui_contract/ops/live.hpp"

namespace {

using namespace tessaline_ui_contract;
using namespace tessaline_ui_contract::ops::live;
using tessaline_ui_contract::ops::sessions::GoalFact;

// A refused text is recorded as a failure together with the reader's error, and a default
// LiveFrame is returned so that the caller's comparison still runs. EXPECT is used because the
// ASSERT macros return without a value, which a function returning a frame cannot do.
LiveFrame must_parse(std::string_view text) {
  auto frame = parse_frame(text);
  // The error is asked for only when there is no frame; an accepted text streams an empty string
  // instead.
  EXPECT_TRUE(frame.has_value()) << text << ": " << (frame ? "" : frame.error().to_string());
  return frame ? *frame : LiveFrame{};
}

// Starts from an empty string, so the result holds the bytes of this one frame and nothing else.
std::string written(const LiveFrame& frame) {
  std::string out;
  write_frame(out, frame);
  return out;
}

// The same object with its "data" member moved before "kind".
std::string data_first(std::string_view text) {
  // Works by position, not by parsing: the text must begin with the kind, "data" must follow it
  // directly and be the last member, and no white space may stand between them.
  const std::string_view kind_prefix = R"({"kind":)";
  EXPECT_TRUE(text.starts_with(kind_prefix));
  const std::size_t data_at = text.find(R"(,"data":)");
  // A frame without content, such as keep_alive, has nothing to move and comes back unchanged.
  if (data_at == std::string_view::npos) return std::string(text);
  std::string kind(text.substr(kind_prefix.size(), data_at - kind_prefix.size()));
  // The 8 is the length of the marker from its comma to its colon, and the 9 adds the closing
  // brace of the frame. For the hello golden with channel c1 the text is 40 bytes and data_at is
  // 15, so 16 bytes are taken from offset 23: exactly the inner object.
  std::string data(text.substr(data_at + 8, text.size() - data_at - 9));
  return R"({"data":)" + data + R"(,"kind":)" + kind + "}";
}

// One frame and the only text it may be written as. The same pair is used in both directions, so a
// change to the written form has to be made here as well.
struct Golden {
  LiveFrame frame;
  std::string text;
};

// Has at least one entry for each kind, and further entries where an optional field can be absent,
// zero, false or empty, since those must stay distinct on the wire.
std::vector<Golden> goldens() {
  GoalFact goal;
  goal.condition = "tests pass";
  goal.status = "active";
  goal.checks = 2;
  LiveSnapshot snapshot;
  // The log context is built with b before a, while the expected text has a before b: the order of
  // insertion does not reach the output.
  snapshot.observe_window = ObserveWindowFact{1, 3, 9, json::Value::object({{"b", 1}, {"a", nullptr}})};
  snapshot.status = "running";
  // The third member, the head total, is absent here, and the expected text has no key for it at
  // all.
  snapshot.cost = LiveCost{"c", 1.5, std::nullopt, 3};
  snapshot.context = LiveContext{"c", 100, 200, true, "m"};
  // Absence is written in two ways. The turn of a hello or a piece and the source and
  // transcript_index of an event lose their key, while event, replay_count, transcript_boundary,
  // snapshot, goal and rebase stay as null. Moving a field from one group to the other changes the
  // bytes a reader sees.
  return {
      {LiveFrame{LiveFrame::Hello{"c1", std::nullopt}}, R"({"kind":"hello","data":{"channel":"c1"}})"},
      {LiveFrame{LiveFrame::Hello{"", 0}}, R"({"kind":"hello","data":{"channel":"","turn":0}})"},
      {LiveFrame{LiveEvent{7, std::nullopt, std::nullopt, std::nullopt}},
       R"({"kind":"event","data":{"position":7,"event":null}})"},
      {LiveFrame{LiveEvent{8, "transcript_replay", 2, json::Value::object({{"type", "user"}, {"id", 4}})}},
       R"({"kind":"event","data":{"position":8,"source":"transcript_replay","transcript_index":2,)"
       R"("event":{"id":4,"type":"user"}}})"},
      {LiveFrame{LiveFrame::KeepAlive{}}, R"({"kind":"keep_alive"})"},
      {LiveFrame{PortError{ErrorCode::not_found, {"h", "a"}}},
       R"({"kind":"error","data":{"code":"not_found","lines":{"human":"h","agent":"a"}}})"},
      {LiveFrame{LivePiece{std::nullopt, "m1", 0, 5, "li\nne"}},
       R"({"kind":"piece","data":{"message_id":"m1","index":0,"offset":5,"text":"li\nne"}})"},
      {LiveFrame{LivePiece{4, "m1", 1, 0, ""}},
       R"({"kind":"piece","data":{"turn":4,"message_id":"m1","index":1,"offset":0,"text":""}})"},
      {LiveFrame{LiveFrame::ReplayComplete{9, std::nullopt, std::nullopt, std::nullopt}},
       R"({"kind":"replay_complete","data":{"position":9,"replay_count":null,"transcript_boundary":null,)"
       R"("snapshot":null}})"},
      {LiveFrame{LiveFrame::ReplayComplete{10, 4, 12, snapshot}},
       R"({"kind":"replay_complete","data":{"position":10,"replay_count":4,"transcript_boundary":12,)"
       R"("snapshot":{"observe_window":{"start":1,"end":3,"total":9,"log_context":{"a":null,"b":1}},)"
       R"("status":"running","cost":{"channel":"c","total_usd":1.5,"turn_count":3},)"
       R"("context":{"channel":"c","used":100,"window":200,"measured":true,"model":"m"}}}})"},
      {LiveFrame{LiveFrame::GoalUpdate{std::nullopt}}, R"({"kind":"goal_update","data":{"goal":null}})"},
      {LiveFrame{LiveFrame::GoalUpdate{goal}},
       R"({"kind":"goal_update","data":{"goal":{"condition":"tests pass","set_at":null,"status":"active",)"
       R"("checks":2,"last_reason":null,"at":null,"iterations":null,"reason":null}}})"},
      {LiveFrame{LiveFrame::Boundary{11, std::nullopt}},
       R"({"kind":"boundary","data":{"position":11,"transcript_boundary":null}})"},
      {LiveFrame{LiveFrame::BoundaryReset{12, 3, std::nullopt}},
       R"({"kind":"boundary_reset","data":{"position":12,"transcript_boundary":3,"rebase":null}})"},
      {LiveFrame{LiveFrame::BoundaryReset{13, std::nullopt, false}},
       R"({"kind":"boundary_reset","data":{"position":13,"transcript_boundary":null,"rebase":false}})"},
      {LiveFrame{LiveFrame::BoundaryReset{18446744073709551615u, 0, true}},
       R"({"kind":"boundary_reset","data":{"position":18446744073709551615,"transcript_boundary":0,)"
       R"("rebase":true}})"},
  };
}

// Three checks for each pair: the writer gives the exact bytes, the reader takes them with the
// kind first, and the reader takes them with the content first, when it meets the content before
// it knows what kind of record to read.
TEST(LiveFrame, EveryKindWritesItsExactBytesAndReadsBackInBothKeyOrders) {
  for (const auto& [frame, text] : goldens()) {
    EXPECT_EQ(written(frame), text);
    EXPECT_EQ(must_parse(text), frame) << text;
    // For keep_alive this repeats the check above, because data_first leaves a text without
    // content as it is.
    EXPECT_EQ(must_parse(data_first(text)), frame) << data_first(text);
  }
  // The count is 8 bytes up to the colon, 12 for the quoted word and 1 for the closing brace. The
  // constant must stay equal to what the writer produces, so both are compared.
  EXPECT_EQ(written(LiveFrame{LiveFrame::KeepAlive{}}).size(), 21u);
  EXPECT_EQ(written(LiveFrame{LiveFrame::KeepAlive{}}), KEEP_ALIVE_TEXT);
}

TEST(LiveFrame, KindsAndPositions) {
  for (const auto& [frame, text] : goldens()) {
    // The word derived from the frame's kind must be the very word that stands in the text, which
    // ties the kind's names to the written tag.
    const std::string_view word = json::word_of(frame.kind());
    EXPECT_TRUE(text.starts_with(R"({"kind":")" + std::string(word) + "\"")) << text;
    // These four kinds carry a position and the others must report none. A new golden of a kind
    // with a position needs its word added here.
    const bool positioned =
        word == "event" || word == "replay_complete" || word == "boundary" || word == "boundary_reset";
    EXPECT_EQ(frame.position().has_value(), positioned) << text;
  }
  // Position 0 is a real position. Code that treated zero as "no position" would fail here.
  EXPECT_EQ(must_parse(R"({"kind":"boundary","data":{"position":0}})").position(), 0u);
}

// Unknown keys are tried before, between and after the known ones and inside the content. The
// "kind" nested in the array under x must not be taken for the frame's tag, and "data2" must not
// be taken for "data".
TEST(LiveFrame, OtherKeysAreSkippedWhereverTheyStand) {
  const LiveFrame hello{LiveFrame::Hello{"c", 2}};
  for (const char* text : {
           R"({"x":1,"kind":"hello","data":{"channel":"c","turn":2}})",
           R"({"kind":"hello","x":[{"kind":1}],"data":{"channel":"c","turn":2}})",
           R"({"kind":"hello","data":{"channel":"c","turn":2},"x":null})",
           R"({"data":{"channel":"c","turn":2},"data2":{},"kind":"hello"})",
           R"({"kind":"hello","data":{"z":{"deep":[1,2]},"channel":"c","turn":2}})",
           " \t{\"kind\":\"hello\",\"data\":{\"channel\":\"c\",\"turn\":2}}\r ",
       }) {
    EXPECT_EQ(must_parse(text), hello) << text;
  }
}

// For this kind a missing "data" and a null one mean the same in the object form. The array form
// has no way to leave the content out, so there the null must be given.
TEST(LiveFrame, KeepAliveTakesNoContentOrNull) {
  const LiveFrame keep_alive{LiveFrame::KeepAlive{}};
  for (const char* ok : {R"({"kind":"keep_alive"})",
                         R"({"kind":"keep_alive","data":null})",
                         R"({"data":null,"kind":"keep_alive"})",
                         R"(["keep_alive",null])"}) {
    EXPECT_EQ(must_parse(ok), keep_alive) << ok;
  }
  // An empty object is content, not the lack of it, so it is refused in both key orders, as is the
  // number 0. The two arrays have one and three elements where exactly two are needed.
  for (const char* bad : {R"({"kind":"keep_alive","data":{}})",
                          R"({"data":{},"kind":"keep_alive"})",
                          R"(["keep_alive"])",
                          R"(["keep_alive",null,null])",
                          R"({"kind":"keep_alive","data":0})"}) {
    EXPECT_FALSE(parse_frame(bad).has_value()) << bad;
  }
}

TEST(LiveFrame, ArrayFormIsTheWordAndTheContent) {
  // The parentheses around the expected frame are for the preprocessor: braces do not protect
  // commas in a macro argument, so without them the initializer would be split into several
  // arguments.
  EXPECT_EQ(must_parse(R"(["hello",{"channel":"c"}])"), (LiveFrame{LiveFrame::Hello{"c", std::nullopt}}));
  // The carried records may also be positional.
  EXPECT_EQ(must_parse(R"(["event",[5]])"), (LiveFrame{LiveEvent{5, std::nullopt, std::nullopt, std::nullopt}}));
  // The frame may be an object while its record is an array. The event's members arrive as b then
  // a and still equal a value built in the other order.
  EXPECT_EQ(must_parse(R"({"kind":"event","data":[5,"live_broadcast",1,{"b":2,"a":1}]})"),
            (LiveFrame{LiveEvent{5, "live_broadcast", 1, json::Value::object({{"a", 1}, {"b", 2}})}}));
  // In the array form every field keeps its place, so an absent turn must be given as null; left
  // out, the message id would stand where the turn is expected.
  EXPECT_EQ(must_parse(R"({"kind":"piece","data":[null,"m",1,2,"t"]})"),
            (LiveFrame{LivePiece{std::nullopt, "m", 1, 2, "t"}}));
  // Positional at three levels at once: the frame, the error inside it and the error's two lines,
  // with the human line first.
  EXPECT_EQ(must_parse(R"(["error",["slow",["h","a"]]])"), (LiveFrame{PortError{ErrorCode::slow, {"h", "a"}}}));
  // An empty array is a snapshot with nothing in it, which differs from no snapshot. The two keys
  // left out beside it read as absent, just as null would.
  EXPECT_EQ(must_parse(R"({"kind":"replay_complete","data":{"position":1,"snapshot":[]}})"),
            (LiveFrame{LiveFrame::ReplayComplete{1, std::nullopt, std::nullopt, LiveSnapshot{}}}));
}

TEST(LiveFrame, Refusals) {
  // Many rows differ from an accepted text in one detail, so they mark where a limit lies. The
  // position 18446744073709551616 is one more than the largest unsigned 64-bit value, which the
  // goldens do accept, and 1e3 is refused although its value is whole. Hello, boundary and
  // goal_update take their content only as an object, while event, piece and error also take
  // arrays.
  for (const char* bad : {
           // not an object or a two-element array
           R"("hello")",
           "5",
           "null",
           "true",
           "[]",
           R"(["hello"])",
           R"(["hello",{"channel":"c"},1])",
           "",
           "   ",
           // the tag
           R"({"data":{"channel":"c"}})",
           "{}",
           R"({"kind":"Hello","data":{"channel":"c"}})",
           R"({"kind":"hellO","data":{"channel":"c"}})",
           R"({"kind":"KEEP_ALIVE"})",
           R"({"kind":"ping"})",
           R"({"kind":0,"data":{"channel":"c"}})",
           R"({"data":{"channel":"c"},"kind":0})",
           R"({"kind":{"hello":null},"data":{"channel":"c"}})",
           R"([0,{"channel":"c"}])",
           R"({"kind":"hello","kind":"hello","data":{"channel":"c"}})",
           R"({"kind":"hello","data":{"channel":"c"},"data":{"channel":"c"}})",
           R"({"data":{"channel":"c"},"kind":"hello","data":{"channel":"c"}})",
           // content missing or of the wrong shape
           R"({"kind":"event"})",
           R"({"kind":"hello"})",
           R"({"kind":"hello","data":null})",
           R"({"kind":"hello","data":["c"]})",
           R"({"kind":"boundary","data":null})",
           R"({"kind":"boundary","data":[1]})",
           R"({"kind":"goal_update","data":[]})",
           R"({"kind":"hello","data":{"turn":1}})",
           R"({"kind":"hello","data":{"channel":"c","channel":"d"}})",
           R"({"kind":"boundary","data":{"position":1,"position":2}})",
           R"({"kind":"goal_update","data":{"goal":"met"}})",
           // numbers
           R"({"kind":"event","data":{"position":-1}})",
           R"({"kind":"event","data":{"position":1.5}})",
           R"({"kind":"event","data":{"position":1e3}})",
           R"({"kind":"event","data":{"position":18446744073709551616}})",
           R"({"kind":"event","data":{}})",
           R"({"kind":"boundary_reset","data":{"position":1,"rebase":1}})",
           // carried records
           R"({"kind":"event","data":[1,null,null,null,null]})",
           R"({"kind":"event","data":[]})",
           R"({"kind":"piece","data":[null,"m",1,2]})",
           R"({"kind":"piece","data":[null,"m",1,2,"t",0]})",
           R"({"kind":"piece","data":{"message_id":"m","index":0,"text":"t"}})",
           R"({"kind":"piece","data":{"message_id":"m","index":-1,"offset":0,"text":"t"}})",
           R"({"kind":"error","data":{"code":"gone","lines":{"human":"h","agent":"a"}}})",
           R"({"kind":"error","data":{"code":"slow"}})",
           // anything after the object
           R"({"kind":"keep_alive"}x)",
           R"({"kind":"keep_alive"}{"kind":"keep_alive"})",
       }) {
    // Only the refusal is checked, not its message, so the wording of these errors may change
    // without touching this list.
    EXPECT_FALSE(parse_frame(bad).has_value()) << bad;
  }
}

TEST(LiveFrame, ContentBeforeItsKindFollowsTheSameRules) {
  // Held content is read again under the rules of text, with one exception
  // the port error's own rules make: held before its kind, an error's code
  // may also be its order number. Read in place it may not.
  EXPECT_FALSE(parse_frame(R"({"kind":"error","data":{"code":4,"lines":{"human":"h","agent":"a"}}})"));
  // Order number 4 stands for not_found here. The same content is refused two lines above, where
  // the kind comes first.
  auto held = parse_frame(R"({"data":{"code":4,"lines":{"human":"h","agent":"a"}},"kind":"error"})");
  ASSERT_TRUE(held.has_value()) << held.error().to_string();
  EXPECT_EQ(*held, (LiveFrame{PortError{ErrorCode::not_found, {"h", "a"}}}));
  // The exception covers only numbers that belong to a code: 6 is refused even in held content.
  EXPECT_FALSE(parse_frame(R"({"data":{"code":6,"lines":["h","a"]},"kind":"error"})"));
  // The turn has the wrong type, and the frame is refused even though that can be decided only
  // after the content has been held. The unknown key at the end, with a "code" of its own, changes
  // nothing.
  EXPECT_FALSE(parse_frame(R"({"data":{"channel":"c","turn":"x"},"kind":"hello","zz":{"code":4}})"));
  // Broken content fails even when the kind never comes.
  EXPECT_FALSE(parse_frame(R"({"data":{"channel":"c"},"x":1})"));
  // Nesting counts the same in both orders: 127 levels of value read, then one more.
  auto nested = [](int depth) {
    // Gives that many opening brackets and as many closing ones: valid JSON whose innermost array
    // is empty, so the depth is exactly the number passed in.
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  // The frame object and the data object add two levels around the event, so 125 brackets make 127
  // levels, the deepest that reads. With 126 the total is 128 and the text is refused.
  const std::string deep_ok = R"({"kind":"event","data":{"position":1,"event":)" + nested(125) + "}}";
  const std::string too_deep = R"({"kind":"event","data":{"position":1,"event":)" + nested(126) + "}}";
  EXPECT_TRUE(parse_frame(deep_ok).has_value());
  // If held content were counted afresh from its own first level, the two orders would disagree at
  // this edge.
  EXPECT_TRUE(parse_frame(data_first(deep_ok)).has_value());
  EXPECT_FALSE(parse_frame(too_deep).has_value());
  EXPECT_FALSE(parse_frame(data_first(too_deep)).has_value());
}

TEST(LiveEvent, AbsentFieldsAndTheEventValue) {
  // An event given as null reads as absent and is written back as null.
  const LiveFrame null_event = must_parse(R"({"kind":"event","data":{"position":3,"event":null}})");
  // The null is not kept as a JSON null value: the optional itself is empty. That is why a missing
  // key gives an equal frame in the next check.
  EXPECT_EQ(std::get<LiveEvent>(null_event.data).event, std::nullopt);
  EXPECT_EQ(must_parse(R"({"kind":"event","data":{"position":3}})"), null_event);
  EXPECT_EQ(written(null_event), R"({"kind":"event","data":{"position":3,"event":null}})");
  // Members inside the event come back sorted by key.
  EXPECT_EQ(
      written(must_parse(R"({"kind":"event","data":{"position":1,"event":{"z":{"b":1,"a":[{"y":1,"x":2}]},"a":0}}})")),
      R"({"kind":"event","data":{"position":1,"event":{"a":0,"z":{"a":[{"x":2,"y":1}],"b":1}}}})");
  // Any text is a source.
  EXPECT_EQ(std::get<LiveEvent>(must_parse(R"({"kind":"event","data":{"position":1,"source":""}})").data).source, "");
}

TEST(LivePiece, WrittenAlone) {
  // The record has the same form outside a frame. The turn is the only field that can disappear,
  // and when present it is written first.
  EXPECT_EQ(json::to_text(LivePiece{std::nullopt, "m", 0, 0, "a"}),
            R"({"message_id":"m","index":0,"offset":0,"text":"a"})");
  EXPECT_EQ(json::to_text(LivePiece{9, "m", 0, 0, "a"}),
            R"({"turn":9,"message_id":"m","index":0,"offset":0,"text":"a"})");
}

// ---------------------------------------------------------------------------
// Cost and context

TEST(LiveCost, HeadTotalIsLeftOutWhenAbsentAndTheRestWrittenAsNull) {
  auto only_channel = json::from_text<LiveCost>(R"({"channel":"c"})");
  ASSERT_TRUE(only_channel);
  EXPECT_EQ(*only_channel, (LiveCost{"c", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(json::to_text(*only_channel), R"({"channel":"c","total_usd":null,"turn_count":null})");

  // A head total given as null reads as absent, so writing the record again drops the key: reading
  // and writing need not return the same text.
  auto head_null = json::from_text<LiveCost>(R"({"channel":"c","head_total_usd":null})");
  ASSERT_TRUE(head_null);
  EXPECT_EQ(json::to_text(*head_null), R"({"channel":"c","total_usd":null,"turn_count":null})");
  // Zero is a value and keeps its key, unlike an absent head total. Whole amounts are written with
  // a decimal part, 3.0 and not 3.
  EXPECT_EQ(json::to_text(LiveCost{"c", 3.0, 0.0, 2}),
            R"({"channel":"c","total_usd":3.0,"head_total_usd":0.0,"turn_count":2})");

  // A total that is not finite is written as null and reads back as absent.
  const std::string text = json::to_text(LiveCost{"c", std::nan(""), std::numeric_limits<double>::infinity(), 1});
  // The head total is present here, though infinite, so its key is written with null. Read back it
  // is absent, and a second writing would leave the key out.
  EXPECT_EQ(text, R"({"channel":"c","total_usd":null,"head_total_usd":null,"turn_count":1})");
  EXPECT_EQ(json::from_text<LiveCost>(text), (LiveCost{"c", std::nullopt, std::nullopt, 1}));
}

TEST(LiveCost, ReadingRules) {
  struct Row {
    const char* text;
    bool ok;
  };
  // In an array only the channel is needed and later fields may be cut off from the end, but a
  // fifth element is refused. The turn count takes the full unsigned 64-bit range and no fraction.
  // The total takes whole numbers too, yet 1e400 is refused because it is beyond the range of a
  // double.
  const Row rows[] = {
      {R"({"total_usd":3,"channel":"c","x":[1]})", true},
      {R"(["c"])", true},
      {R"(["c",1,2,3])", true},
      {R"(["c",1,2,3,4])", false},
      {"[]", false},
      {R"({"total_usd":1})", false},
      {R"({"channel":null})", false},
      {R"({"channel":"c","turn_count":-1})", false},
      {R"({"channel":"c","turn_count":2.5})", false},
      {R"({"channel":"c","turn_count":18446744073709551615})", true},
      {R"({"channel":"c","total_usd":"1"})", false},
      {R"({"channel":"c","total_usd":1e400})", false},
      {R"({"channel":"c","channel":"c"})", false},
      {R"("c")", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::from_text<LiveCost>(row.text).has_value(), row.ok) << row.text;
  }
  // Written without a decimal point, the number still arrives as a double.
  EXPECT_EQ(json::from_text<LiveCost>(R"({"channel":"c","total_usd":3})")->total_usd, 3.0);
  // The message names the full number of fields, 4, although an array with the channel alone would
  // have been accepted.
  EXPECT_EQ(json::from_text<LiveCost>("[]").error().message,
            "invalid length 0, expected struct LiveCost with 4 elements");
  EXPECT_EQ(json::from_text<LiveCost>("true").error().message, "invalid type: boolean, expected struct LiveCost");
}

TEST(LiveContext, ReadingAndWriting) {
  auto only_channel = json::from_text<LiveContext>(R"(["c"])");
  ASSERT_TRUE(only_channel);
  // Unlike LiveCost, this record leaves out no key: each absent field is written as null.
  EXPECT_EQ(json::to_text(*only_channel), R"({"channel":"c","used":null,"window":null,"measured":null,"model":null})");
  struct Row {
    const char* text;
    bool ok;
  };
  // The counts are signed 64-bit here, so -5 reads and 9223372036854775807 is the largest value;
  // one more is refused. A flag must be a JSON boolean, neither 1 nor the text "true", and 1.0
  // does not pass as a whole number.
  const Row rows[] = {
      {R"({"channel":"c","used":-5,"window":-1})", true},
      {R"({"channel":"c","used":9223372036854775807})", true},
      {R"({"channel":"c","used":9223372036854775808})", false},
      {R"({"channel":"c","used":1.0})", false},
      {R"({"channel":"c","measured":1})", false},
      {R"({"channel":"c","measured":"true"})", false},
      {R"({"channel":"c","model":7})", false},
      {R"(["c",1,2,true,"m"])", true},
      {R"(["c",1,2,true,"m",null])", false},
      {R"({"used":1})", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::from_text<LiveContext>(row.text).has_value(), row.ok) << row.text;
  }
  EXPECT_EQ(json::from_text<LiveContext>("[]").error().message,
            "invalid length 0, expected struct LiveContext with 5 elements");
}

// ---------------------------------------------------------------------------
// The replay snapshot

TEST(LiveSnapshot, EverythingIsOptionalAndTheWindowIsLeftOutWhenAbsent) {
  // Four spellings of the same empty snapshot: no keys, no elements, nulls beside an unknown key,
  // and a null in each of the four places.
  for (const char* text : {"{}", "[]", R"({"observe_window":null,"status":null,"x":1})", "[null,null,null,null]"}) {
    auto snapshot = json::from_text<LiveSnapshot>(text);
    ASSERT_TRUE(snapshot) << text;
    EXPECT_EQ(*snapshot, LiveSnapshot{}) << text;
    // Only the window loses its key when absent; the other three remain as null. All four inputs
    // therefore come out as one text.
    EXPECT_EQ(json::to_text(*snapshot), R"({"status":null,"cost":null,"context":null})");
  }
  EXPECT_FALSE(json::from_text<LiveSnapshot>("[null,null,null,null,null]"));
  EXPECT_FALSE(json::from_text<LiveSnapshot>(R"({"status":1})"));
  EXPECT_FALSE(json::from_text<LiveSnapshot>(R"({"status":"a","status":"a"})"));
  // The snapshot may lack a cost, but a cost that is given must satisfy its own rules, and this
  // one has no channel.
  EXPECT_FALSE(json::from_text<LiveSnapshot>(R"({"cost":{"total_usd":1}})"));
  EXPECT_EQ(json::from_text<LiveSnapshot>("7").error().message,
            "invalid type: integer `7`, expected struct LiveSnapshot");
  // Any status word travels unchanged.
  EXPECT_EQ(json::from_text<LiveSnapshot>(R"({"status":"dreaming"})")->status, "dreaming");
}

TEST(ObserveWindowFact, AllFourKeysRequiredAndNullIsAContext) {
  // The keys come in reverse order and start is greater than end, yet the record reads: the reader
  // does not compare the numbers with each other.
  auto null_context = json::from_text<ObserveWindowFact>(R"({"log_context":null,"total":3,"end":2,"start":5})");
  ASSERT_TRUE(null_context);
  EXPECT_TRUE(null_context->log_context.is_null());
  EXPECT_EQ(json::to_text(*null_context), R"({"start":5,"end":2,"total":3,"log_context":null})");
  struct Row {
    const char* text;
    bool ok;
  };
  // Nothing may be cut off in the array form, since the context too is required: three elements
  // fail, four pass and five fail. The context itself may be any JSON value, such as the plain
  // text in the last row.
  const Row rows[] = {
      {R"({"start":0,"end":0,"total":0})", false},
      {R"({"start":-1,"end":0,"total":0,"log_context":{}})", false},
      {R"({"start":0,"end":0,"total":1.5,"log_context":{}})", false},
      {R"({"start":"0","end":0,"total":1,"log_context":{}})", false},
      {R"([0,1,2])", false},
      {R"([0,1,2,{"k":[1]}])", true},
      {R"([0,1,2,null,5])", false},
      {R"({"start":0,"end":0,"total":0,"log_context":1,"log_context":1})", false},
      {R"({"x":{},"start":0,"end":0,"total":0,"log_context":"text"})", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json::from_text<ObserveWindowFact>(row.text).has_value(), row.ok) << row.text;
  }
  // The error names the missing key in its field member, apart from the message.
  EXPECT_EQ(json::from_text<ObserveWindowFact>(R"({"start":0,"end":0,"total":0})").error().field, "log_context");
}

TEST(LiveSnapshot, TheSameFromALinesTextAndFromHeldContent) {
  // Mixes the forms on purpose: a positional cost, an unknown key between known ones and nested
  // objects with unsorted members, all of which must survive being held until the kind is known.
  const std::string data = R"({"position":4,"snapshot":{"cost":[" c",2,null,7],"x":{"y":[]},"status":"busy",)"
                           R"("observe_window":{"log_context":{"b":[1.5,{"d":1,"c":2}]},"end":9,"start":2,"total":10},)"
                           R"("context":{"model":"m","channel":"c"}}})";
  const LiveFrame kind_first = must_parse(R"({"kind":"replay_complete","data":)" + data + "}");
  const LiveFrame held = must_parse(R"({"data":)" + data + R"(,"kind":"replay_complete"})");
  EXPECT_EQ(kind_first, held);
  const auto& snapshot = *std::get<LiveFrame::ReplayComplete>(held.data).snapshot;
  // The leading space belongs to the channel and is not trimmed. The array fills total 2, no head
  // total and turn count 7.
  EXPECT_EQ(snapshot.cost, (LiveCost{" c", 2.0, std::nullopt, 7}));
  EXPECT_EQ(snapshot.context, (LiveContext{"c", std::nullopt, std::nullopt, std::nullopt, "m"}));
  EXPECT_EQ(snapshot.observe_window->log_context, json::from_text<json::Value>(R"({"b":[1.5,{"c":2,"d":1}]})"));

  // A refused member refuses the whole frame, in either order.
  for (const char* bad_snapshot : {R"({"cost":{}})",
                                   R"({"observe_window":{"start":1,"end":2,"total":3}})",
                                   R"({"context":{"channel":"c","used":9223372036854775808}})"}) {
    // Each snapshot breaks one nested record: a cost without its channel, a window without its
    // context, and a used count one above the signed 64-bit maximum.
    const std::string content = R"({"position":4,"snapshot":)" + std::string(bad_snapshot) + "}";
    EXPECT_FALSE(parse_frame(R"({"kind":"replay_complete","data":)" + content + "}")) << bad_snapshot;
    EXPECT_FALSE(parse_frame(R"({"data":)" + content + R"(,"kind":"replay_complete"})")) << bad_snapshot;
  }
}

}  // namespace
