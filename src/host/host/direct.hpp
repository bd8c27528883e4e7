#pragma once

// `Direct`: the host's way to a machine for a caller in the process (the
// browser pane's lend loop), without its own router. The desk's kept
// sign-in is handed on as the guard hands it to a page request (the one
// bearer credential, the organisation's `DoorOrg` mark), the viewer is
// named by the page router's own sign-in layers
// (`tessaline_web::host::viewer_check`: the sign-in check with its caches,
// the budgets), and the operation goes through the phone relay's own steps
// for it (`tessaline_web::phone::browser_link`: the machine opened under the
// relay's budget key, its rights, its port, the answer masked). A refusal
// is handled as the guard handles a refused page answer (`forget_if_refused`).

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/response.hpp"
#include "tessaline_ui_contract/ops/browser.hpp"
#include "tessaline_web/host/router.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_desktop::host {

class Desk;

class Direct {
 public:
  // No way: every ask is refused (500), never let through unchecked.
  Direct() = default;
  Direct(std::shared_ptr<Desk> desk, std::shared_ptr<tessaline_web::core::HostedCore> core,
         tessaline_web::host::ViewerCheck viewers);

  // The machine's "browser/link" for the desk's sign-in: the linked answer,
  // or the answer the guard, the sign-in layers or the relay gave instead
  // (the guard's own plain text; the others in the phone's JSON form).
  boost::asio::awaitable<std::expected<tessaline_ui_contract::ops::browser::BrowserLinked, net::Response>> browser_link(
      std::string machine, tessaline_ui_contract::ops::browser::BrowserLink link) const;

 private:
  std::shared_ptr<Desk> desk_;
  std::shared_ptr<tessaline_web::core::HostedCore> core_;
  tessaline_web::host::ViewerCheck viewers_;
};

}  // namespace tessaline_desktop::host
