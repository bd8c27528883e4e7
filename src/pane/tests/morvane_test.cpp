// The store queue and the store jobs: serial jobs, the follow-up first,
// steps that wait for a clean queue, and the clear and the launch wipe
// against a store whose completions come at once, late, in any order or
// never.

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "pane/morvane.hpp"
#include "pane/policy.hpp"
#include "platform/headless_shell.hpp"
#include "platform/pane_data.hpp"

namespace {

using namespace tessaline_desktop;
using namespace tessaline_desktop::pane;
using platform::ScriptedPaneData;
using platform::StoreCookie;

// The queue and the store pointer are process-wide, so each test starts from a reset and leaves
// one behind. The destructor body runs before the members are destroyed, so the pointer to `store`
// is taken back while the store still exists.
struct StoreRig {
  StoreRig() : shell(std::nullopt, "test") {
    shell.start([](platform::RunEvent&) {});
    morvane::reset();
    morvane::use_store(&store);
  }
  ~StoreRig() {
    morvane::use_store(nullptr);
    morvane::reset();
  }
  platform::HeadlessShell shell;
  ScriptedPaneData store;
};

TEST(StoreQueue, JobsRunOneAtATimeTheFollowUpFirstAndWaitingStepsWhenClean) {
  struct Case {
    std::string name;
    std::vector<std::string> turns;
    std::string trace;  // what ran, in order
    // True only when no job is open and no waiting step is left in `PENDING`; a case whose last
    // job was never finished ends false.
    bool clean;         // the queue at the end
  };
  const std::vector<Case> cases = {
      {"a job on an idle queue runs at once", {"job A"}, "A ", false},
      {"a second job waits for the first one's finish", {"job A", "job B", "finish"}, "A B ", false},
      {"a waiting step runs once the queue is clean", {"job A", "wait W", "job B", "finish", "finish"}, "A B W ", true},
      {"a step on a clean queue runs at once", {"wait W"}, "W ", true},
      {"the follow-up runs ahead of queued jobs", {"job A", "job B", "finish F", "finish", "finish"}, "A F B ", true},
      {"a waiting step that starts a job holds the rest back",
       {"job A", "wait W queues X", "wait V", "finish", "finish"},
       "A W X V ",
       true},
      {"a job finishing inside itself lets the next start", {"job A finishes-inside", "job B", "finish"}, "A B ", true},
  };
  for (const auto& c : cases) {
    StoreRig f;
    std::string trace;
    // Builds a closure that outlives this call, so the name and flag are copied and only `trace`
    // is shared. Without `finish_inside` the job stays open until a later "finish" turn. With "job
    // A", "job B", "finish F", F takes the place of A, and B starts only at the next finish.
    auto job = [&](std::string name, bool finish_inside) {
      return [&trace, name, finish_inside] {
        trace += name + " ";
        if (finish_inside) morvane::finish();
      };
    };
    for (const auto& turn : c.turns) {
      if (turn == "finish") {
        morvane::finish();
      } else if (turn == "finish F") {
        morvane::finish(job("F", false));
      } else if (turn.starts_with("job ")) {
        // The single letter after "job " is the job's name; the suffix makes it finish before its
        // own call returns.
        morvane::enqueue(job(turn.substr(4, 1), turn.ends_with("finishes-inside")));
      } else if (turn == "wait W queues X") {
        // This exact match has to come before the "wait " prefix test, which would otherwise take
        // the turn and never queue X. W runs at the first finish and opens X, so V stays held
        // until the second finish.
        morvane::when_clean([&] {
          trace += "W ";
          morvane::enqueue(job("X", false));
        });
      } else if (turn.starts_with("wait ")) {
        // A waiting step is not a job and needs no finish, so the same closure serves with
        // `finish_inside` false.
        morvane::when_clean(job(turn.substr(5, 1), false));
      }
    }
    EXPECT_EQ(trace, c.trace) << c.name;
    EXPECT_EQ(morvane::QUEUE.clean() && morvane::PENDING.empty(), c.clean) << c.name;
  }
}

TEST(StoreJobs, AClearFinishesBeforeItsDoneAndTheNextClearStartsFirst) {
  StoreRig f;
  pane_test::LogCapture log;
  std::string trace;
  morvane::clear_store(f.shell, [&] { trace += "done1 "; });
  morvane::clear_store(f.shell, [&] { trace += "done2 "; });
  morvane::when_clean([&] { trace += "page "; });
  // Only the first clear has reached the store; the second is queued behind it, and the page step
  // waits for both.
  ASSERT_EQ(f.store.log, (std::vector<std::string>{"clear"}));
  ASSERT_TRUE(f.store.complete());
  // The second clear was asked of the store before the first done ran.
  EXPECT_EQ(f.store.log, (std::vector<std::string>{"clear", "clear"}));
  EXPECT_EQ(trace, "done1 ");
  ASSERT_TRUE(f.store.complete());
  // The second clear closes its job before it calls its done. That leaves the queue clean, so the
  // waiting page step runs first and `done2` comes last.
  EXPECT_EQ(trace, "done1 page done2 ");
  EXPECT_EQ(morvane::PICK, 2U);
  std::size_t emptied = 0;
  for (const auto& line : log.lines()) {
    if (line == "info the browser pane's website data is removed; its next page starts empty") ++emptied;
  }
  EXPECT_EQ(emptied, 2U);
}

// The scripted store holds a request until `complete()` is called, which this test never does. The
// clear's job therefore stays open, and neither its done nor the waiting step may run.
TEST(StoreJobs, AStoreThatNeverCompletesHoldsEveryPageBack) {
  StoreRig f;
  bool done = false;
  bool page = false;
  morvane::clear_store(f.shell, [&] { done = true; });
  morvane::when_clean([&] { page = true; });
  EXPECT_FALSE(done);
  EXPECT_FALSE(page);
  EXPECT_EQ(f.store.waiting(), 1U);
}

TEST(StoreJobs, OffTheMainThreadAClearDropsItsDone) {
  StoreRig f;
  pane_test::LogCapture log;
  bool done = false;
  // Joining before the checks makes the plain `bool` safe to read and means the refused call has
  // already returned.
  std::thread([&] { morvane::clear_store(f.shell, [&] { done = true; }); }).join();
  EXPECT_FALSE(done);
  EXPECT_TRUE(f.store.log.empty());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "error the browser pane's store can be emptied only on the main thread; nothing was removed"}));
}

