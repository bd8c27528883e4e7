#include "tessaline_ui/pages/schedules/schedules_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/schedules/schedules.hpp"

namespace tessaline_ui::pages::schedules {

namespace schedules_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array CRON_PREVIEW_QUERY = {F{"cron_expr"}};
constexpr std::array CREATE_SCHEDULE_FORM = {
    F{"name"}, F{"cron_expr"}, F{"project_dir"}, F{"prompt"}, F{"session_strategy"}, F{"channel"}};
constexpr std::array RUNS_QUERY = {F{"limit", K::u32}};

constexpr std::array OPS = {op("capabilities"), op("prefs.read"), op("sessions.summary"), op("schedules/list"), op("schedules/runs"), op("schedules/preview"), op("schedules/create"), op("schedules/toggle"), op("schedules/trigger"), op("schedules/delete"), op("sessions/transcript")};
constexpr std::array ROUTES = {
    Route{.method = "GET", .path = "/schedules", .page = true},
    Route{.method = "GET", .path = "/schedules/_preview", .query = CRON_PREVIEW_QUERY},
    Route{.method = "POST", .path = "/schedules/_create", .input = B::form, .form = CREATE_SCHEDULE_FORM},
    Route{.method = "POST", .path = "/schedules/{id}/_toggle"},
    Route{.method = "POST", .path = "/schedules/{id}/_trigger"},
    Route{.method = "POST", .path = "/schedules/{id}/_delete"},
    Route{.method = "GET", .path = "/schedules/{id}/_row"},
    Route{.method = "GET", .path = "/schedules/{id}/runs", .query = RUNS_QUERY, .page = true},
};

}  // namespace schedules_module_impl

using namespace schedules_module_impl;

constexpr page_module::Module MODULE{
    .name = "schedules",
    .title = "Schedules",
    .section = "schedules",
    .ops = OPS,
    .routes = ROUTES,
    .router = page_module::state_router<PageState, router>,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::schedules
