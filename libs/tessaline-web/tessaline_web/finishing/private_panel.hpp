#pragma once

// The panel for another member's private machine: a machine the viewer may
// see listed (and remove) but not open. It says whose machine it is and
// how to get in, with the fixed agent line below, and offers no switcher.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "tessaline_web/pages/pages.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::finishing {

// The agent line of the private panel.
inline constexpr std::string_view PRIVATE_MACHINE_LINE =
    "private_machine; cause: morvane-auth GET /v1/tessaline-instances/{id} answered 403 TESSALINE_PRIVATE: this "
    "viewer may remove the machine (tessalines.manage) but holds no view access to it; fix: its owner shares it "
    "with a view grant or sets its visibility to org";

// Reads the viewer's machines; when the machine is listed with
// `viewer_can_open` false, the panel of kind 5 (`refused`, the owner's
// sentence and `PRIVATE_MACHINE_LINE`); otherwise, or when the list cannot
// be read, the not-found sentence.
boost::asio::awaitable<net::Response> private_panel(const pages::Page& page, const pages::Route* route,
                                                    core::HostedCore& core, const clients::Viewer& viewer,
                                                    const net::Request& request,
                                                    const tessaline_ui::request::Frame& frame, clients::Uuid machine);

}  // namespace tessaline_web::finishing
