#pragma once

// A fake of the platform's services: one loopback server on the `net`
// server that plays the auth service's validate call ("/v1/auth/validate"),
// its platform-context call ("/v1/internal/platform-context"), the identity
// service's validate call (the same path under "/tollen") and the machine
// registry's routes (machines, grants, members, branding, passes, routes),
// and the organisation's hosted door under its `{org}` path template
// (fake_door.hpp: access, session lists and the relayed contract).
//
// Each call answers from its own script: a queue of answers taken in order,
// then a standing answer; with neither, the registry model answers
// (fake_registry.hpp: organisations, members, credentials, machines,
// grants and passes, with the platform's visibility rules), and what it has
// nothing to say about gets 500 "no answer scripted". A scripted answer may
// wait on the test's clock before it comes, wait until the test releases it
// (`hold`), never come, break off in the middle of its body, or carry a body
// larger than a client's limit. Every request is recorded with its headers
// and body, so tests check exactly what was sent.
//
// A stateful fake answers from the request itself: `respond` sets a
// responder that answers a call once its queue is empty, before any standing
// answer. The stand-in world's organisation answers this way, and the fakes
// of the platform's other services plug in the same way, each with its own
// `PlatformCall` and route.
//
// It runs on its own thread and io_context; the clock may be the test's
// ManualClock (its wall clock times the model's passes).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "test_support/fake_registry.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_ui_contract {
class UiPort;
}

namespace test_support {

enum class PlatformCall : std::uint8_t {
  auth_validate,      // POST /v1/auth/validate
  platform_context,   // POST /v1/internal/platform-context
  identity_validate,  // POST /tollen/v1/auth/validate
  machine_list,       // GET /v1/tessaline-instances
  machine_get,        // GET /v1/tessaline-instances/{id}
  grants_list,        // GET /v1/tessaline-instances/{id}/grants
  grant_create,       // POST /v1/tessaline-instances/{id}/grants
  grant_delete,       // DELETE /v1/tessaline-instances/{id}/grants/{grant}
  pass_mint,          // POST /v1/tessaline-instances/{id}/access-token
  machine_route,      // GET /v1/tessaline-instances/{id}/route
  org_members,        // GET /v1/orgs/{org}/members
  org_branding,       // GET /v1/orgs/{org}/branding
  // The organisation's hosted door (fake_door.hpp), under `door_template()`'s path:
  door_access,    // GET /{org}/tessalines/_api/v1/{id}/access
  door_sessions,  // GET /{org}/tessalines/_api/v1/{id}/sessions
  door_relay,     // any /{org}/tessalines/_api/v1/{id}/ui-data/v1/{*op}, `_bundle` included
  // The desktop's device-code sign-in, at the organisation's own sign-in
  // address (`org_sign_in()`: "/{org}/auth" on this fake):
  device_code,   // POST /{org}/auth/v1/auth/device/code
  device_token,  // POST /{org}/auth/v1/auth/device/token
  // The auth service's calls of the desktop's browser pane:
  auth_logout,     // POST /v1/auth/logout
  pane_session,    // POST /v1/auth/pane-session
  launchpad_apps,  // GET /v1/launchpad/apps
  // The auth service's health, which the desktop asks when a page of a
  // machine on this computer fails, to learn whether the platform is silent:
  health,  // GET /health
  // Pages of the organisation's own host that a person's browser opens: the
  // device approval page and the platform's previous interface.
  org_page,  // GET /{org}/auth/device, /{org}/tessaline and /{org}/tessaline/{*rest}
};

// One request as the fake received it.
struct PlatformRequest {
  PlatformCall call = PlatformCall::auth_validate;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  // The route's parameters ("id", "grant", "org"), decoded.
  std::vector<std::pair<std::string, std::string>> params;

