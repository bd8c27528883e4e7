#pragma once

// The page host: every request for a page of one machine
// ("{mount}/{id}/{*page}", any method) is answered here in one pass. It
// spends one unit of the viewer's drawing budget, sends pages this host
// does not draw to the not-hosted page, serves the pages' static files,
// picks the page module, reaches the machine (its reach and the
// organisation's brand read side by side), applies the module's gate,
// builds the machine's port and the observed port around it, checks that
// the machine offers what the module needs, runs the module's router on the
// request as the browser sent it below the machine's page root, and
// finishes the answer (finish.hpp). Every failed step ends the request
// with a fixed answer: a failure answer, a machine panel or another page.
//
// The machine panels it draws in place of a module: `machine_panel`
// (finishing/machine_panel.hpp: a contract error), `private_panel`
// (finishing/private_panel.hpp: a machine the viewer may remove but not view)
// and `not_hosted` (a page module this host does not draw).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/brand.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/states.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/pages/pages.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::host {

// "Not on Morvane yet": the page of a module this host does not draw, 404.
net::Response not_hosted(const core::HostedCore& core, std::string_view mount_path, const clients::Uuid& machine,
                         const clients::Viewer& viewer, const clients::Machine& record, const net::Request& request,
                         std::optional<tessaline_ui::Brand> brand);

// The page host's answer for one request (see the top of this file).
boost::asio::awaitable<net::Response> draw(std::shared_ptr<core::HostedCore> core, std::string id,
                                           std::string page_path, clients::Viewer viewer, pages::Mount mount,
                                           net::Request request);

// The route's handler: the machine identifier and page path parameters, the
// `clients::Viewer` and `Mount` extensions, then `draw`. A missing
// extension or parameter answers 500.
boost::asio::awaitable<net::Response> page(std::shared_ptr<core::HostedCore> core, net::Request request);

// A machine's home address ("{mount}/{id}/"): its page with an empty page
// path. Without the identifier it answers 400.
boost::asio::awaitable<net::Response> home(std::shared_ptr<core::HostedCore> core, net::Request request);

}  // namespace tessaline_web::host
