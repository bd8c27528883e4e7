#pragma once

// The person's two message-box preferences, saved on the machine:
//
//   POST {mount}/preferences/enter-key    enter_key=enter|mod|alt
//   POST {mount}/preferences/cache-alert  cache_alert=on|off
//
// Each checks its one value and the return address before anything is
// written, writes with `prefs_write`, and answers 204 to the page script
// that saves in place (`x-tessaline-pref: in-place`, exact case) or 303 back
// to the page the form came from. Failures answer plain text whose first
// paragraph is a sentence for the person.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "tessaline_ui/page_module.hpp"
#include "net/router.hpp"
#include "tessaline_ui/answer.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui/request_view.hpp"
#include "tessaline_ui_contract/error.hpp"

namespace tessaline_ui_contract {
class UiPort;
}

namespace tessaline_ui::pages::pref_posts {

// What the routes hold: the machine's port and the mount's frame.
struct PageState {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  request::Frame frame;
};

// One preference post's form, each field as received.
struct PrefForm {
  std::optional<std::string> value;  // `enter_key` or `cache_alert`
  std::optional<std::string> return_to;
};

// The success answer: 204 in place, else 303 to `return_to`.
Answer answered(const RequestView& request, std::string_view return_to);
// A refused or failed write: the error's status, its human line, a blank
// line and its agent line.
Answer not_saved(const tessaline_ui_contract::PortError& error);

boost::asio::awaitable<Answer> set_enter_key(const PageState& state, const RequestView& request, PrefForm form);
boost::asio::awaitable<Answer> set_cache_alert(const PageState& state, const RequestView& request, PrefForm form);

// Every route of the family, each with its handler in the family's router.
inline constexpr std::size_t ROUTE_COUNT = 2;
extern const std::array<page_module::Route, ROUTE_COUNT> ROUTES;

// Adds the family's routes to a router: the mount's, once at start.
void add_routes(net::Router& out);

}  // namespace tessaline_ui::pages::pref_posts
