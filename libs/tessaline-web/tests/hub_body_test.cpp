// The session object body's fold: what each kept frame changes in the
// pending update, when it marks the body dirty, the open-request tracking,
// the kept turns of platform machines and their bounds, and `bind`.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tessaline_web/session_objects/body.hpp"
#include "tessaline_web/session_objects/session_objects.hpp"
#include "test_support/eventually.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/memory_store.hpp"
#include "test_support/scripted_port.hpp"
#include "test_support/spawned.hpp"

namespace {

namespace asio = boost::asio;
namespace so = tessaline_web::session_objects;
namespace live = tessaline_ui_contract::ops::live;
using tessaline_ui_contract::Op;
using tessaline_ui_contract::PortError;

// The tag fills byte 0 alone, so different tags give different ids. The 0x40 in byte 6 and 0x80 in
// byte 8 set the version 4 and standard variant bits, which keeps every id a well-formed UUID.
boost::uuids::uuid body_uuid(std::uint8_t tag) {
  boost::uuids::uuid u{};
  u.data[0] = tag;
  u.data[6] = 0x40;
  u.data[8] = 0x80;
  return u;
}

tessaline_ui_contract::ops::sessions::SessionRow body_row() {
  tessaline_ui_contract::ops::sessions::SessionRow row;
  row.id = "sess-1";
  row.channel = "main";
  row.created_at = "2026-01-02T03:04:05Z";
  return row;
}

tessaline_web::cache::ViewerKey body_viewer() {
  tessaline_web::cache::ViewerKey key;
  key.org = body_uuid(1);
  key.who = tessaline_web::cache::Who::member(body_uuid(2));
  return key;
}

// Text that doesn't parse records a test failure that quotes it, then yields a default value, so
// the caller carries on instead of dereferencing an empty optional.
json::Value body_json(std::string_view text) {
  auto value = json::value_of_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// The source matters as much as the JSON: request tracking listens to "live_broadcast" alone, so a
// test passes another source to show an event being ignored there. The position is fixed at 1 for
// every event.
live::LiveFrame body_event(std::string_view json_text, std::string source = "live_broadcast") {
  live::LiveEvent event;
  event.position = 1;
  event.source = std::move(source);
  event.event = body_json(json_text);
  return live::LiveFrame{std::move(event)};
}

// Holds one body on a hand-moved clock, with no store behind its session objects. The flag becomes
// the machine class answered for every uuid, and that class decides whether the body keeps turns.
struct BodyRig {
  explicit BodyRig(bool platform = false)
      : objects(so::SessionObjects::with_class(
            nullptr, [platform](const so::Uuid&) { return platform; }, clock)),
        body(*so::Update::row(body_uuid(3), body_row(), clock->wall_now()), body_viewer(), objects) {
    // The body starts from a full row, so that first content is wiped here. Whatever a test later
    // finds in the update, or in the dirty flag, then came from the frames it sent.
    body.update.clear();
    body.dirty = false;
    // An empty list means requests are tracked and none is open. An absent list means they aren't
    // tracked at all, and then the fold leaves the count alone.
    body.pending = std::vector<std::string>{};
  }
  // The declaration order is needed: members are initialised from top to bottom, `objects` is
  // built with `clock`, and `body` with both.
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<so::SessionObjects> objects;
  so::Body body;
};

TEST(BodyFold, OpenRequestsAreTrackedByBroadcastEventsOnly) {
  BodyRig rig;
  const auto request = body_event(R"({"type":"permission_request","request_id":"r1"})");
  rig.body.frame(request);
  EXPECT_EQ(*rig.body.pending, std::vector<std::string>{"r1"});
  EXPECT_EQ(rig.body.update.pending_approvals, 1u);
  EXPECT_TRUE(rig.body.dirty);

  // The same again adds nothing and changes nothing.
  rig.body.dirty = false;
  // The clock moves five seconds before the repeat, so a duplicate that restamped the update would
  // show up as a changed `at`.
  const std::string at = rig.body.update.at;
  rig.clock->advance(std::chrono::seconds(5));
  rig.body.frame(request);
  EXPECT_EQ(rig.body.pending->size(), 1u);
  EXPECT_FALSE(rig.body.dirty);
  EXPECT_EQ(rig.body.update.at, at);

  // From another source: nothing.
  rig.body.frame(body_event(R"({"type":"permission_request","request_id":"r2"})", "transcript_replay"));
  EXPECT_EQ(rig.body.pending->size(), 1u);

  // Closing the last request leaves a count of 0, not an absent count, so the update still reports
  // that nothing is open.
  rig.body.frame(body_event(R"({"type":"system","subtype":"permission_decision","request_id":"r1"})"));
  EXPECT_TRUE(rig.body.pending->empty());
  EXPECT_EQ(rig.body.update.pending_approvals, 0u);
  EXPECT_TRUE(rig.body.dirty);

  // Not tracked: neither event changes anything.
  rig.body.pending.reset();
  rig.body.update.clear();
  rig.body.dirty = false;
  rig.body.frame(request);
  rig.body.frame(body_event(R"({"type":"system","subtype":"permission_decision","request_id":"r1"})"));
  EXPECT_FALSE(rig.body.dirty);
  EXPECT_FALSE(rig.body.update.pending_approvals.has_value());
}

TEST(BodyFold, The65537thOpenRequestDropsTheTracking) {
  BodyRig rig;
  rig.body.pending = std::vector<std::string>{};
  // Fills the list directly up to its limit, q0 to q65535, so a single further frame crosses it.
  for (std::size_t i = 0; i < so::MAX_PENDING_APPROVALS; ++i) rig.body.pending->push_back("q" + std::to_string(i));
  rig.body.update.pending_approvals = so::MAX_PENDING_APPROVALS;
  rig.body.dirty = false;
  rig.body.frame(body_event(R"({"type":"permission_request","request_id":"new"})"));
  // Past the limit the whole list is given up, not just the newest id, and the pending count goes
  // with it, since a partial list would give a wrong number. The drop alone doesn't mark the body
  // dirty.
  EXPECT_FALSE(rig.body.pending.has_value());
  EXPECT_FALSE(rig.body.update.pending_approvals.has_value());
  EXPECT_FALSE(rig.body.dirty);
}

// Results: cost, turns and context, one row each.
struct ResultCase {
  const char* name;
  std::optional<double> cost;
  std::optional<std::uint64_t> turns;
  const char* event;
  std::optional<double> want_cost;
  std::optional<std::uint64_t> want_turns;
  // Two levels of optional: an empty outer one means the update says nothing about context, while
  // an empty inner one means it reports that the value is unknown.
  std::optional<std::optional<std::int64_t>> want_context;
};

class BodyResults : public ::testing::TestWithParam<ResultCase> {};

TEST_P(BodyResults, Fold) {
  const ResultCase& c = GetParam();
  BodyRig rig;
  rig.body.cost = c.cost;
  rig.body.turns = c.turns;
  rig.body.frame(body_event(c.event));
  // Must be an ASSERT, because the next lines dereference the cost. It is present even when both
  // of its parts are absent, as in the second row.
  ASSERT_TRUE(rig.body.update.cost.has_value());
  EXPECT_EQ(rig.body.update.cost->total_usd, c.want_cost);
  EXPECT_EQ(rig.body.update.cost->turn_count, c.want_turns);
  EXPECT_EQ(rig.body.update.context_used, c.want_context);
  EXPECT_TRUE(rig.body.dirty);
}

// In the first row 1.0 + 0.25 gives 1.25 and turn 3 becomes 4. With no known total, the 0.25 is
// not taken as a new start. A result carrying an API error status leaves the turn count at 3. In
// the last row context is input plus cache reads: 1000 + 20000 = 21000.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyResults,
    ::testing::Values(
        ResultCase{"adds_cost_and_a_turn", 1.0, 3, R"({"type":"result","cost_usd":0.25})", 1.25, 4, std::nullopt},
        ResultCase{"absent_cost_stays_absent",
                   std::nullopt,
                   std::nullopt,
                   R"({"type":"result","cost_usd":0.25})",
                   std::nullopt,
                   std::nullopt,
                   std::nullopt},
        ResultCase{"refused_result_counts_no_turn",
                   1.0,
                   3,
                   R"({"type":"result","cost_usd":0,"is_error":true,"api_error_status":500})",
                   1.0,
                   3,
                   std::nullopt},
        ResultCase{"tokens_set_context",
                   0.0,
                   0,
                   R"({"type":"result","input_tokens":1000,"cache_read_input_tokens":20000})",
                   0.0,
                   1,
                   std::optional<std::int64_t>(21000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BodyFold, TurnsAreKeptForPlatformMachinesOnly) {
  const auto user = body_event(R"({"type":"user","message":{"role":"user","content":"hello"}})", "transcript_replay");
  const auto reply = body_event(
      R"({"type":"assistant","timestamp":"2026-01-02T03:05:00Z","message":{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"b"}]}})",
      "transcript_replay");
  {
    BodyRig customer(false);
    customer.body.frame(user);
    EXPECT_FALSE(customer.body.update.transcript.has_value());
    customer.body.frame(reply);
    // The reply time is kept for either machine class; it is the text of the turns that a customer
    // machine's body leaves out.
    EXPECT_EQ(customer.body.update.last_reply_at, "2026-01-02T03:05:00Z");
    EXPECT_FALSE(customer.body.update.transcript.has_value());
  }
  BodyRig platform(true);
  platform.body.frame(user);
  platform.body.frame(reply);
  ASSERT_TRUE(platform.body.update.transcript.has_value());
  ASSERT_EQ(platform.body.transcript.size(), 2u);
  EXPECT_EQ(platform.body.transcript[0].role, "user");
  EXPECT_EQ(platform.body.transcript[0].text, "hello");
  // The text parts are joined with a newline and the tool use between them is skipped.
  EXPECT_EQ(platform.body.transcript[1].text, "a\nb");
  EXPECT_EQ(platform.body.transcript[1].at, "2026-01-02T03:05:00Z");

  // A reply with no text gives no turn.
  platform.body.frame(body_event(
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"x","input":{}}]}})"));
  EXPECT_EQ(platform.body.transcript.size(), 2u);

  // The 201st turn pushes out the first.
  for (int i = 0; i < 198; ++i) platform.body.frame(user);
  // Two turns plus 198 make exactly 200, so nothing has been dropped yet and the reply is still at
  // index 1. One more turn removes "hello" and moves the reply to index 0.
  EXPECT_EQ(platform.body.transcript.size(), 200u);
  EXPECT_EQ(platform.body.transcript[1].text, "a\nb");
  platform.body.frame(user);
  EXPECT_EQ(platform.body.transcript.size(), 200u);
  EXPECT_EQ(platform.body.transcript[0].text, "a\nb");

  // One turn alone over 262,144 bytes leaves nothing.
  const std::string big(262'144, 'z');
  // The content alone is 262,144 bytes. Making room for it pushes out the 200 older turns, and
  // then the big turn goes as well.
  platform.body.frame(body_event(R"({"type":"user","message":{"role":"user","content":")" + big + R"("}})"));
  EXPECT_TRUE(platform.body.transcript.empty());
  // The update must carry an empty list here, not an absent one: the transcript did change, and an
  // absent field would not say so.
  EXPECT_EQ(platform.body.update.transcript, std::vector<so::KeptTurn>{});
}

TEST(BodyFold, AReplaySnapshotSetsStatusCostAndContext) {
  BodyRig rig;
  live::LiveSnapshot snapshot;
  snapshot.status = "idle";
  snapshot.cost = live::LiveCost{"main", 2.5, std::nullopt, 7};
  snapshot.context = live::LiveContext{"main", 100, std::nullopt, std::nullopt, std::nullopt};
  rig.body.frame(live::LiveFrame{live::LiveFrame::ReplayComplete{9, std::nullopt, std::nullopt, snapshot}});
  EXPECT_EQ(rig.body.update.status, "idle");
  EXPECT_EQ(rig.body.update.cost, (so::KeptCost{2.5, 7}));
  // The snapshot's figures replace the body's running totals as well as the update's cost, so
  // later results add to 2.5 and count on from 7.
  EXPECT_EQ(rig.body.cost, 2.5);
  EXPECT_EQ(rig.body.turns, 7u);
  EXPECT_EQ(rig.body.update.context_used, std::optional<std::optional<std::int64_t>>(100));
  // The snapshot has a context but no window size, so the outer optional is set and the inner one
  // is empty. `std::in_place` is needed to build that, as a bare `std::nullopt` would empty the
  // outer one.
  EXPECT_EQ(rig.body.update.context_window, std::optional<std::optional<std::int64_t>>(std::in_place, std::nullopt));

  // A frame that changes nothing leaves the body as it was.
  rig.body.dirty = false;
  const auto before = rig.body.update;
  rig.body.frame(live::LiveFrame{live::LiveFrame::KeepAlive{}});
  // The status is already "idle" in the update, so repeating it is no change.
  rig.body.frame(body_event(R"({"type":"system","subtype":"status","status":"idle"})"));
  EXPECT_FALSE(rig.body.dirty);
  EXPECT_EQ(rig.body.update, before);
}

TEST(BodyBind, AHeadTheMachineDoesNotFindQueuesTheRefusalAndAGoodHeadMakesABody) {
  test_support::LogCapture logs;
  runtime::Runtime rt(2);
  auto clock = std::make_shared<runtime::ManualClock>();
  auto store = std::make_shared<test_support::MemoryStore>(clock);
  auto objects = so::SessionObjects::with_class(store, so::machine_class, clock, rt.executor());
  auto port = std::make_shared<test_support::ScriptedPort>(rt.executor(), clock);
  // Each call builds its own frame list, since `bind` takes it over, and waits for the coroutine
  // to finish on the runtime. The answer therefore depends only on what the port was last scripted
  // to give.
  auto bind = [&] {
    std::vector<std::shared_ptr<const live::LiveFrame>> frames{
        std::make_shared<const live::LiveFrame>(body_event(R"({"type":"system","subtype":"status","status":"busy"})"))};
    return test_support::take(test_support::spawn_future(
        rt.executor(), so::bind(objects, port, "main", body_viewer(), body_uuid(3), std::move(frames))));
  };

  port->on<Op::SessionsHead>().fail(PortError::not_found());
  EXPECT_FALSE(bind().has_value());
  EXPECT_NE(logs.text().find("session object body skipped: session head unavailable"), std::string::npos);

  tessaline_ui_contract::ops::sessions::SessionHead head;
  head.channel = "main";
  head.session = body_row();
  live::PermissionFact open;
  open.request_id = "p1";
  head.permissions = std::vector<live::PermissionFact>{open};
  head.cost = live::LiveCost{"main", 1.5, std::nullopt, 2};
  port->on<Op::SessionsHead>().answer(head);
  auto body = bind();
  ASSERT_TRUE(body.has_value());
  // The head seeds the tracking: its open permissions become the pending ids, and its cost gives
  // the starting totals.
  EXPECT_EQ(body->pending, std::vector<std::string>{"p1"});
  EXPECT_EQ(body->cost, 1.5);
  EXPECT_EQ(body->turns, 2u);
  EXPECT_FALSE(body->dirty);  // the first update was taken
  // The "busy" frame handed to `bind` went out with that first update, so no status is left here.
  EXPECT_FALSE(body->update.status.has_value());

  // Everything else in this head is still good; a channel other than the requested "main" is
  // enough to get no body.
  head.channel = "other";
  port->on<Op::SessionsHead>().answer(head);
  EXPECT_FALSE(bind().has_value());
  // Drops this reference while the runtime, store and clock still exist. The `bind` lambda
  // captures `objects` by reference, so it must not be called after this.
  objects.reset();
}

}  // namespace
