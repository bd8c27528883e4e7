#include "tessaline_ui/pages/registry/registry_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/registry/registry.hpp"
#include "web_text/percent.hpp"

namespace tessaline_ui::pages::registry {

namespace registry_module_impl {

// Whether the query holds a form pair `name` whose value `accepts` takes.
bool form_pair(std::optional<std::string_view> query, std::string_view name, bool (*accepts)(std::string_view)) {
  if (!query) return false;
  for (const auto& pair : web_text::form_pairs(*query)) {
    if (pair.first == name && accepts(pair.second)) return true;
  }
  return false;
}

using page_module::op;

// The Sessions page asked to open the New session form or a session.
bool registry_in_app(std::string_view path, std::optional<std::string_view> query) {
  return path.empty() && (wants_new(query) || wants_open(query));
}

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/create_facts"),
                            op("sessions/create"),
                            op("sessions/discover"),
                            op("sessions/adopt")};

}  // namespace registry_module_impl

using namespace registry_module_impl;

bool wants_open(std::optional<std::string_view> query) {
  return form_pair(query, "open", [](std::string_view value) { return value == "1"; });
}

bool wants_new(std::optional<std::string_view> query) {
  return form_pair(query, "new", [](std::string_view value) { return !value.empty() && value != "0"; });
}

constexpr page_module::Module MODULE{
    .name = "registry",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .bootstrap = true,
    .draws_failures = true,
    .in_app = registry_in_app,
    .lists_sessions = true,
};

}  // namespace tessaline_ui::pages::registry
