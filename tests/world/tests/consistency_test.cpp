// The world's data tells one story on every page. Each session's list row
// agrees with the session's own reads (its open requests, status, account,
// turn count and cost), and every flow run, schedule and account fact is
// one a machine could report at the world's present: nothing ends before it
// starts or happens after now, nothing under way has been so for days, a
// cron schedule runs next when its expression says and missed no firing,
// a reading knows a reset still ahead of it. Both machines are read through
// their daemons, on the world's clock set to the data's own present and to
// one long after it, and again after the world has run for a while.

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui_contract/attention.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/cron.hpp"
#include "test_support/world.hpp"
#include "world_support.hpp"

namespace {

using namespace world_checks;
namespace contract = tessaline_ui_contract;
namespace live = contract::ops::live;
namespace sessions = contract::ops::sessions;
namespace slice = contract::ops::slice;
namespace machine = contract::ops::machine;
namespace flows = contract::ops::flows;
namespace schedules = contract::ops::schedules;
using contract::http::HttpPort;

std::optional<std::int64_t> seconds_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto at = test_support::parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(at->time_since_epoch()).count();
}

// What a transcript tells of its last turn.
struct Transcript {
  bool ended = false;  // its last turn has its result
  std::string reply;   // the text of the last reply
  bool asks = false;   // the last reply ends on a question
};

Transcript transcript_of(const std::vector<json::Value>& events) {
  Transcript out;
  for (const json::Value& e : events) {
    const json::Value* type = e.find("type");
    const std::string* word = type != nullptr ? type->as_string() : nullptr;
    if (word == nullptr || *word == "turn_complete" || *word == "system") continue;
    out.ended = *word == "result";
    if (*word != "assistant") continue;
    const json::Value* message = e.find("message");
    const json::Value* content = message != nullptr ? message->find("content") : nullptr;
    const json::Value::Array* blocks = content != nullptr ? content->as_array() : nullptr;
    if (blocks == nullptr) continue;
    for (const json::Value& block : *blocks) {
      const json::Value* kind = block.find("type");
      const json::Value* text = block.find("text");
      if (kind != nullptr && kind->as_string() && *kind->as_string() == "text" && text != nullptr &&
          text->as_string()) {
        out.reply = *text->as_string();
      }
    }
  }
  std::string_view reply = out.reply;
  while (!reply.empty() && (reply.back() == ' ' || reply.back() == '\n')) reply.remove_suffix(1);
  out.asks = !reply.empty() && reply.back() == '?';
  return out;
}

class ConsistencyTest : public WorldTest {
 protected:
  std::unique_ptr<test_support::World> world;
  std::vector<std::string> problems;

  // Starts the world with its clock at `present`.
  void start_at(const char* present) {
    const auto at = test_support::parse_rfc3339(present);
    ASSERT_TRUE(at);
    clock->advance(std::chrono::duration_cast<runtime::Clock::Duration>(*at - clock->wall_now()));
    test_support::WorldOptions options;
    options.clock = clock;
    options.proof_folder = folder.path() + "/proof";
    options.machine.keep_alive = 0s;
    auto started = test_support::World::start(rt.executor(), options);
    ASSERT_TRUE(started) << started.error();
    world = std::move(*started);
  }

  void TearDown() override {
    if (world) run(world->stop());
  }

  std::int64_t now() const {
    return std::chrono::floor<std::chrono::seconds>(clock->wall_now().time_since_epoch()).count();
  }

  void problem(const std::string& where, const std::string& what) { problems.push_back(where + ": " + what); }

  // Whether the machine's data gives this session a failed recap.
  static bool seeded_failed_recap(const std::string& machine, const std::string& channel) {
    const auto seed = sample("machine-" + machine + ".json");
    for (const auto& session : seed.sessions) {
      if (session.row.channel == channel) return session.recap && session.recap->state == "failed";
    }
    return false;
  }

  // A time the data gives must read and lie at or before now.
  void past(const std::string& where, const std::optional<std::string>& text) {
    if (!text) return;
    const auto at = seconds_of(text);
    if (!at) {
      problem(where, "'" + *text + "' is no time");
    } else if (*at > now()) {
      problem(where, *text + " is after the world's present " + test_support::rfc3339(clock->wall_now()));
    }
  }

