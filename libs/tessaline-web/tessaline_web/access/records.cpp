/*
 * Makes routes by aggregate initialisation; the door's address joins base and id with its own
 * slash, so the base must come without a trailing one.
 */
#include "tessaline_web/access/records.hpp"

#include <string>

#include "tessaline_web/clients/directory.hpp"

namespace tessaline_web::access {

clients::TunnelRoute door_route(std::string_view door_base, const clients::Uuid& machine) {
  return clients::TunnelRoute{"", "", std::string(door_base) + "/" + clients::id_text(machine), std::nullopt};
}

clients::TunnelRoute local_route(std::uint16_t port) { return clients::TunnelRoute{"", "", std::nullopt, port}; }

}  // namespace tessaline_web::access
