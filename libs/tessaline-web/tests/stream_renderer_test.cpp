// The stream renderer: the cost it starts from, its opening fragments, and
// the fragments of every kind of frame, with the live updates of the head
// as tables.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "runtime/clock.hpp"
#include "stream_fixture.hpp"
#include "tessaline_ui/pages/chat_view/chat_turns.hpp"
#include "tessaline_ui/pages/goal/goal.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/stream/failures.hpp"
#include "tessaline_web/stream/renderer.hpp"
#include "tessaline_web/stream/steps.hpp"

namespace {

namespace stream = tessaline_web::stream;
namespace live = tessaline_ui_contract::ops::live;
using stream::Fragment;
using stream::Renderer;
using stream_fixture::frame;
using stream_fixture::live_frame;
using stream_fixture::replayed_frame;
using stream_fixture::value;

// A parse failure is reported with EXPECT and an empty snapshot goes back, because gtest's ASSERT
// macros need a function that returns void. The calling test therefore runs on after bad JSON, and
// the printed text shows which snapshot was at fault.
live::LiveSnapshot snapshot_of(std::string_view text) {
  auto read = json::from_text<live::LiveSnapshot>(text);
  EXPECT_TRUE(read.has_value()) << text;
  return read ? *read : live::LiveSnapshot{};
}

// The defaults are numbers that later tests count from: a cost of 1.0 dollars over 2 turns and a
// next row index of 10. A drawn live row is then expected to leave the index at 11, and a result
// of 0.5 dollars to leave Cost{1.5, 3}. Changing a default here changes the expected values in
// those tests.
Renderer renderer_of(std::string_view snapshot = R"({"cost":{"channel":"c1","total_usd":1.0,"turn_count":2}})",
                     bool raw = false, std::uint64_t next_index = 10) {
  auto made = Renderer::new_at({}, snapshot_of(snapshot), next_index, raw, {}, 0);
  EXPECT_TRUE(made.has_value());
  return made ? std::move(*made) : Renderer{};
}

// The order and any repeats are kept, so comparing the result with a list checks which fragments
// were sent, how many and in what sequence.
std::vector<std::string> names_of(const std::vector<Fragment>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.emplace_back(f.event);
  return out;
}

// An absent id stays in the list as nullopt, so a comparison also proves which fragments must not
// carry a position.
std::vector<std::optional<std::uint64_t>> ids_of(const std::vector<Fragment>& list) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const auto& f : list) out.push_back(f.id);
  return out;
}

// Gives the first fragment of that event name, or null. The pointer leads into the caller's list,
// so the list has to stay alive and unchanged while the pointer is in use.
const Fragment* named(const std::vector<Fragment>& list, std::string_view name) {
  for (const auto& f : list) {
    if (f.event == name) return &f;
  }
  return nullptr;
}

// A starting cost needs both a dollar figure and a turn count. Having neither is allowed and gives
// no cost, while having one without the other makes new_at fail, as does a snapshot with no cost
// record at all.
TEST(StreamRendererNewAt, TakesTheSnapshotCostByItsRules) {
  struct Row {
    const char* name;
    const char* snapshot;
    bool fails;
    std::optional<stream::Cost> cost;
  };
  // Where both dollar figures are present the head's total wins: total_usd 1.0 with head_total_usd
  // 2.5 and 3 turns gives Cost{2.5, 3}. A turn count of 0 is a real figure and not an absent one,
  // so 1.25 dollars over 0 turns is accepted.
  const std::vector<Row> rows = {
      {"no_cost_record", R"({"status":"running"})", true, std::nullopt},
      {"no_figures", R"({"cost":{"channel":"c1"}})", false, std::nullopt},
      {"dollars_without_turns", R"({"cost":{"channel":"c1","total_usd":1.0}})", true, std::nullopt},
      {"turns_without_dollars", R"({"cost":{"channel":"c1","turn_count":3}})", true, std::nullopt},
      {"head_total_first",
       R"({"cost":{"channel":"c1","total_usd":1.0,"head_total_usd":2.5,"turn_count":3}})",
       false,
       stream::Cost{2.5, 3}},
      {"total_alone", R"({"cost":{"channel":"c1","total_usd":1.25,"turn_count":0}})", false, stream::Cost{1.25, 0}},
      {"head_total_alone",
       R"({"cost":{"channel":"c1","head_total_usd":4.0,"turn_count":2}})",
       false,
       stream::Cost{4.0, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto made = Renderer::new_at({}, snapshot_of(row.snapshot), 0, false, {}, 0);
    // A refused snapshot has no renderer to look at, so the row ends here, after checking that the
    // error is the stream's general invalid one.
    if (row.fails) {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error(), stream::invalid());
      continue;
    }
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->cost, row.cost);
    // A new renderer starts unsettled. The flag matters later, since a settled renderer leaves its
    // cost alone when a live result arrives.
    EXPECT_FALSE(made->settled);
  }
  // The context window is read independently of the cost: this cost record has no figures, yet the
  // window of 200000 is still taken.
  auto with_window = Renderer::new_at(
      {}, snapshot_of(R"({"cost":{"channel":"c"},"context":{"channel":"c","window":200000}})"), 0, false, {}, 0);
  ASSERT_TRUE(with_window.has_value());
  EXPECT_EQ(with_window->window, 200000u);
}