  void in_order(const std::string& where, const std::optional<std::string>& first,
                const std::optional<std::string>& then) {
    const auto a = seconds_of(first);
    const auto b = seconds_of(then);
    if (a && b && *b < *a) problem(where, *then + " comes before " + *first);
  }

  void sessions_agree(const HttpPort& port, const std::string& name, bool at_start) {
    auto summary = run(port.sessions_summary(slice::Read{}));
    ASSERT_TRUE(summary && summary->sessions) << name;
    auto rail = run(port.sessions_rail(sessions::SessionListRequest{}));
    ASSERT_TRUE(rail && rail->sessions) << name;
    for (const auto& row : *summary->sessions) {
      const std::string where = name + " " + row.channel;
      auto head = run(port.sessions_head(sessions::SessionTarget{row.channel}));
      ASSERT_TRUE(head && head->session) << where;
      const sessions::SessionRow& own = *head->session;
      auto in_rail = std::find_if(
          rail->sessions->begin(), rail->sessions->end(), [&](const auto& r) { return r.channel == row.channel; });
      if (in_rail == rail->sessions->end()) problem(where, "listed in the summary but not in the rail");

      // Status and account, everywhere the session is named.
      if (row.status != own.status)
        problem(where, "the list says " + row.status.value_or("-") + ", the head " + own.status.value_or("-"));
      if (in_rail != rail->sessions->end() && in_rail->status != own.status)
        problem(where, "the rail's status differs");
      sessions::SessionTranscriptRequest chat;
      chat.channel = row.channel;
      chat.view = "chat";
      auto window = run(port.sessions_transcript(std::move(chat)));
      ASSERT_TRUE(window) << where;
      if (window->status != own.status) problem(where, "the transcript's status differs from the head's");
      if (row.account != own.account) problem(where, "the list's account differs from the head's");
      auto facts = run(port.sessions_composer_facts(sessions::SessionTarget{row.channel}));
      ASSERT_TRUE(facts) << where;
      if (facts->account != own.account) problem(where, "the message box's account differs from the head's");

      // Open requests: the row waits for the person exactly while one is.
      auto open = run(port.live_permissions(live::LiveTarget{row.channel}));
      ASSERT_TRUE(open) << where;
      const auto ids = [](const std::optional<std::vector<live::PermissionFact>>& list) {
        std::vector<std::string> out;
        for (const auto& f : list.value_or(std::vector<live::PermissionFact>{})) out.push_back(f.request_id);
        return out;
      };
      const bool waiting = !ids(open->requests).empty();
      if (ids(open->requests) != ids(head->permissions))
        problem(where, "the head's requests differ from live/permissions");
      if (row.needs_you.value_or(false) != waiting) problem(where, "needs_you does not follow the open requests");
      if (waiting != (row.attention == "approval"))
        problem(where, "the approval attention does not follow the requests");
      if (own.needs_you.value_or(false) != waiting) problem(where, "the head's needs_you does not follow the requests");

      // What waits for the person or for the turn has waited a while when
      // the world starts, not for days.
      const auto lately = [&](const std::string& what, const std::optional<std::string>& since) {
        past(what, since);
        const auto at = seconds_of(since);
        if (at_start && at && now() - *at > 86400) problem(what, "waiting since " + *since);
      };
      for (const auto& f : open->requests.value_or(std::vector<live::PermissionFact>{})) {
        lately(where + " request " + f.request_id, f.created_at);
      }
      auto held = run(port.live_held(live::LiveTarget{row.channel}));
      ASSERT_TRUE(held) << where;
      for (const auto& h : held->prompts.value_or(std::vector<live::HeldPromptFact>{})) {
        lately(where + " held " + h.id, h.created_at);
      }
      auto goal = run(port.sessions_goal(sessions::SessionTarget{row.channel}));
      ASSERT_TRUE(goal) << where;
      if (goal->goal) past(where + " goal", goal->goal->set_at);

      // Turns and cost.
      auto cost = run(port.live_cost(live::LiveTarget{row.channel}));
      ASSERT_TRUE(cost && head->cost) << where;
      const std::uint64_t turns = window->turn_count.value_or(0);
      if (cost->turn_count.value_or(0) != turns) {
        problem(where,
                "live/cost counts " + std::to_string(cost->turn_count.value_or(0)) + " turns, the transcript " +
                    std::to_string(turns));
      }
      if (head->cost->turn_count != cost->turn_count) problem(where, "the head's turn count differs from live/cost");
      if (head->cost->total_usd != cost->total_usd) problem(where, "the head's cost differs from live/cost");
      if (cost->total_usd.value_or(0) < 0) problem(where, "a cost below nothing");
      if (window->working.value_or(false) != (own.status == "busy")) {
        problem(where,
                "working is " + std::string(window->working.value_or(false) ? "set" : "unset") + " with the status " +
                    own.status.value_or("-"));
      }

      // A recap fails only where the data has its summary call fail; a
      // session with none draws no recap line.
      auto recap = run(port.sessions_recap(sessions::SessionTarget{row.channel}));
      ASSERT_TRUE(recap) << where;
      if (recap->state == "failed" && !seeded_failed_recap(name, row.channel))
        problem(where, "a failed recap the data does not give it");
      if (recap->state == "failed" && turns == 0) problem(where, "a failed recap before any turn ended");

      // A fork carries none of its parent's tags.
      if (own.parent_channel) {
        auto parent = run(port.sessions_head(sessions::SessionTarget{*own.parent_channel}));
        if (parent && parent->session) {
          for (const auto& tag : own.tags.value_or(std::vector<std::string>{})) {
            const auto& carried = parent->session->tags.value_or(std::vector<std::string>{});
            if (tag != "archived" && std::find(carried.begin(), carried.end(), tag) != carried.end())
              problem(where, "a fork carries its parent's tag " + tag + ", which a fork never carries");
          }
        }
      }

      // Times.
      past(where + " created_at", own.created_at);
      past(where + " updated_at", own.updated_at);
      past(where + " last_reply_at", own.last_reply_at);
      past(where + " last_prompted_at", own.last_prompted_at);
      past(where + " activity_at", own.activity_at);
      in_order(where + " created and updated", own.created_at, own.updated_at);
      sessions::RawWindowRequest events;
      events.channel = row.channel;
      events.n = 500;
      auto raw = run(port.sessions_raw_window(std::move(events)));
      ASSERT_TRUE(raw && raw->events) << where;
      for (const auto& e : *raw->events) {
        const json::Value* stamp = e.find("timestamp");
        if (stamp != nullptr && stamp->as_string() != nullptr) past(where + " event", *stamp->as_string());
      }

      // What the transcript says of the session: whether its last turn
      // ended, and what its last reply said.
      const Transcript told = transcript_of(*raw->events);
      // A tool request is asked in the middle of a turn: while one is open
      // the turn has not ended and the session is busy with it.
      if (waiting && told.ended) problem(where, "tool requests open after its turn ended");
      if (waiting && own.status != "busy") problem(where, "tool requests open while " + own.status.value_or("-"));
      // A turn that ended on a question waits for the person's answer, and
      // the row asks what the reply asked.
      const auto standing =
          contract::attention::Standing::judge(row.needs_you.value_or(false), row.attention, row.ask, row.ask_kind);
      if (told.ended && told.asks && !standing.waiting())
        problem(where, "its last reply asks, yet it waits for no one");
      if (standing == contract::attention::Standing::question &&
          (!row.ask || told.reply.find(*row.ask) == std::string::npos)) {
        problem(where, "it asks '" + row.ask.value_or("-") + "', which its last reply does not");
      }
      // Background work is listed while there is some.
      if (row.background && row.background->agents.value_or(0) == 0 && row.background->tasks.value_or(0) == 0)
        problem(where, "a background record of no agents and no tasks");
    }
  }

