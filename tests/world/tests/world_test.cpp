// The world as a whole: the platform's sign-in calls answered from the
// organisation, the world started from the sample data with its settings,
// the control endpoint behind its own token, and the tessaline_world
// program started, read and stopped as a harness would.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "net/websocket_client.hpp"
#include "signin/pane_apps.hpp"
#include "tessaline_web/local/listeners.hpp"
#include "json/json.hpp"
#include "source_tree/source_tree.hpp"
#include "tessaline_ui_contract/ui_port.hpp"
#include "test_support/spawned.hpp"
#include "test_support/stand_in_platform.hpp"
#include "test_support/world.hpp"
#include "world_support.hpp"

extern char** environ;

namespace {

using namespace world_checks;
namespace signin = tessaline_desktop::signin;
namespace contract = tessaline_ui_contract;
namespace slice = contract::ops::slice;
namespace sessions = contract::ops::sessions;
using contract::ErrorCode;
using test_support::PlatformAnswer;
using test_support::PlatformCall;

// Must agree with organisation.json: the platform answers with this id for a known sign-in, and
// the platform-context call is refused when another id is sent with the same member.
const std::string ORG_ID = "b7e1c2d3-4f5a-4b6c-8d7e-9f0a1b2c3d4e";
// The id of the sample organisation's first member, which is also the member a device code goes to
// when its approval names nobody.
const std::string ADA = "a1d4e5f6-0718-4293-a4b5-c6d7e8f90a1b";

// Reads the seed from disk on each call and hands out a copy of its own. The read and the parse
// are checked apart, so a missing file is told from one whose content is wrong.
test_support::OrganisationSeed organisation() {
  auto text = test_support::read_data_file(test_support::sample_data_folder() + "/organisation.json");
  EXPECT_TRUE(text);
  auto org = test_support::read_organisation_seed(*text);
  EXPECT_TRUE(org) << org.error();
  return *org;
}

// Drops the parser's error and leaves an empty optional, which the callers test before they look
// for members.
std::optional<json::Value> parsed(const std::string& body) {
  auto v = json::value_of_text(body);
  if (!v) return std::nullopt;
  return *v;
}

// Gives an empty string both when the key is absent and when its value is not a string, so
// {"member_id":7} reads as "". The tests lean on this: an expected "" for "error" means that the
// answer named no error.
std::string member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : std::string();
}

// The `export NAME=value` lines of a settings text.
std::map<std::string, std::string> exports(const std::string& settings) {
  // Keyed by name, so a name exported twice keeps its last value. Values are taken as they stand,
  // with no shell unquoting.
  std::map<std::string, std::string> out;
  std::istringstream lines(settings);
  std::string line;
  while (std::getline(lines, line)) {
    // The settings also carry comment lines, such as the daemon ports and the machines; these are
    // skipped here, and the tests that need them search the whole text.
    if (!line.starts_with("export ")) continue;
    const auto eq = line.find('=');
    // The 7 is the length of "export ". For "export A=b=c" the first '=' is at 8, so the name is
    // the 1 character from 7, "A", and the value is all that follows, "b=c".
    out[line.substr(7, eq - 7)] = line.substr(eq + 1);
  }
  return out;
}

