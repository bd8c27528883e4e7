#pragma once

// `Viewer`: who is asking, as every hosted handler finds it in the request.
// `clients::viewer` builds it once per request from the validated
// sign-in; the signed-in limit layer puts it into the request.
//
// The credential lives only in the viewer and its copies in memory: it is
// not part of any key (a key names it by fingerprint), and no log line or
// page shows it.

#include <expected>
#include <optional>
#include <string>

#include "tessaline_web/cache/viewer_key.hpp"
#include "tessaline_web/clients/failure.hpp"

namespace net {
class Request;
}

namespace wq8_auth {
struct AuthContext;
}

namespace tessaline_web::clients {

struct Viewer {
  // The request's bearer credential, presented to the platform on the
  // viewer's behalf.
  std::string credential;
  // The viewer's key, `machine` absent.
  cache::ViewerKey key;
  // The request's `x-org-id`, when present and of tab and visible ASCII.
  std::optional<std::string> chosen_org;
  // The organisation slug of the request's `DoorOrg` mark.
  std::optional<std::string> door_org;
  // The request carried the `Offline` mark.
  bool offline = false;
};

// The `scopes` of a sign-in's key: none without a permission list;
// otherwise the permissions, "scope:" and each scope, "workspace:" and the
// workspace, "project:" and the project, "workspace-cap:" and each
// workspace capability, and "role:" and the role, sorted bytewise and
// without repeats.
std::optional<std::vector<std::string>> scopes_of(const wq8_auth::AuthContext& context);

// The viewer's key: those scopes, the sign-in's organisation, no machine,
// the member. The sign-in must have a member.
cache::ViewerKey key_of(const wq8_auth::AuthContext& context);

// The viewer of one request, read from its `AuthContext`, `DoorOrg` and
// `Offline` extensions and its credential and `x-org-id` headers; the
// `Refused` failure when there is no sign-in, no member (a machine or
// service credential) or no credential. Changes nothing.
std::expected<Viewer, Failure> viewer(const net::Request& request);

}  // namespace tessaline_web::clients
