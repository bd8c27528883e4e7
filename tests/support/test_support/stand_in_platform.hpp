#pragma once

// The organisation's platform as the stand-in world plays it: one
// `FakePlatform` whose calls answer from a model of the organisation (its
// members with their sign-ins, its machines) instead of scripts.
//
// Answered from the organisation:
// - the auth service's validate call: a member's sign-in token gives that
//   member's validate answer (organisation, slug, member, role, name, e-mail,
//   scopes, token type "session"); any other credential is refused 401;
// - the identity service's validate call, the same way;
// - the platform-context call: the member's role for the organisation;
// - the launchpad's apps (`apps` of the organisation's data) and a browser
//   pane's sign-in for one of them (the organisation's `__Host-` session
//   cookie with a fresh random value, the app's address and host, an expiry
//   an hour ahead), both to a member's sign-in token only;
// - the auth service's health: 200 with {"status":"ok"};
// - the machine registry (machines, grants, members, branding, passes and
//   routes): the fake's registry model, filled with the organisation, its
//   members and their sign-in tokens, and the machines `add_machine` gives.
//
// The device-code sign-in and sign-out are the world's (world.cpp). Other
// services plug in the same way: a `PlatformCall` and a route of
// `FakePlatform`, answered through `fake().respond(...)` or the registry
// model, from the same organisation. While the platform is silent
// (`set_silent`), no call is answered.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "test_support/fake_platform.hpp"
#include "test_support/stand_in_data.hpp"

namespace test_support {

class StandInPlatform {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks); throws when the
  // port cannot be bound.
  StandInPlatform(std::shared_ptr<runtime::Clock> clock, OrganisationSeed organisation, std::uint16_t port = 0);
  ~StandInPlatform();
  StandInPlatform(const StandInPlatform&) = delete;
  StandInPlatform& operator=(const StandInPlatform&) = delete;

  // The fake underneath: requests as received, scripts that take precedence
  // over the model, and the responders of further calls.
  FakePlatform& fake() { return *fake_; }

  // The model. A copy, taken under its lock.
  OrganisationSeed organisation() const;
  // The member whose sign-in token this is.
  std::optional<MemberSeed> member_by_token(std::string_view token) const;

  // Registers a machine of the organisation in the registry, with its grants.
  void add_machine(const MachineSeed& machine, const MachineEntrySeed& entry);
  // Whether the registry minted this pass for the machine and it has not
  // expired on the platform's clock: what the machine's daemon takes.
  bool pass_is_live(std::string_view machine_id, std::string_view pass) const;

  std::string auth_base() const { return fake_->auth_base(); }
  std::string identity_base() const { return fake_->identity_base(); }
  std::uint16_t port() const { return fake_->port(); }

  void set_silent(bool silent) { fake_->set_silent(silent); }
  bool silent() const { return fake_->silent(); }

  struct Model;

 private:
  std::shared_ptr<Model> model_;
  std::shared_ptr<runtime::Clock> clock_;
  std::unique_ptr<FakePlatform> fake_;
};

}  // namespace test_support