  void flows_plausible(const HttpPort& port, const std::string& name) {
    auto list = run(port.flows_list(slice::Read{}));
    ASSERT_TRUE(list && list->flows) << name;
    for (const auto& row : *list->flows) {
      ASSERT_TRUE(row.flow);
      past(name + " flow " + row.flow->id + " updated_at", row.flow->updated_at);
      auto runs = run(port.flows_runs(machine::MachineTarget{row.flow->id}));
      ASSERT_TRUE(runs && runs->runs);
      for (const flows::FlowRunRead& r : *runs->runs) {
        const std::string where = name + " run " + r.id + " (" + r.status.value_or("-") + ")";
        past(where + " created_at", r.created_at);
        past(where + " started_at", r.started_at);
        past(where + " completed_at", r.completed_at);
        in_order(where, r.created_at, r.started_at);
        in_order(where, r.started_at, r.completed_at);
        const std::string status = r.status.value_or("");
        const bool over = status == "completed" || status == "failed" || status == "aborted";
        if (over && !r.completed_at) problem(where, "finished without an end");
        if (!over && r.completed_at) problem(where, "under way with an end");
        if (status == "running" && !r.started_at) problem(where, "running without a start");
        if (status == "queued" && r.started_at) problem(where, "queued with a start");
        // Under way means lately: a run queued or running for hours is one
        // a machine lost.
        const auto since = seconds_of(r.started_at ? r.started_at : r.created_at);
        if (!over && since && now() - *since > 3600) problem(where, "under way for over an hour");
        auto detail = run(port.flow_run_read(machine::FlowRunTarget{row.flow->id, r.id, std::nullopt}));
        ASSERT_TRUE(detail) << where;
        for (const auto& result : detail->results.value_or(std::vector<flows::FlowNodeResultRead>{})) {
          // Each result carries what its run's page reads of it.
          if (!result.node_key || !result.node_type || !result.status || !result.level || !result.duration_ms ||
              !result.cost_usd) {
            problem(where + " node " + result.node_id.value_or(""), "a result without the facts its page reads");
          }
          // A note is the canvas's text: it never runs and costs nothing.
          if (result.node_type == "note" &&
              (result.status != "skipped" || result.cost_usd.value_or(0) != 0 || result.tokens_in.value_or(0) != 0 ||
               result.tokens_out.value_or(0) != 0 || result.output || result.started_at)) {
            problem(where + " node " + result.node_id.value_or(""), "a note that ran");
          }
          past(where + " node " + result.node_id.value_or(""), result.completed_at);
          in_order(where + " node " + result.node_id.value_or(""), result.started_at, result.completed_at);
        }
      }
    }
  }