// The tessaline_world program, started under the daemon's name (the build's
// link beside this test) with `args` and its standard output on /dev/null;
// killed at the end unless `stop` reaped it.
class Program {
 public:
  // Takes the arguments by value because posix_spawn wants mutable character pointers, which then
  // point into this constructor's own strings until the call returns.
  explicit Program(std::vector<std::string> args) {
    // The path goes in first, before any pointer is taken: an insertion moves the strings and
    // would leave earlier pointers dangling. It serves both as the file to run and as the
    // program's own name.
    args.insert(args.begin(), (test_support::program_folder() / "morvane-tessaline").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 alone is redirected, so what the program writes to its standard error still
    // shows in the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number, not -1, and leaves the pid unspecified when it fails,
    // so the field is put back to 0 to mean that there is no child.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    // The check matters beyond tidiness: kill with pid 0 signals the caller's whole process group,
    // which would take the test down with it. SIGKILL cannot be caught, so the blocking wait that
    // follows comes to an end and leaves no zombie.
    if (pid_ != 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would hold the same pid and kill and reap it a second time, by when the number may
  // belong to another process.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Says that the spawn worked, not that the program serves yet; the tests learn that from the
  // settings file appearing.
  bool started() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }
  // Sends SIGTERM and answers the wait status once the program ended.
  std::optional<int> stop() {
    // Nothing to stop when the spawn failed or an earlier stop already reaped the child; the pid
    // test also keeps kill from being called with 0.
    if (pid_ == 0 || ::kill(pid_, SIGTERM) != 0) return std::nullopt;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, so the poll goes on until it
    // returns the pid. If the program outlasts the wait the pid is kept, and the destructor kills
    // it.
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return std::nullopt;
    // Once reaped the pid may be given to another process, so it is forgotten before the
    // destructor could signal it.
    pid_ = 0;
    // This is the raw wait status, not the exit code: callers must ask WIFEXITED before they read
    // WEXITSTATUS.
    return status;
  }

 private:
  // Non-zero exactly while there is a child still to be reaped.
  pid_t pid_ = 0;
};

// The text of a file once it is there (the program writes its settings by a
// rename, so a file that is there is whole).
std::string written(const std::string& path) {
  // Doubles as the wait for the program to be up. If the file never comes the failure names the
  // path, the stream below does not open and the text returned is empty.
  EXPECT_TRUE(eventually([&] {
    // The word struct is needed here, since stat also names the function called on the next line.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  })) << path;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh fixture, and with it a clock at its starting time and an empty folder.
// The tests that spell out full timestamps rely on no other test having moved that clock.
class WorldWholeTest : public WorldTest {
 protected:
  // Members' sign-ins, machine passes and the control token all travel in this one form, so a test
  // chooses who is asking by the string alone.
  net::ClientHeaders bearer(std::string_view token) {
    net::ClientHeaders h;
    h.add("authorization", "Bearer " + std::string(token), true);
    return h;
  }
};

// Checks that the status tells the kinds of failure apart: a token that is unknown or empty gives
// 401, while a body without a "token" member or not JSON at all gives 400.
TEST_F(WorldWholeTest, ThePlatformValidatesEachMembersSignInFromTheOrganisation) {
  test_support::StandInPlatform platform(clock, organisation());
  struct Case {
    std::string path;
    std::string body;
    unsigned status;
    std::string member_id;
  };
  // The second row takes the /tollen path, which the platform counts as a different call; the
  // counts at the end of the test depend on how many rows use each path.
  const std::vector<Case> cases = {
      {"/v1/auth/validate", R"({"token":"world-sign-in-ada"})", 200, ADA},
      {"/tollen/v1/auth/validate", R"({"token":"world-sign-in-sam"})", 200, "c3e5f708-1a2b-4c3d-8e4f-5a6b7c8d9e0f"},
      {"/v1/auth/validate", R"({"token":"world-sign-in-eve"})", 401, ""},
      {"/v1/auth/validate", R"({"token":""})", 401, ""},
      {"/v1/auth/validate", R"({"credential":"world-sign-in-ada"})", 400, ""},
      {"/v1/auth/validate", "not json", 400, ""},
  };
  for (const Case& c : cases) {
    auto [status, body] = fetch("POST", platform.auth_base() + c.path, {}, c.body);
    EXPECT_EQ(status, c.status) << c.path << " " << c.body;
    // A refusal has no member to compare, so such a row ends at its status.
    if (c.status != 200) continue;
    auto v = parsed(body);
    ASSERT_TRUE(v) << body;
    EXPECT_EQ(member(*v, "org_id"), ORG_ID);
    EXPECT_EQ(member(*v, "org_slug"), "northwind");
    EXPECT_EQ(member(*v, "member_id"), c.member_id);
    EXPECT_EQ(member(*v, "token_type"), "session");
  }

  // The role comes from the member and the organisation together. The second call names the same
  // member with an organisation that is not the sample's and gets 403, which shows that a known
  // member is not enough by itself.
  auto [status, body] = fetch("POST",
                              platform.auth_base() + "/v1/internal/platform-context",
                              {},
                              R"({"member_id":")" + ADA + R"(","org_id":")" + ORG_ID + R"(","workspace_id":null})");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(member(*parsed(body), "role"), "owner");
  auto other = fetch("POST",
                     platform.auth_base() + "/v1/internal/platform-context",
                     {},
                     R"({"member_id":")" + ADA + R"(","org_id":"00000000-0000-4000-8000-000000000000"})");
  EXPECT_EQ(other.first, 403u);

  // A scripted answer still comes first, then the model again.
  platform.fake().push(PlatformCall::auth_validate, PlatformAnswer::json(503, R"({"error":"SERVICE_UNAVAILABLE"})"));
  // The pushed answer is used up by one call. The body is the first row's valid one both times, so
  // 503 followed by 200 can come from the script alone.
  EXPECT_EQ(fetch("POST", platform.auth_base() + "/v1/auth/validate", {}, cases[0].body).first, 503u);
  EXPECT_EQ(fetch("POST", platform.auth_base() + "/v1/auth/validate", {}, cases[0].body).first, 200u);
  // Five of the six rows use the plain path, and the scripted call and the one after it make 7.
  // Refused and malformed calls are counted too. The /tollen row is the single identity_validate.
  EXPECT_EQ(platform.fake().count(PlatformCall::auth_validate), 7u);
  EXPECT_EQ(platform.fake().count(PlatformCall::identity_validate), 1u);
}

// The launchpad's apps and a pane's sign-in for one, to members only; the
// answers pass the application's own checks of them, and the health call
// answers while the platform speaks.
TEST_F(WorldWholeTest, ThePlatformListsAppsAndOpensPaneSignInsForItsMembers) {
  test_support::StandInPlatform platform(clock, organisation());
  const std::string apps = platform.auth_base() + "/v1/launchpad/apps";
  const std::string pane = platform.auth_base() + "/v1/auth/pane-session";

  auto listed = fetch("GET", apps, bearer("world-sign-in-sam"));
  ASSERT_EQ(listed.first, 200u) << listed.second;
  // Reads the answer with the application's own parser, so a change in the platform's format that
  // the application would reject fails here.
  auto tiles = signin::org_tiles(listed.second, "northwind");
  ASSERT_TRUE(tiles) << tiles.error().message;
  // The Tessaline app itself is listed by the platform and left out by the
  // application.
  ASSERT_EQ(tiles->size(), 2u);
  // The order is part of the check, notes before boards. The size was asserted first, so both
  // indexes exist.
  EXPECT_EQ((*tiles)[0].slug, "notes");
  EXPECT_EQ((*tiles)[0].label, "Notes");
  EXPECT_EQ((*tiles)[1].slug, "boards");

  auto opened = fetch("POST", pane, bearer("world-sign-in-ada"), R"({"tile":"notes"})");
  ASSERT_EQ(opened.first, 200u) << opened.second;
  auto grant = signin::check_answer(opened.second, "northwind", 1);
  ASSERT_TRUE(grant) << grant.error().message;
  // Browsers accept a __Host- cookie only over HTTPS, for path / and with no domain given, which
  // ties it to one host. The grant's host and the address it opens must therefore be the same
  // host, as the next two checks spell out.
  EXPECT_EQ(grant->cookie_name, "__Host-wq8_session_northwind");
  EXPECT_EQ(grant->host, "northwind.morvane.app");
  EXPECT_EQ(grant->open.href(), "https://northwind.morvane.app/notes");
  EXPECT_EQ(grant->label, "Notes");
  EXPECT_FALSE(grant->expires_at.empty());
  // Every pane sign-in carries a cookie value of its own.
  auto again = signin::check_answer(
      fetch("POST", pane, bearer("world-sign-in-ada"), R"({"tile":"notes"})").second, "northwind", 1);
  ASSERT_TRUE(again);
  // Same member and same app on both calls, so a difference can only mean that the value is made
  // anew for each grant.
  EXPECT_NE(again->cookie_value, grant->cookie_value);

  struct Case {
    const char* what;
    std::string method;
    std::string url;
    // Empty means that no authorization header is sent at all, which is a different case from a
    // sign-in nobody knows, though both end in 401.
    std::optional<std::string> token;
    std::string body;
    unsigned status;
  };
  // The rows about the tile use a known sign-in, so their 404 and 400 cannot come from the caller
  // being refused first.
  const std::vector<Case> refusals = {
      {"apps without a sign-in", "GET", apps, std::nullopt, "", 401},
      {"apps to an unknown sign-in", "GET", apps, "world-sign-in-eve", "", 401},
      {"a pane without a sign-in", "POST", pane, std::nullopt, R"({"tile":"notes"})", 401},
      {"a pane to an unknown sign-in", "POST", pane, "world-sign-in-eve", R"({"tile":"notes"})", 401},
      {"a pane for an app not listed", "POST", pane, "world-sign-in-ada", R"({"tile":"mail"})", 404},
      {"a pane without a tile", "POST", pane, "world-sign-in-ada", R"({"app":"notes"})", 400},
  };
  for (const Case& c : refusals) {
    // The empty case must be spelled out as net::ClientHeaders, since both arms of the conditional
    // need a common type.
    EXPECT_EQ(fetch(c.method, c.url, c.token ? bearer(*c.token) : net::ClientHeaders{}, c.body).first, c.status)
        << c.what;
  }

  // Asked without a sign-in: the health call is open to anyone.
  auto health = fetch("GET", platform.auth_base() + "/health");
  EXPECT_EQ(health.first, 200u);
  EXPECT_EQ(member(*parsed(health.second), "status"), "ok");
}

// A silent platform still takes the connection and the request, so nothing but the client's own
// deadline can end the call.
TEST_F(WorldWholeTest, ASilentPlatformTakesRequestsAndAnswersNone) {
  test_support::StandInPlatform platform(clock, organisation());
  platform.set_silent(true);
  auto c = client();
  net::ClientRequest request;
  request.method = "POST";
  request.url = platform.auth_base() + "/v1/auth/validate";
  request.body = R"({"token":"world-sign-in-ada"})";
  // Set on the manual clock, so the three seconds cost the test no real waiting.
  request.deadline = clock->now() + 3s;
  // Started in the background instead of with run, which would block this thread until the end,
  // and it is this thread that has to advance the clock.
  auto pending = test_support::spawn_future(rt.executor(), c->fetch(request, 1 << 16));
  // Waiting for the platform to hold the request comes before the clock moves, so the timeout
  // belongs to a request that was taken and not to one that ran out on its way. The next line then
  // makes sure that the client is waiting for its deadline.
  ASSERT_TRUE(eventually([&] { return platform.fake().in_flight() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleeper_at(*request.deadline));
  clock->advance(3s);
  auto answer = take(pending);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, net::ClientErrorKind::timeout);

  // The same platform goes on answering after the silence, at the same address and with no
  // restart.
  platform.set_silent(false);
  request.deadline.reset();
  EXPECT_EQ(fetch("POST", request.url, {}, request.body).first, 200u);
}

// Compares the settings text with the running world, since a client started from these settings
// knows nothing else about it.
TEST_F(WorldWholeTest, TheWorldStartsFromTheSampleDataAndItsSettingsReachIt) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  // No keep-alive ticker is left waiting on the manual clock, as in the fixture's quiet options.
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  // The first star opens the result, the second the pointer in it. The reference borrows from
  // started, which must stay alive as long as world is used.
  auto& world = **started;
  ASSERT_EQ(world.daemons().size(), 2u);

  const auto env = exports(world.settings());
  EXPECT_EQ(env.at("AUTH_VALIDATE_URL"), world.platform().auth_base());
  EXPECT_EQ(env.at("AUTH_URL"), world.platform().auth_base());
  // A client adds /v1/auth/validate itself, so this value leads to /tollen/v1/auth/validate, the
  // second path the platform answers.
  EXPECT_EQ(env.at("TOLLEN_VALIDATE_URL"), world.platform().auth_base() + "/tollen");
  EXPECT_EQ(env.at("TESSALINE_LOCAL_PROOF_DIR"), options.proof_folder);
  EXPECT_EQ(env.at("TESSALINE_WORLD_CONTROL"), world.control_root());
  EXPECT_EQ(env.at("TESSALINE_WORLD_CONTROL_TOKEN"), world.control_token());
  EXPECT_EQ(world.control_token().size(), 64u);
  // Comma-separated with no space and in the order of daemons(), as in "4001,4002".
  EXPECT_EQ(env.at("TESSALINE_LOCAL_PORTS"),
            std::to_string(world.daemons()[0]->port()) + "," + std::to_string(world.daemons()[1]->port()));

  for (const auto& daemon : world.daemons()) {
    EXPECT_NE(world.settings().find(daemon->root()), std::string::npos);
    // Passes are looked up by the machine's name, while daemons are walked in order, so the pass
    // is fetched through the daemon's own machine to keep the two matched.
    const std::string pass = world.pass(daemon->machine()->name());
    EXPECT_NE(world.settings().find(pass), std::string::npos);
    // The pass has the platform's three parts, so a probe credential can be
    // derived from it.
    EXPECT_EQ(std::count(pass.begin(), pass.end(), '.'), 2);
    auto caps = run(port_to(*daemon, pass).capabilities(slice::Read{}));
    ASSERT_TRUE(caps) << caps.error().lines.agent;
    EXPECT_EQ(caps->contract_major, 1u);
    struct stat info {};
    // lstat looks at the path itself and follows no link, so the entry must be there under exactly
    // this name.
    EXPECT_EQ(::lstat(daemon->proof_file().c_str(), &info), 0);
  }
  // The passes differ by machine and each daemon takes only its own.
  const auto& studio = *world.daemons()[0];
  // The laptop's pass is a valid one, merely for another machine, so the failure shows that the
  // daemon checks whose pass it is and not just its form.
  auto crossed = run(port_to(studio, world.pass("laptop")).capabilities(slice::Read{}));
  EXPECT_FALSE(crossed);
  // Stopping is a coroutine: run waits for its end while the fixture's runtime, which drives it,
  // still exists.
  run(world.stop());
}

// The world's log has a line for each request its servers answered, named
// by the server, with its method, its path (never the query), status and
// time, and one for each device code it approved, each stamped with the
// world's time. A world without a log writes none.
TEST_F(WorldWholeTest, TheLogNamesEachRequestAnsweredAndEachCodeApproved) {
  // Held by shared pointers because the callback keeps its own copies, and so stays valid however
  // long the world holds it.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto lock = std::make_shared<std::mutex>();
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  options.log = [lines, lock](std::string_view line) {
    // The fixture's runtime is given 2, and servers on it may log while the test's thread reads,
    // so each append takes the lock. The view is copied into a string, as it need not outlive the
    // call.
    std::lock_guard held(*lock);
    lines->emplace_back(line);
  };
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const auto& studio = *world.daemons()[0];

  EXPECT_EQ(fetch("GET", world.platform().auth_base() + "/health").first, 200u);
  // Sent through the organisation's own sign-in address, which is why the line expected in the log
  // has /northwind/auth before the path given here.
  auto [status, body] = fetch("POST",
                              world.platform().fake().org_sign_in("northwind") + "/v1/auth/device/code",
                              {},
                              R"({"client_name":"Tessaline"})");
  ASSERT_EQ(status, 200u);
  const std::string user_code = member(*parsed(body), "user_code");
  EXPECT_EQ(fetch("POST",
                  world.control_root() + "/device/approve",
                  bearer(world.control_token()),
                  R"({"user_code":")" + user_code + R"("})")
                .first,
            200u);
  // This read carries its channel and count along with the path, which lets the check on its log
  // line show that nothing after the path is written.
  contract::ops::sessions::SessionTranscriptRequest read;
  read.channel = "docs-sweep";
  read.n = 5;
  ASSERT_TRUE(run(port_to(studio, world.pass("studio")).sessions_transcript(std::move(read))));
  EXPECT_EQ(fetch("GET", world.control_root() + "/world").first, 401u);
  // Stopped before the lines are read, so that the stopping line is among them.
  run(world.stop());

  std::vector<std::string> seen;
  {
    std::lock_guard held(*lock);
    // Copied under the lock, so the checks below can run without holding it.
    seen = *lines;
  }
  // The clock is not moved in this test, so one stamp fits the lines from start to stop.
  const std::string stamp = test_support::rfc3339(clock->wall_now());
  // Looks for words anywhere in a line. The space at the front keeps them from matching the tail
  // of a longer word, and the one after a status leaves room for the time that follows.
  auto has = [&](const std::string& words) {
    return std::any_of(
        seen.begin(), seen.end(), [&](const std::string& l) { return l.find(words) != std::string::npos; });
  };
  // The whole log goes with each failure, since a missing line is best understood beside those
  // that were written.
  std::string all;
  for (const auto& l : seen) all += "\n  " + l;
  EXPECT_TRUE(has(" world started: platform " + world.platform().auth_base())) << all;
  EXPECT_TRUE(has(" platform GET /health 200 ")) << all;
  EXPECT_TRUE(has(" platform POST /northwind/auth/v1/auth/device/code 200 ")) << all;
  EXPECT_TRUE(has(" control POST /device/approve 200 ")) << all;
  EXPECT_TRUE(has(" world approved device code " + user_code + " for Ada Byrne on request")) << all;
  EXPECT_TRUE(has(" studio GET /ui-data/v1/sessions/transcript 200 ")) << all;
  EXPECT_TRUE(has(" control GET /world 401 ")) << all;
  EXPECT_TRUE(has(" world stopping")) << all;
  for (const auto& l : seen) {
    // "2023-11-14T22:13:20.000Z ..." on the world's own clock; no query,
    // so nothing a request carried after its path.
    EXPECT_EQ(l.substr(0, 19), stamp.substr(0, 19)) << l;
    // The date and time to the second take characters 0 to 18, so the fraction starts at 19. It is
    // zero because the clock starts on a whole second and stands still here.
    EXPECT_EQ(l.substr(19, 5), ".000Z") << l;
    EXPECT_EQ(l.find('?'), std::string::npos) << l;
    // The studio's pass went out in the header of the transcript read, so this shows that headers
    // stay out of the log as well.
    EXPECT_EQ(l.find(world.pass("studio")), std::string::npos) << l;
  }
}

// Follows a pass through its life: minted by the platform for one member and one machine, taken by
// that machine's daemon, refused elsewhere, and refused there too once its time is over.
TEST_F(WorldWholeTest, TheRegistryListsTheMachinesAndThePassesItMintsOpenTheirDaemonsWhileTheyLive) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string base = world.platform().auth_base() + "/v1/tessaline-instances";
  const std::string studio = world.daemon("studio")->machine_id();
  const std::string laptop = world.daemon("laptop")->machine_id();

  auto [listed, list] = fetch("GET", base, bearer("world-sign-in-ada"));
  ASSERT_EQ(listed, 200u) << list;
  EXPECT_NE(list.find(studio), std::string::npos);
  EXPECT_NE(list.find(laptop), std::string::npos);

  // Asks for a pass as the member whose sign-in is given. On a refusal the second value is
  // normally empty, so callers look at the status first.
  auto mint = [&](const std::string& machine, std::string_view token) {
    auto [status, body] = fetch("POST", base + "/" + machine + "/access-token", bearer(token), "{}");
    auto v = parsed(body);
    return std::pair{status, v ? member(*v, "token") : std::string()};
  };
  // The owner's pass opens the studio's daemon.
  auto [minted, pass] = mint(studio, "world-sign-in-ada");
  ASSERT_EQ(minted, 200u);
  // In the platform's three-part shape, whose first part is a base64url header.
  EXPECT_EQ(std::count(pass.begin(), pass.end(), '.'), 2) << pass;
  EXPECT_TRUE(pass.starts_with("eyJ")) << pass;
  EXPECT_TRUE(run(port_to(*world.daemon("studio"), pass).capabilities(slice::Read{})));
  // A pass is for its own machine only.
  EXPECT_FALSE(run(port_to(*world.daemon("laptop"), pass).capabilities(slice::Read{})));
  // Sam was granted the studio, not the laptop.
  EXPECT_EQ(mint(studio, "world-sign-in-sam").first, 200u);
  // The same member and sign-in got 200 for the studio just before, so the 403 rests on the
  // machine alone.
  EXPECT_EQ(mint(laptop, "world-sign-in-sam").first, 403u);
  // Reading the machine's registry entry is refused as well, not just opening it.
  EXPECT_EQ(fetch("GET", base + "/" + laptop, bearer("world-sign-in-sam")).first, 403u);

  // Once the pass has expired on the platform's clock, the daemon refuses it.
  clock->advance(std::chrono::seconds(301));
  // The same daemon and pass as in the call that worked above; the clock is what changed, so the
  // refusal is the pass's expiry.
  auto expired = run(port_to(*world.daemon("studio"), pass).capabilities(slice::Read{}));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code, ErrorCode::refused);
  // The world's own pass still works after the same jump in time, so the daemon is up and it was
  // the minted pass that it refused.
  EXPECT_TRUE(run(port_to(*world.daemon("studio"), world.pass("studio")).capabilities(slice::Read{})));
  run(world.stop());
}

// A running daemon keeps beating: the registry has heard from it whenever it
// answers, however long the world has run, so a machine that answers never
// reads "Offline"; a daemon that is gone stops beating. The organisation's
// owner holds "admin" on the machines it opens, a member does not.
TEST_F(WorldWholeTest, RunningDaemonsKeepBeatingAndTheOwnerHoldsAdmin) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string base = world.platform().auth_base() + "/v1/tessaline-instances";
  const std::string studio = world.daemon("studio")->machine_id();
  const std::string laptop = world.daemon("laptop")->machine_id();
  // Reads the stamp as the organisation's owner through the platform's registry, not from the
  // daemon itself, so it is what a client listing machines would see.
  const auto heartbeat = [&](const std::string& machine) {
    auto [status, body] = fetch("GET", base + "/" + machine, bearer("world-sign-in-ada"));
    EXPECT_EQ(status, 200u) << body;
    auto v = parsed(body);
    return v ? member(*v, "last_heartbeat") : std::string();
  };

  clock->advance(std::chrono::minutes(10));
  // Ten minutes went by without a request, yet the stamp is the present moment. The comparison can
  // be exact because the manual clock does not move between the request and the check.
  EXPECT_EQ(heartbeat(studio), test_support::rfc3339_text(clock->wall_now()));
  EXPECT_EQ(heartbeat(laptop), test_support::rfc3339_text(clock->wall_now()));
  run(world.set_fault("laptop", test_support::DaemonFault::gone));
  // Taken before the clock moves on: this is the moment the laptop's stamp must stay at, while the
  // studio's goes ten minutes further.
  const std::string last_beat = test_support::rfc3339_text(clock->wall_now());
  clock->advance(std::chrono::minutes(10));
  EXPECT_EQ(heartbeat(studio), test_support::rfc3339_text(clock->wall_now()));
  EXPECT_EQ(heartbeat(laptop), last_beat);

  // Takes the list from the answer that mints a pass for the studio, so it shows what that pass
  // would allow.
  const auto capabilities = [&](std::string_view token) {
    auto [status, body] = fetch("POST", base + "/" + studio + "/access-token", bearer(token), "{}");
    EXPECT_EQ(status, 200u) << body;
    std::vector<std::string> out;
    auto v = parsed(body);
    const json::Value* cap = v ? v->find("cap") : nullptr;
    if (cap != nullptr && cap->as_array() != nullptr) {
      // An entry that is not a string is kept as an empty one, so it spoils the comparison below
      // where skipping it would hide it.
      for (const auto& c : *cap->as_array()) out.push_back(c.as_string() ? *c.as_string() : std::string());
    }
    return out;
  };
  // Comparing whole vectors checks the order and also that nothing more was granted.
  EXPECT_EQ(capabilities("world-sign-in-ada"), (std::vector<std::string>{"admin", "control", "prompt", "view"}));
  EXPECT_EQ(capabilities("world-sign-in-sam"), (std::vector<std::string>{"view"}));
  run(world.stop());
}

// Plays the whole device sign-in: a code is asked for, the client's polls are told to wait, the
// control endpoint approves it, and the next poll brings the member's session.
TEST_F(WorldWholeTest, ADeviceCodeWaitsUntilTheControlEndpointApprovesItForAMember) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string org = world.platform().fake().org_sign_in("northwind");
  const std::string control = world.control_root() + "/device/approve";

  // Takes the address as a parameter so that it can also ask under an organisation which has no
  // sign-in here.
  auto code = [&](const std::string& base) {
    auto [status, body] = fetch("POST", base + "/v1/auth/device/code", {}, R"({"client_name":"Tessaline"})");
    auto v = parsed(body);
    return std::tuple{status,
                      v ? member(*v, "device_code") : "",
                      v ? member(*v, "user_code") : "",
                      v ? member(*v, "verification_uri_complete") : ""};
  };
  // One poll, as a client waiting for approval would make it. Before approval the first text says
  // why there is no session; afterwards it is empty and the other two are filled.
  auto token = [&](const std::string& device_code) {
    auto [status, body] = fetch(
        "POST",
        org + "/v1/auth/device/token",
        {},
        R"({"device_code":")" + device_code + R"(","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
    auto v = parsed(body);
    return std::tuple{
        status, v ? member(*v, "error") : "", v ? member(*v, "session_token") : "", v ? member(*v, "member_id") : ""};
  };
  // An empty second argument stands for the right control token, so the refusal rows can leave it
  // out unless the token is what they test.
  auto approve = [&](std::string_view json_body, std::string_view with = {}) {
    return fetch("POST", control, bearer(with.empty() ? world.control_token() : with), std::string(json_body)).first;
  };

  // Another organisation has no sign-in here.
  EXPECT_EQ(std::get<0>(code(world.platform().fake().org_sign_in("acme"))), 404u);

  auto [first_status, ada_device, ada_user, verification] = code(org);
  ASSERT_EQ(first_status, 200u);
  // The number counts codes handed out: the refused request for the other organisation did not use
  // one up, so this is 0001 and the next is 0002.
  EXPECT_EQ(ada_user, "WRLD-0001");
  EXPECT_EQ(verification, org + "/device?code=WRLD-0001");
  auto [second_status, sam_device, sam_user, ignored] = code(org);
  ASSERT_EQ(second_status, 200u);
  EXPECT_EQ(sam_user, "WRLD-0002");
  // The device code is what a client polls with, so two sign-ins under way at once must not share
  // one.
  EXPECT_NE(sam_device, ada_device);

  // Until approved, each code waits; an unknown code has expired.
  EXPECT_EQ(token(ada_device), std::tuple(400u, std::string("authorization_pending"), std::string(), std::string()));
  EXPECT_EQ(std::get<1>(token("nothing-like-it")), "expired_token");

  // The control endpoint takes its own token and known codes and members only.
  struct Refused {
    std::string_view body;
    std::string_view with;
    std::uint16_t status;
  };
  // The right token with one character added, so a check that compared just the beginning would
  // let it through.
  const std::string wrong = world.control_token() + "x";
  // The 401 row has a body that would otherwise be accepted. The 404 rows name a code or a member
  // that is not known, and the 400 rows lack the code, give the member as a number or are cut
  // short.
  for (const Refused& r : {Refused{R"({"user_code":"WRLD-0001"})", wrong, 401},
                           Refused{R"({"user_code":"WRLD-0009"})", {}, 404},
                           Refused{R"({"user_code":"WRLD-0001","member":"nobody"})", {}, 404},
                           Refused{R"({"member":"Ada Byrne"})", {}, 400},
                           Refused{R"({"user_code":"WRLD-0001","member":7})", {}, 400},
                           Refused{"{", {}, 400}}) {
    EXPECT_EQ(approve(r.body, r.with), r.status) << r.body;
  }
  // Two of the refused requests named this very code, so its still waiting shows that a refusal
  // changes nothing.
  EXPECT_EQ(std::get<1>(token(ada_device)), "authorization_pending");

  // Approved without a member: the organisation's first; with one: that member.
  EXPECT_EQ(approve(R"({"user_code":"WRLD-0001"})"), 200u);
  // The member is named by address here, and the second code goes to that member while the first
  // went to the default one.
  EXPECT_EQ(approve(R"({"user_code":"WRLD-0002","member":"sam@northwind.example"})"), 200u);
  // All four values at once: success, no error, the session and the member's id. The empty error
  // relies on member() reading an absent key as "".
  EXPECT_EQ(token(ada_device), std::tuple(200u, std::string(), std::string("world-sign-in-ada"), ADA));
  EXPECT_EQ(std::get<2>(token(sam_device)), "world-sign-in-sam");

  // The sign-out call answers.
  EXPECT_EQ(fetch("POST", world.platform().auth_base() + "/v1/auth/logout", bearer("world-sign-in-ada"), "{}").first,
            200u);
  run(world.stop());
}

// With an approval delay, a code is approved for the first member once that
// long has passed on the world's clock, as a person approving it would.
TEST_F(WorldWholeTest, ADeviceCodeIsApprovedForTheFirstMemberAfterTheApprovalDelay) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  // Counted from the asking of the code on the manual clock, which stands still until the test
  // advances it.
  options.approve_after = 3s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string org = world.platform().fake().org_sign_in("northwind");
  auto [status, body] = fetch("POST", org + "/v1/auth/device/code", {}, R"({"client_name":"Tessaline"})");
  ASSERT_EQ(status, 200u);
  auto grant = parsed(body);
  ASSERT_TRUE(grant);
  const std::string device_code = member(*grant, "device_code");
  // One poll: the error while the code waits, then the member it was approved for.
  auto token = [&] {
    auto [token_status, token_body] = fetch(
        "POST",
        org + "/v1/auth/device/token",
        {},
        R"({"device_code":")" + device_code + R"(","grant_type":"urn:ietf:params:oauth:grant-type:device_code"})");
    auto v = parsed(token_body);
    return std::pair{v ? member(*v, "error") : "", v ? member(*v, "member_id") : ""};
  };
  // Stops one millisecond short, so the pair of checks pins the limit: still waiting at 2.999 s,
  // approved at exactly 3.000 s.
  clock->advance(2999ms);
  EXPECT_EQ(token().first, "authorization_pending");
  clock->advance(1ms);
  EXPECT_EQ(token(), std::pair(std::string(), std::string(ADA)));
  run(world.stop());
}

TEST_F(WorldWholeTest, TheControlEndpointPutsMachinesAndThePlatformInFaultsForItsTokenOnly) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string root = world.control_root();
  // One port is used through all the faults, so the later successes also show that the daemon is
  // back at the same address with the same pass.
  const auto studio = port_to(*world.daemon("studio"), world.pass("studio"));

  EXPECT_EQ(fetch("GET", root + "/world").first, 401u);
  EXPECT_EQ(fetch("GET", root + "/world", bearer("0000")).first, 401u);
  // The body is a valid fault, so the check after it shows that a wrong token is turned away
  // before anything is changed.
  EXPECT_EQ(fetch("POST", root + "/platform/fault", bearer(world.control_token() + "x"), R"({"fault":"silent"})").first,
            401u);
  EXPECT_FALSE(world.platform().silent());

  auto [status, body] = fetch("GET", root + "/world", bearer(world.control_token()));
  ASSERT_EQ(status, 200u);
  auto described = parsed(body);
  ASSERT_TRUE(described);
  ASSERT_EQ(described->find("machines")->as_array()->size(), 2u);

  auto post = [&](const std::string& path, const std::string& json_body) {
    return fetch("POST", root + path, bearer(world.control_token()), json_body).first;
  };
  // The two faults look different to a client: a refusing daemon still answers, with a refusal,
  // while one that is gone reads as offline.
  EXPECT_EQ(post("/machines/studio/fault", R"({"fault":"refusing"})"), 200u);
  auto refused = run(studio.capabilities(slice::Read{}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::refused);
  // The machine is named by its id here and by its name elsewhere. It is the studio again, as its
  // port works once more on the next line.
  EXPECT_EQ(post("/machines/3f2a9c1e-6b7d-4e8f-a1b2-c3d4e5f60718/fault", R"({"fault":"none"})"), 200u);
  EXPECT_TRUE(run(studio.capabilities(slice::Read{})));

  EXPECT_EQ(post("/machines/studio/fault", R"({"fault":"gone"})"), 200u);
  EXPECT_EQ(run(studio.capabilities(slice::Read{})).error().code, ErrorCode::offline);
  EXPECT_EQ(post("/machines/studio/fault", R"({"fault":"none"})"), 200u);
  EXPECT_TRUE(run(studio.capabilities(slice::Read{})));

  EXPECT_EQ(post("/machines/studio/fault", R"({"fault":"slow","delay_ms":2500})"), 200u);
  // Read from the daemon itself, so no request has to sit out the 2.5 s delay.
  EXPECT_EQ(world.daemon("studio")->fault(), test_support::DaemonFault::slow);
  EXPECT_EQ(post("/platform/fault", R"({"fault":"silent"})"), 200u);
  EXPECT_TRUE(world.platform().silent());
  EXPECT_EQ(post("/platform/fault", R"({"fault":"none"})"), 200u);
  EXPECT_FALSE(world.platform().silent());

  // An unknown machine gives 404. For a known one an unknown fault word or a negative delay gives
  // 400, and a GET on the same path with the right token gives 405.
  EXPECT_EQ(post("/machines/nowhere/fault", R"({"fault":"gone"})"), 404u);
  EXPECT_EQ(post("/machines/studio/fault", R"({"fault":"asleep"})"), 400u);
  EXPECT_EQ(post("/machines/studio/fault", R"({"fault":"slow","delay_ms":-1})"), 400u);
  EXPECT_EQ(post("/platform/fault", "{"), 400u);
  EXPECT_EQ(fetch("GET", root + "/machines/studio/fault", bearer(world.control_token())).first, 405u);
  run(world.stop());
}

TEST_F(WorldWholeTest, TheControlEndpointMovesAFlowsFirstNodeAsAChangeMadeOutsideTheEditor) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string root = world.control_root();
  const auto studio = port_to(*world.daemon("studio"), world.pass("studio"));
  // Reads the flow over the machine's contract each time, so it sees what an open editor would get
  // from the daemon. A first node without an x counts as -1.
  auto x_of_first = [&] {
    contract::ops::machine::MachineTarget target{"flow-ports"};
    auto read = run(studio.flows_read(std::move(target)));
    return read->flow->nodes->front().position->x.value_or(-1);
  };
  const double before = x_of_first();
  auto post = [&](const std::string& path) { return fetch("POST", root + path, bearer(world.control_token()), "{}"); };
  // Comes before the accepted nudge on purpose: had it moved the node as well, the difference
  // checked below would be 80 and not 40.
  EXPECT_EQ(fetch("POST", root + "/machines/studio/flows/flow-ports/nudge", bearer("0000"), "{}").first, 401u);
  auto [status, body] = post("/machines/studio/flows/flow-ports/nudge");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(body, R"({"moved":"n-count"})");
  // Measured from the position read at the start, so the check holds wherever the sample data puts
  // the node.
  EXPECT_EQ(x_of_first(), before + 40);
  EXPECT_EQ(post("/machines/studio/flows/no-such-flow/nudge").first, 404u);
  EXPECT_EQ(post("/machines/nowhere/flows/flow-ports/nudge").first, 404u);
  run(world.stop());
}

// A prompt emitted from the control endpoint is the session's next
// transcript event, the person's turn after the last, stamped with the
// world's time; the answer gives its place, its turn and that time to the
// microsecond.
TEST_F(WorldWholeTest, TheControlEndpointRecordsAPromptOfANewTurnAtOnce) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string root = world.control_root();
  auto post = [&](const std::string& path, const std::string& body) {
    return fetch("POST", root + path, bearer(world.control_token()), body);
  };
  // The machine is read directly, beside the control endpoint, so the test sees the recorded event
  // itself and not merely the answer about it.
  const auto& studio = world.daemon("studio")->machine();
  const auto before = studio->transcript(DOCS);
  // Two turns, fourteen events.
  ASSERT_EQ(before.size(), 14u);
  // Half a second is included so that the fraction of the stamps is tested too.
  clock->advance(1500ms);

