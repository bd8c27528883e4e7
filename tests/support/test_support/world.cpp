#include "test_support/world.hpp"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
// The nudge writes a list of records, whose writer no family compiles: it
// is compiled here from the engine. Without it the call links only while
// another object happens to keep an out-of-line copy, which an optimised
// build does not.
#include "json/record_impl.hpp"
#include "json/writer.hpp"
#include "web_text/hex.hpp"
#include "test_support/fake_door.hpp"
#include "test_support/fake_talk.hpp"
#include "test_support/stand_in_machine.hpp"
#include "test_support/world_log.hpp"

namespace test_support {

namespace {

std::expected<std::string, std::string> random_text(std::size_t bytes, bool base64url) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::unexpected("no random bytes");
  static constexpr char HEX[] = "0123456789abcdef";
  static constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (unsigned char c : raw) {
    if (base64url) {
      out.push_back(B64[c & 63]);
    } else {
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xf]);
    }
  }
  return out;
}

// A machine pass in the platform's shape: three dot-separated base64url
// parts (a header, claims, a signature). The stand-in's daemons take it as
// it stands; its first part is what the desktop derives a probe credential from.
std::expected<std::string, std::string> machine_pass() {
  auto signature = random_text(32, true);
  if (!signature) return std::unexpected(signature.error());
  // {"alg":"none","typ":"machine-pass"} and {"world":"stand-in"}, base64url.
  return "eyJhbGciOiJub25lIiwidHlwIjoibWFjaGluZS1wYXNzIn0.eyJ3b3JsZCI6InN0YW5kLWluIn0." + *signature;
}

bool same_credential(std::string_view given, std::string_view secret) {
  return given.size() == secret.size() && !secret.empty() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

net::Response json_answer(std::uint16_t status, std::string_view key, std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key(key);
  w.string(text);
  w.end_object();
  return net::Response::json(status, std::move(out));
}

// A hold's body for the control endpoint: {"hold": true or false}, and
// when held, "steps" (0 to 1000) still to take first.
struct Hold {
  bool held = false;
  std::size_t steps = 0;
};
std::optional<Hold> hold_of(const std::expected<std::string, net::BodyError>& body) {
  auto value = body ? json::value_of_text(*body)
                    : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
  const json::Value* word = value ? value->find("hold") : nullptr;
  const bool* hold = word != nullptr ? word->as_bool() : nullptr;
  const json::Value* steps_word = value ? value->find("steps") : nullptr;
  std::optional<std::uint64_t> steps = steps_word != nullptr ? steps_word->as_u64() : std::optional<std::uint64_t>(0);
  if (hold == nullptr || !steps || *steps > 1000 || (*steps > 0 && !*hold)) return std::nullopt;
  return Hold{*hold, static_cast<std::size_t>(*steps)};
}

}  // namespace

// The device codes the platform handed out, oldest first.
struct World::DeviceSignIns {
  struct Code {
    std::string device_code;
    std::string user_code;
    std::optional<MemberSeed> approved;
    // When the code was handed out, on the world's clock.
    runtime::Clock::Instant issued{};
  };
  std::shared_ptr<runtime::Clock> clock;
  std::optional<std::chrono::milliseconds> approve_after;
  std::function<void(std::string_view)> log;
  std::mutex mutex;
  std::vector<Code> codes;
};

namespace {

// The desktop's device-code sign-in on the stand-in platform.
void play_device_sign_in(StandInPlatform& platform, const OrganisationSeed& organisation,
                         std::shared_ptr<World::DeviceSignIns> device) {
  FakePlatform& fake = platform.fake();
  fake.respond(PlatformCall::device_code,
               [&fake, organisation, device](const PlatformRequest& request) -> PlatformAnswer {
                 if (request.param("org") != organisation.slug) {
                   return PlatformAnswer::json(404, R"({"error":"no such organisation"})");
                 }
                 auto code = random_text(16, false);
                 if (!code) return PlatformAnswer::json(500, R"({"error":"no random bytes"})");
                 std::lock_guard lock(device->mutex);
                 std::array<char, 16> number{};
                 std::snprintf(number.data(), number.size(), "%04zu", device->codes.size() + 1);
                 const std::string user = std::string("WRLD-") + number.data();
                 device->codes.push_back({*code, user, std::nullopt, device->clock->now()});
                 const std::string verification = fake.org_sign_in(organisation.slug) + "/device?code=" + user;
                 return PlatformAnswer::json(200, platform_bodies::device_grant(*code, user, verification, 600, 2));
               });
  fake.respond(PlatformCall::device_token, [organisation, device](const PlatformRequest& request) -> PlatformAnswer {
    const auto body = request.json_object();
    const json::Value* given = body ? body->find("device_code") : nullptr;
    const std::string* code = given != nullptr ? given->as_string() : nullptr;
    std::lock_guard lock(device->mutex);
    for (auto& c : device->codes) {
      if (code == nullptr || c.device_code != *code) continue;
      if (!c.approved && device->approve_after && !organisation.members.empty() &&
          device->clock->now() >= c.issued + *device->approve_after) {
        c.approved = organisation.members.front();
        if (device->log) device->log("world approved device code " + c.user_code + " for " + c.approved->name);
      }
      if (!c.approved) return PlatformAnswer::json(400, platform_bodies::token_refusal("authorization_pending"));
      const MemberSeed& m = *c.approved;
      return PlatformAnswer::json(
          200, platform_bodies::minted(m.token, m.member_id, organisation.org_id, organisation.slug, m.name));
    }
    return PlatformAnswer::json(400, platform_bodies::token_refusal("expired_token", "no such device code"));
  });
  fake.always(PlatformCall::auth_logout, PlatformAnswer::json(200, R"({"ok":true})"));
}

}  // namespace

// Which daemons are up, as the hosted door sees them: a machine is connected
// while its daemon serves (no fault, or only slow). The world forgets the
// daemons before it ends them, so a relayed call still in flight finds the
// machine offline instead of a daemon that is gone.
struct World::Connections {
  std::mutex mutex;
  std::map<std::string, const StandInDaemon*, std::less<>> daemons;