  void schedules_plausible(const HttpPort& port, const std::string& name) {
    auto list = run(port.schedules_list(slice::Read{}));
    ASSERT_TRUE(list && list->schedules) << name;
    for (const schedules::ScheduleRead& s : *list->schedules) {
      const std::string where = name + " schedule " + s.id;
      past(where + " last_run_at", s.last_run_at);
      past(where + " created_at", s.created_at);
      const bool enabled = s.enabled.value_or(false);
      auto runs = run(port.schedules_runs(schedules::ScheduleRunsRequest{s.id, std::nullopt, 1000}));
      ASSERT_TRUE(runs && runs->runs) << where;
      if (static_cast<std::int64_t>(runs->runs->size()) > s.run_count.value_or(0)) {
        problem(where, "keeps more runs than it counts");
      }
      std::optional<std::string> newest;
      for (const auto& r : *runs->runs) {
        const std::string at = where + " run " + r.id;
        past(at + " created_at", r.created_at);
        past(at + " completed_at", r.completed_at);
        in_order(at, r.started_at, r.completed_at);
        if (r.status == "completed" && !r.completed_at) problem(at, "completed without an end");
        if (r.status == "running" && r.completed_at) problem(at, "running with an end");
        if (!newest || r.started_at.value_or("") > *newest) newest = r.started_at;
      }
      if (newest && s.last_run_at != newest) problem(where, "its last run is not its newest run's start");
      if (s.trigger_type == "cron") {
        auto expression = test_support::cron::parse(s.cron_expr.value_or(""));
        if (!enabled || !expression) {
          if (s.next_run_at) problem(where, "a next run for a schedule that cannot run");
          continue;
        }
        auto preview = run(port.schedules_preview(machine::CronPreviewRequest{*s.cron_expr}));
        ASSERT_TRUE(preview) << where;
        if (!s.next_run_at || s.next_run_at != preview->next_run_at) {
          problem(where,
                  "runs next at " + s.next_run_at.value_or("-") + ", its expression says " +
                      preview->next_run_at.value_or("-"));
        }
        if (seconds_of(s.next_run_at).value_or(0) <= now()) problem(where, "its next run is not ahead");
        // The firing before the next one was run.
        const auto last = test_support::cron::last_firings(*expression, now() - 8 * 86400, now(), 1);
        const std::int64_t previous = last.empty() ? 0 : last.front();
        if (previous > seconds_of(s.created_at).value_or(0) && seconds_of(s.last_run_at).value_or(0) < previous) {
          problem(where,
                  "missed its firing at " +
                      test_support::rfc3339(runtime::Clock::WallTime(std::chrono::seconds(previous))));
        }
      } else if (s.trigger_type == "once") {
        const auto at = seconds_of(s.once_at);
        if (at && *at > now() && enabled && s.next_run_at != s.once_at) problem(where, "a once run ahead is not next");
        if (at && *at <= now() && s.next_run_at) problem(where, "a once run behind is still next");
        if (at && *at <= now() && enabled && seconds_of(s.last_run_at).value_or(0) < *at)
          problem(where, "its once run never ran");
      }
    }
  }