  // The clock starts at 1700000000 s, and 1.5 s later is 1700000001.5 s, which is 1700000001500000
  // in microseconds. The event's own stamp below is the same moment in text, 22:13:20 plus 1.5 s.
  EXPECT_EQ(post("/machines/studio/sessions/" + DOCS + "/emit", R"({"text":"latency-mark-7"})"),
            (std::pair<unsigned, std::string>{200u, R"({"index":14,"turn":3,"emitted_at_us":1700000001500000})"}));
  const auto after = studio->transcript(DOCS);
  ASSERT_EQ(after.size(), before.size() + 1);
  const json::Value& event = after.back();
  EXPECT_EQ(member(event, "type"), "user");
  EXPECT_EQ(event.find("turn")->as_u64(), std::optional<std::uint64_t>(3));
  EXPECT_EQ(member(event, "timestamp"), "2023-11-14T22:13:21.500Z");
  // Compared as text, so a further member in the message would fail as well.
  EXPECT_EQ(json::to_text(*event.find("message")), R"({"content":"latency-mark-7","role":"user"})");

  struct Refused {
    std::string path;
    std::string body;
    unsigned status;
  };
  // The first four name a real session and differ in the body: empty, 4097 characters long, a
  // number, and cut short. The last two have a good body and fail on the session or the machine.
  const Refused refused[] = {
      {"/machines/studio/sessions/" + DOCS + "/emit", R"({"text":""})", 400u},
      {"/machines/studio/sessions/" + DOCS + "/emit", R"({"text":")" + std::string(4097, 'x') + R"("})", 400u},
      {"/machines/studio/sessions/" + DOCS + "/emit", R"({"text":7})", 400u},
      {"/machines/studio/sessions/" + DOCS + "/emit", "{", 400u},
      {"/machines/studio/sessions/no-such-session/emit", R"({"text":"x"})", 404u},
      {"/machines/nowhere/sessions/" + DOCS + "/emit", R"({"text":"x"})", 404u},
  };
  for (const Refused& r : refused) {
    // The body is cut to 40 characters so that the long text does not fill the report.
    SCOPED_TRACE(r.path + " " + r.body.substr(0, 40));
    EXPECT_EQ(post(r.path, r.body).first, r.status);
  }
  EXPECT_EQ(
      fetch("POST", root + "/machines/studio/sessions/" + DOCS + "/emit", bearer("0000"), R"({"text":"x"})").first,
      401u);
  // None of the refused requests, the one with the wrong token included, left an event behind.
  EXPECT_EQ(studio->transcript(DOCS).size(), after.size());
  run(world.stop());
}

