#pragma once

// How the web host reaches machines (`SessionSource`), and the request
// marks that come with it: `DoorOrg`, the signed-in organisation's slug,
// from which hosted-door addresses are made.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaline_web::source {

// Request mark: the signed-in organisation's slug.
struct DoorOrg {
  std::string slug;
};

// Every machine through the platform tunnel with a minted machine pass;
// the route look-up needs the platform's route key.
struct Tunnel {
  bool operator==(const Tunnel&) const = default;
};

// No way to reach machines is known yet.
struct NotYet {
  bool operator==(const NotYet&) const = default;
};

// Every machine through the organisation's hosted door.
struct Door {
  // The door's address form, "{org}" where the organisation slug goes.
  std::string form;
  bool operator==(const Door&) const = default;
};

// Daemons on this computer at the listed loopback ports; other machines
// through the hosted door when a form is given.
struct Desktop {
  // The loopback ports looked at, in order.
  std::vector<std::uint16_t> ports;
  // The hosted door's address form, when machines elsewhere are reached.
  std::optional<std::string> door;
  bool operator==(const Desktop&) const = default;
};

// How this web host reaches machines; chosen once, when the hosted core is
// made.
using SessionSource = std::variant<Tunnel, NotYet, Door, Desktop>;

// The loopback ports of the desktop source, in the order they are looked at.
inline const std::vector<std::uint16_t>& desktop_ports() {
  static const std::vector<std::uint16_t> ports{3115, 3116, 3117, 3118, 3125};
  return ports;
}

// The hosted door's address form of a source: the `Door` form, or the
// `Desktop` source's when it has one.
inline std::optional<std::string> door_form(const SessionSource& source) {
  if (const auto* door = std::get_if<Door>(&source)) return door->form;
  if (const auto* desktop = std::get_if<Desktop>(&source)) return desktop->door;
  return std::nullopt;
}

}  // namespace tessaline_web::source
