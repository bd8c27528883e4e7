#pragma once

// The machine panel the page host draws for a contract error in place of a
// page module's answer: the panel (panels.hpp) with this machine's switcher
// entry and the viewer's other machines (`machine_rows::entry`), and, for an
// unreachable machine of the viewer's organisation, the sessions kept for
// it (kept_sessions.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/pages/pages.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::finishing {

// The two lines of a machine that could not be looked up.
inline constexpr std::string_view LOOKUP_HUMAN =
    "We couldn\u2019t look up this machine just now. This page will try again by itself.";
inline constexpr std::string_view LOOKUP_AGENT =
    "registry_unavailable; cause: machine lookup, pass or route could not be read; fix: check the registry and retry";

// What the panels read of a request besides its frame and headers.
struct RequestFacts {
  std::shared_ptr<core::HostedCore> core;
  clients::Viewer viewer;
  // "/tessalines" in the desktop form.
  std::string mount_path;
  // The page path below the machine's page root, no leading "/".
  std::string page_path;
  // The row's route for the page path, as the host found it; none for a
  // path of no route.
  const pages::Route* route = nullptr;
  // That route's path parameters, as the router found them.
  std::vector<net::Request::Param> params = {};
};

// The machine panel for a contract error, with this machine's switcher
// entry and the viewer's other machines when the record is known and the
// request is no htmx or retry request.
boost::asio::awaitable<net::Response> machine_panel(tessaline_ui_contract::PortError error, const pages::Page& page,
                                                    const RequestFacts& facts, const net::Request& request,
                                                    const tessaline_ui::request::Frame& frame,
                                                    std::optional<clients::Machine> record, bool needs_update,
                                                    std::optional<std::uint8_t> kind);

}  // namespace tessaline_web::finishing
