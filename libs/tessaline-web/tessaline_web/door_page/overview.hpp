#pragma once

// The Sessions overview of a machine reached through the organisation's
// hosted door, drawn on the server from the door's session list: counts by
// state, the sessions that need the person (all of them), the first twenty
// others, a "Showing" hint when rows are left out, and the new-session link.
// Every row links to the session's chat page in the app.
//
// Pure: it reads nothing and takes the present from its caller, so one page
// draws every age against one instant. Every inserted text is escaped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "markup/markup.hpp"
#include "tessaline_ui_contract/ops/phone_api.hpp"
#include "tessaline_web/door/listed.hpp"

namespace tessaline_web::door_page {

using PhoneSession = tessaline_ui_contract::ops::phone::PhoneSession;

// The most sessions without `needs_you` the overview lists.
inline constexpr std::size_t OTHERS_SHOWN = 20;

// The fragment for a machine: the mount path ("/tessalines"), the machine,
// the door's `total` when it sent one, its rows in its order, and now.
markup::Markup overview(std::string_view mount, const boost::uuids::uuid& machine,
                        const std::optional<std::uint64_t>& total, const std::vector<PhoneSession>& sessions,
                        std::chrono::system_clock::time_point now);

// The fragment for a machine from the door's list.
markup::Markup overview(std::string_view mount, const boost::uuids::uuid& machine, const door::Listed& listed,
                        std::chrono::system_clock::time_point now);

// One row: a list item linking to the session's chat page.
markup::Markup row(std::string_view mount, const boost::uuids::uuid& machine, const PhoneSession& session,
                   std::chrono::system_clock::time_point now);

// The channel as a path segment: ASCII letters, digits, "*", "-", "." and
// "_" stay, a space is "%20", every other byte "%" and two upper-case hex
// digits.
std::string encode_channel(std::string_view channel);

// How long ago, in the overview's words: "now" below a minute (the future
// included), then whole minutes "5m", hours "3h", days "2d", and 30-day
// months "1mo".
std::string relative_age(std::chrono::seconds ago);

}  // namespace tessaline_web::door_page