// The context fragment is sent in two cases: the used count is known, or the context is marked
// unmeasured. A measured context without a used count sends none, just like a null context,
// because there is no number to draw and no note to give.
TEST(StreamRendererInitial, SendsContextCostAndStatus) {
  struct Row {
    const char* name;
    const char* context;  // the snapshot's "context" member, or null
    std::vector<std::string> names;
    std::optional<stream::TypedContext> typed;
  };
  // In the last row the snapshot has a window of 200000, but the typed context holds neither used
  // nor window. An unmeasured context is passed on as a bare note, so a client must not expect a
  // window with it.
  const std::vector<Row> rows = {
      {"no_context", "null", {"cost_update", "status_update", "status_dot_update"}, std::nullopt},
      {"used",
       R"({"channel":"c","used":1500,"window":200000,"measured":true,"model":"m1"})",
       {"ctx_update", "cost_update", "status_update", "status_dot_update"},
       stream::TypedContext{1500, 200000, true}},
      {"measured_without_used",
       R"({"channel":"c","window":200000,"measured":true})",
       {"cost_update", "status_update", "status_dot_update"},
       std::nullopt},
      {"unmeasured_without_used",
       R"({"channel":"c","window":200000,"measured":false})",
       {"ctx_update", "cost_update", "status_update", "status_dot_update"},
       stream::TypedContext{std::nullopt, std::nullopt, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The context text is pasted in as JSON, so the row with "null" yields a member that is
    // present and null. The other members stay the same in each row, which leaves the context as
    // the one thing that varies.
    const std::string snapshot = std::string(R"({"status":"sleeping","cost":{"channel":"c","total_usd":0.5,)") +
                                 R"("turn_count":1},"context":)" + row.context + "}";
    const auto initial = renderer_of(snapshot).initial();
    EXPECT_EQ(names_of(initial), row.names);
    // Opening fragments describe the snapshot and not a frame, so they carry no position. Their
    // markup must also be free of raw line breaks, a rule the tests repeat for drawn rows and for
    // the goal strip.
    for (const auto& f : initial) {
      EXPECT_FALSE(f.id);
      EXPECT_EQ(f.data.find_first_of("\r\n"), std::string::npos);
    }
    if (row.typed) {
      EXPECT_EQ(named(initial, "ctx_update")->typed, stream::Typed(*row.typed));
    }
    EXPECT_EQ(named(initial, "cost_update")->typed, stream::Typed(stream::TypedCost{stream::Cost{0.5, 1}}));
    EXPECT_EQ(named(initial, "status_update")->typed, stream::Typed(stream::TypedStatus{"sleeping"}));
    // The dot is markup alone. The status word reaches typed clients once, with status_update, and
    // the dot has no typed form beside it.
    EXPECT_FALSE(named(initial, "status_dot_update")->typed);
  }
  // Whatever word the snapshot holds is drawn; no status gives no status fragments.
  EXPECT_EQ(names_of(renderer_of(R"({"status":"idle","cost":{"channel":"c"}})").initial()),
            (std::vector<std::string>{"cost_update", "status_update", "status_dot_update"}));
  const auto bare = renderer_of(R"({"cost":{"channel":"c"}})").initial();
  // With no figures the cost fragment is still sent, holding a note in place of an amount. Its
  // typed form is a TypedCost with nothing inside, which differs from a fragment that has no typed
  // form.
  ASSERT_EQ(names_of(bare), std::vector<std::string>{"cost_update"});
  EXPECT_NE(bare[0].data.find("Not shown for very long sessions"), std::string::npos);
  EXPECT_EQ(bare[0].typed, stream::Typed(stream::TypedCost{std::nullopt}));
}

// Each row feeds one frame to a renderer and compares the whole fragment. The sent name can differ
// from the frame's kind: replay_complete goes out as catchup_complete, and a boundary_reset with
// rebase true goes out as boundary_rebase. A rebase that is absent or false stays a plain reset.
TEST(StreamRendererFrame, EachKindOfFrame) {
  struct Row {
    const char* name;
    const char* frame;
    std::string event;  // empty: no fragment
    std::string data;
    std::optional<std::uint64_t> id;
    std::optional<stream::Typed> typed;
  };
  // The frames are raw strings, so the \n in a piece is a JSON escape of two characters. It comes
  // out as the same escape, which keeps the data on one line. Where a frame has a position it
  // becomes the fragment's id: position 30 with a count of 12 gives id 30 and data "12". Pieces
  // have no position and so no id.
  const std::vector<Row> rows = {
      {"hello",
       R"({"kind":"hello","data":{"channel":"c9","turn":4}})",
       "hello",
       "connected:c9",
       std::nullopt,
       std::nullopt},
      {"keep_alive", R"({"kind":"keep_alive"})", "", "", std::nullopt, std::nullopt},
      {"piece",
       R"({"kind":"piece","data":{"message_id":"m1","index":0,"offset":3,"text":"a\nb"}})",
       "piece",
       R"({"message_id":"m1","index":0,"offset":3,"text":"a\nb"})",
       std::nullopt,
       std::nullopt},
      {"piece_with_turn",
       R"({"kind":"piece","data":{"turn":2,"message_id":"m1","index":1,"offset":0,"text":"x"}})",
       "piece",
       R"({"turn":2,"message_id":"m1","index":1,"offset":0,"text":"x"})",
       std::nullopt,
       std::nullopt},
      {"replay_complete",
       R"({"kind":"replay_complete","data":{"position":30,"replay_count":12,"snapshot":null}})",
       "catchup_complete",
       "12",
       30,
       stream::TypedReplayComplete{12}},
      {"boundary",
       R"({"kind":"boundary","data":{"position":31,"transcript_boundary":80}})",
       "boundary",
       "80",
       31,
       stream::TypedBoundary{80, stream::BoundaryChange::advance}},
      {"boundary_reset",
       R"({"kind":"boundary_reset","data":{"position":32,"transcript_boundary":0}})",
       "boundary_reset",
       "0",
       32,
       stream::TypedBoundary{0, stream::BoundaryChange::reset}},
      {"boundary_reset_not_rebase",
       R"({"kind":"boundary_reset","data":{"position":33,"transcript_boundary":5,"rebase":false}})",
       "boundary_reset",
       "5",
       33,
       stream::TypedBoundary{5, stream::BoundaryChange::reset}},
      {"boundary_rebase",
       R"({"kind":"boundary_reset","data":{"position":34,"transcript_boundary":5,"rebase":true}})",
       "boundary_rebase",
       "5",
       34,
       stream::TypedBoundary{5, stream::BoundaryChange::rebase}},
      {"no_goal",
       R"({"kind":"goal_update","data":{"goal":null}})",
       "goal_update",
       "<!-- no goal -->",
       std::nullopt,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new renderer for each row keeps the rows independent, since frames may change the state
    // the next one is drawn from.
    Renderer r = renderer_of();
    auto got = r.frame(frame(row.frame));
    ASSERT_TRUE(got.has_value());
    // A keep-alive is a success with an empty list, not an error, so a caller has to accept frames
    // that give nothing to send.
    if (row.event.empty()) {
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].event, row.event);
    EXPECT_EQ((*got)[0].data, row.data);
    EXPECT_EQ((*got)[0].id, row.id);
    EXPECT_EQ((*got)[0].typed, row.typed);
  }
}

// Covers the goal frames that the table above leaves out: one that draws markup, and one whose
// goal lacks the fields the drawing needs.
TEST(StreamRendererFrame, GoalStripIsOneLineAndAnIncompleteGoalFails) {
  Renderer r = renderer_of();
  auto clock = std::make_shared<runtime::ManualClock>();
  r.clock = clock;
  auto got = r.frame(frame(R"({"kind":"goal_update","data":{"goal":{"condition":"ship\nit","status":"active",)"
                           R"("checks":2,"set_at":"2026-01-01T10:00:00Z"}}})"));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].event, "goal_update");
  EXPECT_NE((*got)[0].data.find("goal-strip"), std::string::npos);
  // The condition holds a line break. It must survive as the character reference &#10;, which a
  // browser reads back as a break, while the data itself stays on one line.
  EXPECT_NE((*got)[0].data.find("ship&#10;it"), std::string::npos);
  EXPECT_EQ((*got)[0].data.find_first_of("\r\n"), std::string::npos);

  // This goal has a condition but no status, checks or set_at. The error comes from the goal
  // page's own missing_goal and not from stream::invalid(), so the two kinds of failure can be
  // told apart.
  auto incomplete = r.frame(frame(R"({"kind":"goal_update","data":{"goal":{"condition":"x"}}})"));
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_EQ(incomplete.error(), tessaline_ui::pages::goal::missing_goal());
}

// Each of these frames must fail before the renderer changes. If the index or the cost moved
// first, a rejected frame would shift the numbers of the rows drawn after it.
TEST(StreamRendererFrame, IncompleteFramesFailAndChangeNothing) {
  // An error carried inside a frame is handed on whole, with its code and both messages, rather
  // than turned into the general invalid error that the other rows expect.
  const tessaline_ui_contract::PortError machine{tessaline_ui_contract::ErrorCode::slow,
                                                 {"Slow.", "stream_idle; cause: x; fix: y"}};
  struct Row {
    const char* name;
    live::LiveFrame frame;
    tessaline_ui_contract::PortError error;
  };
  // The arguments of event_frame are the position, the source, the transcript index and the event
  // text. An event needs a source the renderer knows, so "observe" is refused even with an index
  // and a readable event. A replayed row must bring its index, while live rows elsewhere in these
  // tests are drawn without one.
  const std::vector<Row> rows = {
      {"error_frame", live::LiveFrame{machine}, machine},
      {"replay_complete_without_count",
       frame(R"({"kind":"replay_complete","data":{"position":3}})"),
       stream::invalid()},
      {"boundary_without_value", frame(R"({"kind":"boundary","data":{"position":3}})"), stream::invalid()},
      {"reset_without_value",
       frame(R"({"kind":"boundary_reset","data":{"position":3,"rebase":true}})"),
       stream::invalid()},
      {"event_without_event",
       stream_fixture::event_frame(3, "live_broadcast", std::nullopt, std::nullopt),
       stream::invalid()},
      {"event_without_source",
       stream_fixture::event_frame(3, std::nullopt, std::nullopt, R"({"type":"user_prompt",
       "content":"hi"})"),
       stream::invalid()},
      {"event_of_other_source",
       stream_fixture::event_frame(3, "observe", 1, R"({"type":"turn_complete"})"),
       stream::invalid()},
      {"replayed_row_without_index",
       stream_fixture::event_frame(3, "transcript_replay", std::nullopt, R"({"type":"user_prompt","content":"hi"})"),
       stream::invalid()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Renderer r = renderer_of();
    auto got = r.frame(row.frame);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), row.error);
    // These are the defaults of renderer_of, 10 and Cost{1.0, 2}, so equality here means the
    // failed frame left both untouched.
    EXPECT_EQ(r.next_index, 10u);
    EXPECT_EQ(r.cost, (stream::Cost{1.0, 2}));
  }
}