// The control endpoint sets whether a machine's replies take their seeds'
// own steps: told no, the studio's step-by-step reply (a piece every
// 700 ms as seeded) comes a piece every step of the machine's.
TEST_F(WorldWholeTest, TheControlEndpointGivesAMachinesRepliesItsOwnStep) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  // The step a reply takes when its seed's own is not used; it differs from the seeded 700 ms so
  // that the two can be told apart on the clock.
  options.machine.reply_step = 150ms;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string root = world.control_root();
  const auto studio = port_to(*world.daemon("studio"), world.pass("studio"));
  auto post = [&](const std::string& path, const std::string& body) {
    return fetch("POST", root + path, bearer(world.control_token()), body);
  };
  struct Asked {
    std::string path;
    std::string body;
    std::pair<unsigned, std::string> answer;
  };
  // Run in this order, and the last row is the one that counts afterwards: it leaves the seeds'
  // steps switched off for the prompt below.
  const Asked asked[] = {
      {"/machines/studio/replies/pace", R"({"seeded":true})", {200u, R"({"seeded":true})"}},
      {"/machines/studio/replies/pace",
       R"({"seeded":"no"})",
       {400u, R"({"error":"expected {\"seeded\": true or false}"})"}},
      {"/machines/studio/replies/pace", "{", {400u, R"({"error":"expected {\"seeded\": true or false}"})"}},
      {"/machines/nowhere/replies/pace", R"({"seeded":false})", {404u, R"({"error":"no machine nowhere"})"}},
      {"/machines/studio/replies/pace", R"({"seeded":false})", {200u, R"({"seeded":false})"}},
  };
  for (const Asked& a : asked) {
    SCOPED_TRACE(a.path + " " + a.body);
    EXPECT_EQ(post(a.path, a.body), a.answer);
  }
  // Asks for the seeded steps again with a wrong token. Had it been obeyed, the wait found below
  // would be 700 ms.
  EXPECT_EQ(fetch("POST", root + "/machines/studio/replies/pace", bearer("0000"), R"({"seeded":true})").first, 401u);

  contract::ops::live::LivePrompt prompt{
      DOCS, "Please walk me through the tests you changed", std::nullopt, std::nullopt};
  ASSERT_EQ(run(studio.live_prompt(std::move(prompt)))->outcome, "sent");
  // The reply's next piece is waited for at 150 ms and nothing at 700 ms. The clock is never
  // advanced here, so both moments are counted from the same time.
  ASSERT_TRUE(clock->wait_for_sleeper_at(clock->now() + 150ms));
  EXPECT_EQ(clock->sleepers_at(clock->now() + 700ms), 0u);
  run(world.stop());
}

TEST_F(WorldWholeTest, TheControlEndpointRenamesASessionAsTheMachineWould) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string root = world.control_root();
  auto post = [&](const std::string& path, const std::string& body) {
    return fetch("POST", root + path, bearer(world.control_token()), body);
  };
  const auto studio = port_to(*world.daemon("studio"), world.pass("studio"));

  // The answer gives the new name, which from here on is the one that leads to the session.
  EXPECT_EQ(post("/machines/studio/sessions/docs-sweep/rename", R"({"to":"docs-tidy"})"),
            (std::pair<unsigned, std::string>{200u, R"({"renamed":"docs-tidy"})"}));
  // The old name's head says where the session went; the new name is the
  // same session, under the same id.
  auto old_head = run(studio.sessions_head(sessions::SessionTarget{"docs-sweep"}));
  ASSERT_TRUE(old_head);
  EXPECT_EQ(old_head->renamed_to, std::optional<std::string>("docs-tidy"));
  auto new_head = run(studio.sessions_head(sessions::SessionTarget{"docs-tidy"}));
  ASSERT_TRUE(new_head);
  ASSERT_TRUE(new_head->session);
  EXPECT_EQ(new_head->session->id, "2d7a4b1c-9e3f-4c6d-8b2a-1f0e9d8c7b03");

  struct Refused {
    std::string path;
    std::string body;
    unsigned status;
  };
  // These use the new name, so the 400s come from the body and not from a session that has moved
  // away. The 409 asks for a name another session already has.
  const Refused refused[] = {
      {"/machines/studio/sessions/docs-tidy/rename", R"({"to":""})", 400u},
      {"/machines/studio/sessions/docs-tidy/rename", R"({"to":7})", 400u},
      {"/machines/studio/sessions/docs-tidy/rename", "{", 400u},
      {"/machines/studio/sessions/docs-tidy/rename", R"({"to":"api-docs"})", 409u},
      {"/machines/studio/sessions/no-such-session/rename", R"({"to":"x"})", 404u},
      {"/machines/nowhere/sessions/docs-tidy/rename", R"({"to":"x"})", 404u},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path + " " + r.body);
    EXPECT_EQ(post(r.path, r.body).first, r.status);
  }
  EXPECT_EQ(fetch("POST", root + "/machines/studio/sessions/docs-tidy/rename", bearer("0000"), R"({"to":"x"})").first,
            401u);
  run(world.stop());
}

