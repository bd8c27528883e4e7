// The phone's person stream: one watch item as person lines (the position
// on the last line only, or alone), the backfill of transcript rows the
// live stream skipped (its window asked of a scripted machine, its limits
// and its cursor), and the stream as a whole: the backfill's lines before
// the item's own, approval lines, and masking.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "feed_fixture.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "mask_fixture.hpp"
#include "tessaline_ui_contract/ops/sessions_transcript.hpp"
#include "tessaline_web/stream/person.hpp"

namespace person_test {

namespace stream = tessaline_web::stream;
using feed_fixture::fact;
using feed_fixture::fragment;
using feed_fixture::hello;
using feed_fixture::ScriptedWatch;
using hub_rig::Rig;
using stream::Fragment;
using stream::PersonMessage;
using tessaline_ui_contract::Op;

// The parse result is dereferenced unchecked, so a text passed here must be valid JSON.
json::Value value_of(std::string_view text) { return *json::value_of_text(text); }

// The number goes into the text, so reply(3) reads "reply 3" and each row of a window has its own
// content. brief() leaves the text out, so the tests tell rows apart by id and index instead.
std::string reply(std::uint64_t n) {
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":"reply )" + std::to_string(n) + R"("}]}})";
}

// The index is the row's place in the transcript and the id its position in the stream, two
// separate counts. row(reply(3), 3, false, 5) becomes a line with id "t:3", index 3 and position
// 5; without an index, a live row with id 12 gets "p:12".
Fragment row(std::string_view view, std::optional<std::uint64_t> index, bool live,
             std::optional<std::uint64_t> id = {}) {
  auto f = fragment(stream::names::STREAM, "<p>row</p>", id);
  f.typed = stream::TypedEvent{index, std::make_shared<const json::Value>(value_of(view)), live};
  return f;
}

// The boundary index is exclusive: with a cursor at 10, boundary(15) reveals rows 10 to 14. The id
// is again the stream position, so boundary(12, advance, 30) prints position=30 boundary=12.
Fragment boundary(std::uint64_t at, stream::BoundaryChange change = stream::BoundaryChange::advance,
                  std::optional<std::uint64_t> id = {}) {
  auto f = fragment(stream::names::BOUNDARY, "", id);
  f.typed = stream::TypedBoundary{at, change};
  return f;
}

// The markup is empty, so any line that comes out can only stem from the typed form.
Fragment typed(stream::Typed form, std::optional<std::uint64_t> id = {}) {
  auto f = fragment(stream::names::STREAM, "", id);
  f.typed = std::move(form);
  return f;
}

// A line as its kind and the members that tell it apart.
std::string brief(const PersonMessage& line) {
  // Going through the serialized text checks the member names as they are written out, and an
  // absent member simply drops out of the result.
  const auto v = value_of(json::to_text(line));
  std::string out = *v.find("kind")->as_string();
  // The order of this list fixes the order in the expected strings. The members "v", "text" and
  // "truncated" are not in it, so a change to them goes unnoticed wherever only brief() is
  // compared.
  for (const char* key : {"control", "code", "id", "index", "position", "count", "boundary", "status", "approval"}) {
    // Values are printed as JSON, so strings keep their quotes (code="slow") and numbers have none
    // (position=5).
    if (const auto* member = v.find(key)) out += std::string(" ") + key + "=" + json::to_text(*member);
  }
  return out;
}

std::vector<std::string> briefs(const std::vector<PersonMessage>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(brief(l));
  return out;
}

// A frame is either a bare position or one line; std::get throws should it be anything else, which
// fails the test.
std::string brief(const stream::PhoneFrame& frame) {
  if (const auto* at = std::get_if<stream::PhonePosition>(&frame)) return "position " + std::to_string(at->position);
  return brief(std::get<PersonMessage>(frame));
}

// An item's position belongs to the item, not to the fragment that brought it: in "rows and a
// status" id 5 comes with the row, yet the status line carries it because it is last. A reader
// that stops between the two lines has no new position yet.
TEST(PersonFrames, OneItemAsLines) {
  struct Case {
    const char* name;
    stream::Item item;
    std::vector<std::string> lines;
    // Set only when the item has a position but makes no line to carry it, as with id 8 on a plain
    // fragment or id 6 on an unknown status word with a context reading.
    std::optional<std::uint64_t> position;
  };
  // Only the two texts of the offline error are replaced. The expected code "live_streams" is the
  // part of the agent text before the semicolon; the human text is not compared here.
  tessaline_ui_contract::PortError refused = tessaline_ui_contract::PortError::offline();
  refused.lines.human = "Too many open views.";
  refused.lines.agent = "live_streams; cause: many";
  const std::vector<Case> cases = {
      {"the hello", hello(), {}, std::nullopt},
      {"a bare position", stream::Item{std::vector<Fragment>{fragment(stream::names::STREAM, "<p>x</p>", 8)}}, {}, 8},
      {"rows and a status: the position on the last",
       stream::Item{std::vector<Fragment>{row(reply(3), 3, false, 5), typed(stream::TypedStatus{"idle"})}},
       {R"(agent id="t:3" index=3)", R"(status position=5 status="idle")"},
       std::nullopt},
      {"a live row names its position",
       stream::Item{std::vector<Fragment>{row(reply(1), std::nullopt, true, 12)}},
       {R"(agent id="p:12" position=12)"},
       std::nullopt},
      {"replay complete and a boundary",
       stream::Item{std::vector<Fragment>{typed(stream::TypedReplayComplete{4}),
                                          boundary(15, stream::BoundaryChange::rebase, 20)}},
       {R"(control control="replay_complete" count=4)", R"(control control="rebase" position=20 boundary=15)"},
       std::nullopt},
      {"an unknown status word and a context reading",
       stream::Item{
           std::vector<Fragment>{typed(stream::TypedStatus{"pondering"}), typed(stream::TypedContext{1, 2, true}, 6)}},
       {},
       6},
      {"skipped history",
       stream::Item{std::vector<Fragment>{Fragment::notice(stream::SKIPPED_HISTORY)}},
       {R"(control control="notice" code="history_skipped")"},
       std::nullopt},
      {"the end of preparation",
       stream::Item{std::vector<Fragment>{Fragment::notice(stream::PREPARATION_COMPLETE)}},
       {},
       std::nullopt},
      {"a live permission decision",
       stream::Item{std::vector<Fragment>{
           row(R"({"type":"system","subtype":"permission_decision","request_id":"r1"})", std::nullopt, true, 9)}},
       {R"(approval id="a:r1" position=9 approval={"request_id":"r1","state":"resolved"})"},
       std::nullopt},
      {"a slow machine", stream::Item{stream::Slow{}}, {R"(control control="notice" code="slow")"}, std::nullopt},
      {"a failure", stream::Item{refused}, {R"(control control="error" code="live_streams")"}, std::nullopt},
      {"the gap", stream::Item{stream::Gap{}}, {R"(control control="gap" code="resume_gap")"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = stream::person_frames(c.item);
    EXPECT_EQ(briefs(got.lines), c.lines) << c.name;
    EXPECT_EQ(got.position, c.position) << c.name;
  }
}

// Compares whole lines, including the wording and the member order that brief() drops. The at(0)
// throws when no line was made, so an empty result fails instead of reading past the end.
TEST(PersonFrames, FixedLinesInFull) {
  EXPECT_EQ(json::to_text(stream::person_frames(stream::Item{stream::Slow{}}).lines.at(0)),
            R"({"v":1,"kind":"control","text":"Your machine is answering slowly. Live updates will resume when it )"
            R"(catches up.","truncated":false,"control":"notice","code":"slow"})");
  EXPECT_EQ(json::to_text(stream::person_frames(stream::Item{stream::Gap{}}).lines.at(0)),
            R"({"v":1,"kind":"control","text":"Your live position is no longer available. Replay the session )"
            R"(transcript to continue.","truncated":false,"control":"gap","code":"resume_gap"})");
}