  bool connected(std::string_view machine) {
    std::lock_guard lock(mutex);
    auto it = daemons.find(machine);
    if (it == daemons.end()) return false;
    const DaemonFault fault = it->second->fault();
    return fault == DaemonFault::none || fault == DaemonFault::slow;
  }
  void forget() {
    std::lock_guard lock(mutex);
    daemons.clear();
  }
};

namespace {

namespace contract = tessaline_ui_contract;

// A machine as the hosted door reaches it: every operation goes to the
// machine while its daemon is connected; otherwise the door answers that
// the machine is offline, as the platform does for a machine whose
// connection is down.
class DoorReach final : public contract::UiPort {
 public:
  DoorReach(std::shared_ptr<const StandInMachine> machine, std::shared_ptr<World::Connections> connections)
      : machine_(std::move(machine)), connections_(std::move(connections)) {}

  // The machine's own call is made here and started only once the door
  // finds the machine connected, when the caller awaits it.
#define TESSALINE_DOOR_METHOD(variant, method, name, path, verb, Request, Answer)        \
  contract::Pending<contract::Answer> method(contract::Request request) const override { \
    return through(machine_, connections_, machine_->method(std::move(request)));        \
  }
  TESSALINE_UI_OPS(TESSALINE_DOOR_METHOD)
#undef TESSALINE_DOOR_METHOD

  contract::Pending<contract::ops::slice::SessionsSummary> session_list_summary() const override {
    auto machine = machine_;
    if (!connections_->connected(machine->machine_id())) co_return std::unexpected(contract::PortError::offline());
    co_return co_await machine->session_list_summary();
  }

 private:
  // One coroutine per answer type, shared by the operations that answer
  // alike; it holds the machine for as long as the call runs.
  template <class Answer>
  static contract::Pending<Answer> through(std::shared_ptr<const StandInMachine> machine,
                                           std::shared_ptr<World::Connections> connections,
                                           contract::Pending<Answer> call) {
    if (!connections->connected(machine->machine_id())) co_return std::unexpected(contract::PortError::offline());
    co_return co_await std::move(call);
  }

  std::shared_ptr<const StandInMachine> machine_;
  std::shared_ptr<World::Connections> connections_;
};

// What the hosted door lists for a machine: its sessions as the data holds
// them, archived ones left out, in the door's row form.
// A time of the data moved by `by`; a text that is no RFC 3339 time stays.
void move_time(std::string& text, std::chrono::seconds by) {
  if (auto at = parse_rfc3339(text)) text = rfc3339(*at + by);
}
void move_time(std::optional<std::string>& text, std::chrono::seconds by) {
  if (text) move_time(*text, by);
}
void move_timestamps(std::vector<json::Value>& events, std::chrono::seconds by) {
  for (json::Value& event : events) {
    const json::Value* stamp = event.find("timestamp");
    const std::string* text = stamp ? stamp->as_string() : nullptr;
    if (!text) continue;
    std::string moved = *text;
    move_time(moved, by);
    event.set("timestamp", json::Value(std::move(moved)));
  }
}

DoorListing door_listing(const MachineSeed& seed) {
  std::string rows;
  json::Writer w(rows);
  w.begin_array();
  std::uint64_t total = 0;
  for (const SessionSeed& s : seed.sessions) {
    if (s.row.archived.value_or(false)) continue;
    ++total;
    w.begin_object();
    w.key("channel");
    w.string(s.row.channel);
    w.key("status");
    w.string(s.working ? "working" : "idle");
    w.key("model");
    if (s.row.model) {
      w.string(*s.row.model);
    } else {
      w.null();
    }
    w.key("last_reply_at");
    if (s.row.last_reply_at) {
      w.string(*s.row.last_reply_at);
    } else {
      w.null();
    }
    w.key("needs_you");
    w.boolean(false);
    w.key("waiting_since");
    w.null();
    w.key("unread");
    w.boolean(false);
    w.end_object();
  }
  w.end_array();
  return DoorListing{.rows = std::move(rows), .total = total};
}

}  // namespace

std::expected<void, std::string> World::approve_device(std::string_view user_code, std::string_view member) {
  std::optional<MemberSeed> who;
  for (const MemberSeed& m : organisation_.members) {
    if (member.empty() || m.member_id == member || m.email == member || m.name == member) {
      who = m;
      break;
    }
  }
  if (!who) return std::unexpected("no member " + std::string(member));
  std::lock_guard lock(device_->mutex);
  for (auto& c : device_->codes) {
    if (c.user_code != user_code) continue;
    c.approved = std::move(who);
    if (log_) log_("world approved device code " + c.user_code + " for " + c.approved->name + " on request");
    return {};
  }
  return std::unexpected("no device code " + std::string(user_code));
}

void settle_sessions(MachineSeed& seed, runtime::Clock::WallTime present) {
  const auto then = parse_rfc3339(seed.now);
  if (!then) return;
  const auto by = std::chrono::floor<std::chrono::seconds>(present) - std::chrono::floor<std::chrono::seconds>(*then);
  seed.now = rfc3339(*then + by);
  if (by == std::chrono::seconds::zero()) return;
  for (SessionSeed& session : seed.sessions) {
    ops::sessions::SessionRow& row = session.row;
    for (auto* field : {&row.created_at,
                        &row.updated_at,
                        &row.pinned_at,
                        &row.last_reply_at,
                        &row.last_prompted_at,
                        &row.activity_at}) {
      move_time(*field, by);
    }
    move_timestamps(session.events, by);
    // What waits for the person waits as long as the data has it waiting.
    for (ops::live::PermissionFact& request : session.permissions) move_time(request.created_at, by);
    for (ops::live::HeldPromptFact& held : session.held) move_time(held.created_at, by);
    if (session.goal) {
      move_time(session.goal->set_at, by);
      move_time(session.goal->at, by);
    }
    if (session.info) {
      move_time(session.info->reported_at, by);
      // A fact that is a time (when the session started, its last
      // activity) moves with it; other facts do not read as one.
      if (session.info->facts) {
        for (ops::sessions::InfoFact& fact : *session.info->facts) move_time(fact.value, by);
      }
    }
    for (auto& [agent, events] : session.subagent_events) move_timestamps(events, by);
    for (ops::sessions::SubagentRow& agent : session.subagents) {
      move_time(agent.started, by);
      move_time(agent.last_activity, by);
    }
    for (ops::sessions::TaskRow& task : session.tasks) {
      move_time(task.started, by);
      move_time(task.finished, by);
    }
  }
}

