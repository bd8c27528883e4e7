#pragma once

// The recap's routes: the recap line the chat page's placeholder asks for,
// the prompt history the message box recalls with the arrow keys, and the
// form post that saves the machine's recap switch.
//
//   GET  {mount}/sessions/{channel}/recap     HTML fragment, possibly empty
//   GET  {mount}/sessions/{channel}/prompts   JSON list of texts
//   POST {mount}/settings/recap/_save         a toast

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/pages/chat_state/chat_state.hpp"
#include "tessaline_ui/request_view.hpp"

namespace tessaline_ui::pages::recap {

boost::asio::awaitable<Answer> fragment(const chat_state::PageState& state, const RequestView& request,
                                        std::string channel, RequestTarget uri);
boost::asio::awaitable<Answer> prompts(const chat_state::PageState& state, const RequestView& request,
                                       std::string channel, RequestTarget uri);
// `recaps` is the form field as posted (absent when missing).
boost::asio::awaitable<Answer> save(const chat_state::PageState& state, std::optional<std::string> recaps);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 3;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::recap
