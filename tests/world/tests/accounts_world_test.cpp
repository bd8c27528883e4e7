// The accounts of the studio's sample data as the Accounts page reads them:
// one account in each state the cards draw, Codex logins signed in and out,
// a report of several models and a session whose cache is warm; the times
// read against the world's present; a refresh that settles by itself after
// a few seconds; and a session moved to the machine's own login.

#include <algorithm>
#include <string>

#include "json/date_time.hpp"
#include "tessaline_ui/pages/account_facts/account_facts.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "world_support.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
namespace facts = tessaline_ui::account_facts;

class AccountsWorldTest : public WorldTest {
 protected:
  facts::Accounts read(test_support::StandInMachine& m) {
    auto answer = run(m.accounts_read(slice::Read{}));
    EXPECT_TRUE(answer);
    auto made = facts::Accounts::from_read(std::move(*answer));
    EXPECT_TRUE(made);
    return *made;
  }
};

TEST_F(AccountsWorldTest, EveryStateTheCardsDraw) {
  clock->advance(std::chrono::hours(24 * 400));  // a present far from the data's own
  auto m = machine(STUDIO);
  const auto all = read(*m);
  EXPECT_TRUE(std::holds_alternative<facts::Normal>(all.view("work").state));
  EXPECT_FALSE(all.view("work").stale());
  EXPECT_TRUE(all.view("night").refreshing);
  const auto lab = all.view("lab");
  ASSERT_TRUE(std::holds_alternative<facts::AtLimit>(lab.state));
  EXPECT_EQ(std::get<facts::AtLimit>(lab.state).until - all.now, 5400);
  const auto spare = all.view("spare");
  EXPECT_TRUE(std::holds_alternative<facts::Unavailable>(spare.state));
  ASSERT_TRUE(spare.probe_failure);
  EXPECT_TRUE(spare.probe_failure->token);
  ASSERT_TRUE(all.providers);
  const auto codex_in = std::count_if(all.providers->begin(), all.providers->end(), [](const facts::ProviderLogin& p) {
    return p.provider == "codex" && p.signed_in;
  });
  const auto codex_out = std::count_if(all.providers->begin(), all.providers->end(), [](const facts::ProviderLogin& p) {
    return p.provider == "codex" && p.signed_out;
  });
  EXPECT_EQ(codex_in, 1);
  EXPECT_EQ(codex_out, 1);

  auto usage = run(m->usage_report(slice::Read{}));
  ASSERT_TRUE(usage && usage->report && usage->report->models);
  EXPECT_GE(usage->report->models->size(), 3u);

  auto summary = run(m->sessions_summary(slice::Read{}));
  ASSERT_TRUE(summary && summary->sessions && summary->now && summary->cache_ttl_secs);
  const auto warm = std::find_if(summary->sessions->begin(),
                                 summary->sessions->end(),
                                 [](const slice::SessionSummary& r) { return r.channel == "release-notes"; });
  ASSERT_NE(warm, summary->sessions->end());
  ASSERT_TRUE(warm->last_reply_at && warm->last_context_tokens);
  // Replied as the world started: warm for the cache's whole lifetime.
  auto replied = json::read_date_time(*warm->last_reply_at);
  ASSERT_TRUE(replied);
  EXPECT_LT(*summary->now - replied->seconds.time_since_epoch().count(), *summary->cache_ttl_secs);
}

TEST_F(AccountsWorldTest, ARefreshSettlesAfterAFewSeconds) {
  auto m = machine(STUDIO);
  EXPECT_TRUE(read(*m).view("night").refreshing);
  clock->advance(std::chrono::seconds(7));
  EXPECT_TRUE(read(*m).view("night").refreshing);
  clock->advance(std::chrono::seconds(1));
  const auto settled = read(*m);
  EXPECT_FALSE(settled.view("night").refreshing);
  EXPECT_EQ(settled.view("night").reading_age, 0);
  // A refresh asked for marks every account, and ends the same way.
  auto refreshed = run(m->accounts_refresh(slice::Read{}));
  ASSERT_TRUE(refreshed && refreshed->refreshing);
  EXPECT_EQ(refreshed->refreshing->size(), 5u);
  EXPECT_EQ(read(*m).refreshing.size(), 5u);
  clock->advance(std::chrono::seconds(8));
  EXPECT_TRUE(read(*m).refreshing.empty());
}

// Held, a refresh stays under way however far the clock moves; a step
// lets it settle now (or at its own time, when that has passed), and a
// release lets it settle when its time is up, as an unheld refresh does.
TEST_F(AccountsWorldTest, AHeldRefreshSettlesOnlyWhenLetGo) {
  using namespace std::chrono_literals;
  auto m = machine(STUDIO);
  const struct {
    const char* name;
    std::chrono::seconds held_for;
    bool step;  // let go with a step (still held), or released
    // Still under way once let go, until this much later.
    std::chrono::seconds settles_after;
    // The reading's age once settled: 0 when taken now.
    std::int64_t age;
  } cases[] = {
      {"a step before its time settles it now", 3s, true, 0s, 0},
      {"a step past its time settles it at its time", 20s, true, 0s, 12},
      {"a release before its time leaves it its time", 3s, false, 5s, 0},
      {"a release past its time settles it at its time", 20s, false, 0s, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m->hold_refreshes(true);
    auto refreshed = run(m->accounts_refresh(slice::Read{}));
    ASSERT_TRUE(refreshed && refreshed->refreshing);
    clock->advance(c.held_for);
    EXPECT_EQ(read(*m).refreshing.size(), 5u);
    if (c.step) {
      m->hold_refreshes(true, 1);
    } else {
      m->hold_refreshes(false);
    }
    if (c.settles_after > 0s) {
      EXPECT_EQ(read(*m).refreshing.size(), 5u);
      clock->advance(c.settles_after - 1s);
      EXPECT_EQ(read(*m).refreshing.size(), 5u);
      clock->advance(1s);
    }
    const auto settled = read(*m);
    EXPECT_TRUE(settled.refreshing.empty());
    EXPECT_FALSE(settled.view("night").refreshing);
    EXPECT_EQ(settled.view("night").reading_age, c.age);
  }
}

TEST_F(AccountsWorldTest, ASessionMovesToTheMachinesOwnLogin) {
  auto m = machine(STUDIO);
  auto asked = run(m->sessions_set_account(slice::SetAccount{"release-notes", "", std::nullopt}));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->confirm_required, true);  // its cache holds context
  auto moved = run(m->sessions_set_account(slice::SetAccount{"release-notes", "", true}));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->account, std::nullopt);
  EXPECT_EQ(moved->confirm_required, false);
  auto refused = run(m->sessions_set_account(slice::SetAccount{"release-notes", "nobody", true}));
  EXPECT_FALSE(refused);
}

}  // namespace
