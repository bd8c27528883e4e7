// The studio's schedules as a machine keeps them: the preview follows the
// expression and refuses one that does not read, a new schedule runs when
// its expression says, a triggered run counts in the list and ends on the
// clock, and the firings the clock passes are recorded as runs. Every call
// goes through HttpPort and the daemon; the machine's clock is the test's,
// set to a Monday morning, and its data stands against it as the world's
// does.

#include <algorithm>
#include <string>

#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/world.hpp"
#include "world_support.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
namespace machine = contract::ops::machine;
namespace schedules = contract::ops::schedules;
using contract::ErrorCode;
using contract::http::HttpPort;

const std::string NIGHTLY = "sched-nightly-deps";

class SchedulesWorldTest : public WorldTest {
 protected:
  std::shared_ptr<test_support::StandInMachine> m;
  std::unique_ptr<test_support::StandInDaemon> daemon;

  void SetUp() override {
    // A Monday, 07:00:13 UTC.
    const auto monday = *test_support::parse_rfc3339("2026-12-28T07:00:13Z");
    clock->advance(std::chrono::duration_cast<runtime::Clock::Duration>(monday - clock->wall_now()));
    auto seed = sample(std::string(STUDIO));
    test_support::settle_seed(seed, clock->wall_now());
    m = test_support::StandInMachine::create(rt.executor(), clock, std::move(seed), quiet());
    daemon = serve(m);
  }
  void TearDown() override { run(daemon->stop()); }

  schedules::ScheduleRead listed(const HttpPort& port, const std::string& id,
                                 std::optional<schedules::ScheduleRunRead>* latest = nullptr) {
    auto list = run(port.schedules_list(slice::Read{}));
    EXPECT_TRUE(list && list->schedules);
    auto found =
        std::find_if(list->schedules->begin(), list->schedules->end(), [&](const auto& s) { return s.id == id; });
    EXPECT_NE(found, list->schedules->end()) << id;
    if (latest != nullptr) {
      latest->reset();
      for (const auto& r : list->latest_runs.value_or(std::vector<schedules::ScheduleRunRead>{})) {
        if (r.schedule_id == id) *latest = r;
      }
    }
    return found != list->schedules->end() ? *found : schedules::ScheduleRead{};
  }
};

TEST_F(SchedulesWorldTest, ThePreviewFollowsTheExpressionAndRefusesOneThatDoesNotRead) {
  const HttpPort port = port_to(*daemon);
  const struct {
    const char* expression;
    const char* description;
    const char* next;
  } read[] = {
      {"0 9 * * 1-5", "at 09:00 UTC on Monday to Friday", "2026-12-28T09:00:00Z"},
      {"30 14 * * *", "at 14:30 UTC every day", "2026-12-28T14:30:00Z"},
      {"*/15 * * * *", "every 15 minutes", "2026-12-28T07:15:00Z"},
      // As the pages send a stored expression back: seconds first, a year
      // after.
      {"0 30 14 * * * *", "at 14:30 UTC every day", "2026-12-28T14:30:00Z"},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.expression);
    auto preview = run(port.schedules_preview(machine::CronPreviewRequest{c.expression}));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->description, c.description);
    EXPECT_EQ(preview->next_run_at, c.next);
    EXPECT_FALSE(preview->error);
  }
  for (const char* wrong : {"61 99 * * *", "every day", ""}) {
    SCOPED_TRACE(wrong);
    auto preview = run(port.schedules_preview(machine::CronPreviewRequest{wrong}));
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->description);
    EXPECT_FALSE(preview->next_run_at);
    ASSERT_TRUE(preview->error);
    EXPECT_TRUE(preview->error->starts_with("Invalid cron expression: ")) << *preview->error;
  }
  EXPECT_EQ(*run(port.schedules_preview(machine::CronPreviewRequest{"61 99 * * *"}))->error,
            "Invalid cron expression: minute 61 is out of range (0-59).");
  // The next run moves with the clock.
  clock->advance(8h);
  EXPECT_EQ(run(port.schedules_preview(machine::CronPreviewRequest{"30 14 * * *"}))->next_run_at,
            "2026-12-29T14:30:00Z");
}

