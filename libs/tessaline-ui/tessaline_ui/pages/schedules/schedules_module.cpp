/*
 * Builds the constant record through which the schedule pages are handed to the page framework. It
 * ties the operation list to the route table and the function that registers the routes; nothing
 * runs here.
 */
#include "tessaline_ui/pages/schedules/schedules_module.hpp"

#include <array>
#include <string_view>

#include "tessaline_ui/pages/schedules/schedules.hpp"

namespace tessaline_ui::pages::schedules {

namespace schedules_module_impl {

using page_module::op;

// The array's length is deduced from the entries, so an op can be added without changing a count.
constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("schedules/list"),
                            op("schedules/runs"),
                            op("schedules/preview"),
                            op("schedules/create"),
                            op("schedules/toggle"),
                            op("schedules/trigger"),
                            op("schedules/delete"),
                            op("sessions/transcript")};

}  // namespace schedules_module_impl

using namespace schedules_module_impl;

// The header's extern declaration gives this constant external linkage; a constexpr object at
// namespace scope would otherwise be private to its own source.
constexpr page_module::Module MODULE{
    .name = "schedules",
    .title = "Schedules",
    .section = "schedules",
    .ops = OPS,
    .routes = ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
};

}  // namespace tessaline_ui::pages::schedules
