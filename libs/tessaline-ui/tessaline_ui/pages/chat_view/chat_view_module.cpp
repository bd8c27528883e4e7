/*
 * Builds the constant record that describes the chat page to the page-module framework: the
 * operations it names, its route table, its router hook and its bundle callback. The callback
 * takes the channel from the matched route parameters and passes it to `bundle_reads` with the
 * viewer's admin flag and open groups. Nothing here holds mutable state.
 */
#include "tessaline_ui/pages/chat_view/chat_view_module.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "tessaline_ui/pages/chat_view/chat_bundle.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"

namespace tessaline_ui::pages::chat_view {

namespace chat_view_module_impl {

using page_module::op;

// The chat page's bundle (its route, never the focus view's, is marked
// for it): the reads of the session its route names.
std::optional<std::vector<tessaline_ui_contract::http::BundleRead>> chat_bundle(
    std::span<const net::Request::Param> params, bool admin, const std::vector<std::string>& open_groups) {
  // Looks the parameter up by name, so its position in the route does not matter. A route without
  // a `channel` parameter gives none, and `bundle_reads` is not called.
  const auto channel = std::ranges::find(params, std::string_view("channel"), &net::Request::Param::name);
  if (channel == params.end()) return std::nullopt;
  return bundle_reads(channel->value, admin, open_groups);
}

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/activity"),
                            op("settings/recap.read"),
                            op("sessions/transcript"),
                            op("sessions/composer_facts"),
                            op("sessions/pin"),
                            op("sessions/tags.edit"),
                            op("sessions/fork_turns")};

}  // namespace chat_view_module_impl

using namespace chat_view_module_impl;

// A namespace-scope constexpr object has internal linkage by default; the extern declaration in
// the included header is what lets other translation units link to this one.
constexpr page_module::Module MODULE{
    .name = "chat_view",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
    .draws_failures = true,
    .embeds = true,
    .read_budget = page_module::ReadBudget::plain_load,
    .late_head = true,
    .bundle = chat_bundle,
    .in_app = page_module::every_ask,
};

}  // namespace tessaline_ui::pages::chat_view
