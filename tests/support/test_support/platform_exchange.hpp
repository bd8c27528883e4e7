#pragma once

// What the fake of the platform's services exchanges with a client: the
// calls it plays, a request as it received it and an answer as a test
// scripts it. Apart from the fake itself (fake_platform.hpp), for the
// registry model (fake_registry.hpp) answers with them too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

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

}  // namespace test_support
