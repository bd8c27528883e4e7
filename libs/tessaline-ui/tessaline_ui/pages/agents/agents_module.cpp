#include "tessaline_ui/pages/agents/agents_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/agents/agents.hpp"

namespace tessaline_ui::pages::agents {

namespace agents_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array AGENT_FORM = {
    F{"name"}, F{"description"}, F{"prompt"}, F{"model"}, F{"tools"}, F{"tags"}, F{"enabled"}};

constexpr std::array OPS = {op("capabilities"), op("store/agents.read"), op("agents/models"), op("prefs.read"), op("agents/create"), op("agents/update"), op("agents/delete")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/agents", .page = true},
    Route{.method = "POST", .path = "/agents/_create", .input = B::form, .form = AGENT_FORM},
    Route{.method = "GET", .path = "/agents/{id}", .page = true},
    Route{.method = "POST", .path = "/agents/{id}/_update", .input = B::form, .form = AGENT_FORM},
    Route{.method = "POST", .path = "/agents/{id}/_delete"},
};

}  // namespace agents_module_impl

using namespace agents_module_impl;

constexpr page_module::Module MODULE{
    .name = "agents",
    .title = "Agents",
    .section = "agents",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::agents