void settle_seed(MachineSeed& seed, runtime::Clock::WallTime present) {
  const auto then = parse_rfc3339(seed.now);
  if (!then) return;
  settle_sessions(seed, present);
  const auto by = std::chrono::floor<std::chrono::seconds>(present) - std::chrono::floor<std::chrono::seconds>(*then);
  // Flows and their runs keep their ages to the second, as the sessions do.
  for (ops::flows::FlowDefinition& flow : seed.flows) {
    move_time(flow.created_at, by);
    move_time(flow.updated_at, by);
  }
  for (FlowRunSeed& run : seed.flow_runs) {
    move_time(run.run.created_at, by);
    move_time(run.run.started_at, by);
    move_time(run.run.completed_at, by);
    for (ops::flows::FlowNodeResultRead& result : run.results) {
      move_time(result.started_at, by);
      move_time(result.completed_at, by);
    }
    for (ops::flows::FlowEventRead& event : run.events) move_time(event.at, by);
  }
  // What the pages list beside the sessions keeps its age too: the outside
  // sessions Find sessions and Observe show, the New session form's recent
  // projects, the agent definitions and the subscriptions' added times.
  for (ops::sessions::DiscoveredRow& found : seed.discovered) move_time(found.last_modified, by);
  for (ObservedSeed& observed : seed.observed) move_timestamps(observed.events, by);
  if (seed.create_facts.projects) {
    for (ops::machine::ProjectChoice& project : *seed.create_facts.projects) move_time(project.last_used, by);
  }
  for (ops::machine::PublicAgent& agent : seed.agents) {
    move_time(agent.created_at, by);
    move_time(agent.updated_at, by);
  }
  if (seed.editor.agents) {
    for (ops::flows::FlowRosterAgent& agent : *seed.editor.agents) {
      move_time(agent.created_at, by);
      move_time(agent.updated_at, by);
    }
  }
  const auto moved_seconds = [&](std::optional<std::int64_t>& at) {
    if (at) *at += by.count();
  };
  if (seed.subscriptions.subscriptions) {
    for (auto& subscription : *seed.subscriptions.subscriptions) moved_seconds(subscription.added_at);
  }
  if (seed.subscriptions.key_error) moved_seconds(seed.subscriptions.key_error->since);
  // The token count goes back to the day the moved transcripts begin.
  if (seed.usage.report && seed.usage.report->earliest) {
    std::string& day = *seed.usage.report->earliest;
    if (auto at = parse_rfc3339(day + "T00:00:00Z")) day = rfc3339(*at + by).substr(0, 10);
  }
  // Schedules move by whole weeks, the most that keeps the data's present
  // at or before the world's: a run at 02:00 on a Monday stays at 02:00 on
  // a Monday, as its cron expression has it. The machine plays the firings
  // between the data's present and the world's as it reads its schedules.
  constexpr std::int64_t WEEK = 7 * 86400;
  const std::int64_t seconds = by.count();
  const std::chrono::seconds weeks((seconds >= 0 ? seconds / WEEK : -((-seconds + WEEK - 1) / WEEK)) * WEEK);
  for (ops::schedules::ScheduleRead& schedule : seed.schedules) {
    for (auto* field : {&schedule.once_at,
                        &schedule.last_run_at,
                        &schedule.next_run_at,
                        &schedule.created_at,
                        &schedule.updated_at}) {
      move_time(*field, weeks);
    }
  }
  for (ops::schedules::ScheduleRunRead& run : seed.schedule_runs) {
    move_time(run.started_at, weeks);
    move_time(run.completed_at, weeks);
    move_time(run.created_at, weeks);
  }
}

AnchoredClock::AnchoredClock(WallTime start) : start_(start), origin_(system_.now()) {}

runtime::Clock::WallTime AnchoredClock::wall_now() const {
  return start_ + std::chrono::duration_cast<WallTime::duration>(system_.now() - origin_);
}