TEST_F(SchedulesWorldTest, ANewScheduleRunsByItsExpressionAndOneThatCannotRunIsRefused) {
  const HttpPort port = port_to(*daemon);
  auto create = [&](std::string name,
                    std::string expression,
                    std::optional<std::string> strategy = std::nullopt,
                    std::optional<std::string> channel = std::nullopt) {
    return run(port.schedules_create(machine::ScheduleCreateRequest{std::move(name),
                                                                    std::move(expression),
                                                                    "/home/dev/src/webshop",
                                                                    "Triage.",
                                                                    std::move(strategy),
                                                                    std::move(channel)}));
  };
  auto made = create("Afternoon triage", "30 14 * * *");
  ASSERT_TRUE(made && made->schedule) << made.error().lines.agent;
  EXPECT_EQ(made->schedule->next_run_at, "2026-12-28T14:30:00Z");
  EXPECT_EQ(listed(port, made->id).next_run_at, "2026-12-28T14:30:00Z");
  EXPECT_EQ(listed(port, made->id).run_count, 0);

  // An expression that does not read: the machine's write refusal, which
  // the page words as a save that failed.
  auto invalid = create("Bad timing", "61 99 * * *");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, ErrorCode::refused);
  EXPECT_EQ(invalid.error().lines.human, "Save failed: invalid cron expression: minute 61 is out of range (0-59)");
  EXPECT_TRUE(invalid.error().lines.agent.starts_with("machine_write_refused; ")) << invalid.error().lines.agent;
  // A name already taken, as the machine's store refuses it.
  auto taken = create("Afternoon triage", "0 6 * * *");
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().lines.human.find("UNIQUE constraint failed: schedules.name"), std::string::npos);
  // A session to resume that the machine does not have.
  auto nowhere = create("Resume nothing", "0 6 * * *", "resume", "no-such-session");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code, ErrorCode::not_found);
  EXPECT_TRUE(create("Resume the nightly one", "0 6 * * *", "resume", "nightly-deps"));
  // None of the refused ones was kept.
  auto list = run(port.schedules_list(slice::Read{}));
  EXPECT_EQ(std::count_if(list->schedules->begin(),
                          list->schedules->end(),
                          [](const auto& s) { return s.name == "Bad timing" || s.name == "Resume nothing"; }),
            0);
}

TEST_F(SchedulesWorldTest, ATriggeredRunCountsInTheListAndEndsOnTheClock) {
  const HttpPort port = port_to(*daemon);
  std::optional<schedules::ScheduleRunRead> latest;
  const auto before = listed(port, NIGHTLY, &latest);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status, "completed");

  auto triggered = run(port.schedules_trigger(machine::MachineTarget{NIGHTLY}));
  ASSERT_TRUE(triggered) << triggered.error().lines.agent;
  const auto after = listed(port, NIGHTLY, &latest);
  EXPECT_EQ(after.run_count, before.run_count.value_or(0) + 1);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->reason, "manual");
  EXPECT_EQ(latest->status, "running");
  EXPECT_EQ(latest->started_at, "2026-12-28T07:00:13Z");
  EXPECT_EQ(after.last_run_at, latest->started_at);
  EXPECT_FALSE(latest->completed_at);
  // The cost totals count it too.
  auto list = run(port.schedules_list(slice::Read{}));
  auto cost =
      std::find_if(list->costs->begin(), list->costs->end(), [](const auto& c) { return c.schedule_id == NIGHTLY; });
  ASSERT_NE(cost, list->costs->end());
  auto runs = run(port.schedules_runs(schedules::ScheduleRunsRequest{NIGHTLY, std::nullopt, 100}));
  EXPECT_EQ(cost->run_count, static_cast<std::int64_t>(runs->runs->size()));

  clock->advance(12s);
  listed(port, NIGHTLY, &latest);
  EXPECT_EQ(latest->status, "completed");
  EXPECT_EQ(latest->completed_at, "2026-12-28T07:00:25Z");
  EXPECT_EQ(latest->duration_ms, 12000);
  EXPECT_EQ(latest->channel, "nightly-deps");
}

// Held, a triggered run stays under way however far the clock moves; a
// step lets it end now (or at its own time, when that has passed), and a
// release lets it end when its time is up, as an unheld run does.
TEST_F(SchedulesWorldTest, AHeldRunEndsOnlyWhenLetGo) {
  using namespace std::chrono_literals;
  const HttpPort port = port_to(*daemon);
  const struct {
    const char* name;
    std::chrono::seconds held_for;
    bool step;  // let go with a step (still held), or released
    // Still under way once let go, until this much later.
    std::chrono::seconds ends_after;
    std::int64_t duration_ms;
  } cases[] = {
      {"a step before its time ends it now", 5s, true, 0s, 5000},
      {"a step past its time ends it at its time", 30s, true, 0s, 12000},
      {"a release before its time leaves it its time", 5s, false, 7s, 12000},
      {"a release past its time ends it at its time", 30s, false, 0s, 12000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m->hold_schedules(true);
    ASSERT_TRUE(run(port.schedules_trigger(machine::MachineTarget{NIGHTLY})));
    std::optional<schedules::ScheduleRunRead> latest;
    clock->advance(c.held_for);
    listed(port, NIGHTLY, &latest);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->status, "running");
    EXPECT_FALSE(latest->completed_at);
    if (c.step) {
      m->hold_schedules(true, 1);
    } else {
      m->hold_schedules(false);
    }
    if (c.ends_after > 0s) {
      listed(port, NIGHTLY, &latest);
      EXPECT_EQ(latest->status, "running");
      clock->advance(c.ends_after - 1s);
      listed(port, NIGHTLY, &latest);
      EXPECT_EQ(latest->status, "running");
      clock->advance(1s);
    }
    listed(port, NIGHTLY, &latest);
    EXPECT_EQ(latest->status, "completed");
    EXPECT_EQ(latest->duration_ms, c.duration_ms);
    ASSERT_TRUE(latest->started_at && latest->completed_at);
    EXPECT_EQ(*test_support::parse_rfc3339(*latest->completed_at) - *test_support::parse_rfc3339(*latest->started_at),
              std::chrono::milliseconds(c.duration_ms));
  }
}

