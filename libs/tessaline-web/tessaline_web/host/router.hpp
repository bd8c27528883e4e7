#pragma once

// The web host's router in its two forms: the page and stream routes under
// the mount "/tessalines", the phone routes under "/tessalines/_api/v1", the
// not-found fallback, the request layers around them all, and `/health`
// outside the layers. The desktop web host builds both forms once at start
// from the same core and mounts the router it is given (`handler()`):
//
// - signed in: the platform sign-in, remembered answers first, and the
//   record of every sign-in it confirmed;
// - replay: the sign-in last confirmed for the credential, used while the
//   platform gives no answer.
//
// `viewer_check` runs the layers of a form that name the viewer, for a
// request made in the process that never goes through the router's routes.
//
// The layers in the order a request meets them (outermost first; an answer
// passes them in the reverse order). Their order is what keeps the host
// safe: nothing reads the body or names a viewer before the limits and the
// sign-in have run, and every answer, refusals included, passes the
// security policy.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/remembered/layers.hpp"

namespace tessaline_web::core {
class HostedCore;
}
namespace tessaline_web::remembered {
class Remembered;
}

namespace tessaline_web::host {

inline constexpr std::string_view MOUNT_PATH = "/tessalines";

// Which sign-in layers the router runs: with a sign-in configuration, the
// signed-in form; without, the replay form.
struct SignInGate {
  std::optional<remembered::SignIn> sign_in;
  std::shared_ptr<remembered::Remembered> remembered;
};

// The names of the request layers of a form, outermost first.
std::vector<std::string_view> layer_names(bool signed_in);

// Given each layer's name and the layer, answers the layer to install in
// its place (tests wrap each one to see the order requests meet them).
using LayerTap = std::function<net::Layer(std::string_view name, net::Layer layer)>;

// The finished router of one form. Never fails: the route set is fixed.
net::Router router_gate_pages(std::shared_ptr<core::HostedCore> core, SignInGate gate, LayerTap tap = {});

// The viewer of one request, or the answer that refused it.
using ViewerCheck =
    std::function<boost::asio::awaitable<std::expected<clients::Viewer, net::Response>>(net::Request request)>;

// The viewer check of a form: the request meets the form's own layers from
// "open limit" through "signed-in limit" (the sign-in layers with their
// caches and the viewer's budget among them), the same functions in the same
// order, and nothing else of the router. The request must carry what the
// desktop guard gives a page request: this server's `Host`, the stored
// sign-in as the one bearer credential, the peer and the `DoorOrg` mark.
ViewerCheck viewer_check(std::shared_ptr<core::HostedCore> core, SignInGate gate);

}  // namespace tessaline_web::host
