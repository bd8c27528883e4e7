#pragma once

// The organisation's hosted door as the fake platform plays it: the door's
// phone API under the address template `FakePlatform::door_template()`
// ("http://127.0.0.1:<port>/{org}/tessalines/_api/v1"), on the fake's own
// loopback server, with its scripts, holds and request log:
//
//   GET {org}/tessalines/_api/v1/{id}/access          `PhoneAccess` v1
//   GET {org}/tessalines/_api/v1/{id}/sessions        `PhoneSessions` v1
//   any {org}/tessalines/_api/v1/{id}/ui-data/v1/...  the machine's relayed contract
//                                                     (`_bundle` included), when
//                                                     `FakePlatform::relay` serves it
//
// Scripted answers come first (`PlatformCall::door_access`, `door_sessions`,
// `door_relay`); without one the registry model answers as the door would:
// - the caller is the member its bearer credential was given to (else 401
//   "signed_out"); the `{org}` segment must be that member's organisation's
//   slug (else 403 "forbidden"); the machine must be one of that
//   organisation's (else 404 "not_found") that the member may open (else
//   403 "machine_private");
// - access answers the member's capabilities on the machine (as a pass
//   would carry them) and an expiry one pass lifetime ahead on the wall
//   clock; sessions answers the machine's `DoorListing` (no rows by
//   default); a relayed request the door lets through reaches the contract;
// - the door's own answers carry `x-tessaline-encoding` with the model's
//   `door_encoding` (none when it is unset).
// Refusals are the phone error body: {"error":{"code","human","agent"}}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/fake_platform.hpp"

namespace test_support::door_bodies {

// The phone error body.
std::string phone_error(std::string_view code, std::string_view human, std::string_view agent);
// A phone error answer with that status; the agent line is made from the
// code and the sentence.
PlatformAnswer error_answer(std::uint16_t status, std::string_view code, std::string_view human);
// A `PhoneAccess` body.
std::string access(std::string_view machine, const std::vector<std::string>& capabilities, std::string_view expires_at);
// A `PhoneSessions` body: `rows` is a JSON array's text.
std::string sessions(std::string_view rows, std::optional<std::uint64_t> total);

}  // namespace test_support::door_bodies