  // The first value of a header (name compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // A route parameter; empty when absent.
  std::string param(std::string_view name) const;
  // The query without "?"; empty when there is none.
  std::string query() const;
  // The credential of the first `Authorization: Bearer` header, when there
  // is one.
  std::optional<std::string> bearer() const;
  // The body read as one JSON object; none for anything else.
  std::optional<json::Value> json_object() const;
};

// A gate a scripted answer waits at until the test opens it: the request
// stays open on the fake, counted in `in_flight`, until `release`.
// Made by `FakePlatform::hold`.
class Hold {
 public:
  struct State;
  explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Lets every answer waiting at the gate (and every later one) go on.
  void release();
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct PlatformAnswer {
  std::uint16_t status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited on the clock before the answer comes.
  std::chrono::steady_clock::duration delay{};
  // Never answers; the connection stays open until the client goes.
  bool silent = false;
  // Sends the head and the first `reset_after` bytes of the body, then
  // breaks the connection off.
  bool reset = false;
  std::size_t reset_after = 0;
  // With `reset`: after those bytes the body stalls (nothing more comes)
  // instead of breaking off.
  bool stall = false;
  // Waits at this gate (after the delay's instant is fixed) until released.
  std::shared_ptr<Hold> hold;
  // Sends `body` in pieces with no announced length (chunked), so that a
  // client learns its size only while reading.
  bool unannounced = false;

  static PlatformAnswer json(std::uint16_t status, std::string body);
  static PlatformAnswer text(std::uint16_t status, std::string body);
  // A redirect with the given Location (none when empty).
  static PlatformAnswer redirect(std::uint16_t status, std::string location);
  static PlatformAnswer no_answer();
  static PlatformAnswer slow(std::chrono::steady_clock::duration delay, PlatformAnswer answer);
  static PlatformAnswer broken(std::uint16_t status, std::string body, std::size_t after);
  // The head and the first `after` bytes of the body, then nothing more.
  static PlatformAnswer stalled(std::uint16_t status, std::string body, std::size_t after);
  // A JSON answer of `size` bytes (a string array padded to the size),
  // announced with Content-Length or, with `announce` false, sent in pieces.
  static PlatformAnswer oversized(std::uint16_t status, std::size_t size, bool announce);
  // The answer, given only once the gate is released.
  static PlatformAnswer held(std::shared_ptr<Hold> gate, PlatformAnswer answer);
};

// Answers one request of a call from what it carries.
using PlatformResponder = std::function<PlatformAnswer(const PlatformRequest&)>;

// Answer bodies the tests use often.
namespace platform_bodies {

// A validate answer: `valid`, `org_id`, `role` and the extra members given as
// JSON text ("\"member_id\":\"...\",...").
std::string validate(std::string_view org_id, std::string_view role, std::string_view extra = {});
// A platform-context answer with `valid` true, `org_id` and extra members.
std::string context(std::string_view org_id, std::string_view extra = {});
// A device-code answer (`Grant`) with the given members.
std::string device_grant(std::string_view device_code, std::string_view user_code, std::string_view verification,
                         std::uint64_t expires_in, std::uint64_t interval);
// A token refusal: `error` and, when given, `error_description`.
std::string token_refusal(std::string_view error, std::string_view description = {});
// An approved sign-in (`Minted`).
std::string minted(std::string_view token, std::string_view member_id, std::string_view org_id,
                   std::string_view org_slug, std::string_view name);

}  // namespace platform_bodies

class FakePlatform {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks); throws when the
  // port cannot be bound.
  explicit FakePlatform(std::shared_ptr<runtime::Clock> clock, std::uint16_t port = 0);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // Queues an answer for the next request of that call.
  void push(PlatformCall call, PlatformAnswer answer);
  // The answer of that call once its queue is empty.
  void always(PlatformCall call, PlatformAnswer answer);
  // Answers that call from each request once its queue is empty; a standing
  // answer is then never used.
  void respond(PlatformCall call, PlatformResponder responder);
  // While silent, every request of every call is taken and never answered
  // (scripts are not consumed); requests already waiting stay silent.
  void set_silent(bool silent);
  bool silent() const;
  // Where a line goes for each request the fake answers ("platform GET
  // /v1/... 200 1 ms"); none when empty.
  void set_log(std::function<void(std::string_view line)> log);

  // "http://127.0.0.1:<port>": the auth service's base address.
  std::string auth_base() const;
  // "http://127.0.0.1:<port>/tollen": the identity service's base address.
  std::string identity_base() const;
  std::uint16_t port() const { return port_; }
  // The hosted door's address template on this fake:
  // "http://127.0.0.1:<port>/{org}/tessalines/_api/v1".
  std::string door_template() const;
  // The organisation's own sign-in address on this fake, under which its
  // device-code endpoints lie: "http://127.0.0.1:<port>/<slug>/auth".
  std::string org_sign_in(std::string_view slug) const;

  // Serves the machine's contract (with the page bundle, whose reads wait
  // on the fake's clock) behind the door's relay path, to callers the door
  // lets through (fake_door.hpp). The machine must be in the model, with
  // its organisation, before it is relayed.
  void relay(std::string machine_id, std::shared_ptr<const tessaline_ui_contract::UiPort> port);

  std::vector<PlatformRequest> requests() const;
  std::vector<PlatformRequest> requests(PlatformCall call) const;
  std::size_t count(PlatformCall call) const;
  // Requests that are being answered now (waiting or silent).
  std::size_t in_flight() const;

  // Stops listening and closes every connection: later calls find the port closed.
  void shut();

  // A gate for `PlatformAnswer::held`, made on the fake's own executor.
  std::shared_ptr<Hold> hold();

  // The registry model, changed or read under the fake's lock.
  template <class F>
  decltype(auto) registry(F&& f) {
    auto lock = lock_registry();
    return std::forward<F>(f)(model());
  }
  // Called under the fake's lock before the model answers each request, with
  // the wall-clock time of the answer: what changes with time (a machine's
  // heartbeat) is brought up to date there.
  void before_registry_answers(std::function<void(RegistryModel&, std::chrono::system_clock::time_point)> hook);
  // Shorthands of the model's set-up.
  void add_org(RegistryOrg org);
  void add_member(RegistryMember member);
  // Gives the member a bearer credential.
  void add_credential(std::string credential, std::string member_id);
  void add_machine(RegistryMachine machine);
  // A live grant; answers its id.
  std::string add_grant(std::string machine, std::string principal_ref, std::string capability);
  std::vector<RegistryGrant> registry_grants() const;
  std::vector<RegistryPass> registry_passes() const;

  struct State;

 private:
  std::unique_lock<std::mutex> lock_registry();
  RegistryModel& model();

  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