std::expected<std::unique_ptr<World>, std::string> World::start(asio::any_io_executor executor, WorldOptions options) {
  auto world = std::unique_ptr<World>(new World());
  const std::string folder = options.data_folder.empty() ? "." : options.data_folder;

  auto org_text = read_data_file(folder + "/" + options.organisation_file);
  if (!org_text) return std::unexpected(org_text.error());
  auto organisation = read_organisation_seed(*org_text);
  if (!organisation) return std::unexpected(options.organisation_file + ": " + organisation.error());
  world->organisation_ = std::move(*organisation);

  std::vector<MachineSeed> seeds;
  for (const MachineEntrySeed& entry : world->organisation_.machines) {
    auto text = read_data_file(folder + "/" + entry.data);
    if (!text) return std::unexpected(text.error());
    auto seed = read_machine_seed(*text);
    if (!seed) return std::unexpected(entry.data + ": " + seed.error());
    seeds.push_back(std::move(*seed));
  }

  if (options.clock) {
    world->clock_ = options.clock;
  } else if (options.system_time || seeds.empty()) {
    world->clock_ = std::make_shared<runtime::SystemClock>();
  } else {
    auto anchor = parse_rfc3339(seeds.front().now);
    if (!anchor) return std::unexpected(world->organisation_.machines.front().data + ": `now` is not an RFC 3339 time");
    world->clock_ = std::make_shared<AnchoredClock>(*anchor);
  }

  if (options.log) world->log_ = stamped(world->clock_, options.log);
  try {
    world->platform_ = std::make_unique<StandInPlatform>(world->clock_, world->organisation_, options.platform_port);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the platform could not start: ") + e.what());
  }
  if (world->log_) world->platform_->fake().set_log(world->log_);
  // The registry mints passes in the platform's shape, as the desktop reads
  // a probe credential from their first part.
  world->platform_->fake().registry([](RegistryModel& model) {
    model.pass_token = [](std::uint64_t n, const std::string& machine) {
      auto signature = random_text(24, true);
      return "eyJhbGciOiJub25lIiwidHlwIjoibWFjaGluZS1wYXNzIn0.eyJ3b3JsZCI6InN0YW5kLWluIn0." + std::to_string(n) +
             machine.substr(0, 8) + (signature ? *signature : std::string());
    };
  });
  world->device_ = std::make_shared<DeviceSignIns>();
  world->device_->clock = world->clock_;
  world->device_->approve_after = options.approve_after;
  world->device_->log = world->log_;
  play_device_sign_in(*world->platform_, world->organisation_, world->device_);

  if (options.proof_folder.empty()) {
    std::string tmp =
        std::getenv("TMPDIR") != nullptr && *std::getenv("TMPDIR") != '\0' ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = tmp + "/tessaline-world-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("no temporary folder for the proof files");
    world->made_folder_ = pattern;
    world->proof_folder_ = pattern + "/local-proof";
  } else {
    world->proof_folder_ = options.proof_folder;
  }

  // The update feed, its authority kept where the application can read it.
  auto feed = UpdateFeed::start(executor, "1.0.1");
  if (!feed) return std::unexpected(feed.error());
  world->feed_ = std::move(*feed);
  {
    std::string tmp =
        std::getenv("TMPDIR") != nullptr && *std::getenv("TMPDIR") != '\0' ? std::getenv("TMPDIR") : "/tmp";
    std::string folder = tmp + "/tessaline-feed-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return std::unexpected("no temporary folder for the feed's authority");
    world->feed_ca_file_ = folder + "/update-ca.pem";
    std::ofstream ca(world->feed_ca_file_, std::ios::binary | std::ios::trunc);
    ca << world->feed_->ca_pem();
    if (!ca) return std::unexpected("the update feed's authority could not be written");
  }

  // The sessions' times stand where the data puts them against the
  // world's present, whatever clock the world runs on.
  for (MachineSeed& seed : seeds) settle_seed(seed, world->clock_->wall_now());

  world->connections_ = std::make_shared<Connections>();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    world->platform_->add_machine(seeds[i], world->organisation_.machines[i]);
    world->platform_->fake().registry([id = seeds[i].machine_id, listing = door_listing(seeds[i])](
                                          RegistryModel& model) { model.door_listings[id] = listing; });
    auto machine = StandInMachine::create(executor, world->clock_, std::move(seeds[i]), options.machine);
    auto pass = machine_pass();
    if (!pass) return std::unexpected(pass.error());
    DaemonOptions daemon;
    daemon.port = i < options.daemon_ports.size() ? options.daemon_ports[i] : 0;
    daemon.proof_folder = world->proof_folder_;
    daemon.passes = {*pass};
    daemon.clock = world->clock_;
    daemon.log = world->log_;
    // The daemon's talk socket: it records what a tab sends and says what
    // the control endpoint tells it to.
    auto talk = std::make_shared<FakeTalk>(world->clock_);
    talk->set_echo(false);
    daemon.talk = talk;
    auto started = StandInDaemon::start(executor, machine, std::move(daemon));
    if (!started) return std::unexpected("the daemon of " + machine->name() + " could not start: " + started.error());
    // The daemon takes the world's own pass and every live pass the
    // platform's registry minted for this machine.
    StandInPlatform* platform = world->platform_.get();
    auto check = [platform, id = machine->machine_id(), own = *pass](std::string_view given) {
      const bool is_own = given.size() == own.size() && CRYPTO_memcmp(given.data(), own.data(), own.size()) == 0;
      return is_own || platform->pass_is_live(id, given);
    };
    (*started)->set_pass_check(check);
    talk->set_pass_check(check);
    world->talks_.push_back(std::move(talk));
    // The hosted door relays to the machine while its daemon is up.
    {
      std::lock_guard lock(world->connections_->mutex);
      world->connections_->daemons[machine->machine_id()] = started->get();
    }
    world->platform_->fake().relay(machine->machine_id(), std::make_shared<DoorReach>(machine, world->connections_));
    world->machines_.push_back(std::move(machine));
    world->daemons_.push_back(std::move(*started));
    world->passes_.push_back(std::move(*pass));
  }

  // A machine's daemon sends the registry its heartbeat while it runs: the
  // registry has heard from it just now whenever it answers, as long as the
  // daemon is up (no fault, or slow). A daemon made silent, refusing or gone
  // stops beating, and the registry's last heartbeat of it ages.
  world->platform_->fake().before_registry_answers(
      [connections = world->connections_](RegistryModel& model, std::chrono::system_clock::time_point now) {
        const std::string beat = rfc3339_text(now);
        for (auto& m : model.machines) {
          if (connections->connected(m.id)) m.last_heartbeat = beat;
        }
      });

  auto token = random_text(32, false);
  if (!token) return std::unexpected(token.error());
  world->control_token_ = std::move(*token);

  World* w = world.get();
  net::Router router;
  router.get("/world", [w](net::Request) -> asio::awaitable<net::Response> {
    co_return net::Response::json(200, w->describe());
  });
  router.post("/machines/{machine}/fault", [w](net::Request request) -> asio::awaitable<net::Response> {
    auto body = co_await request.body().read_all();
    auto value = body ? json::value_of_text(*body)
                      : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
    const json::Value* word = value ? value->find("fault") : nullptr;
    const auto fault = word != nullptr && word->as_string() ? fault_of_word(*word->as_string()) : std::nullopt;
    if (!fault) {
      co_return json_answer(
          400, "error", "expected {\"fault\": \"none\", \"silent\", \"slow\", \"refusing\" or \"gone\"}");
    }
    std::optional<std::chrono::milliseconds> delay;
    if (const auto* ms = value->find("delay_ms")) {
      const auto n = ms->as_u64();
      if (!n) co_return json_answer(400, "error", "delay_ms must be a whole number of milliseconds");
      delay = std::chrono::milliseconds(*n);
    }
    const std::string machine(request.param("machine"));
    if (w->daemon(machine) == nullptr) co_return json_answer(404, "error", "no machine " + machine);
    if (auto set = co_await w->set_fault(machine, *fault, delay); !set) {
      co_return json_answer(500, "error", set.error());
    }
    co_return json_answer(200, "fault", fault_word(*fault));
  });
  // Starts a refresh of a machine's account readings, as the daemon does on
  // its own every few minutes: they read as refreshing for a few seconds.
  router.post("/machines/{machine}/accounts/refresh", [w](net::Request request) -> asio::awaitable<net::Response> {
    const std::string machine(request.param("machine"));
    StandInDaemon* d = w->daemon(machine);
    if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
    tessaline_ui_contract::ops::slice::Read read{};
    auto refreshed = co_await d->machine()->accounts_refresh(std::move(read));
    if (!refreshed) co_return json_answer(500, "error", refreshed.error().lines.human);
    co_return json_answer(200, "refreshing", std::to_string(refreshed->refreshing ? refreshed->refreshing->size() : 0));
  });
  // Changes a flow's canvas from outside the editor, as an assistant saving
  // the flow would: the first node moves 40 pixels to the right, and the
  // machine reports the new graph on the flow's canvas stream.
  router.post("/machines/{machine}/flows/{flow}/nudge", [w](net::Request request) -> asio::awaitable<net::Response> {
    const std::string machine(request.param("machine"));
    StandInDaemon* d = w->daemon(machine);
    if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
    tessaline_ui_contract::ops::machine::MachineTarget target{std::string(request.param("flow"))};
    auto read = co_await d->machine()->flows_read(std::move(target));
    if (!read) co_return json_answer(404, "error", read.error().lines.human);
    if (!read->flow || !read->flow->nodes || read->flow->nodes->empty()) {
      co_return json_answer(409, "error", "the flow has no node to move");
    }
    auto nodes = *read->flow->nodes;
    auto& point = nodes.front().position;
    if (!point) point.emplace();
    point->x = point->x.value_or(0) + 40;
    tessaline_ui_contract::ops::machine::FlowSaveRequest save{read->flow->id,
                                                              json::Value::object({{"nodes", json::to_value(nodes)}})};
    auto saved = co_await d->machine()->flows_canvas_save(std::move(save));
    if (!saved) co_return json_answer(500, "error", saved.error().lines.human);
    co_return json_answer(200, "moved", nodes.front().id);
  });
  // Scripts the browser commands a session's agent sends the pane, one with
  // each of the pane's asks ({"commands": [...]}), and reads back the done
  // records the pane sent for that session ({"done": [...]}).
  router.post(
      "/machines/{machine}/sessions/{channel}/browser", [w](net::Request request) -> asio::awaitable<net::Response> {
        auto body = co_await request.body().read_all();
        auto value = body ? json::value_of_text(*body)
                          : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
        const json::Value* list = value ? value->find("commands") : nullptr;
        using Commands = std::vector<tessaline_ui_contract::ops::browser::BrowserCommand>;
        std::optional<Commands> commands;
        if (list != nullptr && list->as_array() != nullptr) {
          commands.emplace();
          for (const auto& item : *list->as_array()) {
            auto read = json::from_text<tessaline_ui_contract::ops::browser::BrowserCommand>(json::to_text(item));
            if (!read) {
              commands.reset();
              break;
            }
            commands->push_back(std::move(*read));
          }
        }
        if (!commands) co_return json_answer(400, "error", "expected {\"commands\": [browser commands]}");
        const std::string machine(request.param("machine"));
        StandInDaemon* d = w->daemon(machine);
        if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
        const std::size_t count = commands->size();
        d->machine()->script_browser(std::string(request.param("channel")), std::move(*commands));
        co_return json_answer(200, "scripted", std::to_string(count));
      });
  router.get("/machines/{machine}/sessions/{channel}/browser",
             [w](net::Request request) -> asio::awaitable<net::Response> {
               const std::string machine(request.param("machine"));
               StandInDaemon* d = w->daemon(machine);
               if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
               json::Value::Array done;
               for (const auto& record : d->machine()->browser_done(request.param("channel"))) {
                 done.push_back(json::to_value(record));
               }
               co_return net::Response::json(
                   200, json::to_text(json::Value::object({{"done", json::Value(std::move(done))}})));
             });
  // Records the person's prompt of a new turn in a session at once, as one
  // sent from another device ({"text": "..."}, 1 to 4096 bytes), with no
  // reply: the event goes to every reader of the session's stream. Answers
  // its place in the transcript, its turn and the world's wall time just
  // before it was sent, in microseconds since the epoch, so that a bench
  // can time it to its row on each page.
  router.post(
      "/machines/{machine}/sessions/{channel}/emit", [w](net::Request request) -> asio::awaitable<net::Response> {
        auto body = co_await request.body().read_all();
        auto value = body ? json::value_of_text(*body)
                          : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
        const json::Value* word = value ? value->find("text") : nullptr;
        const std::string* text = word != nullptr ? word->as_string() : nullptr;
        if (text == nullptr || text->empty() || text->size() > 4096) {
          co_return json_answer(400, "error", "expected {\"text\": \"...\"} of 1 to 4096 bytes");
        }
        const std::string machine(request.param("machine"));
        StandInDaemon* d = w->daemon(machine);
        if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
        const std::string channel(request.param("channel"));
        const auto emitted = d->machine()->emit_prompt(channel, *text);
        if (!emitted) co_return json_answer(404, "error", "no session " + channel);
        std::string out;
        json::Writer wr(out);
        wr.begin_object();
        wr.key("index");
        wr.unsigned_integer(emitted->index);
        wr.key("turn");
        wr.unsigned_integer(emitted->turn);
        wr.key("emitted_at_us");
        wr.integer(std::chrono::duration_cast<std::chrono::microseconds>(emitted->at.time_since_epoch()).count());
        wr.end_object();
        co_return net::Response::json(200, std::move(out));
      });
  // Renames a session on the machine, as the person would from another
  // device or the machine's own tools ({"to": "new-name"}): the machine
  // answers the old name's reads with the new one from then on and tells
  // the sessions watch that its list changed. Answers {"renamed": new name},
  // or the machine's refusal.
  router.post(
      "/machines/{machine}/sessions/{channel}/rename", [w](net::Request request) -> asio::awaitable<net::Response> {
        auto body = co_await request.body().read_all();
        auto value = body ? json::value_of_text(*body)
                          : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
        const json::Value* word = value ? value->find("to") : nullptr;
        const std::string* to = word != nullptr ? word->as_string() : nullptr;
        if (to == nullptr || to->empty()) co_return json_answer(400, "error", "expected {\"to\": \"new-name\"}");
        const std::string machine(request.param("machine"));
        StandInDaemon* d = w->daemon(machine);
        if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
        tessaline_ui_contract::ops::sessions::SessionRenameRequest rename{std::string(request.param("channel")), *to};
        auto renamed = co_await d->machine()->sessions_rename(std::move(rename));
        if (!renamed) {
          const bool missing = renamed.error().code == tessaline_ui_contract::ErrorCode::not_found;
          co_return json_answer(missing ? 404 : 409, "error", renamed.error().lines.human);
        }
        co_return json_answer(200, "renamed", renamed->channel);
      });
  // Holds a machine's flow runs, the replies it is writing, its schedules'
  // runs or its accounts' refreshes where they are, or lets them go on, or
  // holds the announcements of its sessions watch (see
  // StandInMachine::hold_runs, hold_replies, hold_schedules, hold_refreshes
  // and hold_watch).
  using HoldStep = void (StandInMachine::*)(bool, std::size_t);
  for (const auto& [path, hold_what] :
       {std::pair<const char*, HoldStep>{"/machines/{machine}/flows/hold", &StandInMachine::hold_runs},
        std::pair<const char*, HoldStep>{"/machines/{machine}/replies/hold", &StandInMachine::hold_replies},
        std::pair<const char*, HoldStep>{"/machines/{machine}/schedules/hold", &StandInMachine::hold_schedules},
        std::pair<const char*, HoldStep>{"/machines/{machine}/accounts/hold", &StandInMachine::hold_refreshes},
        std::pair<const char*, HoldStep>{"/machines/{machine}/watch/hold", &StandInMachine::hold_watch}}) {
    router.post(path, [w, hold_what](net::Request request) -> asio::awaitable<net::Response> {
      const auto hold = hold_of(co_await request.body().read_all());
      if (!hold) {
        co_return json_answer(400, "error", "expected {\"hold\": true or false} (held, with \"steps\": 0 to 1000)");
      }
      const std::string machine(request.param("machine"));
      StandInDaemon* d = w->daemon(machine);
      if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
      ((*d->machine()).*hold_what)(hold->held, hold->steps);
      co_return net::Response::json(200, hold->held ? R"({"hold":true})" : R"({"hold":false})");
    });
  }
  // Whether a machine's replies take their seeds' own steps from now on
  // ({"seeded": true}, as a machine's agent writes them) or each the
  // machine's step ({"seeded": false}, for a test that looks only at what
  // the replies end with); see StandInMachine::pace_replies.
  router.post("/machines/{machine}/replies/pace", [w](net::Request request) -> asio::awaitable<net::Response> {
    auto body = co_await request.body().read_all();
    auto value = body ? json::value_of_text(*body)
                      : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
    const json::Value* word = value ? value->find("seeded") : nullptr;
    const bool* seeded = word != nullptr ? word->as_bool() : nullptr;
    if (seeded == nullptr) co_return json_answer(400, "error", "expected {\"seeded\": true or false}");
    const std::string machine(request.param("machine"));
    StandInDaemon* d = w->daemon(machine);
    if (d == nullptr) co_return json_answer(404, "error", "no machine " + machine);
    d->machine()->pace_replies(*seeded);
    co_return net::Response::json(200, *seeded ? R"({"seeded":true})" : R"({"seeded":false})");
  });
  // Sends a frame to the tab on a machine's newest talk socket:
  // {"text": "..."}, {"binary_hex": "..."} or {"close": code, "reason": "..."}.
  router.post("/machines/{machine}/talk/push", [w](net::Request request) -> asio::awaitable<net::Response> {
    auto body = co_await request.body().read_all();
    auto value = body ? json::value_of_text(*body)
                      : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
    const std::string machine(request.param("machine"));
    FakeTalk* talk = w->talk(machine);
    if (talk == nullptr) co_return json_answer(404, "error", "no machine " + machine);
    std::optional<net::WsFrame> frame;
    if (const json::Value* text = value ? value->find("text") : nullptr; text && text->as_string()) {
      frame = net::WsFrame{net::WsFrame::Kind::text, *text->as_string(), std::nullopt};
    } else if (const json::Value* hex = value ? value->find("binary_hex") : nullptr; hex && hex->as_string()) {
      const std::string& digits = *hex->as_string();
      std::string bytes;
      for (std::size_t i = 0; i + 1 < digits.size() && digits.size() % 2 == 0; i += 2) {
        const int byte = web_text::hex_byte(digits[i], digits[i + 1]);
        if (byte < 0) break;
        bytes.push_back(static_cast<char>(byte));
      }
      if (bytes.size() * 2 != digits.size()) co_return json_answer(400, "error", "binary_hex must be hex digits");
      frame = net::WsFrame{net::WsFrame::Kind::binary, std::move(bytes), std::nullopt};
    } else if (const json::Value* code = value ? value->find("close") : nullptr; code && code->as_u64()) {
      const json::Value* reason = value->find("reason");
      frame = net::WsFrame{net::WsFrame::Kind::close,
                           {},
                           net::WsClose{static_cast<std::uint16_t>(*code->as_u64()),
                                        reason && reason->as_string() ? *reason->as_string() : std::string()}};
    }
    if (!frame) co_return json_answer(400, "error", "expected {\"text\"}, {\"binary_hex\"} or {\"close\"}");
    const bool pushed = talk->push(std::move(*frame));
    co_return net::Response::json(200, pushed ? R"({"pushed":true})" : R"({"pushed":false})");
  });
  // What a machine's talk sockets received (from the `since`th frame on,
  // and how many in all): the text messages, each binary frame's size and
  // loudest sample, pass frames named but never shown.
  router.get("/machines/{machine}/talk", [w](net::Request request) -> asio::awaitable<net::Response> {
    const std::string machine(request.param("machine"));
    FakeTalk* talk = w->talk(machine);
    if (talk == nullptr) co_return json_answer(404, "error", "no machine " + machine);
    std::size_t since = 0;
    for (const auto& [name, value] : json::parse_form(request.query())) {
      if (name == "since") since = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    }
    const std::vector<net::WsFrame> received = talk->received();
    std::string out;
    json::Writer wr(out);
    wr.begin_object();
    wr.key("open");
    wr.unsigned_integer(talk->open());
    wr.key("opened");
    wr.unsigned_integer(talk->opened());
    wr.key("total");
    wr.unsigned_integer(received.size());
    wr.key("received");
    wr.begin_array();
    for (std::size_t i = since; i < received.size(); ++i) {
      const net::WsFrame& frame = received[i];
      wr.begin_object();
      if (frame.kind == net::WsFrame::Kind::binary) {
        int peak = 0;
        for (std::size_t at = 0; at + 1 < frame.data.size(); at += 2) {
          const auto lo = static_cast<unsigned char>(frame.data[at]);
          const auto hi = static_cast<unsigned char>(frame.data[at + 1]);
          const int sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
          peak = std::max(peak, sample < 0 ? -sample : sample);
        }
        wr.key("kind");
        wr.string("binary");
        wr.key("size");
        wr.unsigned_integer(frame.data.size());
        wr.key("peak");
        wr.unsigned_integer(static_cast<std::uint64_t>(peak));
      } else if (frame.kind == net::WsFrame::Kind::text) {
        const auto parsed = json::value_of_text(frame.data);
        const json::Value* type = parsed ? parsed->find("type") : nullptr;
        const bool pass = type != nullptr && type->as_string() != nullptr && *type->as_string() == "pass";
        wr.key("kind");
        wr.string(pass ? "pass" : "text");
        if (!pass) {
          wr.key("text");
          wr.string(frame.data);
        }
      } else {
        wr.key("kind");
        wr.string(frame.kind == net::WsFrame::Kind::close ? "close" : "control");
      }
      wr.end_object();
    }
    wr.end_array();
    wr.end_object();
    co_return net::Response::json(200, std::move(out));
  });
  router.post("/platform/fault", [w](net::Request request) -> asio::awaitable<net::Response> {
    auto body = co_await request.body().read_all();
    auto value = body ? json::value_of_text(*body)
                      : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
    const json::Value* word = value ? value->find("fault") : nullptr;
    const std::string* text = word != nullptr ? word->as_string() : nullptr;
    if (text == nullptr || (*text != "none" && *text != "silent")) {
      co_return json_answer(400, "error", "expected {\"fault\": \"none\" or \"silent\"}");
    }
    w->set_platform_silent(*text == "silent");
    co_return json_answer(200, "fault", *text);
  });
  router.post("/device/approve", [w](net::Request request) -> asio::awaitable<net::Response> {
    auto body = co_await request.body().read_all();
    auto value = body ? json::value_of_text(*body)
                      : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
    const json::Value* code = value ? value->find("user_code") : nullptr;
    const json::Value* member = value ? value->find("member") : nullptr;
    const std::string* code_text = code != nullptr ? code->as_string() : nullptr;
    const std::string* member_text = member != nullptr ? member->as_string() : nullptr;
    if (code_text == nullptr || (member != nullptr && member_text == nullptr)) {
      co_return json_answer(400, "error", "expected {\"user_code\": \"...\", \"member\": \"...\"}");
    }
    if (auto approved = w->approve_device(*code_text, member_text != nullptr ? *member_text : ""); !approved) {
      co_return json_answer(404, "error", approved.error());
    }
    co_return json_answer(200, "approved", *code_text);
  });
  router.post("/update/offer", [w](net::Request request) -> asio::awaitable<net::Response> {
    auto body = co_await request.body().read_all();
    auto value = body ? json::value_of_text(*body)
                      : std::expected<json::Value, json::ReadError>(std::unexpected(json::ReadError{}));
    const json::Value* offer = value ? value->find("offer") : nullptr;
    const std::string* offer_text = offer != nullptr ? offer->as_string() : nullptr;
    bool known = false;
    const FeedOffer chosen = offer_text != nullptr ? feed_offer_named(*offer_text, &known) : FeedOffer::newer;
    if (!known) co_return json_answer(400, "error", "expected {\"offer\": \"newer\", \"equal\", ...}");
    FeedRelease release;
    if (const json::Value* version = value->find("version"); version != nullptr && version->as_string() != nullptr) {
      release.version = *version->as_string();
      release.file_name = "tessaline-desktop-" + release.version + "-linux-x86_64";
    }
    if (const json::Value* file = value->find("file"); file != nullptr && file->as_string() != nullptr) {
      release.file = *file->as_string();
      std::error_code missing;
      if (!std::filesystem::is_regular_file(release.file, missing)) {
        co_return json_answer(400, "error", "the release file is not there");
      }
    } else {
      release.bytes = "#!/bin/sh\necho \"Tessaline " + release.version + " from the stand-in world\"\n";
    }
    release.notes = "A release of the stand-in world.";
    w->feed().offer(chosen, std::move(release));
    co_return json_answer(200, "offer", *offer_text);
  });
  const std::string expected = "Bearer " + world->control_token_;
  router.layer([expected](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
    const auto values = request.headers().get_all("authorization");
    if (values.size() != 1 || !same_credential(values.front(), expected)) {
      co_return json_answer(401, "error", "this endpoint takes the world's control token");
    }
    co_return co_await next(std::move(request));
  });
  // Outermost, so that a refused token is logged too.
  if (world->log_) log_requests(router, world->clock_, "control", world->log_);
  net::ServerOptions server_options;
  server_options.body_limit = 64 * 1024;
  world->control_ = std::make_unique<net::Server>(executor, router.handler(), server_options);
  auto bound = world->control_->listen("127.0.0.1", options.control_port);
  if (!bound) {
    return std::unexpected("the control endpoint could not bind 127.0.0.1:" + std::to_string(options.control_port) +
                           ": " + std::string(net::describe(bound.error())));
  }
  world->control_->start();
  if (world->log_) {
    std::string ports;
    for (const auto& d : world->daemons_) {
      ports += " " + d->machine()->name() + " " + d->root();
    }
    world->log_("world started: platform " + world->platform_->auth_base() + ", control " + world->control_root() +
                ", machines" + ports);
  }
  return world;
}

