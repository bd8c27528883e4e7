// Subagent facts: every refusal of an incomplete answer (one table, each
// row one missing or bad fact), the offset limits, the unreported and
// reported forms, and the machine's row order kept.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tessaline_ui/pages/subagents/subagent_facts.hpp"

namespace subagent_facts_test {

using namespace tessaline_ui::pages::subagents;
namespace ops = tessaline_ui_contract::ops::sessions;
using namespace std::chrono_literals;

// Fixed read time, so the tests can compare the resulting time exactly instead of within a
// tolerance.
const auto AT = std::chrono::sys_time<std::chrono::nanoseconds>(1'700'000'000s);

// Fills the facts the refusal table below demands of a subagent and leaves description, model and
// last activity unset. The name is built from r.id because id has already been moved from. The
// start carries +02:00, an offset no read in these tests uses, so the row's own offset can be told
// from the machine's.
ops::SubagentRow agent(std::string id, std::string status = "Running") {
  ops::SubagentRow r;
  r.id = std::move(id);
  r.name = "n-" + r.id;
  r.agent_type = "general";
  r.teammate = false;
  r.status = std::move(status);
  r.started = "2026-03-01T12:00:00+02:00";
  return r;
}

// A finished task with no start time. Next to the table row that sets a bad start, it shows that a
// start may be absent but not malformed.
ops::TaskRow shell(std::string id) {
  ops::TaskRow r;
  r.id = std::move(id);
  r.kind = "shell";
  r.label = "npm test " + r.id;
  r.status = "Done";
  r.finished = "2026-03-01T10:00:00Z";
  return r;
}

// A complete answer that from_read accepts, used as the base that tests alter. The ids come as b,
// a, c and t2, t1, in no sorted order, so a reader that sorted its rows would fail the order test.
// harness_name stays unset, which lets one table row make a bad answer just by setting the
// reported flag to false.
ops::SessionActivity reported() {
  ops::SessionActivity read;
  read.channel = "c";
  read.reported = true;
  read.busy = false;
  read.utc_offset_seconds = 3600;
  read.subagents = std::vector<ops::SubagentRow>{agent("b"), agent("a", "Idle"), agent("c", "Stopped")};
  read.tasks = std::vector<ops::TaskRow>{shell("t2"), shell("t1")};
  return read;
}

TEST(SubagentFacts, RefusesAnIncompleteAnswerWhole) {
  using Change = std::function<void(ops::SessionActivity&)>;
  // Each change spoils one fact of reported(), so a failing row points at one check. The spoiled
  // entry sits at varying positions in the lists, so looking at the first entry alone would not be
  // enough. Kinds and statuses are matched exactly: another case, a trailing space or an unknown
  // word refuses the answer.
  const std::pair<std::string, Change> cases[] = {
      {"no offset", [](auto& r) { r.utc_offset_seconds.reset(); }},
      {"offset 86400", [](auto& r) { r.utc_offset_seconds = 86400; }},
      {"offset -86400", [](auto& r) { r.utc_offset_seconds = -86400; }},
      {"no reported flag", [](auto& r) { r.reported.reset(); }},
      {"unreported without a harness name", [](auto& r) { r.reported = false; }},
      {"no subagent list", [](auto& r) { r.subagents.reset(); }},
      {"no task list", [](auto& r) { r.tasks.reset(); }},
      {"no busy state", [](auto& r) { r.busy.reset(); }},
      {"a subagent without a name", [](auto& r) { (*r.subagents)[1].name.reset(); }},
      {"a subagent without a type", [](auto& r) { (*r.subagents)[2].agent_type.reset(); }},
      {"a subagent paused", [](auto& r) { (*r.subagents)[1].status = "Paused"; }},
      {"a subagent status in lower case", [](auto& r) { (*r.subagents)[0].status = "running"; }},
      {"a subagent time not RFC 3339", [](auto& r) { (*r.subagents)[2].last_activity = "yesterday"; }},
      {"a subagent without its teammate flag", [](auto& r) { (*r.subagents)[0].teammate.reset(); }},
      {"a task without a kind", [](auto& r) { (*r.tasks)[1].kind.reset(); }},
      {"a task of kind Shell", [](auto& r) { (*r.tasks)[0].kind = "Shell"; }},
      {"a task of kind MONITOR", [](auto& r) { (*r.tasks)[0].kind = "MONITOR"; }},
      {"a task of kind \"shell \"", [](auto& r) { (*r.tasks)[1].kind = "shell "; }},
      {"a task of another kind", [](auto& r) { (*r.tasks)[1].kind = "watcher"; }},
      {"a task of an empty kind", [](auto& r) { (*r.tasks)[1].kind = ""; }},
      {"a task without a label", [](auto& r) { (*r.tasks)[0].label.reset(); }},
      {"a task without a status", [](auto& r) { (*r.tasks)[0].status.reset(); }},
      {"a task time not RFC 3339", [](auto& r) { (*r.tasks)[0].started = "2026-03-01 10:00"; }},
  };
  for (const auto& [name, change] : cases) {
    // A fresh read per row: the changes must not pile up, and from_read is handed the value by
    // move.
    auto read = reported();
    change(read);
    EXPECT_EQ(Facts::from_read(std::move(read), AT), std::unexpected(missing_facts())) << name;
  }
  // The rows above compare with missing_facts() itself, so its code and wording are pinned once
  // here.
  const auto refusal = missing_facts();
  EXPECT_EQ(refusal.code, tessaline_ui_contract::ErrorCode::refused);
  EXPECT_EQ(refusal.lines.human,
            "This machine sent an incomplete list of subagents, so they can't be shown. Update the Tessaline on that "
            "machine, then reload this page.");
  EXPECT_TRUE(refusal.lines.agent.starts_with("missing_facts; cause: sessions/activity returned no reported flag, "));
}

TEST(SubagentFacts, ReportedKeepsTheMachinesOrderAndOffset) {
  // The widest offsets allowed, one second inside the refused 86400 on either side, and zero.
  for (const std::int32_t offset : {86399, -86399, 0}) {
    auto read = reported();
    read.utc_offset_seconds = offset;
    // A harness name on a reported answer does not turn it into the unreported form.
    read.harness_name = "ignored";
    auto facts = Facts::from_read(std::move(read), AT);
    ASSERT_TRUE(facts) << offset;
    EXPECT_EQ(facts->at, (tessaline_ui::events::OffsetDateTime{AT, offset}));
    const auto& r = std::get<Reported>(facts->what);
    EXPECT_FALSE(r.busy);
    ASSERT_EQ(r.activity.subagents.size(), 3u);
    EXPECT_EQ(r.activity.subagents[0].id, "b");
    EXPECT_EQ(r.activity.subagents[1].status, ItemStatus::Idle);
    EXPECT_EQ(r.activity.subagents[2].status, ItemStatus::Stopped);
    // 7200 seconds is the +02:00 in the row's own text, whichever machine offset the loop is on.
    EXPECT_EQ(r.activity.subagents[0].started->offset_seconds, 7200);
    ASSERT_EQ(r.activity.tasks.size(), 2u);
    EXPECT_EQ(r.activity.tasks[0].id, "t2");
    EXPECT_EQ(r.activity.tasks[1].status, ItemStatus::Done);
  }
  // Empty lists are facts and pass, unlike the absent lists refused above. The result holds a
  // default activity and busy false.
  ops::SessionActivity empty;
  empty.reported = true;
  empty.busy = false;
  empty.utc_offset_seconds = 0;
  empty.subagents = std::vector<ops::SubagentRow>{};
  empty.tasks = std::vector<ops::TaskRow>{};
  auto facts = Facts::from_read(std::move(empty), AT);
  ASSERT_TRUE(facts);
  EXPECT_EQ(std::get<Reported>(facts->what), (Reported{{}, false}));
}

TEST(SubagentFacts, RowsReadTheirKindLabelAndTeammateFlag) {
  // A task: its kind as the monitor flag, its label as sent (an empty one
  // too), its times only when sent.
  struct TaskCase {
    std::string kind;
    std::string label;
    bool monitor;
  };
  // The empty label is a value and is kept, while an absent label refuses the answer.
  const TaskCase tasks[] = {{"shell", "npm test", false}, {"monitor", "tail -f app.log", true}, {"shell", "", false}};
  for (const auto& c : tasks) {
    ops::TaskRow row;
    row.id = "t";
    row.kind = c.kind;
    row.label = c.label;
    row.status = "Running";
    const auto got = task(row);
    ASSERT_TRUE(got) << c.kind << " " << c.label;
    EXPECT_EQ(got->monitor, c.monitor) << c.kind;
    EXPECT_EQ(got->label, c.label);
    EXPECT_FALSE(got->started);
    EXPECT_FALSE(got->finished);
  }
  // A subagent: the flag as sent; every optional fact may be left out.
  for (const bool teammate : {true, false}) {
    ops::SubagentRow row;
    row.id = "a";
    row.name = "n";
    row.agent_type = "t";
    row.teammate = teammate;
    row.status = "Stopped";
    const auto got = subagent(row);
    ASSERT_TRUE(got) << teammate;
    EXPECT_EQ(got->teammate, teammate);
    EXPECT_EQ(got->status, ItemStatus::Stopped);
    EXPECT_FALSE(got->description || got->model || got->started || got->last_activity);
  }
}

TEST(SubagentFacts, UnreportedLooksAtNothingElse) {
  // Busy and the tasks are left out too, and the Paused row would refuse a reported answer. The
  // harness name and the offset are what this form carries.
  ops::SessionActivity read;
  read.reported = false;
  read.harness_name = "Other agent";
  read.utc_offset_seconds = -3600;
  read.subagents = std::vector<ops::SubagentRow>{agent("x", "Paused")};  // not looked at
  auto facts = Facts::from_read(std::move(read), AT);
  ASSERT_TRUE(facts);
  EXPECT_EQ(std::get<Unreported>(facts->what).harness, "Other agent");
  EXPECT_EQ(facts->at.offset_seconds, -3600);
}

}  // namespace subagent_facts_test
