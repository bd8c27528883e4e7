// The sample data as the pages will read it: every state a page shows has a
// session, every session's chat window and message-box facts carry what the
// chat page cannot do without, every raw window carries a readable side
// table, and the world's default clock starts at the data's present.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "json/json.hpp"
#include "tessaline_ui/pages/flows/flows_view.hpp"
#include "tessaline_ui/pages/session_info/session_info_tab.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/world.hpp"
#include "world_support.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;

// The status words the chat page reads a window's status as.
const std::set<std::string> STATUS_WORDS = {
    "starting", "running", "busy", "sleeping", "closed", "observing", "historical"};

class SampleDataTest : public WorldTest {};

TEST_F(SampleDataTest, EveryStateThePagesShowHasASession) {
  const auto studio = sample(std::string(STUDIO));
  auto has = [&](auto pred) { return std::any_of(studio.sessions.begin(), studio.sessions.end(), pred); };
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return !s.permissions.empty() && s.row.needs_you == true; }))
      << "a session that needs you with a permission request";
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.working && s.streaming; }))
      << "a busy session writing a reply";
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.row.status == "running" && !s.working; }))
      << "an idle session";
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.row.status == "sleeping"; })) << "asleep";
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.row.archived == true; })) << "archived";
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return !s.subagents.empty(); })) << "with subagents";
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.changes && s.changes->staged; }))
      << "with working-tree changes";
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.row.parent_channel.has_value(); })) << "a fork";
  // The message box draws differently for every status, and for a program
  // of the session's own.
  for (const std::string& word : STATUS_WORDS) {
    EXPECT_TRUE(has([&](const test_support::SessionSeed& s) { return s.row.status == word; })) << word;
  }
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) {
    return s.settings && s.settings->harness && s.settings->harness->starts_with("custom:");
  })) << "a session on a custom harness";
  EXPECT_FALSE(studio.flows.empty());
  EXPECT_FALSE(studio.schedules.empty());
  EXPECT_TRUE(studio.accounts.accounts && !studio.accounts.accounts->empty());
  EXPECT_FALSE(studio.replies.empty());
  // Clean up's lists: sleeping sessions idle for minutes, days and months,
  // archived ones, and team seats it leaves out.
  auto sleeping_tagged = [&](std::string_view tag) {
    return has([&](const test_support::SessionSeed& s) {
      return s.row.status == "sleeping" && s.row.tags &&
             std::find(s.row.tags->begin(), s.row.tags->end(), tag) != s.row.tags->end();
    });
  };
  EXPECT_TRUE(sleeping_tagged("archived"));
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.row.team.has_value(); }));
  EXPECT_TRUE(has([](const test_support::SessionSeed& s) { return s.row.channel == "seat-2"; }));
  EXPECT_FALSE(studio.agents.empty());
  // The palette's rows include addresses the pages must leave out.
  ASSERT_TRUE(studio.commands.commands);
  EXPECT_TRUE(std::any_of(studio.commands.commands->begin(), studio.commands.commands->end(), [](const auto& c) {
    return c.url == "/ui/../settings";
  }));
}

// A machine file that lists its operations lists every one: a page whose
// module needs an operation the list lacks answers "needs update" for that
// machine (the laptop's list once lacked live/answer, and its session head
// fragments all answered 426).
TEST_F(SampleDataTest, AMachineThatListsItsOperationsListsEveryOne) {
  for (const auto file : {STUDIO, LAPTOP}) {
    const auto seed = sample(std::string(file));
    if (!seed.capabilities.ops) continue;
    const std::set<std::string> listed(seed.capabilities.ops->begin(), seed.capabilities.ops->end());
    for (const contract::Op op : contract::ALL_OPS) {
      EXPECT_TRUE(listed.contains(std::string(contract::name(op)))) << file << " lacks " << contract::name(op);
    }
  }
}

