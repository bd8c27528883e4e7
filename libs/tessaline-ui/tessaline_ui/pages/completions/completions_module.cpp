/*
 * Bundles the completions route, the port operations it declares and its failure rendering into
 * one constant descriptor. A port error handed to its failure hook becomes the same JSON answer,
 * status and private headers included, that the route builds for itself.
 */
#include "tessaline_ui/pages/completions/completions_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/net_answer.hpp"
#include "tessaline_ui/pages/completions/completions.hpp"

namespace tessaline_ui::pages::completions {

namespace completions_module_impl {

using page_module::op;

net::Response own_failure(const tessaline_ui_contract::PortError& error) {
  return tessaline_ui::to_response(failure_answer(error));
}

constexpr std::array OPS = {op("capabilities"), op("store/completions.read")};

}  // namespace completions_module_impl

using namespace completions_module_impl;

constexpr page_module::Module MODULE{
    .name = "completions",
    .title = "Accounts",
    .section = "accounts",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .own_failure = own_failure,
};

}  // namespace tessaline_ui::pages::completions