  void accounts_plausible(const HttpPort& port, const std::string& name, bool at_start) {
    auto read = run(port.accounts_read(slice::Read{}));
    ASSERT_TRUE(read) << name;
    if (read->now != now()) problem(name + " accounts", "now is not the world's present");
    if (read->last_refresh_at && *read->last_refresh_at > now()) problem(name + " accounts", "refreshed in the future");
    for (const auto& a : read->accounts.value_or(std::vector<slice::Account>{})) {
      const std::string where = name + " account " + a.name;
      if (a.last_seen && *a.last_seen > now()) problem(where, "read in the future");
      if (a.refresh_error && a.refresh_error->at && *a.refresh_error->at > now())
        problem(where, "failed in the future");
      for (const auto& [window, length] :
           {std::pair{a.five_hour, std::int64_t{5 * 3600}}, std::pair{a.seven_day, std::int64_t{7 * 86400}}}) {
        if (!window || !window->utilization) continue;
        if (!window->resets_at) {
          problem(where, "a reading without its reset time");
          continue;
        }
        // A reading knows a reset within its window ahead of it.
        const std::int64_t seen = a.last_seen.value_or(now());
        if (*window->resets_at <= seen || *window->resets_at > seen + length) {
          problem(where,
                  "a reset at " + std::to_string(*window->resets_at) + " for a reading at " + std::to_string(seen));
        }
      }
      if (at_start && a.rejected_until && *a.rejected_until <= now()) problem(where, "at a limit that is already over");
    }
    auto usage = run(port.usage_report(slice::Read{}));
    ASSERT_TRUE(usage) << name;
    if (usage->report && usage->report->earliest) {
      // The count goes back to a day at or before today, among the weeks
      // its transcripts span.
      const auto day = seconds_of(*usage->report->earliest + "T00:00:00Z");
      if (!day || *day > now() || now() - *day > 60 * 86400) {
        problem(name + " token use", "counted back to " + *usage->report->earliest);
      }
    }
    for (const auto& p : read->providers.value_or(std::vector<slice::ProviderAccount>{})) {
      const std::string where = name + " login " + p.name;
      if (p.read_at && *p.read_at > now()) problem(where, "read in the future");
      for (const auto& w : p.windows.value_or(std::vector<slice::ProviderWindow>{})) {
        if (!w.used_percent) continue;
        if (!w.resets_at || !p.windows_read_at) {
          problem(where, "a window without its reset time");
          continue;
        }
        const std::int64_t length = w.window_minutes.value_or(0) * 60;
        if (*w.resets_at <= *p.windows_read_at || *w.resets_at > *p.windows_read_at + length) {
          problem(where, "a reset outside the window it was read in");
        }
      }
    }
  }