// One renderer takes three live frames in turn, so the later index checks depend on the earlier
// frames: the prompt moves the index from 10 to 11, and the two frames without a row must leave it
// at 11.
TEST(StreamRendererFrame, LiveRowsTakeTheNextIndexAndThePositionGoesLast) {
  Renderer r = renderer_of();
  auto prompt = r.frame(live_frame(50, R"({"type":"user_prompt","content":"hello there","uuid":"u1"})"));
  ASSERT_TRUE(prompt.has_value());
  EXPECT_EQ(names_of(*prompt), (std::vector<std::string>{"stream", "status_update", "status_dot_update"}));
  // The frame's position sits on the last of its three fragments. A client that has received just
  // the row does not yet hold 50, so it cannot take the frame for complete before the status
  // fragments have come.
  EXPECT_EQ(ids_of(*prompt), (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, 50}));
  const Fragment& row = (*prompt)[0];
  // A live row without a transcript index is marked data-live and has no data-seq. The renderer's
  // own counter moves on, but the number is not presented as a transcript index, neither in the
  // markup nor in the typed form.
  EXPECT_NE(row.data.find("data-live=\"1\""), std::string::npos);
  EXPECT_EQ(row.data.find("data-seq"), std::string::npos);
  EXPECT_EQ(row.data.find_first_of("\r\n"), std::string::npos);
  const auto& typed = std::get<stream::TypedEvent>(*row.typed);
  EXPECT_TRUE(typed.live);
  EXPECT_FALSE(typed.transcript_index);
  EXPECT_EQ((*prompt)[1].typed, stream::Typed(stream::TypedStatus{"busy"}));
  EXPECT_EQ(r.next_index, 11u);

  // No person view, or not chat-relevant: no row, no index, still the updates.
  auto done = r.frame(live_frame(51, R"({"type":"turn_complete"})"));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(names_of(*done), (std::vector<std::string>{"status_update", "status_dot_update"}));
  // With no row drawn the position still goes to the last fragment, here the dot. It belongs to
  // the end of the list and not to a fixed event name.
  EXPECT_EQ(ids_of(*done), (std::vector<std::optional<std::uint64_t>>{std::nullopt, 51}));
  EXPECT_EQ((*done)[0].typed, stream::Typed(stream::TypedStatus{"running"}));
  EXPECT_EQ(r.next_index, 11u);

  // A frame with no fragment leaves no position behind.
  auto quiet = r.frame(live_frame(52, R"({"type":"queue-operation"})"));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->empty());
}

// Replayed rows are history. They show the index they came with and leave the renderer's counter,
// cost and status as they were, since the snapshot the renderer started from supplies the current
// state.
TEST(StreamRendererFrame, ReplayedRowsKeepTheirIndexAndMakeNoUpdates) {
  Renderer r = renderer_of();
  auto prompt = r.frame(replayed_frame(40, 7, R"({"type":"user_prompt","content":"earlier"})"));
  ASSERT_TRUE(prompt.has_value());
  ASSERT_EQ(names_of(*prompt), std::vector<std::string>{"stream"});
  EXPECT_EQ((*prompt)[0].id, 40u);
  // Index 7 comes from the frame and is shown as data-seq, the reverse of a live row without an
  // index. The counter stays at 10 because a replayed row does not take a number from it.
  EXPECT_NE((*prompt)[0].data.find("data-seq=\"7\""), std::string::npos);
  EXPECT_EQ((*prompt)[0].data.find("data-live"), std::string::npos);
  EXPECT_EQ(std::get<stream::TypedEvent>(*(*prompt)[0].typed).transcript_index, 7u);
  EXPECT_EQ(r.next_index, 10u);

  auto result = r.frame(replayed_frame(41, 8, R"({"type":"result","total_cost_usd":3.0})"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(named(*result, "cost_update"), nullptr);
  EXPECT_EQ(named(*result, "status_update"), nullptr);
  // Had the replayed 3.0 dollars been added, the cost would now be 4.0 over 3 turns. It stays at
  // 1.0 over 2.
  EXPECT_EQ(r.cost, (stream::Cost{1.0, 2}));
}

TEST(StreamRendererFrame, RawRowsShowEventsThatAreNotChatRelevant) {
  // A queued prompt has a person view but is not chat-relevant.
  const char* queued = R"({"type":"attachment","uuid":"q1","attachment":{"type":"queued_command","prompt":"later"}})";
  // The snapshot has no cost figures and no status. The same queued prompt goes to a plain and a
  // raw renderer, so the raw flag alone explains the difference in what they draw.
  Renderer plain = renderer_of(R"({"cost":{"channel":"c"}})");
  auto none = plain.frame(live_frame(60, queued));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The counter moves when a row is drawn, not when a live frame arrives, so the hidden event uses
  // up no index.
  EXPECT_EQ(plain.next_index, 10u);

  Renderer raw = renderer_of(R"({"cost":{"channel":"c"}})", /*raw=*/true);
  auto live_row = raw.frame(live_frame(61, queued));
  ASSERT_TRUE(live_row.has_value());
  ASSERT_EQ(names_of(*live_row), std::vector<std::string>{"stream"});
  // The row is the frame's one fragment and therefore also its last, so the position is on the row
  // itself.
  EXPECT_EQ((*live_row)[0].id, 61u);
  EXPECT_NE((*live_row)[0].data.find("data-live=\"1\""), std::string::npos);
  EXPECT_NE((*live_row)[0].data.find("later"), std::string::npos);
  EXPECT_EQ(raw.next_index, 11u);

  auto replayed_row = raw.frame(replayed_frame(62, 4, queued));
  ASSERT_TRUE(replayed_row.has_value());
  ASSERT_EQ(names_of(*replayed_row), std::vector<std::string>{"stream"});
  // The replayed row is drawn in raw mode too, but with its own index 4, so the counter stays at
  // the 11 the live row left.
  EXPECT_EQ(raw.next_index, 11u);

  // Without a person view there is nothing to draw, raw or not.
  auto status = raw.frame(live_frame(63, R"({"type":"system","subtype":"status","status":"busy"})"));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(names_of(*status), (std::vector<std::string>{"status_update", "status_dot_update"}));
}

// The chat's stream draws the agent's tool calls and results (the chat
// folds them into their turn), live and replayed; a reply that also calls
// a tool is drawn as the person's view of it.
TEST(StreamRendererFrame, ChatRowsShowTheToolsATurnRuns) {
  struct Case {
    std::string name;
    std::string event;
    std::string row_class;  // empty: no row
  };
  const std::vector<Case> cases = {
      {"a call",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Edit","input":{}}]}})",
       "event--tool_use"},
      {"a result",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})",
       "event--tool_result"},
      {"a reply that calls a tool",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"On it."},{"type":"tool_use","id":"t2"}]}})",
       "event--assistant"},
  };
  for (const Case& c : cases) {
    // Both ways of arrival must give the same class. Each pass has its own renderer, so a call
    // from one case cannot be waiting when another case's result is drawn.
    for (const bool replayed : {false, true}) {
      SCOPED_TRACE(c.name + (replayed ? ", replayed" : ", live"));
      Renderer r = renderer_of();
      auto rows = r.frame(replayed ? replayed_frame(70, 5, c.event) : live_frame(70, c.event));
      ASSERT_TRUE(rows.has_value());
      const Fragment* row = named(*rows, "stream");
      ASSERT_NE(row, nullptr);
      // The closing quote is part of the search, so the class list must end there. A failed
      // result, with event--result-err after event--tool_result, would not match.
      EXPECT_NE(row->data.find("class=\"event " + c.row_class + "\""), std::string::npos) << row->data;
    }
  }
}

