/*
 * Splits one table of five routes into two page modules: the activity section with a subagent's
 * bare address, and the subagent's own pages. Each module carries its own slice of the table and
 * its own list of operations, while both name the same add_routes, which adds all five routes
 * whichever module it is reached through. The split goes by position, so it holds only while the
 * table keeps its order.
 */
#include "tessaline_ui/pages/subagents/subagents_module.hpp"

#include <array>
#include <span>
#include <string_view>

#include "tessaline_ui/pages/subagents/subagents.hpp"

namespace tessaline_ui::pages::subagents {

namespace subagents_module_impl {

using page_module::op;

// The activity section and a subagent's bare address, then the
// subagent's pages: one router, two rows.
constexpr std::span<const page_module::Route> ACTIVITY_ROUTES = std::span<const page_module::Route>(ROUTES).first(2);
// Five routes less the first two leave three. A route put into the table before index 2 would push
// another one across into this module.
constexpr std::span<const page_module::Route> PAGE_ROUTES = std::span<const page_module::Route>(ROUTES).subspan(2);

constexpr std::array ACTIVITY_OPS = {op("capabilities"), op("sessions/activity"), op("sessions/head")};

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/subagent_transcript"),
                            op("sessions/subagent_event_full"),
                            op("sessions/subagent_image")};

}  // namespace subagents_module_impl

using namespace subagents_module_impl;

// The header's extern declaration gives this constant external linkage; a constexpr object is
// otherwise private to its own file.
constexpr page_module::Module ACTIVITY_MODULE{
    .name = "subagents",
    .title = "Sessions",
    .section = "home",
    .ops = ACTIVITY_OPS,
    .routes = ACTIVITY_ROUTES,
    .add_routes = add_routes,
    .read_budget = page_module::ReadBudget::every_get,
};

constexpr page_module::Module MODULE{
    .name = "subagents",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = PAGE_ROUTES,
    .add_routes = add_routes,
    .bootstrap = true,
    .read_budget = page_module::ReadBudget::every_get,
};

}  // namespace tessaline_ui::pages::subagents
