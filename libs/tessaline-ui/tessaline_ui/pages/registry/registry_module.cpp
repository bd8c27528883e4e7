#include "tessaline_ui/pages/registry/registry_module.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "tessaline_ui/form_record.hpp"
#include "tessaline_ui/pages/registry/registry.hpp"

namespace tessaline_ui::pages::registry {

namespace registry_module_impl {

// The asks of the Sessions page's query that the app draws itself, read
// before the page and its refusals run: a key may repeat, and any of its
// values counts.
struct Asks {
  std::vector<std::string> open;
  std::vector<std::string> new_session;

  template <class = void>
  static constexpr auto json_record() {
    using R = Asks;
    return json::record<R>("Asks",
                           json::no_array,
                           json::field("open", &R::open, json::defaulted),
                           json::field("new", &R::new_session, json::defaulted));
  }
};

Asks asks_of(std::optional<std::string_view> query) {
  return query ? form_record::read_repeated<Asks>(*query, form_record::Take::first) : Asks{};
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
  return std::ranges::any_of(asks_of(query).open, [](std::string_view value) { return value == "1"; });
}

bool wants_new(std::optional<std::string_view> query) {
  return std::ranges::any_of(asks_of(query).new_session,
                             [](std::string_view value) { return !value.empty() && value != "0"; });
}

constexpr page_module::Module MODULE{
    .name = "registry",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
    .draws_failures = true,
    .in_app = registry_in_app,
    .lists_sessions = true,
};

}  // namespace tessaline_ui::pages::registry