// A result that comes live is titled with the call it answers, as the whole
// window titles it: the call live before it, or in the replay the stream
// opened with. A result whose call the stream never saw keeps the plain
// title, and a call is answered once.
TEST(StreamRendererFrame, LiveResultsAreTitledWithTheirCall) {
  // The call and the result are tied together by t1, the call's id and the result's tool_use_id.
  // The title is expected to come from that link, since the result itself does not name the tool.
  const std::string call =
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls src"}}]}})";
  const std::string result =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"a.cpp"}]}})";
  // Cuts 400 characters from the tool name's class onward, enough for the title without searching
  // the whole row. The two fallback texts contain neither "Bash" nor "Tool result", so a row that
  // was not drawn fails the checks that look for those words.
  const auto title = [](const std::vector<Fragment>& rows) {
    const Fragment* row = named(rows, "stream");
    if (row == nullptr) return std::string("no row");
    const auto at = row->data.find("event__tool-name");
    return at == std::string::npos ? std::string("no summary") : row->data.substr(at, 400);
  };
  struct Case {
    std::string name;
    bool replayed_call;  // the call is in the replay, not live
    bool call_seen;      // the stream saw the call at all
  };
  for (const Case& c : {Case{"the call live", false, true},
                        Case{"the call replayed", true, true},
                        Case{"the call never seen", false, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<json::Value> replay;
    if (c.replayed_call) replay.push_back(value(call));
    // The replay goes in when the renderer is made, which is how it learns of calls that were
    // never live. The call sits at index 9, so the next free index is 10.
    auto made = Renderer::new_at(
        replay, snapshot_of(R"({"cost":{"channel":"c1","total_usd":1.0,"turn_count":2}})"), 10, false, {}, 9);
    ASSERT_TRUE(made.has_value());
    Renderer r = std::move(*made);
    // The call goes in live just for the first case. In the replayed case a second copy would hide
    // whether the replay alone was enough.
    if (c.call_seen && !c.replayed_call) {
      ASSERT_TRUE(r.frame(live_frame(70, call)).has_value());
    }
    auto rows = r.frame(live_frame(71, result));
    ASSERT_TRUE(rows.has_value());
    const std::string shown = title(*rows);
    if (c.call_seen) {
      EXPECT_NE(shown.find("Bash"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("Tool result"), std::string::npos) << shown;
    } else {
      EXPECT_NE(shown.find("Tool result"), std::string::npos) << shown;
    }
    // The same result again finds no call waiting.
    auto again = r.frame(live_frame(72, result));
    ASSERT_TRUE(again.has_value());
    // The first result used up the waiting call, so the repeat falls back to the plain title even
    // where the call had been seen. A renderer that kept answered calls would show "Bash" again
    // here.
    EXPECT_NE(title(*again).find("Tool result"), std::string::npos);
  }
}

// A live "result": the cost it adds, the context meter it draws, "running".
TEST(StreamRendererFrame, LiveResultUpdatesCostContextAndStatus) {
  struct Row {
    const char* name;
    const char* snapshot;
    bool settled;
    const char* result;
    std::optional<stream::Cost> cost_after;
    std::optional<stream::TypedContext> context;  // the ctx_update's typed form; none: no ctx_update
  };
  const char* base = R"({"cost":{"channel":"c","total_usd":1.0,"turn_count":2},"context":{"channel":"c","used":10,)"
                     R"("window":1000,"measured":true}})";
  const char* unmeasured = R"({"cost":{"channel":"c","total_usd":1.0,"turn_count":2},"context":{"channel":"c",)"
                           R"("window":1000,"measured":false}})";
  const char* no_context = R"({"cost":{"channel":"c","total_usd":1.0,"turn_count":2}})";
  const char* absent_cost = R"({"cost":{"channel":"c"}})";
  // The meter counts input and cache-read tokens, 100 + 50 = 150, and leaves out the 7 output
  // tokens. That is the 150 expected in the rows that use this result and draw a meter.
  const char* used = R"({"type":"result","total_cost_usd":0.5,"input_tokens":100,"cache_read_input_tokens":50,)"
                     R"("output_tokens":7})";
  const char* unused = R"({"type":"result","total_cost_usd":0.5})";
  // An error result with an API status of 429 still costs money but counts as no turn: 1.0 over 2
  // becomes 1.25 over 2. It has no token counts, so no context fragment is expected either.
  const char* refused = R"({"type":"result","is_error":true,"api_error_status":429,"total_cost_usd":0.25})";
  // The negative count is treated as zero before adding, so the meter shows 40. Plain addition
  // would give 35.
  const char* negative = R"({"type":"result","total_cost_usd":0.5,"input_tokens":-5,"cache_read_input_tokens":40})";
  // The base context is measured, yet the typed context after a result has false as its last
  // member, because the 150 comes from the result's tokens. An unmeasured context stays a bare
  // note whatever tokens arrive. A cost that was absent stays absent, since the result's dollars
  // have no starting total to be added to.
  const std::vector<Row> rows = {
      {"adds_a_turn", base, false, used, stream::Cost{1.5, 3}, stream::TypedContext{150, 1000, false}},
      {"refused_adds_no_turn", base, false, refused, stream::Cost{1.25, 2}, std::nullopt},
      {"settled_keeps_cost", base, true, used, stream::Cost{1.0, 2}, stream::TypedContext{150, 1000, false}},
      {"no_tokens_no_meter", base, false, unused, stream::Cost{1.5, 3}, std::nullopt},
      {"unmeasured_always_note",
       unmeasured,
       false,
       unused,
       stream::Cost{1.5, 3},
       stream::TypedContext{std::nullopt, std::nullopt, false}},
      {"unmeasured_note_over_tokens",
       unmeasured,
       false,
       used,
       stream::Cost{1.5, 3},
       stream::TypedContext{std::nullopt, std::nullopt, false}},
      {"no_context_meter_from_tokens",
       no_context,
       false,
       used,
       stream::Cost{1.5, 3},
       stream::TypedContext{150, std::nullopt, false}},
      {"negative_counts_as_zero",
       no_context,
       false,
       negative,
       stream::Cost{1.5, 3},
       stream::TypedContext{40, std::nullopt, false}},
      {"absent_cost_stays_absent",
       absent_cost,
       false,
       used,
       std::nullopt,
       stream::TypedContext{150, std::nullopt, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Renderer r = renderer_of(row.snapshot);
    // Set by hand to reach the settled state. The 0.5 dollars are then not added and the cost
    // stays at 1.0 over 2 turns, but the context meter is still drawn.
    r.settled = row.settled;
    auto got = r.frame(live_frame(70, row.result));
    ASSERT_TRUE(got.has_value());
    // The order is fixed: row, cost, context, status, dot. Whether the result has a row of its own
    // is not under test here, so a row is accepted if present, but it has to come first.
    std::vector<std::string> expected;
    if (named(*got, "stream")) expected.push_back("stream");
    expected.push_back("cost_update");
    if (row.context) expected.push_back("ctx_update");
    expected.push_back("status_update");
    expected.push_back("status_dot_update");
    EXPECT_EQ(names_of(*got), expected);
    EXPECT_EQ(r.cost, row.cost_after);
    EXPECT_EQ(named(*got, "cost_update")->typed, stream::Typed(stream::TypedCost{row.cost_after}));
    // An absent cost still sends its fragment, with a note in the markup, so the page is told that
    // there is no figure to show.
    if (!row.cost_after) {
      EXPECT_NE(named(*got, "cost_update")->data.find("cost not shown"), std::string::npos);
    }
    if (row.context) {
      EXPECT_EQ(named(*got, "ctx_update")->typed, stream::Typed(*row.context));
    }
    EXPECT_EQ(named(*got, "status_update")->typed, stream::Typed(stream::TypedStatus{"running"}));
    EXPECT_EQ(got->back().id, 70u);
  }
}

// The status follows the event's type, and for status events the word they carry. An event that
// gives no status sends neither the pill nor the dot, leaving the page with the last one it was
// sent.
TEST(StreamRendererFrame, LiveStatusWordsByEventType) {
  struct Row {
    const char* event;
    std::optional<std::string> status;  // none: no status fragments
  };
  // Requesting and compacting are both shown as busy, while words such as closed or sleeping pass
  // through as they are. Unknown words are dropped, and so is idle, although the opening fragments
  // draw idle when the snapshot holds it. The subtype must be "status": an init event with the
  // word busy changes nothing.
  const std::vector<Row> rows = {
      {R"({"type":"user","message":{"role":"user","content":"hi"}})", "busy"},
      {R"({"type":"user_prompt","content":"hi"})", "busy"},
      {R"({"type":"turn_complete"})", "running"},
      {R"({"type":"system","subtype":"status","status":"busy"})", "busy"},
      {R"({"type":"system","subtype":"status","status":"requesting"})", "busy"},
      {R"({"type":"system","subtype":"status","status":"compacting"})", "busy"},
      {R"({"type":"system","subtype":"status","status":"closed"})", "closed"},
      {R"({"type":"system","subtype":"status","status":"running"})", "running"},
      {R"({"type":"system","subtype":"status","status":"starting"})", "starting"},
      {R"({"type":"system","subtype":"status","status":"sleeping"})", "sleeping"},
      {R"({"type":"system","subtype":"status","status":"observing"})", "observing"},
      {R"({"type":"system","subtype":"status","status":"historical"})", "historical"},
      {R"({"type":"system","subtype":"status","status":"idle"})", std::nullopt},
      {R"({"type":"system","subtype":"status","status":"asleep"})", std::nullopt},
      {R"({"type":"system","subtype":"status"})", std::nullopt},
      {R"({"type":"system","subtype":"init","status":"busy"})", std::nullopt},
      {R"({"type":"assistant","message":{"content":[]}})", std::nullopt},
      {R"({"status":"busy"})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    Renderer r = renderer_of();
    auto got = r.frame(live_frame(80, row.event));
    ASSERT_TRUE(got.has_value());
    const Fragment* pill = named(*got, "status_update");
    if (!row.status) {
      EXPECT_EQ(pill, nullptr);
      EXPECT_EQ(named(*got, "status_dot_update"), nullptr);
      continue;
    }
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->typed, stream::Typed(stream::TypedStatus{*row.status}));
    ASSERT_NE(named(*got, "status_dot_update"), nullptr);
    EXPECT_EQ(got->back().event, "status_dot_update");
    EXPECT_EQ(got->back().id, 80u);
  }
}

// Breaks vanish without a space in their place, so words on either side of one run together. Other
// whitespace is kept: the two spaces before x stay. Text whose breaks matter has to have them
// written as references or <br> before it gets here.
TEST(StreamCollapse, RemovesLineBreaksWithoutReplacingThem) {
  EXPECT_EQ(stream::collapse("a\r\nb\nc\rd"), "abcd");
  EXPECT_EQ(stream::collapse("<p>\n  x\n</p>"), "<p>  x</p>");
  EXPECT_EQ(stream::collapse(""), "");
}

}  // namespace

// The card a prompt row carries for the chat page, or none.
std::optional<std::string> card_of(const Fragment& row) {
  constexpr std::string_view OPEN = "<template class=\"event__card\">";
  const std::size_t at = row.data.find(OPEN);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = row.data.find("</template>", at);
  // An opened but unclosed template gives a word instead of none, so a test expecting no card does
  // not pass on broken markup.
  if (end == std::string::npos) return std::string("unclosed");
  // The length leaves out the opening tag, which is 30 characters long. With the tag at 100 and
  // the closing tag at 150, this takes 20 characters from 130.
  return row.data.substr(at + OPEN.size(), end - at - OPEN.size());
}

// The turn number a prompt row's card copies, or none.
std::optional<std::string> copy_at(const std::vector<Fragment>& drawn) {
  const Fragment* row = named(drawn, "stream");
  if (row == nullptr) return std::nullopt;
  const auto card = card_of(*row);
  if (!card) return std::nullopt;
  constexpr std::string_view AT = "data-copy-at=\"";
  const std::size_t at = card->find(AT);
  // A card without a number is reported differently from no card at all, so the numbering tests
  // cannot mistake one for the other.
  if (at == std::string::npos) return std::string("no number");
  // Takes what stands between the quotes. AT has 14 characters, so with it at 40 and the closing
  // quote at 55 the length is 55 - 40 - 14 = 1, the single digit of turn 5.
  return card->substr(at + AT.size(), card->find('"', at + AT.size()) - at - AT.size());
}

TEST(StreamRendererPrompt, APromptRowCarriesItsMessageAsTheChatPageDrawsIt) {
  // Markdown and text that looks like HTML: the words drawn and sanitized as
  // the chat page draws a person's message (the markup kept as text), the
  // copy text as written with its line break, everything on one line.
  const std::string event =
      R"({"type":"user_prompt","content":"**bold** <b onclick=x>hi</b> & <script>alert(1)</script>\nnext line",)"
      R"("uuid":"u1","turn":5,"timestamp":"2026-12-29T10:00:00Z"})";
  Renderer counted = renderer_of();
  // The page has counted 4 turns up to row index 10. The prompt takes index 10 and so becomes turn
  // 5, which agrees with the turn in the event.
  counted.page_turns = stream::TurnCount(4, 10);
  auto drawn = counted.frame(live_frame(50, event));
  ASSERT_TRUE(drawn.has_value());
  const Fragment* row = named(*drawn, "stream");
  ASSERT_NE(row, nullptr);
  // The comparison is byte for byte, so a change in how the chat page draws a person's message
  // shows up here. The prompt's break is <br> with &#10; in the body and &#10; alone in the copy
  // text. The person's own tags are escaped in both, while the Markdown becomes markup in the body
  // and stays as typed in the copy text.
  EXPECT_EQ(card_of(*row),
            "<article class=\"xkr-message xkr-message--chat xkr-message--user\" data-xkr=\"message\" "
            "aria-label=\"You\"><div class=\"xkr-message__body-wrap\"><div class=\"xkr-message__body\"><span "
            "class=\"xkr-visually-hidden\">You said:</span><div class=\"chat-prompt__text event__markdown\" "
            "data-seq=\"10\"><p><strong>bold</strong> &lt;b onclick=x&gt;hi&lt;/b&gt; &amp; "
            "&lt;script&gt;alert(1)&lt;/script&gt;<br>&#10;next line</p>&#10;</div></div><span "
            "class=\"xkr-message__timestamp\">10:00</span><div class=\"xkr-message__actions\"><span "
            "class=\"bubble-copy\" data-copy-at=\"5\" data-copy-part=\"prompt\" data-copy-text=\"**bold** &lt;b "
            "onclick=x&gt;hi&lt;/b&gt; &amp; &lt;script&gt;alert(1)&lt;/script&gt;&#10;next line\"><button "
            "type=\"button\" class=\"xkr-message__action bubble-copy__one\" aria-label=\"Copy this "
            "message\">copy</button><button type=\"button\" class=\"xkr-message__action bubble-copy__more\" "
            "aria-haspopup=\"menu\" aria-expanded=\"false\" aria-label=\"More ways to copy\" title=\"More ways to "
            "copy\"><svg class=\"ui-ico\" viewBox=\"0 0 20 20\" aria-hidden=\"true\"><path d=\"M6 8l4 4 "
            "4-4\"></path></svg></button></span></div></div></article>");
  EXPECT_EQ(row->data.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(row->data.find("data-copy-live"), std::string::npos);

  // Apart from its card the row is the one drawn without a count.
  Renderer bare = renderer_of();
  auto plain = bare.frame(live_frame(50, event));
  ASSERT_TRUE(plain.has_value());
  std::string without = row->data;
  const std::size_t at = without.find("<template");
  // Removes the template with both its tags. The length of the closing tag is added because find
  // gives the position where that tag begins.
  without.erase(at, without.find("</template>") + std::string_view("</template>").size() - at);
  // The rest must match a row drawn without a count, so the card is purely an addition and rows
  // without one need no other handling.
  EXPECT_EQ(without, (*plain)[0].data);
  EXPECT_EQ(card_of((*plain)[0]), std::nullopt);
}

TEST(StreamRendererPrompt, PromptsAreNumberedAsThePageCountsItsTurns) {
  // The held flag goes to frame as its second argument and stands for a prompt the page already
  // shows. Most steps leave it false.
  struct Step {
    live::LiveFrame frame;
    std::optional<std::string> copy_at;  // the card's turn, none for no card
    bool held = false;
  };
  struct Row {
    const char* name;
    std::optional<std::uint64_t> turns;  // the page's count at index 10; none: not told
    std::vector<Step> steps;
  };
  const auto prompt = [](std::uint64_t turn) {
    return R"({"type":"user_prompt","content":"words","turn":)" + std::to_string(turn) + "}";
  };
  const std::string reply = R"({"type":"assistant","message":{"content":[{"type":"text","text":"ok"}]}})";
  // Starting from 4, the first new prompt is 5. A held prompt leaves the count at 4, so the next
  // one is 5 although the machine calls it 6. When the machine goes from 5 to 7 the count is given
  // up for good, and the prompt with turn 8 gets no card either. At the largest 64-bit value one
  // more would wrap to 0, so no number is given.
  const std::vector<Row> rows = {
      {"the first turn", 0, {{live_frame(50, prompt(1)), "1"}}},
      {"later turns, replayed then live",
       4,
       {{replayed_frame(40, 10, prompt(5)), "5"},
        {replayed_frame(41, 11, reply), std::nullopt},
        {live_frame(50, prompt(6)), "6"},
        {live_frame(51, prompt(7)), "7"}}},
      {"a stream resumed mid-session is not told the count", std::nullopt, {{live_frame(50, prompt(6)), std::nullopt}}},
      {"a replayed prompt below the page's start is the page's already",
       4,
       {{replayed_frame(39, 9, prompt(4)), std::nullopt}, {live_frame(50, prompt(5)), "5"}}},
      {"a replayed row again is one the page drops",
       4,
       {{replayed_frame(40, 10, prompt(5)), "5"},
        {replayed_frame(41, 10, prompt(5)), std::nullopt},
        {live_frame(50, prompt(6)), "6"}}},
      {"a prompt the page already shows counts no turn",
       4,
       {{live_frame(50, prompt(5)), std::nullopt, true}, {live_frame(51, prompt(6)), "5"}}},
      {"a prompt without the machine's turn is still counted",
       4,
       {{live_frame(50, R"({"type":"user_prompt","content":"words"})"), "5"}, {live_frame(51, prompt(9)), "6"}}},
      {"the machine's counter skipping a turn drops the count",
       4,
       {{live_frame(50, prompt(5)), "5"},
        {live_frame(51, prompt(7)), std::nullopt},
        {live_frame(52, prompt(8)), std::nullopt}}},
      {"a count at the top of the range has no next turn",
       std::numeric_limits<std::uint64_t>::max(),
       {{live_frame(50, prompt(5)), std::nullopt}, {live_frame(51, prompt(6)), std::nullopt}}},
      {"a rewound transcript drops the count",
       4,
       {{live_frame(50, prompt(5)), "5"},
        {frame(R"({"kind":"boundary_reset","data":{"position":51,"transcript_boundary":3}})"), std::nullopt},
        {live_frame(52, prompt(6)), std::nullopt}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One renderer runs through all steps of a row, because the cases are about what an earlier
    // prompt, replay or reset does to the number of a later one.
    Renderer r = renderer_of();
    // Without this the renderer has no count and draws prompt rows without a card, which is what a
    // resumed stream is expected to do.
    if (row.turns) r.page_turns = stream::TurnCount(*row.turns, 10);
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      auto drawn = r.frame(row.steps[i].frame, row.steps[i].held);
      ASSERT_TRUE(drawn.has_value());
      EXPECT_EQ(copy_at(*drawn), row.steps[i].copy_at);
    }
  }
}

TEST(StreamRendererPrompt, TheStreamsOfOneHubShareEachPromptMessageTheyDraw) {
  // The same frame, turn and row index: drawn once, the same bytes after.
  // Anything else differs, so a stream that counts its turns otherwise
  // never gets another's number.
  stream::DrawnPrompts prompts;
  int drawn = 0;
  // The maker it returns counts its own runs. It holds the counter by reference and the card text
  // by value, so the text outlives the call to draw.
  const auto draw = [&](std::string card) {
    return [&drawn, card] {
      ++drawn;
      return std::optional<std::string>(card);
    };
  };
  const auto first = prompts.get({50, 4, 10}, draw("four"));
  ASSERT_NE(first, nullptr);
  // The second maker would have given "again". Getting the same pointer back shows that it was not
  // run and that the stored message is shared rather than copied.
  EXPECT_EQ(prompts.get({50, 4, 10}, draw("again")), first);
  EXPECT_EQ(drawn, 1);
  struct Row {
    const char* name;
    stream::DrawnPrompts::Key key;
  };
  // Each key differs from {50, 4, 10} in one part, so all three parts must take part in the
  // lookup. Ignoring the turn, for instance, would return "four" for another turn.
  const std::vector<Row> others = {
      {"another turn", {50, 5, 10}},
      {"another frame", {51, 4, 10}},
      {"another index", {50, 4, 11}},
  };
  for (const Row& row : others) {
    SCOPED_TRACE(row.name);
    const auto card = prompts.get(row.key, draw(row.name));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(*card, row.name);
  }
  // One drawing for the first key and one for each of the three others. The repeated first key
  // added none.
  EXPECT_EQ(drawn, 4);
  // A message that cannot be drawn gives none, and nothing is kept.
  EXPECT_EQ(prompts.get({60, 1, 1}, [] { return std::optional<std::string>(); }), nullptr);

  // Two renderers sharing the messages send the same row.
  auto shared = std::make_shared<stream::DrawnPrompts>();
  std::vector<std::string> rows;
  // Both renderers start with the same count and index and get the same frame, so they ask for the
  // same key. The second gets the message the first one drew.
  for (int i = 0; i < 2; ++i) {
    Renderer r = renderer_of();
    r.page_turns = stream::TurnCount(4, 10);
    r.drawn_prompts = shared;
    auto got = r.frame(live_frame(50, R"({"type":"user_prompt","content":"words","turn":5})"));
    ASSERT_TRUE(got.has_value());
    rows.push_back((*got)[0].data);
  }
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_NE(rows[0].find("data-copy-at=\"5\""), std::string::npos);
}

namespace {

// The markup a row carries in its template of `kind` ("fold", "actions"),
// or none.
std::optional<std::string> kept_in(const Fragment& row, std::string_view kind) {
  // The opening tag is left without its closing bracket because these templates also carry a
  // data-turn attribute after the class.
  const std::string open = "<template class=\"event__" + std::string(kind) + "\"";
  const std::size_t at = row.data.find(open);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t body = row.data.find('>', at);
  const std::size_t end = row.data.find("</template>", at);
  if (body == std::string::npos || end == std::string::npos) return std::string("unclosed");
  // Starts just after the bracket that ends the opening tag. With that bracket at 60 and the
  // closing tag at 100, it takes 100 - 60 - 1 = 39 characters from 61.
  return row.data.substr(body + 1, end - body - 1);
}

// One turn as a machine writes it: the prompt (replayed, at index 10), then
// live a call, its request, the person's decision, the result, the reply
// and the turn's end.
const std::vector<std::string> TURN = {
    R"({"type":"user_prompt","content":"Run the tests","turn":3,"timestamp":"2026-12-29T10:00:00Z"})",
    R"({"type":"assistant","turn":3,"timestamp":"2026-12-29T10:00:02Z","message":{"model":"m-1","content":[)"
    R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"npm test"}}]}})",
    R"({"type":"permission_request","turn":3,"timestamp":"2026-12-29T10:00:02Z","request_id":"p1",)"
    R"("tool_name":"Bash","tool_use_id":"t1"})",
    R"({"type":"system","subtype":"permission_decision","turn":3,"timestamp":"2026-12-29T10:00:09Z",)"
    R"("outcome":"denied","who":"browser operator","reason":"Not here.","request_id":"p1","tool_use_id":"t1"})",
    R"({"type":"user","turn":3,"timestamp":"2026-12-29T10:00:09Z","message":{"content":[{"type":"tool_result",)"
    R"("tool_use_id":"t1","content":"The person denied this tool call. Not here.","is_error":true}]}})",
    R"({"type":"assistant","turn":3,"timestamp":"2026-12-29T10:00:12Z","message":{"model":"m-1","content":[)"
    R"({"type":"text","text":"Understood, I left it alone."}]}})",
    R"({"type":"result","subtype":"success","turn":3,"timestamp":"2026-12-29T10:00:12Z","is_error":false,)"
    R"("duration_ms":4200,"cost_usd":0.0125})",
};

