/*
 * Builds the JSON bodies of the hosted door and decides its answers from the registry model.
 * door_answer checks the credential, then the organisation, the machine and the right to open it,
 * and the first check that fails decides the refusal. A request that passes them all gets an
 * access or sessions body, or no answer here when it is another call.
 */
#include "test_support/fake_door.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "test_support/fake_registry.hpp"

namespace test_support {

namespace door_bodies {

std::string phone_error(std::string_view code, std::string_view human, std::string_view agent) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("human");
  w.string(human);
  w.key("agent");
  w.string(agent);
  w.end_object();
  w.end_object();
  return out;
}

// For "not_found" and "Gone." the agent line reads "not_found; cause: Gone.; fix: see the hosted
// door".
PlatformAnswer error_answer(std::uint16_t status, std::string_view code, std::string_view human) {
  return PlatformAnswer::json(
      status, phone_error(code, human, fmt::format("{}; cause: {}; fix: see the hosted door", code, human)));
}

std::string access(std::string_view machine, const std::vector<std::string>& capabilities,
                   std::string_view expires_at) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("v");
  w.unsigned_integer(1);
  w.key("machine");
  w.string(machine);
  w.key("capabilities");
  w.begin_array();
  for (const std::string& c : capabilities) w.string(c);
  w.end_array();
  w.key("expires_at");
  w.string(expires_at);
  w.end_object();
  return out;
}

std::string sessions(std::string_view rows, std::optional<std::uint64_t> total) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("v");
  w.unsigned_integer(1);
  w.key("sessions");
  // Goes in as JSON text, not as a string, so it must be a complete array.
  w.raw(rows);
  w.key("next_offset");
  w.null();
  w.key("total");
  // An unset total is written as null, which stays distinct from a total of 0.
  if (total) {
    w.unsigned_integer(*total);
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

}  // namespace door_bodies

std::optional<PlatformAnswer> RegistryModel::door_answer(const PlatformRequest& request,
                                                         std::chrono::system_clock::time_point now) {
  // Wraps refusals as well as successes, so both carry the encoding header when one is set.
  auto stamped = [&](PlatformAnswer answer) {
    if (door_encoding) answer.headers.emplace_back("x-tessaline-encoding", *door_encoding);
    return answer;
  };
  const auto credential = request.bearer();
  const RegistryMember* who = credential ? member_of_credential(*credential) : nullptr;
  // A request without a credential and one whose credential belongs to no member end here alike.
  if (who == nullptr) {
    return stamped(door_bodies::error_answer(401, "signed_out", "Sign in to Morvane again."));
  }
  const RegistryOrg* o = org(who->org);
  if (o == nullptr || o->slug != request.param("org")) {
    return stamped(door_bodies::error_answer(403, "forbidden", "This is another organisation's door."));
  }
  const RegistryMachine* m = machine(request.param("id"));
  // Another organisation's machine gets the same 404 as an unknown id.
  if (m == nullptr || m->org != who->org) {
    return stamped(door_bodies::error_answer(404, "not_found", "This machine is not in your organisation."));
  }
  if (!can_open(*who, *m)) {
    return stamped(door_bodies::error_answer(403, "machine_private", "This is another member's private machine."));
  }
  switch (request.call) {
    case PlatformCall::door_access:
      return stamped(PlatformAnswer::json(
          200, door_bodies::access(m->id, capabilities(*who, *m), rfc3339_text(now + pass_lifetime))));
    case PlatformCall::door_sessions: {
      DoorListing listing;
      if (auto it = door_listings.find(m->id); it != door_listings.end()) listing = it->second;
      return stamped(PlatformAnswer::json(200, door_bodies::sessions(listing.rows, listing.total)));
    }
    // Reached only after every check has passed, so a relayed request is refused above just as the
    // others are.
    default: return std::nullopt;  // relayed
  }
}

}  // namespace test_support