  // What the pages list beside the sessions is of the world's present too:
  // the outside sessions that Find sessions and Observe show, the New
  // session form's recent projects, the agents and the subscriptions. At
  // the start, the lists' newest entry is within the weeks the sessions
  // span, as the token count's is.
  void lists_plausible(const HttpPort& port, const std::string& name, bool at_start) {
    const auto recent = [&](const std::string& what, const std::vector<std::int64_t>& times) {
      if (!at_start || times.empty()) return;
      const auto newest = *std::max_element(times.begin(), times.end());
      if (now() - newest > 60 * 86400) problem(name + " " + what, "the newest is from long before the present");
    };
    auto found = run(port.sessions_discover(slice::Read{}));
    ASSERT_TRUE(found) << name;
    std::vector<std::int64_t> times;
    for (const auto& row : found->sessions.value_or(std::vector<sessions::DiscoveredRow>{})) {
      past(name + " outside session " + row.session_id + " last_modified", row.last_modified);
      if (auto at = seconds_of(row.last_modified)) times.push_back(*at);
    }
    recent("outside sessions", times);
    auto facts = run(port.sessions_create_facts(machine::CreateFactsRequest{}));
    ASSERT_TRUE(facts) << name;
    times.clear();
    for (const auto& project : facts->projects.value_or(std::vector<machine::ProjectChoice>{})) {
      past(name + " project " + project.path + " last_used", project.last_used);
      if (auto at = seconds_of(project.last_used)) times.push_back(*at);
    }
    recent("projects", times);
    auto agents = run(port.agents_read(machine::AgentReadRequest{}));
    ASSERT_TRUE(agents) << name;
    for (const auto& agent : agents->agents.value_or(std::vector<machine::PublicAgent>{})) {
      past(name + " agent " + agent.name + " created_at", agent.created_at);
      past(name + " agent " + agent.name + " updated_at", agent.updated_at);
    }
    auto subscriptions = run(port.subscriptions_read(slice::Read{}));
    ASSERT_TRUE(subscriptions) << name;
    times.clear();
    for (const auto& sub : subscriptions->subscriptions.value_or(std::vector<slice::Subscription>{})) {
      if (sub.added_at && *sub.added_at > now()) problem(name + " subscription", "added in the future");
      if (sub.added_at) times.push_back(*sub.added_at);
    }
    recent("subscriptions", times);
  }

  // The sessions a machine lets one observe replay events of the world's
  // present, as its own sessions do: none from the future, the newest not
  // from long before.
  void observed_plausible(const HttpPort& port, const std::string& name, bool at_start) {
    const auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-" + name + ".json");
    ASSERT_TRUE(text) << name;
    auto value = json::value_of_text(*text);
    ASSERT_TRUE(value) << name;
    const json::Value* observed = value->find("observed");
    if (observed == nullptr || observed->as_array() == nullptr) return;
    for (const json::Value& seed : *observed->as_array()) {
      const json::Value* id = seed.find("session_id");
      ASSERT_TRUE(id != nullptr && id->as_string() != nullptr) << name;
      const std::string where = name + " observed session " + *id->as_string();
      contract::ops::live::ObserveResume resume;
      resume.session_id = *id->as_string();
      auto events = run(port.live_observe(resume));
      ASSERT_TRUE(events) << where << ": " << events.error().lines.agent;
      std::vector<std::int64_t> times;
      for (;;) {
        auto frame = run(events->next_frame());
        ASSERT_TRUE(frame) << where << ": " << frame.error().lines.agent;
        if (!*frame || std::holds_alternative<contract::ops::live::LiveFrame::ReplayComplete>((*frame)->data)) break;
        const auto* event = std::get_if<contract::ops::live::LiveEvent>(&(*frame)->data);
        if (event == nullptr || !event->event) continue;
        const json::Value* stamp = event->event->find("timestamp");
        if (stamp == nullptr || stamp->as_string() == nullptr) continue;
        past(where + " event", *stamp->as_string());
        if (auto at = seconds_of(*stamp->as_string())) times.push_back(*at);
      }
      if (at_start && times.empty()) problem(where, "replays no dated event");
      if (at_start && !times.empty() && now() - *std::max_element(times.begin(), times.end()) > 60 * 86400) {
        problem(where, "the newest event is from long before the present");
      }
    }
  }