// The renderer of the chat page after a replay that ends with the turn's
// prompt; every later record comes live with its transcript index.
Renderer chat_renderer(bool chat_page = true, bool prompt_replayed = true) {
  // Leaving the prompt out gives a stream that joined after the turn began. The indexes stay the
  // same in both cases, so the prompt's absence is the one difference.
  std::vector<json::Value> replay;
  if (prompt_replayed) replay.push_back(value(TURN[0]));
  auto made = Renderer::new_at(
      replay, snapshot_of(R"({"cost":{"channel":"c1","total_usd":1.0,"turn_count":2}})"), 11, false, {}, 10);
  EXPECT_TRUE(made.has_value());
  Renderer r = made ? std::move(*made) : Renderer{};
  // Both are set after the renderer is made and before its first frame. Folds and actions are
  // expected on the chat page alone, and the channel is needed for the fork link, which contains
  // sessions/c1.
  r.chat_page = chat_page;
  r.channel = "c1";
  return r;
}

// Record k gets position 100 + k and transcript index 10 + k, so the tool result, record 4,
// arrives at position 104 with index 14. The records must be sent in order on one renderer, since
// a fold is drawn from what came before it.
std::vector<Fragment> live_record(Renderer& r, std::size_t k) {
  tessaline_web::stream::WatchFacts facts;
  facts.link_base = "/tessalines/m1";
  // The drawing has to happen inside this scope. The link base reaches the markup through the
  // context and not as an argument, and the expected fork link begins with it.
  auto drawn = tessaline_web::stream::stream_context(facts).sync_scope(
      [&] { return r.frame(stream_fixture::event_frame(100 + k, "live_broadcast", 10 + k, TURN[k])); });
  EXPECT_TRUE(drawn.has_value());
  return drawn ? std::move(*drawn) : std::vector<Fragment>{};
}

}  // namespace

