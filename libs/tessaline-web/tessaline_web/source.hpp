#pragma once

// How the web host reaches machines, and the request marks that come with
// it. So far only the mark the viewer reads: `DoorOrg`, the signed-in
// organisation's slug, from which hosted-door addresses are made.

#include <string>

namespace tessaline_web::source {

// Request mark: the signed-in organisation's slug.
struct DoorOrg {
  std::string slug;
};

}  // namespace tessaline_web::source
