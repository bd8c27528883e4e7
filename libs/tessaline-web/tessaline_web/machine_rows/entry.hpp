#pragma once

// One machine as a row of a machine list or of a page's machine switcher
// (`entry`), with its parts: the name as shown (`name`) and whose private
// machine it is (`owner`); and the list address of a page frame (`bars`).
// Names shown on a page have the viewer's credential and the route-service
// credential masked out. None of these fails.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tessaline_ui/states.hpp"
#include "tessaline_web/clients/records.hpp"
#include "tessaline_web/clients/viewer.hpp"

namespace tessaline_web::core {
class HostedCore;
}

namespace tessaline_web::machine_rows {

// A heartbeat at most this old counts as seen now.
inline constexpr std::chrono::seconds SEEN_WITHIN{120};

// The name with every occurrence of the viewer's credential and of the
// route-service credential, in any spelling, replaced by "[redacted]"
// (`core::viewer_mask`: no machine is opened for a row).
std::optional<std::string> name(const core::HostedCore& core, const clients::Viewer& viewer,
                                const std::optional<std::string>& name);

// The owner of a machine the viewer may not open: the named member (its
// `owner_name` as given, masked as `name` masks) when the name is not
// blank, the member without a usable name otherwise; nobody without an
// `owner_member_id`.
tessaline_ui::states::Owner owner(const core::HostedCore& core, const clients::Viewer& viewer,
                                  const clients::Machine& machine);

// The row of `machine` opening `link`: seen now (heartbeat 120 s old or
// less, or in the future), seen that many whole seconds ago, or never
// seen; the owner only when `viewer_can_open` is false. The open address
// and reach are left for the list. `now` is the present in UTC.
tessaline_ui::states::Machine entry(const core::HostedCore& core, const clients::Viewer& viewer,
                                    const clients::Machine& machine, std::string link,
                                    std::chrono::system_clock::time_point now);

// The mount path without its trailing "/", then one "/".
std::string bars(std::string_view mount);

}  // namespace tessaline_web::machine_rows