World::~World() {
  if (control_) control_->abort();
  feed_.reset();
  if (!feed_ca_file_.empty()) {
    ::unlink(feed_ca_file_.c_str());
    ::rmdir(std::filesystem::path(feed_ca_file_).parent_path().c_str());
  }
  if (connections_) connections_->forget();
  daemons_.clear();
  if (!made_folder_.empty()) {
    ::rmdir(proof_folder_.c_str());
    ::rmdir(made_folder_.c_str());
  }
}

FakeTalk* World::talk(std::string_view machine) {
  for (std::size_t i = 0; i < daemons_.size(); ++i) {
    if (daemons_[i]->machine_id() == machine || daemons_[i]->machine()->name() == machine) return talks_[i].get();
  }
  return nullptr;
}

StandInDaemon* World::daemon(std::string_view machine) {
  for (const auto& d : daemons_) {
    if (d->machine_id() == machine || d->machine()->name() == machine) return d.get();
  }
  return nullptr;
}

std::string World::pass(std::string_view machine) const {
  for (std::size_t i = 0; i < daemons_.size(); ++i) {
    if (daemons_[i]->machine_id() == machine || daemons_[i]->machine()->name() == machine) return passes_[i];
  }
  return {};
}

std::string World::control_root() const { return "http://127.0.0.1:" + std::to_string(control_->port()); }