TEST_F(WorldWholeTest, TheControlEndpointHoldsAMachinesFlowRunsAndReplies) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  const std::string root = world.control_root();
  auto post = [&](const std::string& path, const std::string& body) {
    return fetch("POST", root + path, bearer(world.control_token()), body);
  };
  // Flow runs, replies, schedules' runs and accounts' refreshes are held
  // alike.
  for (const std::string kind : {"flows", "replies", "schedules", "accounts"}) {
    // Names the kind in a failure, which the shared lines below could not tell.
    SCOPED_TRACE(kind);
    const std::string path = "/machines/studio/" + kind + "/hold";
    EXPECT_EQ(fetch("POST", root + path, bearer("0000"), R"({"hold":true})").first, 401u);
    EXPECT_EQ(post(path, R"({"hold":true})"), (std::pair<unsigned, std::string>{200u, R"({"hold":true})"}));
    EXPECT_EQ(post(path, R"({"hold":false})"), (std::pair<unsigned, std::string>{200u, R"({"hold":false})"}));
    // Steps may go along with a hold; the answer repeats just the hold.
    EXPECT_EQ(post(path, R"({"hold":true,"steps":2})"), (std::pair<unsigned, std::string>{200u, R"({"hold":true})"}));
    EXPECT_EQ(post(path, R"({"hold":"yes"})").first, 400u);
    // Steps are counted while held only, and never below 0.
    EXPECT_EQ(post(path, R"({"hold":false,"steps":1})").first, 400u);
    EXPECT_EQ(post(path, R"({"hold":true,"steps":-1})").first, 400u);
    EXPECT_EQ(post(path, "{").first, 400u);
    // The body is a good one, so the 404 comes from the machine's name.
    EXPECT_EQ(post("/machines/nowhere/" + kind + "/hold", R"({"hold":true})").first, 404u);
  }
  run(world.stop());
}