TEST_F(SampleDataTest, EverySessionCarriesTheFactsTheChatPageNeeds) {
  for (const auto file : {STUDIO, LAPTOP}) {
    auto m = machine(file);
    auto rows = run(
        m->sessions_rail(sessions::SessionListRequest{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
    ASSERT_TRUE(rows && rows->sessions);
    for (const auto& row : *rows->sessions) {
      SCOPED_TRACE(row.channel);
      sessions::SessionTranscriptRequest chat{
          row.channel, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "chat"};
      auto window = run(m->sessions_transcript(chat));
      ASSERT_TRUE(window);
      ASSERT_TRUE(window->status);
      EXPECT_TRUE(STATUS_WORDS.contains(*window->status)) << *window->status;
      EXPECT_TRUE(window->working && window->turn_count && window->window_start && window->window_end && window->page &&
                  window->transcript_total && window->replayable && window->turns);
      EXPECT_EQ(window->turns->size(), *window->turn_count);
      for (const json::Value& turn : *window->turns) {
        EXPECT_TRUE(turn.find("number") && turn.find("number")->as_u64());
        ASSERT_TRUE(turn.find("events") && turn.find("events")->as_array());
        EXPECT_FALSE(turn.find("events")->as_array()->empty());
      }

      auto facts = run(m->sessions_composer_facts(sessions::SessionTarget{row.channel}));
      ASSERT_TRUE(facts);
      EXPECT_TRUE(facts->harness && facts->interactive_permissions && facts->seat && facts->project_dir &&
                  facts->picker_rows && facts->picker_own && facts->default_idle_secs && facts->accounts);
      for (const json::Value& pick : *facts->picker_rows) {
        EXPECT_TRUE(pick.find("id") && pick.find("id")->as_string());
        EXPECT_TRUE(pick.find("label") && pick.find("label")->as_string());
      }

      auto raw = run(m->sessions_raw_window(sessions::RawWindowRequest{row.channel, std::nullopt, 50, true}));
      ASSERT_TRUE(raw && raw->log_context && raw->total);
      for (const char* member : {"turn_meta",
                                 "tool_ms",
                                 "result_calls",
                                 "date_starts",
                                 "tool_outcomes",
                                 "result_permissions",
                                 "merged_receipts"}) {
        EXPECT_TRUE(raw->log_context->find(member) && raw->log_context->find(member)->as_array()) << member;
      }
      // Events are numbered by turn and carry their own identifiers.
      for (const json::Value& e : *raw->events) {
        EXPECT_TRUE(e.find("uuid") && e.find("uuid")->as_string());
        EXPECT_TRUE(e.find("turn") && e.find("turn")->as_u64());
      }
    }
  }
}

TEST_F(SampleDataTest, TheFlowPagesHaveFlowsToShow) {
  // Every flow converts as the pages draw it, every node kind has a
  // category; one flow joins session and data edges and calls another
  // flow, and its runs hold every status a run can have.
  namespace flow_pages = tessaline_ui::pages::flows;
  using contract::ops::machine::MachineTarget;
  auto m = machine(std::string(STUDIO));
  auto list = run(m->flows_list(slice::Read{}));
  ASSERT_TRUE(list && list->flows);
  std::set<std::string> edge_kinds;
  std::set<std::string> statuses;
  bool calls_a_flow = false;
  for (const auto& row : *list->flows) {
    ASSERT_TRUE(row.flow);
    SCOPED_TRACE(row.flow->id);
    auto flow = flow_pages::flow_of(*row.flow);
    ASSERT_TRUE(flow);
    for (const auto& node : flow->nodes) {
      EXPECT_TRUE(flow_pages::category(node.node_type)) << node.node_type;
      const json::Value* called = node.config.find("flow_id");
      calls_a_flow = calls_a_flow || (called && called->as_string());
    }
    for (const auto& edge : flow->edges) edge_kinds.insert(edge.edge_type);
    if (row.last_run) {
      EXPECT_TRUE(flow_pages::run_of(*row.last_run));
    }
    auto runs = run(m->flows_runs(MachineTarget{row.flow->id}));
    ASSERT_TRUE(runs && runs->runs);
    for (const auto& r : *runs->runs) {
      auto view = flow_pages::run_of(r);
      ASSERT_TRUE(view) << r.id;
      statuses.insert(std::string(flow_pages::word(view->status)));
    }
    auto read = run(m->flows_read(MachineTarget{row.flow->id}));
    ASSERT_TRUE(read && read->flow_names);
  }
  EXPECT_TRUE(edge_kinds.contains("session"));
  EXPECT_TRUE(edge_kinds.contains("data"));
  EXPECT_TRUE(calls_a_flow);
  EXPECT_EQ(statuses, (std::set<std::string>{"queued", "running", "completed", "failed", "aborted"}));

  // The machine keeps flow names unique, as the new-flow page expects.
  auto taken = run(m->flows_create(contract::ops::flows::FlowCreateRequest{"Issue triage", std::nullopt}));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, contract::ErrorCode::refused);
  EXPECT_NE(taken.error().lines.human.find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_NE(taken.error().lines.human.find("flows.name"), std::string::npos);
  auto made = run(m->flows_create(contract::ops::flows::FlowCreateRequest{"Deploy", std::nullopt}));
  ASSERT_TRUE(made && made->flow);
  EXPECT_TRUE(flow_pages::flow_of(*made->flow));
}

TEST_F(SampleDataTest, TheWorldsDefaultClockStartsAtTheDatasPresent) {
  test_support::WorldOptions options;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  const auto anchor = test_support::parse_rfc3339("2025-06-02T09:00:00Z");
  const auto now = (*started)->clock()->wall_now();
  EXPECT_GE(now, *anchor);
  EXPECT_LT(now, *anchor + std::chrono::minutes(5));
  run((*started)->stop());
}

// On any clock a session stands as idle as the data puts it: 25 minutes,
// 15 hours, 9 days or months before the world's present, never before the
// day the data was written.
TEST_F(SampleDataTest, SessionTimesStandAgainstTheWorldsPresent) {
  auto studio = sample(std::string(STUDIO));
  const auto then = *test_support::parse_rfc3339(studio.now);
  const auto idle = [](const test_support::MachineSeed& seed) {
    std::map<std::string, std::int64_t> out;
    const auto now = *test_support::parse_rfc3339(seed.now);
    for (const auto& s : seed.sessions) {
      if (!s.row.activity_at) continue;
      const auto at = *test_support::parse_rfc3339(*s.row.activity_at);
      out[s.row.channel] = std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
    }
    return out;
  };
  const auto before = idle(studio);
  ASSERT_EQ(before.at("scratch-notes"), 25 * 60);
  ASSERT_EQ(before.at("checkout-flow"), 15 * 3600);
  ASSERT_EQ(before.at("flaky-test-hunt"), 9 * 86400 - 60 * 60);

  // A present 500 days and a fraction of a second on.
  const auto present = then + std::chrono::days(500) + std::chrono::milliseconds(700);
  auto settled = studio;
  // A time the data holds that is no time stays as it is.
  settled.sessions.front().row.pinned_at = "yesterday";
  test_support::settle_sessions(settled, present);
  EXPECT_EQ(settled.now, test_support::rfc3339(then + std::chrono::days(500)));
  EXPECT_EQ(idle(settled), before);
  EXPECT_EQ(settled.sessions.front().row.pinned_at, "yesterday");
  const auto& first = settled.sessions.front();
  ASSERT_FALSE(first.events.empty());
  const auto stamp = [](const json::Value& event) { return *event.find("timestamp")->as_string(); };
  EXPECT_EQ(*test_support::parse_rfc3339(stamp(first.events.front())),
            *test_support::parse_rfc3339(stamp(studio.sessions.front().events.front())) + std::chrono::days(500));
  for (std::size_t i = 0; i < settled.sessions.size(); ++i) {
    const auto& moved = settled.sessions[i];
    const auto& kept = studio.sessions[i];
    for (std::size_t a = 0; a < moved.subagents.size(); ++a) {
      if (!kept.subagents[a].started) continue;
      EXPECT_EQ(*test_support::parse_rfc3339(*moved.subagents[a].started),
                *test_support::parse_rfc3339(*kept.subagents[a].started) + std::chrono::days(500))
          << moved.row.channel;
    }
  }

  // A seed whose present does not read keeps its times.
  auto unread = studio;
  unread.now = "soon";
  test_support::settle_sessions(unread, present);
  EXPECT_EQ(unread.now, "soon");
  EXPECT_EQ(unread.sessions.front().row.activity_at, studio.sessions.front().row.activity_at);
}

TEST_F(SampleDataTest, TimesReadAndWriteAsRfc3339) {
  struct Case {
    std::string text;
    std::optional<std::string> written;  // as written back in UTC; none: refused
  };
  const std::vector<Case> cases = {
      {"2025-06-02T09:00:00Z", "2025-06-02T09:00:00Z"},
      {"2025-06-02T11:00:00+02:00", "2025-06-02T09:00:00Z"},
      {"2024-02-29T23:59:59.250-00:30", "2024-03-01T00:29:59Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {"2025-06-02 09:00:00Z", std::nullopt},
      {"2025-06-02T09:00:00", std::nullopt},
      {"2025-13-02T09:00:00Z", std::nullopt},
      {"2025-06-02T09:00:00Zjunk", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = test_support::parse_rfc3339(c.text);
    ASSERT_EQ(read.has_value(), c.written.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(test_support::rfc3339(*read), *c.written) << c.text;
    }
  }
}

}  // namespace

namespace {

// The session tabs' samples: info facts of every kind that the Session info
// tab draws whole, and one session whose machine keeps no settings row.
TEST_F(SampleDataTest, TheSessionTabsHaveTheirSamples) {
  const auto studio = sample(std::string(STUDIO));
  std::set<std::string> kinds;
  std::set<std::string> statuses;
  bool missing_file = false;
  bool no_settings = false;
  for (const auto& s : studio.sessions) {
    no_settings = no_settings || s.no_stored_settings;
    if (!s.info) continue;
    auto facts = tessaline_ui::pages::session_info::Facts::from_read(*s.info, std::chrono::system_clock::now());
    EXPECT_TRUE(facts.has_value()) << s.row.channel << " has info the tab refuses";
    for (const auto& fact : s.info->facts.value_or(std::vector<sessions::InfoFact>{})) {
      kinds.insert(fact.value_kind.value_or(""));
      for (const auto& server : fact.servers.value_or(std::vector<sessions::McpFact>{})) {
        statuses.insert(server.status.value_or("(none)"));
      }
      for (const auto& file : fact.files.value_or(std::vector<sessions::SettingsFile>{})) {
        missing_file = missing_file || file.found == false;
      }
    }
  }
  EXPECT_EQ(
      kinds,
      (std::set<std::string>{"text", "note", "code", "path", "link", "time", "error", "missing", "mcp", "sources"}));
  EXPECT_EQ(statuses,
            (std::set<std::string>{"connected", "needs-auth", "failed", "pending", "rate-limited", "(none)"}));
  EXPECT_TRUE(missing_file) << "a settings file not found on disk";
  EXPECT_TRUE(no_settings) << "a session with no stored settings";
}

}  // namespace