// Only the name and domain matter here: the name shows up in the store's log, and the domain
// decides whether the launch wipe deletes the cookie.
StoreCookie cookie(std::string name, std::string domain) {
  StoreCookie made;
  made.name = std::move(name);
  made.value = "v";
  made.domain = std::move(domain);
  made.path = "/";
  return made;
}

TEST(StoreJobs, TheLaunchWipeByKeepCookiesAndCompletionOrder) {
  const std::string d(policy::platform_domain());
  struct Case {
    std::string name;
    bool keep;
    std::vector<std::string> records;
    std::vector<StoreCookie> cookies;
    // Which waiting operation completes at each turn (always the oldest
    // unless given): the cookie deletions in any order.
    std::vector<std::size_t> order;
    std::vector<std::string> lines;
    std::vector<std::string> asked;
    std::vector<std::string> records_left;
    std::size_t cookies_left;
  };
  // In the last case the three cookie deletions wait together. Turn 3 completes index 2, which is
  // s3; the list shrinks, and two turns at index 0 then complete s1 and s2. Domains equal to `d`,
  // under it, or written with a leading dot all match, while example.org stays.
  const std::vector<Case> cases = {
      {"keep off: everything goes",
       false,
       {d, "example.org"},
       {cookie("a", "example.org")},
       {0},
       {"info Keep cookies is off: all of the browser pane's website data was removed at launch"},
       {"clear"},
       {},
       0},
      {"keep on, nothing of the platform: one line, a sweep, no more",
       true,
       {"example.org"},
       {cookie("a", ".example.org")},
       {0, 0},
       {"info the browser pane's store holds no " + d + " website data"},
       {"records", "cookies"},
       {"example.org"},
       1},
      {"keep on, two records and three cookies deleted in any order",
       true,
       {d, "apps." + d, "example.org"},
       {cookie("s1", "acme." + d), cookie("s2", "." + d), cookie("x", "example.org"), cookie("s3", d)},
       {0, 0, 0, 2, 0, 0},
       {"info " + d + " website data removed from the browser pane's store at launch count=2",
        "info " + d + " cookies removed from the browser pane's store at launch count=3"},
       {"records", "remove-records", "cookies", "delete-cookie s1", "delete-cookie s2", "delete-cookie s3"},
       {"example.org"},
       1},
  };
  for (const auto& c : cases) {
    StoreRig f;
    pane_test::LogCapture log;
    f.store.held_records = c.records;
    f.store.held_cookies = c.cookies;
    bool page = false;
    morvane::wipe_at_launch(f.shell, c.keep);
    morvane::when_clean([&] { page = true; });
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      // Checked before every completion, so a page released by anything but the last operation
      // fails at the turn where it happened.
      EXPECT_FALSE(page) << c.name << " turn " << i;
      ASSERT_TRUE(f.store.complete(c.order[i])) << c.name << " turn " << i;
    }
    // Nothing may still be waiting, which shows that `order` covered every operation the wipe
    // asked for.
    EXPECT_EQ(f.store.waiting(), 0U) << c.name;
    EXPECT_TRUE(page) << c.name;
    EXPECT_TRUE(morvane::QUEUE.clean()) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
    EXPECT_EQ(f.store.log, c.asked) << c.name;
    EXPECT_EQ(f.store.held_records, c.records_left) << c.name;
    EXPECT_EQ(f.store.held_cookies.size(), c.cookies_left) << c.name;
  }
}

// A wipe that could not run must not let a page open on data it should have removed, so the queue
// stays unclean although the store was never asked.
TEST(StoreJobs, OffTheMainThreadTheLaunchWipeJamsTheQueue) {
  StoreRig f;
  bool page = false;
  std::thread([&] { morvane::wipe_at_launch(f.shell, true); }).join();
  // Gives anything the other thread posted to the main thread its turn before the step is queued.
  f.shell.drain();
  morvane::when_clean([&] { page = true; });
  EXPECT_FALSE(page);
  EXPECT_TRUE(f.store.log.empty());
}

TEST(AppsDrawer, HeightsByLines) {
  // Zero lines take the height of one, and each further line adds 40: three give 122 + 80 = 202.
  // Seven would give 362, so the cap of 360 applies.
  for (auto [lines, height] :
       {std::pair<std::size_t, double>{0, 122}, {1, 122}, {2, 162}, {3, 202}, {6, 322}, {7, 360}, {9, 360}}) {
    EXPECT_EQ(morvane::drawer_height(lines), height) << lines;
  }
}

}  // namespace