// The hosted door plays the platform's: it lists a machine's sessions and
// relays the contract to the machine while its daemon is up; a daemon that
// is gone, silent or refusing leaves the machine offline there too, and it
// is back once the daemon is.
TEST_F(WorldWholeTest, TheHostedDoorListsAMachinesSessionsAndRelaysToItWhileItsDaemonIsUp) {
  test_support::WorldOptions options;
  options.clock = clock;
  options.proof_folder = folder.path() + "/proof";
  options.machine.keep_alive = 0s;
  auto started = test_support::World::start(rt.executor(), options);
  ASSERT_TRUE(started) << started.error();
  auto& world = **started;
  // Read again from the sample data, as the world was given no seed by this test and loaded the
  // same file itself.
  const auto org = organisation();
  const std::string ada = org.members.front().token;
  std::string door = world.platform().fake().door_template();
  // The template holds {org}, five characters, where the organisation's slug belongs; the
  // machine's id is then added behind it.
  door.replace(door.find("{org}"), 5, org.slug);
  const std::string laptop = world.daemon("laptop")->machine_id();

  auto [status, body] = fetch("GET", door + "/" + laptop + "/sessions", bearer(ada));
  ASSERT_EQ(status, 200u) << body;
  auto listed = parsed(body);
  ASSERT_TRUE(listed);
  std::vector<std::string> channels;
  for (const auto& row : *listed->find("sessions")->as_array()) channels.push_back(member(row, "channel"));
  std::vector<std::string> expected;
  // The temporary seed lives as long as the loop, because the loop's reference is bound to a
  // member of it.
  for (const auto& s : sample(std::string(LAPTOP)).sessions) {
    // A session with no archived mark counts as not archived. The order of the file is kept, so
    // the comparison checks the door's order as well.
    if (!s.row.archived.value_or(false)) expected.push_back(s.row.channel);
  }
  EXPECT_EQ(channels, expected);
  EXPECT_EQ(listed->find("total")->as_u64(), expected.size());
  EXPECT_EQ(fetch("GET", door + "/" + laptop + "/sessions", bearer("not-a-sign-in")).first, 401u);

  // The same kind of port as for a daemon, but pointed at the door and given a member's sign-in in
  // place of the machine's pass.
  auto made = contract::http::HttpPort::with_client(client(), door + "/" + laptop, ada, "");
  ASSERT_TRUE(made);
  const auto& through_door = *made;
  auto read = run(through_door.capabilities(slice::Read{}));
  ASSERT_TRUE(read) << read.error().lines.agent;
  for (auto fault :
       {test_support::DaemonFault::gone, test_support::DaemonFault::silent, test_support::DaemonFault::refusing}) {
    ASSERT_TRUE(run(world.set_fault("laptop", fault)));
    auto away = run(through_door.capabilities(slice::Read{}));
    ASSERT_FALSE(away) << test_support::fault_word(fault);
    // Reached directly a refusing daemon reads as refused; through the door all three faults read
    // as offline.
    EXPECT_EQ(away.error().code, ErrorCode::offline) << test_support::fault_word(fault);
    // Cleared in every round, so each fault starts from a machine that answers and its return is
    // checked too.
    ASSERT_TRUE(run(world.set_fault("laptop", test_support::DaemonFault::none)));
    EXPECT_TRUE(run(through_door.capabilities(slice::Read{}))) << test_support::fault_word(fault);
  }
  run(world.stop());
}