asio::awaitable<std::expected<void, std::string>> World::set_fault(std::string machine, DaemonFault fault,
                                                                   std::optional<std::chrono::milliseconds> delay) {
  StandInDaemon* d = daemon(machine);
  if (d == nullptr) co_return std::unexpected("no machine " + machine);
  if (delay) d->set_slow_delay(*delay);
  co_return co_await d->set_fault(fault);
}

std::string World::settings() const {
  const std::string auth = platform_->auth_base();
  std::string out;
  out += "# The Tessaline stand-in world: the platform of " + organisation_.name + " and " +
         std::to_string(daemons_.size()) + " machine daemons on 127.0.0.1.\n";
  out += "export AUTH_VALIDATE_URL=" + auth + "\n";
  out += "export AUTH_INTERNAL_URL=" + auth + "\n";
  out += "export AUTH_URL=" + auth + "\n";
  out += "export TOLLEN_VALIDATE_URL=" + platform_->identity_base() + "\n";
  out += "export TESSALINE_LOCAL_PROOF_DIR=" + proof_folder_ + "\n";
  out += "export TESSALINE_WORLD_CONTROL=" + control_root() + "\n";
  out += "export TESSALINE_WORLD_CONTROL_TOKEN=" + control_token_ + "\n";
  std::string local_ports;
  for (const auto& d : daemons_) local_ports += (local_ports.empty() ? "" : ",") + std::to_string(d->port());
  out += "export TESSALINE_LOCAL_PORTS=" + local_ports + "\n";
  out += "export TESSALINE_UPDATE_FEED=" + feed_->manifest_url() + "\n";
  out += "export TESSALINE_UPDATE_PUBKEY=" + feed_->key().configured_key() + "\n";
  out += "export TESSALINE_UPDATE_CA=" + feed_ca_file_ + "\n";
  out += "# organisation: " + organisation_.name + " (" + organisation_.slug + ", " + organisation_.org_id + ")\n";
  for (const MemberSeed& m : organisation_.members) {
    out += "# member: " + m.name + " <" + m.email + "> (" + m.role + ") sign-in token " + m.token + "\n";
  }
  std::string ports;
  for (std::size_t i = 0; i < daemons_.size(); ++i) {
    const StandInDaemon& d = *daemons_[i];
    out += "# machine: " + d.machine()->name() + " " + d.machine_id() + " daemon " + d.root() + " pass " + passes_[i] +
           "\n";
    ports += (ports.empty() ? "" : ",") + std::to_string(d.port());
  }
  out += "# daemon ports: " + ports + "\n";
  return out;
}

std::string World::describe() const {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("platform");
  w.begin_object();
  w.key("root");
  w.string(platform_->auth_base());
  w.key("silent");
  w.boolean(platform_->silent());
  w.end_object();
  w.key("machines");
  w.begin_array();
  for (const auto& d : daemons_) {
    w.begin_object();
    w.key("id");
    w.string(d->machine_id());
    w.key("name");
    w.string(d->machine()->name());
    w.key("port");
    w.unsigned_integer(d->port());
    w.key("fault");
    w.string(fault_word(d->fault()));
    w.end_object();
  }
  w.end_array();
  w.key("proof_folder");
  w.string(proof_folder_);
  w.end_object();
  return out;
}

asio::awaitable<void> World::stop() {
  if (log_) log_("world stopping");
  if (control_) co_await control_->stop();
  // What never ends on its own ends first, so that the daemons' drains find
  // only short answers: the machines' streams and talk sockets, and for good,
  // since a client that lost one opens the next while the daemons still
  // listen.
  for (auto& m : machines_) m->end_streams();
  for (auto& t : talks_) t->end_sockets();
  for (auto& d : daemons_) co_await d->stop();
}

}  // namespace test_support