// Builds a consistent answer for rows [start, start + count): window(10, 5) has start 10, end 15
// and replies 10 to 14. The default channel matches the one the tests give to Backfill; cases that
// need a bad answer change one part of it.
tessaline_ui_contract::ops::sessions::SessionTranscript window(std::uint64_t start, std::uint64_t count,
                                                               std::string channel = "main") {
  tessaline_ui_contract::ops::sessions::SessionTranscript w;
  w.channel = std::move(channel);
  w.start = start;
  w.end = start + count;
  // The list is optional and must exist before rows are pushed; a count of 0 still gives a list,
  // an empty one.
  w.events.emplace();
  for (std::uint64_t i = 0; i < count; ++i) w.events->push_back(value_of(reply(start + i)));
  return w;
}

// The lines of the replies at transcript indexes [from, to).
std::vector<std::string> agent_lines(std::uint64_t from, std::uint64_t to) {
  // Backfilled lines have no position, as they come from the transcript and not from the stream.
  // Their "t:" ids are the same as those of replayed rows, so a row has one id whichever way it
  // arrives.
  std::vector<std::string> out;
  for (auto i = from; i < to; ++i)
    out.push_back(R"(agent id="t:)" + std::to_string(i) + R"(" index=)" + std::to_string(i));
  return out;
}