TEST_F(WorldWholeTest, TheProgramWritesItsSettingsServesThemAndStopsOnSigterm) {
  const std::string settings_file = folder.path() + "/settings.sh";
  const std::string proof = folder.path() + "/proof";
  // Started under the daemon's name, as the desktop must find it.
  Program program({"--settings-file", settings_file, "--proof-dir", proof, "--seed", "7"});
  ASSERT_TRUE(program.started());
  // Blocks until the program has written its settings, by which time the addresses in them are
  // expected to answer.
  const std::string text = written(settings_file);
  const auto env = exports(text);
  ASSERT_TRUE(env.contains("TESSALINE_WORLD_CONTROL"));
  EXPECT_EQ(env.at("TESSALINE_LOCAL_PROOF_DIR"), proof);

  // The desktop's lookup of who listens on a daemon port finds this user's
  // daemon: the name is the executable's, whole (a process name would be cut
  // to 15 bytes).
  const std::string marker = "# daemon ports: ";
  const auto at = text.find(marker);
  ASSERT_NE(at, std::string::npos);
  // stoul stops at the first character that is not a digit, so of several ports this takes the
  // first.
  const auto port = static_cast<std::uint16_t>(std::stoul(text.substr(at + marker.size())));
  const auto listeners = tessaline_web::local::ProcListenerLookup().read(port);
  ASSERT_TRUE(listeners) << listeners.error();
  // Exactly one, so that the command and the user checked next belong to the program started here.
  ASSERT_EQ(listeners->size(), 1u);
  EXPECT_EQ(listeners->front().command, "morvane-tessaline");
  EXPECT_TRUE(tessaline_web::local::listeners_are_ours(*listeners, static_cast<std::uint32_t>(::getuid())));

  // The program's own clock is the system's: this client must be too.
  net::ClientOptions options;
  options.proxies = net::ProxySettings{};
  auto c = std::make_shared<net::Client>(rt.executor(), options);
  net::ClientRequest request;
  request.url = env.at("TESSALINE_WORLD_CONTROL") + "/world";
  request.headers.add("authorization", "Bearer " + env.at("TESSALINE_WORLD_CONTROL_TOKEN"), true);
  auto answer = run(c->fetch(request, 1 << 16));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  request.url = env.at("AUTH_URL") + "/v1/auth/validate";
  request.method = "POST";
  // The request is used again for the platform, so the control token is taken out before it is
  // sent there.
  request.headers = {};
  request.body = R"({"token":"world-sign-in-ada"})";
  auto validated = run(c->fetch(request, 1 << 16));
  ASSERT_TRUE(validated);
  EXPECT_EQ(validated->status, 200u);

  const auto status = program.stop();
  ASSERT_TRUE(status);
  // WEXITSTATUS means something only after a normal exit, hence the order. A program that SIGTERM
  // simply killed would fail the first half.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // The daemons took their proof files with them.
  EXPECT_TRUE(std::filesystem::is_empty(proof));
}

