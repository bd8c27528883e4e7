#pragma once

// `MachineAccess`: how one request reaches one machine, whichever road
// found it (the platform tunnel, a daemon on this Mac, the organisation's
// hosted door): the machine's registry record, the credential its calls
// carry, where it is addressed, and the key of what is kept for this viewer
// and machine. A plain value made by the roads, moved to the caller and
// cloned when a task outlives the request that made it.
//
// The route forms: the tunnel's comes from the route lookup
// (`clients::RouteAnswer::route`, slug and ingress key only); the door's
// and this Mac's are made here and carry only their own field.

#include <cstdint>
#include <string_view>

#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/records.hpp"

namespace tessaline_web::access {

struct MachineAccess {
  // The machine's registry record: fresh, reused or remembered.
  clients::Machine machine;
  // The credential of the machine's calls: the machine pass (tunnel, this
  // Mac) or the door pass; its token is the port's bearer credential.
  clients::Pass pass;
  // Where the machine is addressed.
  clients::TunnelRoute route;
  // The pass key that came with the pass: the key of what callers keep for
  // this viewer and machine.
  cache::ViewerKey key;

  bool operator==(const MachineAccess&) const = default;
};

// The door's route: `ready_base` the door's base address, "/" and the
// machine's id in lower-case hyphenated form; nothing else.
clients::TunnelRoute door_route(std::string_view door_base, const clients::Uuid& machine);

// This Mac's route: the proved daemon's loopback port; nothing else.
clients::TunnelRoute local_route(std::uint16_t port);

}  // namespace tessaline_web::access