// The cursor is the next transcript index wanted. With the cursor at 10, a boundary at 15 leaves a
// gap of 15 - 10 = 5 rows, asked as before 15 and n 5. A gap of 200 is still asked for; 201 is not
// and gives a gap line. The cursor ends at the boundary in each of these cases, also when the
// backfill fails.
TEST(Backfill, FillsTheRowsABoundaryRevealsWithinItsLimits) {
  struct Case {
    const char* name;
    // Without a value there is no cursor and so no gap to measure: the first boundary sets the
    // cursor to 15 and nothing is asked.
    std::optional<std::uint64_t> since;
    std::vector<Fragment> fragments;
    std::optional<tessaline_ui_contract::ops::sessions::SessionTranscript> answer;
    // The window asked: before and n; none when nothing is asked.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> asked;
    std::vector<std::string> lines;
    // After replayed rows this is the last index plus one, so rows 3 and 7 give 8. A row behind
    // the cursor does not pull it back, but a reset does, from 10 to 4.
    std::optional<std::uint64_t> cursor;
  };
  // Shared by the answers that do not match the request: another start, another channel, or too
  // few rows. None of the rows received is shown, not even the ones that would fit.
  const auto failed = std::vector<std::string>{R"(control control="gap" code="backfill_failed")"};
  const std::vector<Case> cases = {
      {"since 10, advance to 15", 10, {boundary(15)}, window(10, 5), std::pair{15, 5}, agent_lines(10, 15), 15},
      {"a live row before the boundary", 10, {row(reply(1), std::nullopt, true), boundary(15)}, {}, {}, {}, 15},
      {"a gap of exactly 200", 0, {boundary(200)}, window(0, 200), std::pair{200, 200}, agent_lines(0, 200), 200},
      {"a gap of 201", 0, {boundary(201)}, {}, {}, {R"(control control="gap" code="backfill_too_large")"}, 201},
      {"a window starting elsewhere", 10, {boundary(15)}, window(11, 4), std::pair{15, 5}, failed, 15},
      {"a window of another session", 10, {boundary(15)}, window(10, 5, "other"), std::pair{15, 5}, failed, 15},
      {"a window one row short",
       10,
       {boundary(15)},
       [] {
         // The window still claims to end at 15 after the last row is removed, so only the number
         // of rows, 4 instead of 5, gives it away.
         auto w = window(10, 5);
         w.events->pop_back();
         return w;
       }(),
       std::pair{15, 5},
       failed,
       15},
      {"no since and no rows yet", std::nullopt, {boundary(15)}, {}, {}, {}, 15},
      {"replayed rows move the cursor",
       std::nullopt,
       {row(reply(3), 3, false), row(reply(7), 7, false)},
       {},
       {},
       {},
       8},
      {"rows the cursor passed", 10, {row(reply(3), 3, false), boundary(10)}, {}, {}, {}, 10},
      {"a reset moves the cursor back", 10, {boundary(4, stream::BoundaryChange::reset)}, {}, {}, {}, 4},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps the requests of one case out of the count of the next.
    Rig rig;
    if (c.answer) rig.port->on<Op::SessionsRawWindow>().answer(*c.answer);
    stream::Backfill backfill("main", c.since);
    const auto lines = rig.run(backfill.rows(c.fragments, *rig.port));
    const auto asked = rig.port->requests<Op::SessionsRawWindow>();
    if (c.asked) {
      // An assertion that stops the test, because asked[0] is read right after it.
      ASSERT_EQ(asked.size(), 1u) << c.name;
      EXPECT_EQ(asked[0].channel, "main") << c.name;
      EXPECT_EQ(asked[0].before, c.asked->first) << c.name;
      EXPECT_EQ(asked[0].n, c.asked->second) << c.name;
      EXPECT_EQ(asked[0].history, true) << c.name;
    } else {
      EXPECT_TRUE(asked.empty()) << c.name;
    }
    EXPECT_EQ(briefs(lines), c.lines) << c.name;
    EXPECT_EQ(backfill.next(), c.cursor) << c.name;
  }
}

// The cursor moves to 15 although the window failed, so the same boundary seen again leaves a gap
// of 0: no second request and no second gap line.
TEST(Backfill, AFailedWindowIsNotAskedAgain) {
  Rig rig;
  rig.port->on<Op::SessionsRawWindow>().fail(tessaline_ui_contract::PortError::offline());
  stream::Backfill backfill("main", 10);
  const std::vector<Fragment> item{boundary(15)};
  EXPECT_EQ(briefs(rig.run(backfill.rows(item, *rig.port))),
            std::vector<std::string>{R"(control control="gap" code="backfill_failed")"});
  EXPECT_TRUE(rig.run(backfill.rows(item, *rig.port)).empty());
  EXPECT_EQ(rig.port->requests<Op::SessionsRawWindow>().size(), 1u);
}

