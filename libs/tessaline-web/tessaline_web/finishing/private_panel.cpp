/*
 * Answers a request for a machine that the viewer sees listed but may not open. It looks the
 * machine up in the viewer's own list, builds a `refused` error naming the owner, and hands it to
 * `own_failure` first and to `panel` if that gives none.
 */
#include "tessaline_web/finishing/private_panel.hpp"

#include <chrono>

#include "tessaline_web/core/hosted_core.hpp"
#include "tessaline_web/finishing/panels.hpp"
#include "tessaline_web/machine_rows/entry.hpp"

namespace tessaline_web::finishing {

boost::asio::awaitable<net::Response> private_panel(const pages::Page& page, const pages::Route* route,
                                                    core::HostedCore& core, const clients::Viewer& viewer,
                                                    const net::Request& request,
                                                    const tessaline_ui::request::Frame& frame, clients::Uuid machine) {
  auto listed = co_await core.directory.list(viewer);
  if (!listed) co_return clients::Failure(clients::Failure::NotFound).response();
  const clients::Machine* found = nullptr;
  // `found` points into `listed`, which must stay alive and unchanged until the owner's sentence
  // is made. A listed machine the viewer can open does not match and ends as not found.
  for (const clients::Machine& m : *listed) {
    if (m.id == machine && m.viewer_can_open == false) {
      found = &m;
      break;
    }
  }
  if (found == nullptr) co_return clients::Failure(clients::Failure::NotFound).response();

  tessaline_ui_contract::PortError error;
  error.code = tessaline_ui_contract::ErrorCode::refused;
  error.lines.human = tessaline_ui::states::Owner::sentence(machine_rows::owner(core, viewer, *found));
  error.lines.agent = std::string(PRIVATE_MACHINE_LINE);
  // Kind 5 has to be passed, since `refused` alone would choose kind 4. `busy_line` leaves the
  // sentence alone because the agent line does not start with its prefix.
  if (auto own = own_failure(page, route, error, false, std::uint8_t{5})) co_return std::move(*own);
  PanelMachines none;
  co_return co_await panel(std::move(error), page, request, frame, std::move(none), false, std::uint8_t{5});
}

}  // namespace tessaline_web::finishing