// What a client may still hold on the studio's daemon when the world is
// told to stop: each never ends on its own, and the world must end it and
// exit 0, its own folders gone.
struct Held {
  std::string_view what;
  // Opens it; what it answers is kept until the program ended.
  std::function<std::shared_ptr<void>(asio::any_io_executor ex, const std::shared_ptr<net::Client>& client,
                                      const std::map<std::string, std::string>& env, std::uint16_t port,
                                      const std::string& pass)>
      open;
  // What the client saw of its end, once the program ended: the machine's
  // own end of it rather than a cut connection. None: a cut is its end.
  std::function<void(asio::any_io_executor ex, const std::shared_ptr<void>& kept)> ended;
};

// What is opened is kept as shared_ptr<void>, which still destroys it as its real type. Each ended
// must cast back to exactly the type that its own open made, so the two have to be changed
// together.
const Held HELD[] = {
    {"a talk socket",
     [](asio::any_io_executor ex, const std::shared_ptr<net::Client>&, const std::map<std::string, std::string>&,
        std::uint16_t port, const std::string& pass) -> std::shared_ptr<void> {
       net::WebSocketTarget target;
       target.port = port;
       target.target = "/ui-data/v1/live/talk?channel=release-notes";
       target.headers = {{"authorization", "Bearer " + pass}};
       auto socket = test_support::run_to_end(ex, net::WebSocketClient::connect(ex, target));
       EXPECT_TRUE(socket) << (socket ? "" : socket.error().body);
       if (!socket) return nullptr;
       return std::make_shared<net::WebSocketClient>(std::move(*socket));
     },
     [](asio::any_io_executor ex, const std::shared_ptr<void>& kept) {
       auto socket = std::static_pointer_cast<net::WebSocketClient>(kept);
       // Reads past whatever was sent before the end; the closing code is looked at once a read
       // fails.
       while (test_support::run_to_end(ex, socket->read())) {
       }
       // 1001 is the WebSocket code for an endpoint going away. A connection that was merely cut
       // would bring no such code and reason.
       EXPECT_EQ(socket->closed_with(),
                 (std::optional<std::pair<std::uint16_t, std::string>>{{1001, "the machine is going down"}}));
     }},
    {"the stream of a session seen only through observation",
     [](asio::any_io_executor ex, const std::shared_ptr<net::Client>& client, const std::map<std::string, std::string>&,
        std::uint16_t port, const std::string& pass) -> std::shared_ptr<void> {
       auto made = contract::http::HttpPort::with_client(client, "http://127.0.0.1:" + std::to_string(port), pass, "");
       EXPECT_TRUE(made);
       if (!made) return nullptr;
       contract::ops::live::ObserveResume resume;
       resume.session_id = "c0ffee00-1111-4222-8333-444455556666";
       auto events = test_support::run_to_end(ex, made->live_observe(resume));
       EXPECT_TRUE(events) << (events ? "" : events.error().lines.agent);
       if (!events) return nullptr;
       return std::make_shared<contract::ops::live::LiveEvents>(std::move(*events));
     },
     [](asio::any_io_executor ex, const std::shared_ptr<void>& kept) {
       auto events = std::static_pointer_cast<contract::ops::live::LiveEvents>(kept);
       for (;;) {
         auto frame = test_support::run_to_end(ex, events->next_frame());
         // Three outcomes are told apart: an error means that the stream was cut, an empty frame
         // that it ended properly, and any other frame came before the end and is passed over.
         if (!frame) {
           ADD_FAILURE() << "the stream was cut: " << frame.error().lines.agent;
           break;
         }
         if (!*frame) break;
       }
     }},
    {"a request a silent daemon holds",
     [](asio::any_io_executor ex, const std::shared_ptr<net::Client>& client,
        const std::map<std::string, std::string>& env, std::uint16_t port,
        const std::string&) -> std::shared_ptr<void> {
       // The fault has to be in place before the request goes out, or the daemon would answer it
       // and nothing would be held.
       net::ClientRequest fault;
       fault.method = "POST";
       fault.url = env.at("TESSALINE_WORLD_CONTROL") + "/machines/studio/fault";
       fault.headers.add("authorization", "Bearer " + env.at("TESSALINE_WORLD_CONTROL_TOKEN"), true);
       fault.body = R"({"fault":"silent"})";
       auto set = test_support::run_to_end(ex, client->fetch(fault, 1 << 16));
       EXPECT_TRUE(set && set->status == 200u);
       net::ClientRequest request;
       request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/info";
       // Detached because no answer is expected while the daemon is silent; waiting for it here
       // would block the test before it could stop the program.
       asio::co_spawn(ex, client->fetch(request, 1 << 16), asio::detached);
       // The client itself is what is kept, so it outlives the request still under way, and the
       // caller gets the non-null value it insists on.
       return client;
     },
     nullptr},
};

// Each way of holding the daemon gets a program of its own, since stopping it is the thing under
// test.
TEST_F(WorldWholeTest, TheProgramEndsWhatAClientHoldsOpenAndExitsZeroOnSigterm) {
  for (const Held& held : HELD) {
    SCOPED_TRACE(held.what);
    const std::string settings_file = folder.path() + "/held.sh";
    // The path is the same in every round. A file left from the last one would end the wait at
    // once and hand over the addresses of a program that is gone.
    std::filesystem::remove(settings_file);
    // No proof folder is named, so the world has to make its own, whose removal is checked at the
    // end.
    Program program({"--system-time", "--settings-file", settings_file});
    ASSERT_TRUE(program.started());
    const std::string text = written(settings_file);
    const auto env = exports(text);
    // "# machine: studio ID daemon http://127.0.0.1:PORT pass PASS"
    const std::string marker = "# machine: studio ";
    const auto line = text.find(marker);
    ASSERT_NE(line, std::string::npos);
    std::istringstream words(text.substr(line, text.find('\n', line) - line));
    std::string word;
    std::string root;
    std::string pass;
    // Walks the line word by word and takes the word after each of the two labels, so the
    // machine's id in between needs no handling.
    while (words >> word) {
      if (word == "daemon") words >> root;
      if (word == "pass") words >> pass;
    }
    // The last colon is the one before the port; the first belongs to "http:".
    const auto port = static_cast<std::uint16_t>(std::stoul(root.substr(root.rfind(':') + 1)));
    // The folders the world made for itself: its proof folder's and its
    // feed authority's.
    const auto made = [](const std::string& path) { return std::filesystem::path(path).parent_path(); };
    const std::vector<std::filesystem::path> folders = {made(env.at("TESSALINE_LOCAL_PROOF_DIR")),
                                                        made(env.at("TESSALINE_UPDATE_CA"))};
    // Checked while the program runs, so that their absence later means they were removed and not
    // that they never existed.
    for (const auto& f : folders) ASSERT_TRUE(std::filesystem::exists(f)) << f;

    net::ClientOptions options;
    options.proxies = net::ProxySettings{};
    auto c = std::make_shared<net::Client>(rt.executor(), options);
    // Held until the end of the round, so it is still open when the signal is sent.
    auto kept = held.open(rt.executor(), c, env, port, pass);
    ASSERT_NE(kept, nullptr);

    // An empty result here means that the program was still running when the wait gave up, as it
    // would be if the held connection kept it from ending.
    const auto status = program.stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << (WIFEXITED(*status) ? "status " + std::to_string(WEXITSTATUS(*status)) : "a signal");
    for (const auto& f : folders) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    // Looked at after the program is gone: what it sent before it ended can still be read from the
    // client's side of the connection.
    if (held.ended) held.ended(rt.executor(), kept);
  }
}

}  // namespace
