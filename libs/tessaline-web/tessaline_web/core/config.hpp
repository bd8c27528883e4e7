#pragma once

// `Config`: what the hosted core is made from. The desktop web host fills
// it once at start-up; nothing in it changes afterwards.

#include <chrono>
#include <cstdint>
#include <string>

namespace tessaline_web::core {

struct Config {
  // The address prefix under which the page router is mounted.
  std::string mount;
  // The platform auth service's base address (registry, passes, branding);
  // the registry clients drop any trailing "/".
  std::string auth_base;
  // The key of page-link proofs and identities; in a tunnel deployment also
  // the bearer key of route look-ups.
  std::string link_secret;
  // The domain machine tunnels are addressed under.
  std::string tunnel_domain;
  // The connect limit and whole-request limit of the platform and machine
  // clients.
  std::chrono::steady_clock::duration platform_timeout = std::chrono::seconds(15);
  // The wait given to a page bundle's reads when a page is drawn.
  std::chrono::steady_clock::duration bundle_wait = std::chrono::milliseconds(1200);
  // The largest answer body read from the platform registry or a machine.
  std::uint64_t answer_cap = 10'485'760;
  // Requests per minute per client address.
  std::uint32_t open_per_minute = 600;
  // Signed-in requests per minute per viewer.
  std::uint32_t signed_in_per_minute = 1800;
  // Live and drawing requests per minute per viewer.
  std::uint32_t live_per_minute = 1200;
};

}  // namespace tessaline_web::core