// The rig and the script are passed by reference and must outlive the watch; the tests declare
// them first.
stream::PersonWatch person_over(Rig& rig, ScriptedWatch& script, std::optional<std::uint64_t> since,
                                std::vector<std::string> secrets = {"bearer-secret", ""}) {
  return stream::PersonWatch(script.feed(stream::ItemFeed::Order::items_first),
                             rig.port,
                             stream::Backfill("main", since),
                             mask_fixture::plain(secrets));
}

// Takes one frame per call, so an item that makes three lines needs three calls.
std::string next_of(Rig& rig, stream::PersonWatch& watch) {
  auto frame = rig.run(watch.next());
  return frame ? brief(*frame) : "end";
}

// The cursor at 10 and the boundary at 12 leave rows 10 and 11 to fetch. Only the boundary's own
// line, sent last, carries position 30, so a reader does not hold that position before it has the
// rows. The hello makes no frame, which is why the first call already returns row 10.
TEST(PersonWatch, TheBackfillComesBeforeTheBoundaryThatRevealedIt) {
  Rig rig;
  rig.port->on<Op::SessionsRawWindow>().answer(window(10, 2));
  ScriptedWatch script(rig);
  auto watch = person_over(rig, script, 10);
  script.item(hello());
  script.item(stream::Item{std::vector<Fragment>{boundary(12, stream::BoundaryChange::advance, 30)}});
  script.end();
  EXPECT_EQ(next_of(rig, watch), R"(agent id="t:10" index=10)");
  EXPECT_EQ(next_of(rig, watch), R"(agent id="t:11" index=11)");
  EXPECT_EQ(next_of(rig, watch), R"(control control="advance" position=30 boundary=12)");
  EXPECT_EQ(next_of(rig, watch), "end");
}

TEST(PersonWatch, ApprovalsAreToldAsTheyChange) {
  Rig rig;
  ScriptedWatch script(rig);
  script.approvals({fact("A", "Bash"), fact("B")});
  auto watch = person_over(rig, script, std::nullopt);
  script.item(hello());
  EXPECT_EQ(next_of(rig, watch), R"(approval id="a:A" approval={"request_id":"A","state":"pending","tool":"Bash"})");
  EXPECT_EQ(next_of(rig, watch), R"(approval id="a:B" approval={"request_id":"B","state":"pending"})");
  // Each reading is compared with the one before. A is gone and is told as resolved, with the tool
  // name kept from the earlier reading; B is in both and gives no line; C is new and pending.
  script.approvals({fact("B"), fact("C")});
  EXPECT_EQ(next_of(rig, watch), R"(approval id="a:A" approval={"request_id":"A","state":"resolved","tool":"Bash"})");
  EXPECT_EQ(next_of(rig, watch), R"(approval id="a:C" approval={"request_id":"C","state":"pending"})");
  // A reading that vanishes tells nothing.
  script.cell.send(nullptr);
  // This item's frame must be the very next one. Were the vanished reading taken for an empty
  // list, B and C would be told as resolved first.
  script.item(stream::Item{std::vector<Fragment>{fragment(stream::names::STREAM, "<p>x</p>", 41)}});
  EXPECT_EQ(next_of(rig, watch), "position 41");
  script.end();
  EXPECT_EQ(next_of(rig, watch), "end");
}

TEST(PersonWatch, SecretsLeaveRedacted) {
  Rig rig;
  ScriptedWatch script(rig);
  auto watch = person_over(rig, script, std::nullopt);
  script.item(hello());
  script.item(stream::Item{std::vector<Fragment>{
      row(R"({"type":"assistant","message":{"content":[{"type":"text","text":"key bearer-secret here"}]}})",
          4,
          false,
          7)}});
  auto frame = rig.run(watch.next());
  // Stops the test when the watch has ended, since the frame is dereferenced next.
  ASSERT_TRUE(frame);
  const auto& line = std::get<PersonMessage>(*frame);
  // Read from the line itself because brief() omits the text. Only the secret is replaced: the
  // words around it and the position 7 stay.
  EXPECT_EQ(line.text, std::optional<std::string>("key [redacted] here"));
  EXPECT_EQ(line.position, 7u);
}

}  // namespace person_test