TEST_F(SchedulesWorldTest, TheFiringsTheClockPassesAreRecordedAsRuns) {
  const HttpPort port = port_to(*daemon);
  std::optional<schedules::ScheduleRunRead> latest;
  auto nightly = listed(port, NIGHTLY, &latest);
  // The data's last run moved whole weeks, to a 02:00 of the past week;
  // the firings since then ran, as on a machine that was up.
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->started_at, "2026-12-28T02:00:00Z");
  EXPECT_EQ(latest->reason, "cron");
  EXPECT_EQ(latest->status, "completed");
  EXPECT_EQ(nightly.next_run_at, "2026-12-29T02:00:00Z");
  const auto count = nightly.run_count.value_or(0);

  // Past the next 02:00 and the run's end.
  clock->advance(19h + 15s);
  nightly = listed(port, NIGHTLY, &latest);
  EXPECT_EQ(nightly.run_count, count + 1);
  EXPECT_EQ(latest->started_at, "2026-12-29T02:00:00Z");
  EXPECT_EQ(latest->status, "completed");
  EXPECT_EQ(nightly.last_run_at, "2026-12-29T02:00:00Z");
  EXPECT_EQ(nightly.next_run_at, "2026-12-30T02:00:00Z");

  // A disabled schedule misses its firings; switched on, it runs from
  // then on.
  const std::string weekly = "sched-weekly-report";
  EXPECT_FALSE(listed(port, weekly).next_run_at);
  const auto weekly_runs = listed(port, weekly).run_count;
  ASSERT_TRUE(run(port.schedules_toggle(machine::MachineTarget{weekly})));
  const auto on = listed(port, weekly);
  EXPECT_EQ(on.run_count, weekly_runs);
  EXPECT_EQ(on.next_run_at, "2027-01-04T08:00:00Z");
  ASSERT_TRUE(run(port.schedules_toggle(machine::MachineTarget{weekly})));
  EXPECT_FALSE(listed(port, weekly).next_run_at);
}

TEST_F(SchedulesWorldTest, AClockJumpCountsEveryFiringItPassedAndKeepsTheLastOnesAsRuns) {
  const HttpPort port = port_to(*daemon);
  const struct {
    const char* name;
    const char* expression;
    std::chrono::seconds jump;
    std::int64_t firings;
    const char* last;
  } cases[] = {
      // Every second over a year and a half: counted, not walked one by one.
      {"Every second", "* * * * * *", std::chrono::days(548), 548LL * 86400, "2028-06-28T07:00:13Z"},
      {"Half hours", "0,30 * * * *", std::chrono::days(3) + 1h, 3 * 48 + 2, "2028-07-01T08:00:00Z"},
      {"Six a day", "0/10 30 14 * * *", std::chrono::days(2), 2 * 6, "2028-07-02T14:30:50Z"},
      // Every second over 68 years: two billion firings, which a walk
      // one by one would not get through in the test's time.
      {"Every second for 68 years", "* * * * * *", std::chrono::days(25000), 25000LL * 86400, "2096-12-13T08:00:13Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = run(port.schedules_create(machine::ScheduleCreateRequest{
        c.name, c.expression, "/home/dev/src/webshop", "Triage.", std::nullopt, std::nullopt}));
    ASSERT_TRUE(made && made->schedule) << made.error().lines.agent;
    EXPECT_EQ(listed(port, made->id).run_count, 0);
    clock->advance(std::chrono::duration_cast<runtime::Clock::Duration>(c.jump));
    std::optional<schedules::ScheduleRunRead> latest;
    const auto after = listed(port, made->id, &latest);
    EXPECT_EQ(after.run_count, c.firings);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->started_at, c.last);
    EXPECT_EQ(latest->reason, "cron");
    auto runs = run(port.schedules_runs(schedules::ScheduleRunsRequest{made->id, std::nullopt, 100}));
    ASSERT_TRUE(runs && runs->runs);
    // The last few firings are runs; the rest are only counted.
    EXPECT_EQ(static_cast<std::int64_t>(runs->runs->size()), std::min<std::int64_t>(c.firings, 50));
  }
}

}  // namespace
