#include "host/direct.hpp"

#include <utility>

#include "host/desk.hpp"
#include "host/guard.hpp"
#include "host/paths.hpp"
#include "net/request.hpp"
#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/phone/gate.hpp"
#include "tessaline_web/phone/relay.hpp"
#include "web_text/percent.hpp"

namespace tessaline_desktop::host {

namespace browser = tessaline_ui_contract::ops::browser;

namespace {

// The refusal of a way made without the host's parts.
net::Response no_way() { return plain(500, "The desktop host is not running; the machine cannot be asked."); }

asio::awaitable<std::expected<browser::BrowserLinked, net::Response>> ask(
    std::shared_ptr<Desk> desk, std::shared_ptr<tessaline_web::core::HostedCore> core,
    tessaline_web::host::ViewerCheck viewers, std::string machine, browser::BrowserLink link) {
  if (!desk || !core || !viewers) co_return std::unexpected(no_way());
  // The request a page request of the window is once the guard has passed
  // it: this server's host and origin, the loopback peer, JSON asked for.
  net::Request request(
      net::Method::post,
      std::string(MOUNT) + "/_api/v1/" + web_text::component_encoded(machine) + "/ui-data/v1/browser/link");
  request.headers().set("host", desk->host);
  request.headers().set("origin", desk->origin);
  request.headers().set("accept", "application/json");
  request.headers().set("content-type", "application/json");
  request.set_peer(net::PeerAddress{"127.0.0.1", 0});
  // The kept sign-in, read once a run, as the guard waits for it.
  co_await desk->load_kept();
  auto session = with_sign_in(*desk, request);
  if (!session) co_return std::unexpected(std::move(session.error()));

  auto viewer = co_await viewers(std::move(request));
  if (!viewer) {
    // The phone gate puts every answer of the sign-in layers in its form.
    net::Response refused = tessaline_web::phone::json_only(std::move(viewer.error()));
    forget_if_refused(*desk, session->token, refused);
    co_return std::unexpected(std::move(refused));
  }
  auto linked =
      co_await tessaline_web::phone::browser_link(core, std::move(*viewer), std::move(machine), std::move(link));
  if (!linked) {
    net::Response refused = tessaline_web::phone::json_only(std::move(linked.error()));
    forget_if_refused(*desk, session->token, refused);
    co_return std::unexpected(std::move(refused));
  }
  co_return linked;
}

}  // namespace

Direct::Direct(std::shared_ptr<Desk> desk, std::shared_ptr<tessaline_web::core::HostedCore> core,
               tessaline_web::host::ViewerCheck viewers)
    : desk_(std::move(desk)), core_(std::move(core)), viewers_(std::move(viewers)) {}

asio::awaitable<std::expected<browser::BrowserLinked, net::Response>> Direct::browser_link(
    std::string machine, browser::BrowserLink link) const {
  return ask(desk_, core_, viewers_, std::move(machine), std::move(link));
}

}  // namespace tessaline_desktop::host