// Which live rows of a turn carry what the chat page's card shows drawn
// again: each tool row the turn's whole tool fold, the row that ends the
// turn the reply's actions; nothing on a stream of another page, or for a
// turn whose prompt the stream never saw.
TEST(StreamRendererChatTurn, ToolRowsCarryTheFoldAndTheTurnsEndItsActions) {
  struct Case {
    std::string name;
    bool chat_page;
    bool prompt_replayed;
    std::vector<std::string> kept;  // per live record 1..6: "fold", "actions" or ""
  };
  // Per record: the call has a fold, the permission request nothing, the decision and the result a
  // fold each, the reply nothing, and the result that ends the turn the actions. The decision
  // repeats the fold because it changes how the call is shown.
  const std::vector<Case> cases = {
      {"the chat page", true, true, {"fold", "", "fold", "fold", "", "actions"}},
      {"another page", false, true, {"", "", "", "", "", ""}},
      {"the prompt never seen", true, false, {"", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer r = chat_renderer(c.chat_page, c.prompt_replayed);
    // Starts at 1 because record 0 is the prompt, which the replay has already supplied or which
    // the case leaves out on purpose.
    for (std::size_t k = 1; k < TURN.size(); ++k) {
      const auto drawn = live_record(r, k);
      const Fragment* row = named(drawn, "stream");
      std::string kept;
      if (row != nullptr && kept_in(*row, "fold")) kept = "fold";
      // Appends rather than assigns, so a row carrying both templates gives "foldactions" and
      // matches no expected value.
      if (row != nullptr && kept_in(*row, "actions")) kept += "actions";
      EXPECT_EQ(kept, c.kept[k - 1]) << "record " << k;
      if (row != nullptr) {
        EXPECT_EQ(row->data.find_first_of("\r\n"), std::string::npos);
      }
    }
  }
}

// The fold the result row carries and the actions of the turn's end, byte
// for byte: the call with its wait, the denial with its reason in the
// result's head (the decision merged there, no row of its own), and the
// reply's model, cost, duration and turn.
TEST(StreamRendererChatTurn, TheFoldAndTheActionsAreTheCardsOwn) {
  Renderer r = chat_renderer();
  std::vector<std::vector<Fragment>> drawn;
  // Record k is stored at k - 1: drawn[3] is the tool result and drawn[5] the end of the turn. All
  // records go through even though two are checked, because those two are built from the earlier
  // ones.
  for (std::size_t k = 1; k < TURN.size(); ++k) drawn.push_back(live_record(r, k));
  const Fragment* result_row = named(drawn[3], "stream");
  ASSERT_NE(result_row, nullptr);
  // The wait of 7.0s is the time from the call at 10:00:02 to the decision at 10:00:09. The rows
  // keep their transcript indexes 11 and 14, and the decision's index 13 lives on inside the
  // result's head, where it was merged.
  const std::string fold =
      R"(<details class="chat-tools" data-tool-calls="1">)"
      R"(<summary class="chat-tools__summary">1 tool call</summary><ol class="event-list chat-tools__list">)"
      R"(<li data-kind="assistant" data-event-date="2026-12-29" data-event-date-label="Tuesday 29 December 2026" data-event-zone="+00:00, UTC+00:00" class="event event--tool_use" data-seq="11" data-turn="3">)"
      R"(<time class="event__ts" datetime="2026-12-29T10:00:02Z" title="2026-12-29T10:00:02Z">10:00</time>)"
      R"(<span class="event__label">tool_use</span><details class="event__tool">)"
      R"(<summary class="event__tool-row" data-tool-call="t1" data-tool-name="Bash" data-tool-args="npm test">)"
      R"(<span class="event__tool-role">call</span><span class="event__tool-name">Bash</span>)"
      R"(<span class="event__tool-args">npm test</span><span class="event__tool-duration">waited 7.0s</span>)"
      R"(</summary><div class="event__full-text">)"
      R"(<pre class="event__tool-input">{<br>  &quot;command&quot;: &quot;npm test&quot;<br>}</pre></div>)"
      R"(</details></li>)"
      R"(<li data-kind="user" data-event-date="2026-12-29" data-event-date-label="Tuesday 29 December 2026" data-event-zone="+00:00, UTC+00:00" class="event event--tool_result event--result-err" data-seq="14" data-turn="3">)"
      R"(<time class="event__ts" datetime="2026-12-29T10:00:09Z" title="2026-12-29T10:00:09Z">10:00</time>)"
      R"(<span class="event__label">tool_result</span>)"
      R"(<details class="event__tool" open data-denied-by="operator">)"
      R"(<summary class="event__tool-name" data-tool-result="t1" title="tool_use_id: t1" data-permission-request="p1">)"
      R"(<span class="event__tool-role event__tool-failed">denied</span> <span class="event__tool-result-label">Bash · npm test</span> · <span class="event__permission log-receipt__text" data-seq="13" data-permission-action="denied" data-permission-reason="Not here." data-permission-time=" · 10:00" data-permission-request="p1" data-tool-permission="t1">denied by another operator: Not here.</span>)"
      R"(</summary></details></li></ol></details>)";
  EXPECT_EQ(kept_in(*result_row, "fold"), fold);
  EXPECT_NE(result_row->data.find("<template class=\"event__fold\" data-turn=\"3\">"), std::string::npos);
  const Fragment* end_row = named(drawn[5], "stream");
  ASSERT_NE(end_row, nullptr);
  // The last record has the cost and the duration but no model, so m-1 must be remembered from an
  // earlier record of the turn. The cost 0.0125 is shown as $0.01 and the 4200 milliseconds as
  // 4.2s.
  const std::string actions =
      R"(<span class="bubble-copy" data-copy-at="3" data-copy-part="reply">)"
      R"(<button type="button" class="xkr-message__action bubble-copy__one" aria-label="Copy this message">copy</button>)"
      R"(<button type="button" class="xkr-message__action bubble-copy__more" aria-haspopup="menu" aria-expanded="false" aria-label="More ways to copy" title="More ways to copy">)"
      R"(<svg class="ui-ico" viewBox="0 0 20 20" aria-hidden="true"><path d="M6 8l4 4 4-4"></path></svg>)"
      R"(</button></span>)"
      R"(<a class="xkr-message__action" href="/tessalines/m1/sessions/c1/fork?turn=3">fork from here</a>)"
      R"(<span class="xkr-message__meta">m-1</span><span class="xkr-message__meta">$0.01</span>)"
      R"(<span class="xkr-message__meta">4.2s</span>)"
      R"(<a class="xkr-message__meta chat-turn__anchor" href="#turn-3" title="Link to this turn">turn 3</a>)";
  EXPECT_EQ(kept_in(*end_row, "actions"), actions);
  EXPECT_NE(end_row->data.find("<template class=\"event__actions\" data-turn=\"3\">"), std::string::npos);

  // The same records drawn as the chat page's card of the finished turn
  // hold the same fold and the same actions.
  tessaline_ui::pages::chat_view::Turn turn;
  turn.number = 3;
  // The indexes start at 10 and include the prompt, as in the stream. With other indexes the
  // data-seq values would differ and the fold could not be found in the card.
  for (std::size_t k = 0; k < TURN.size(); ++k) turn.records.push_back({10 + k, value(TURN[k])});
  tessaline_ui::pages::chat_view::Window window;
  window.turn_count = 3;
  window.window_end = 3;
  tessaline_web::stream::WatchFacts facts;
  facts.link_base = "/tessalines/m1";
  // Drawn under the same link base as the live records, because the fork link is part of the text
  // compared.
  const std::string card = tessaline_web::stream::stream_context(facts).sync_scope(
      [&] { return tessaline_ui::pages::chat_view::render_turn("c1", turn, window, false).str(); });
  EXPECT_NE(card.find(fold), std::string::npos) << card;
  // The wrapping div is part of the search, so the actions must be the whole content of the card's
  // action bar and not just a piece of it.
  EXPECT_NE(card.find("<div class=\"xkr-message__actions\">" + actions + "</div>"), std::string::npos) << card;
}

// Chat pages whose streams share each frame's chat view draw what a stream
// that makes its own draws, byte for byte, for every record of a turn (its
// fold and its actions among them); the row's typed form is the shared
// view itself, not a copy of it, and a record with no chat view draws no
// row either way.
TEST(StreamRendererChatTurn, ASharedChatViewDrawsWhatAStreamsOwnDraws) {
  tessaline_web::stream::FrameViews views;
  // Three renderers in the same starting state. They must take the same records in the same order,
  // since a difference in history would change the folds and spoil the comparison.
  Renderer own = chat_renderer();
  Renderer first = chat_renderer();
  Renderer second = chat_renderer();
  tessaline_web::stream::WatchFacts facts;
  facts.link_base = "/tessalines/m1";
  const auto context = tessaline_web::stream::stream_context(facts);
  // The prompt is left out because chat_renderer has already put it in the replay.
  std::vector<std::string> records(TURN.begin() + 1, TURN.end());
  // An event the chat shows nothing of.
  records.push_back(R"({"type":"progress","turn":3})");
  for (std::size_t k = 0; k < records.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k + 1));
    // Positions and indexes continue from the replayed prompt: the first record is at position 101
    // with index 11, just as live_record would send it.
    const auto shared = std::make_shared<const live::LiveFrame>(
        stream_fixture::event_frame(101 + k, "live_broadcast", 11 + k, records[k]));
    const auto view = views.chat_view(shared);
    auto drawn_own = context.sync_scope([&] { return own.frame(*shared); });
    // The view is asked for anew from the same frame object for each renderer. The checks below
    // need both requests to give the view obtained above.
    auto drawn_first = context.sync_scope([&] { return first.frame(*shared, false, views.chat_view(shared)); });
    auto drawn_second = context.sync_scope([&] { return second.frame(*shared, false, views.chat_view(shared)); });
    ASSERT_TRUE(drawn_own && drawn_first && drawn_second);
    // Joins each name with its markup, so one comparison covers the order, the names and the
    // bytes. The typed forms are compared separately below.
    const auto texts = [](const std::vector<Fragment>& list) {
      std::vector<std::string> out;
      for (const Fragment& f : list) out.push_back(std::string(f.event) + "\n" + f.data);
      return out;
    };
    EXPECT_EQ(texts(*drawn_first), texts(*drawn_own));
    EXPECT_EQ(texts(*drawn_second), texts(*drawn_own));
    const Fragment* row = named(*drawn_first, "stream");
    // Sharing must not decide whether a row is drawn. This is checked before the step for absent
    // rows, so a row drawn by one side alone is still reported.
    EXPECT_EQ(row != nullptr, named(*drawn_own, "stream") != nullptr);
    if (row == nullptr) continue;
    ASSERT_NE(view, nullptr);
    // Compares with the view taken at the start of this step, which shows that both rows hold the
    // shared one. The renderer working on its own makes its own view, so below its typed form is
    // compared by value.
    EXPECT_EQ(std::get<stream::TypedEvent>(*row->typed).view, view);
    EXPECT_EQ(std::get<stream::TypedEvent>(*named(*drawn_second, "stream")->typed).view, view);
    EXPECT_EQ(*row->typed, *named(*drawn_own, "stream")->typed);
  }
}
