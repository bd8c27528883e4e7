#include "tessaline_ui/pages/chat_view/chat_view_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/chat_view/chat_bundle.hpp"
#include "tessaline_ui/pages/chat_view/chat_route.hpp"

namespace tessaline_ui::pages::chat_view {

namespace chat_view_module_impl {

using page_module::op;

// The chat page's bundle: the chat address of a session, never its focus.
std::optional<std::vector<tessaline_ui_contract::http::BundleRead>> chat_bundle(
    std::string_view path, bool admin, const std::vector<std::string>& open_groups) {
  constexpr std::string_view HEAD = "sessions/";
  constexpr std::string_view TAIL = "/chat";
  if (!path.starts_with(HEAD) || !path.ends_with(TAIL) || path.size() <= HEAD.size() + TAIL.size()) return std::nullopt;
  const auto channel = path.substr(HEAD.size(), path.size() - HEAD.size() - TAIL.size());
  if (channel.find('/') != std::string_view::npos) return std::nullopt;
  return bundle_reads(channel, admin, open_groups);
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
