#pragma once

// Reading the rail's facts from a machine: the session list, and for an
// admin the machine's accounts, asked side by side in the caller's task.

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/pages/rail/rail_facts.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::rail {

// The session list (`session_list_summary`) and, only when the frame's
// viewer lists the capability "admin", the accounts (`accounts_read`), both
// awaited together: cancelling the caller cancels both. A failed list wins
// over everything; then a failed accounts read; an accounts answer without
// its list or clock gives `missing_facts`; else `facts_of`. No deadline of
// its own: each machine call keeps the client's limit.
boost::asio::awaitable<tessaline_ui_contract::Result<Facts>> load(const tessaline_ui_contract::UiPort& port,
                                                                  const request::Frame& frame);

}  // namespace tessaline_ui::pages::rail
