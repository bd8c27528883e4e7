#pragma once

// The machine registry the fake platform plays when no answer is scripted
// for a call: a small stateful model of organisations, members and their
// credentials, machines, grants and machine passes, answering the auth
// service's registry routes the way the platform does:
//
//   GET    /v1/tessaline-instances                   the caller's organisation's machines
//   GET    /v1/tessaline-instances/{id}              one machine (403 TESSALINE_PRIVATE when
//                                                    the caller may not open it)
//   GET    /v1/tessaline-instances/{id}/grants       ?state= &limit= (at most 100) &principal_ref=
//   POST   /v1/tessaline-instances/{id}/grants       {capability, note, principal_id, principal_kind}
//   DELETE /v1/tessaline-instances/{id}/grants/{g}   revokes the grant
//   POST   /v1/tessaline-instances/{id}/access-token mints a machine pass
//   GET    /v1/tessaline-instances/{id}/route        route-service credential + X-Tessaline-Pass
//   GET    /v1/orgs/{org}/members                    the organisation's members
//   GET    /v1/orgs/{org}/branding                   {"branding": ...}
//   POST   /v1/auth/validate                         {"token": ...} for a known credential
//
// The rules it keeps:
// - A caller is the member its bearer credential was given to; an unknown
//   credential is 401. An `x-org-id` that names neither the member's
//   organisation's id nor its slug is 403.
// - A member sees every machine of their organisation; they may open one
//   they own, one whose visibility is "org", or one they hold a live grant
//   on. Another member's private machine is listed with `viewer_can_open`
//   false and answers 403 TESSALINE_PRIVATE when asked for alone.
// - Grants are listed, made and revoked only by the machine's owner or an
//   owner of the organisation (anyone else: 403 without the private code).
// - A pass is minted for a machine the caller may open and expires after
//   the pass lifetime on the fake's wall clock; the route answers only to
//   the route-service credential with a pass for that machine that has
//   not expired.
//
// Ids are UUID texts in lower-case hyphenated form. The model is not
// thread-safe; the fake platform calls it under its own lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/platform_exchange.hpp"

namespace test_support {

struct RegistryOrg {
  std::string id;
  std::string slug;
  // The `branding` value's JSON text; null when none.
  std::optional<std::string> branding;
};

struct RegistryMember {
  std::string id;
  std::string org;
  std::string name;
  std::string email;
  bool active = true;
  // An owner of the organisation: manages every machine's grants.
  bool org_owner = false;
  // The role the validate answer names.
  std::string role = "member";
};

struct RegistryMachine {
  std::string id;
  std::string org;
  // The owning member's id; empty for a machine nobody owns yet.
  std::string owner;
  std::optional<std::string> name;
  std::optional<std::string> version;
  // RFC 3339 text.
  std::optional<std::string> last_heartbeat;
  // "private" (only its owner and grantees open it) or "org".
  std::string visibility = "private";
  std::optional<std::string> device_key_fingerprint;
  std::string tunnel_slug;
  std::string ingress_key;
};

struct RegistryGrant {
  std::string id;
  std::string machine;
  std::string principal_ref;  // "member:" and the member's id
  std::string capability;
  std::string state = "live";
};

struct RegistryPass {
  std::string token;
  std::string machine;
  std::string member;
  std::chrono::system_clock::time_point expires_at;
  std::vector<std::string> cap;
};

// What the hosted door lists for one machine.
struct DoorListing {
  // The rows: a JSON array's text, sent as it stands.
  std::string rows = "[]";
  // The `total` the door sends; null when none.
  std::optional<std::uint64_t> total;
};

// A wall-clock time as RFC 3339 text in UTC, to the second.
std::string rfc3339_text(std::chrono::system_clock::time_point t);

class RegistryModel {
 public:
  std::vector<RegistryOrg> orgs;
  std::vector<RegistryMember> members;
  // Bearer credential to member id.
  std::vector<std::pair<std::string, std::string>> credentials;
  std::vector<RegistryMachine> machines;
  std::vector<RegistryGrant> grants;
  std::vector<RegistryPass> passes;
  // How long a minted pass lives.
  std::chrono::seconds pass_lifetime{300};
  // The text of the n-th minted pass of a machine; "pass-{n}-{machine}"
  // when empty.
  std::function<std::string(std::uint64_t n, const std::string& machine)> pass_token;
  // The bearer credential route lookups must carry.
  std::string route_credential = "route-service-credential";
  // The hosted door's session lists by machine id; a machine without one
  // lists no rows.
  std::map<std::string, DoorListing> door_listings;
  // The `x-tessaline-encoding` of the door's own answers; none: no header.
  std::optional<std::string> door_encoding = "identity";

  // The answer to a request of a registry call (or the validate call for a
  // known credential), at the given wall-clock time; none when the model
  // has nothing to say (the fake then answers 500).
  std::optional<PlatformAnswer> answer(const PlatformRequest& request, std::chrono::system_clock::time_point now);

  // Adds a live grant and answers its id.
  std::string grant(std::string_view machine, std::string_view principal_ref, std::string_view capability);

  const RegistryMember* member_of_credential(std::string_view credential) const;
  const RegistryMember* member(std::string_view id) const;
  const RegistryMachine* machine(std::string_view id) const;
  const RegistryOrg* org(std::string_view id) const;
  // Whether the member may open the machine.
  bool can_open(const RegistryMember& who, const RegistryMachine& machine) const;
  // Whether the member may see and change the machine's grants.
  bool manages(const RegistryMember& who, const RegistryMachine& machine) const;
  // What a pass of the member for the machine allows: everything for its
  // owner, else "view" and the member's live grants, sorted.
  std::vector<std::string> capabilities(const RegistryMember& who, const RegistryMachine& machine) const;

  // The hosted door's answer (fake_door.hpp); none when the door lets a
  // relayed request through.
  std::optional<PlatformAnswer> door_answer(const PlatformRequest& request, std::chrono::system_clock::time_point now);

 private:
  std::uint64_t next_id_ = 1;
  std::string fresh_id();
};

}  // namespace test_support
