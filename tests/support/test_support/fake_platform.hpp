#pragma once

// A fake of the platform's sign-in services for tests of the credential
// check: one loopback server on the `net` server that plays the auth
// service's validate call ("/v1/auth/validate"), its platform-context call
// ("/v1/internal/platform-context") and the identity service's validate call
// (the same path under "/tollen"). Each call answers from its own script: a
// queue of answers taken in order, then a standing answer, then 500 "no
// answer scripted". An answer may wait on the test's clock before it comes,
// never come, or break off in the middle of its body. Every request is
// recorded with its headers and body, so tests check exactly what was sent.
//
// A stateful fake answers from the request itself: `respond` sets a
// responder that answers a call once its queue is empty, before any standing
// answer. The stand-in world's organisation answers this way, and the fakes
// of the platform's other services plug in the same way, each with its own
// `PlatformCall` and route.
//
// It runs on its own thread and io_context; the clock may be the test's
// ManualClock.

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

namespace runtime {
class Clock;
}

namespace test_support {

enum class PlatformCall : std::uint8_t {
  auth_validate,      // POST /v1/auth/validate
  platform_context,   // POST /v1/internal/platform-context
  identity_validate,  // POST /tollen/v1/auth/validate
};

// One request as the fake received it.
struct PlatformRequest {
  PlatformCall call = PlatformCall::auth_validate;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first value of a header (name compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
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

  static PlatformAnswer json(std::uint16_t status, std::string body);
  static PlatformAnswer text(std::uint16_t status, std::string body);
  // A redirect with the given Location (none when empty).
  static PlatformAnswer redirect(std::uint16_t status, std::string location);
  static PlatformAnswer no_answer();
  static PlatformAnswer slow(std::chrono::steady_clock::duration delay, PlatformAnswer answer);
  static PlatformAnswer broken(std::uint16_t status, std::string body, std::size_t after);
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

  // "http://127.0.0.1:<port>": the auth service's base address.
  std::string auth_base() const;
  // "http://127.0.0.1:<port>/tollen": the identity service's base address.
  std::string identity_base() const;
  std::uint16_t port() const { return port_; }

  std::vector<PlatformRequest> requests() const;
  std::vector<PlatformRequest> requests(PlatformCall call) const;
  std::size_t count(PlatformCall call) const;
  // Requests that are being answered now (waiting or silent).
  std::size_t in_flight() const;

  // Stops listening and closes every connection: later calls find the port closed.
  void shut();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