  // Every folder a machine's data names is one of its own system: home
  // folders under /home on Linux, under /Users on macOS.
  void paths_follow_the_system(const std::string& name) {
    const auto text = test_support::read_data_file(test_support::sample_data_folder() + "/machine-" + name + ".json");
    ASSERT_TRUE(text) << name;
    auto value = json::value_of_text(*text);
    ASSERT_TRUE(value) << name;
    const json::Value* caps = value->find("capabilities");
    const json::Value* os = caps != nullptr ? caps->find("os") : nullptr;
    ASSERT_TRUE(os != nullptr && os->as_string() != nullptr) << name;
    const std::string foreign = *os->as_string() == "macos" ? "/home/" : "/Users/";
    std::vector<std::string> seen;
    const std::function<void(const json::Value&)> walk = [&](const json::Value& v) {
      if (const std::string* s = v.as_string()) {
        if (s->find(foreign) != std::string::npos) seen.push_back(*s);
      } else if (const auto* list = v.as_array()) {
        for (const auto& item : *list) walk(item);
      } else if (const auto* members = v.as_object()) {
        for (const auto& [key, item] : *members) walk(item);
      }
    };
    walk(*value);
    for (const auto& s : seen) problem(name, "a " + *os->as_string() + " machine names " + s.substr(0, 80));
  }

  void check_everything(bool at_start) {
    for (const auto& daemon : world->daemons()) {
      const std::string name = daemon->machine()->name();
      const HttpPort port = port_to(*daemon, world->pass(name));
      sessions_agree(port, name, at_start);
      flows_plausible(port, name);
      schedules_plausible(port, name);
      accounts_plausible(port, name, at_start);
      lists_plausible(port, name, at_start);
      observed_plausible(port, name, at_start);
      paths_follow_the_system(name);
    }
    std::string all;
    for (const auto& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << "at " << test_support::rfc3339(clock->wall_now()) << ":" << all;
    problems.clear();
  }

  // Whether some machine has a flow run queued or under way.
  bool runs_under_way() {
    for (const auto& daemon : world->daemons()) {
      const auto& m = daemon->machine();
      auto list = run(m->flows_list(slice::Read{}));
      for (const auto& row : list->flows.value_or(std::vector<flows::FlowListRow>{})) {
        auto runs = run(m->flows_runs(machine::MachineTarget{row.flow->id}));
        for (const auto& r : runs->runs.value_or(std::vector<flows::FlowRunRead>{})) {
          if (r.status == "queued" || r.status == "running") return true;
        }
      }
    }
    return false;
  }

  // Lets the world run: the clock moves a second at a time, each time once
  // a flow run waits for its next step, until no run is under way; then on
  // by `rest` at once.
  void let_run(runtime::Clock::Duration rest) {
    while (runs_under_way()) {
      ASSERT_TRUE(eventually([&] { return clock->sleepers_at(clock->now() + 1s) > 0; }));
      clock->advance(1s);
    }
    clock->advance(rest);
  }
};

TEST_F(ConsistencyTest, OnTheDatasOwnPresentEveryFactAgrees) {
  start_at("2025-06-02T09:00:00Z");
  check_everything(true);
  // The runs under way end, and a day and a half on the nightly schedule
  // has fired and the readings' resets have passed.
  let_run(36h);
  check_everything(false);
}

TEST_F(ConsistencyTest, LongAfterTheDataWasWrittenEveryFactAgrees) {
  // A Monday morning, a year and a half on, at a time of day before the
  // data's own.
  start_at("2026-12-28T07:00:13Z");
  check_everything(true);
  let_run(3h);
  check_everything(false);
}

}  // namespace
