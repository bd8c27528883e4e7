#pragma once

// A session's permission cards, read from the machine and drawn as the head
// draws them: the one reading that the cards' route answers with and that
// the session page's stream pushes when a request opens or closes.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "markup/markup.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/error.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace tessaline_ui::pages::session {

// The session's open permission requests as their cards, one after the
// other (empty for none), drawn inside `context`. Fails with the machine's
// failure as it came, or with the head's `missing_facts()` for an answer
// without its list or a request without its tool, input or interaction flag.
boost::asio::awaitable<tessaline_ui_contract::Result<markup::Markup>> read_permission_cards(
    const tessaline_ui_contract::UiPort& port, std::string channel, const request::Context& context);

}  // namespace tessaline_ui::pages::session
