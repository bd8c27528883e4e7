#include "tessaline_ui/theme_module.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "net/request.hpp"
#include "net/response.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/net_request.hpp"
#include "tessaline_ui/theme_form.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::theme {

namespace theme_module_impl {

// The state of the family's routes: the mount's link base, which the
// scheme post's default target is made under.
struct State {
  base::LinkBase base;
};

// POST /theme: the scheme form, read by the theme's own reader once its
// content type is checked, before the body is read.
boost::asio::awaitable<net::Response> set_route(const State& state, net::Request& request) {
  auto type = request.headers().get("content-type");
  if (!type || !web_text::declares_form(*type)) {
    auto refused = read_set_form(request.headers(), "");
    co_return std::move(refused.error());
  }
  auto body = co_await request.body().read_all();
  if (!body) co_return net::body_error_answer(body.error());
  auto form = read_set_form(request.headers(), *body);
  if (!form) co_return std::move(form.error());
  co_return set_scheme(state.base, NetRequestView(request), *form);
}

// The routes with their handlers, each made over the state of one request.
constexpr auto BOUND = std::to_array<page_module::Bound<State>>({
    form_record::plain_route<set_route>(page_module::Route{.method = "POST", .path = "/theme"}),
});

std::span<const page_module::Route> route_table() { return page_module::routes_in<BOUND>(); }

// The routes' state of one request: the mount's link base.
std::shared_ptr<const State> state_of_parts(const page_module::Parts& parts) {
  return std::make_shared<const State>(State{parts.frame.base});
}

void add_routes(net::Router& out) { page_module::add_routes(out, BOUND, state_of_parts); }

constexpr std::array OPS = {tessaline_ui_contract::Op::Capabilities};
constexpr std::array<std::string_view, 1> COOKIES = {"__wq8_theme"};

}  // namespace theme_module_impl

using namespace theme_module_impl;

net::Router router(base::LinkBase base) {
  auto state = std::make_shared<const State>(State{std::move(base)});
  net::Router out;
  page_module::add_routes(out, BOUND, state);
  return out;
}

constexpr page_module::Module MODULE{
    .name = "theme",
    .title = "Settings",
    .section = "settings",
    .ops = OPS,
    .cookies = COOKIES,
    .routes = route_table,
    .add_routes = add_routes,
};

}  // namespace tessaline_ui::theme
