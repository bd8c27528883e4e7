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
#include "test_support/platform_exchange.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_ui_contract {
class UiPort;
}

namespace test_support {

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
