#pragma once

// `MachineDirectory`: what the platform's machine registry says a viewer
// may see, asked with the viewer's own credential, and the sharing writes.
//
// - `get` and `list` turn every failure into a `Failure`; `get_or_silent`
//   and `list_or_silent` answer `Silence` instead when no HTTP status
//   arrived at all (for any reason, a time-out included), so that the reach
//   decision and the machine list can fall back on what they remembered. A
//   failure read from an answer (its status or its body) stays a `Failure`.
// - A record is accepted only for the viewer's organisation: `get` answers
//   `NotFound` for another id, another organisation or a viewer without
//   one; `list` answers `Unavailable` when any record is of another
//   organisation (or any record at all for a viewer without one).
// - `Busy` is taken as `Unavailable` in every read.
// - Nothing is retried and nothing is kept here.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/registry.hpp"

namespace tessaline_web::clients {

// The record, a failure, or no answer at all.
template <class T>
using OrSilent = std::variant<T, Failure, Silence>;

// Why a write was refused: the registry's message (empty when its body
// gave none) and the HTTP status (0 when no HTTP answer came).
struct WriteRefused {
  std::string message;
  std::uint16_t status = 0;
  bool operator==(const WriteRefused&) const = default;
};

// A write's outcome: done, or refused.
using WriteOutcome = std::expected<void, WriteRefused>;

// The note a grant made on the Machines page carries.
inline constexpr std::string_view SHARE_NOTE = "Shared on the Machines page";

class MachineDirectory {
 public:
  explicit MachineDirectory(Registry registry) : registry_(std::move(registry)) {}

  const Registry& registry() const { return registry_; }

  // GET /v1/tessaline-instances/{id}.
  asio::awaitable<std::expected<Machine, Failure>> get(Uuid id, Viewer viewer) const;
  asio::awaitable<OrSilent<Machine>> get_or_silent(Uuid id, Viewer viewer) const;

  // GET /v1/tessaline-instances: `list` in steady order (`in_steady_order`
  // at the current UTC time), `list_or_silent` in the registry's order.
  asio::awaitable<std::expected<std::vector<Machine>, Failure>> list(Viewer viewer) const;
  asio::awaitable<OrSilent<std::vector<Machine>>> list_or_silent(Viewer viewer) const;

  // The machine's live grants (those of one member when given): GET
  // /v1/tessaline-instances/{id}/grants?state=live&limit=100, then
  // "&principal_ref=member:{member}". Keeps grants whose state is empty or
  // exactly "live", in the registry's order; only the first 100 are seen.
  asio::awaitable<std::expected<std::vector<Grant>, Failure>> grants_where(Uuid machine, std::optional<Uuid> member,
                                                                           Viewer viewer) const;

  // The organisation's members, inactive ones included: GET
  // /v1/orgs/{org}/members.
  asio::awaitable<std::expected<std::vector<OrgMember>, Failure>> members(Uuid org, Viewer viewer) const;

  // Sends a write built with `Registry::viewer` (and, for a body, with the
  // JSON content type). 2xx is done, its body unread; any other status is
  // refused with the status and the refusal's message, read within the
  // limit; no status is refused with 0 and "morvane-auth took too long to
  // answer" (time-out) or "morvane-auth could not be reached".
  asio::awaitable<WriteOutcome> change(net::ClientRequest request) const;

  // Takes back, one DELETE after the other, the grants among `grants` that
  // are the member's ("member:" and the member's id in any UUID form); the
  // first refusal ends it and is answered.
  asio::awaitable<WriteOutcome> unshare(Uuid machine, Uuid member, std::vector<Grant> grants, Viewer viewer) const;

  // The writes as the sharing page makes them. Give a capability to a
  // member: POST /v1/tessaline-instances/{machine}/grants with `capability`,
  // `note`, `principal_id` and `principal_kind` ("member"), in that order.
  net::ClientRequest grant_request(Uuid machine, Uuid member, std::string_view capability, std::string_view note,
                                   const Viewer& viewer) const;
  // Take one grant back: DELETE /v1/tessaline-instances/{machine}/grants/{grant}.
  net::ClientRequest revoke_request(Uuid machine, Uuid grant, const Viewer& viewer) const;

 private:
  Registry registry_;
};

// Reorders machines for showing: those heard from within 120 seconds of
// `now` first (a heartbeat in the future counts as fresh), then by name
// lower-cased (full Unicode; a machine without a name first), then by id;
// machines with equal keys keep their order.
void in_steady_order(std::vector<Machine>& machines, std::chrono::system_clock::time_point now);

// Whether a grant's holder is the member: "member:" followed by the
// member's id in any UUID form.
bool held_by_member(const Grant& grant, const Uuid& member);

// The id in lower-case hyphenated form, as paths and bodies write it.
std::string id_text(const Uuid& id);

}  // namespace tessaline_web::clients
