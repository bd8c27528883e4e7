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
// The machine panels it draws in place of a module: `machine_panel` (a
// contract error, its switcher rows made by `machines::entry`),
// `private_panel` (private_panel.hpp: a machine the viewer may remove but
// not view) and `not_hosted` (a page module this host does not draw).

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
#include "tessaline_web/host/pages.hpp"

namespace tessaline_web {
class HostedCore;
}

namespace tessaline_web::accounts {

// The two lines of a machine that could not be looked up.
inline constexpr std::string_view LOOKUP_HUMAN =
    "We couldn\u2019t look up this machine just now. This page will try again by itself.";
inline constexpr std::string_view LOOKUP_AGENT =
    "registry_unavailable; cause: machine lookup, pass or route could not be read; fix: check the registry and retry";

// What the panels read of a request besides its frame and headers.
struct RequestFacts {
  std::shared_ptr<HostedCore> core;
  clients::Viewer viewer;
  // "/tessalines" in the desktop form.
  std::string mount_path;
  // The page path below the machine's page root, no leading "/".
  std::string page_path;
};

// The machine panel for a contract error, with this machine's switcher
// entry and the viewer's other machines when the record is known and the
// request is no htmx or retry request.
boost::asio::awaitable<net::Response> machine_panel(tessaline_ui_contract::PortError error, const pages::Page& page,
                                                    const RequestFacts& facts, const net::Request& request,
                                                    const tessaline_ui::request::Frame& frame,
                                                    std::optional<clients::Machine> record, bool needs_update,
                                                    std::optional<std::uint8_t> kind);

// "Not on Morvane yet": the page of a module this host does not draw, 404.
net::Response not_hosted(const HostedCore& core, std::string_view mount_path, const clients::Uuid& machine,
                         const clients::Viewer& viewer, const clients::Machine& record, const net::Request& request,
                         std::optional<tessaline_ui::Brand> brand);

// Whether the app draws this page itself for a viewer of the hosted door.
bool in_app(std::string_view module, std::string_view page_path, std::optional<std::string_view> query);

// The page host's answer for one request (see the top of this file).
boost::asio::awaitable<net::Response> draw(std::shared_ptr<HostedCore> core, std::string id, std::string page_path,
                                           clients::Viewer viewer, Mount mount, net::Request request);

// The route's handler: the machine identifier and page path parameters, the
// `clients::Viewer` and `Mount` extensions, then `draw`. A missing
// extension or parameter answers 500.
boost::asio::awaitable<net::Response> page(std::shared_ptr<HostedCore> core, net::Request request);

}  // namespace tessaline_web::accounts
