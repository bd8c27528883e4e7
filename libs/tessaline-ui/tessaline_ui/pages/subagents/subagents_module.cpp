#include "tessaline_ui/pages/subagents/subagents_module.hpp"

#include <array>
#include <string_view>

#include "runtime/clock.hpp"
#include "tessaline_ui/pages/subagents/subagents.hpp"

namespace tessaline_ui::pages::subagents {

namespace subagents_module_impl {

using page_module::Route;
using B = page_module::BodyInput;
using F = page_module::RecordField;
using K = page_module::FieldKind;

using page_module::op;

// The query and form records its routes read before their handlers run.
constexpr std::array ACTIVITY_QUERY = {F{"at"}};
constexpr std::array SUBAGENT_PAGE_QUERY = {F{"before", K::u64}};
// `preview` is read by the handler itself: a number up to 255 or the
// words "true" and "false", which the subagent pages' links write.
constexpr std::array FULL_EVENT_QUERY = {F{"part", K::text, true}, F{"block", K::u64}, F{"preview"}};
constexpr std::array IMAGE_QUERY = {F{"block", K::u64, true}, F{"item", K::u64, true}};

net::Router subagent_router(page_module::Parts parts) {
  WallClock now;
  if (parts.clock) now = [clock = parts.clock] { return clock->wall_now(); };
  return router_at(std::move(parts.port), std::move(parts.frame), std::move(now), std::move(parts.clock));
}

constexpr std::array ACTIVITY_OPS = {op("capabilities"), op("sessions/activity"), op("sessions/head")};
constexpr std::array ACTIVITY_ROUTES = {
    Route{.method = "GET", .path = "/sessions/{channel}/activity", .query = ACTIVITY_QUERY, .in_app = true},
    Route{.method = "GET", .path = "/sessions/{channel}/subagents/{agent}"},
};

constexpr std::array OPS = {op("capabilities"),
                            op("prefs.read"),
                            op("sessions.summary"),
                            op("accounts.read"),
                            op("sessions/head"),
                            op("sessions/subagent_transcript"),
                            op("sessions/subagent_event_full"),
                            op("sessions/subagent_image")};
constexpr std::array ROUTES = {
    Route{
        .method = "GET", .path = "/sessions/{channel}/subagents/{agent}/", .query = SUBAGENT_PAGE_QUERY, .page = true},
    Route{.method = "GET",
          .path = "/sessions/{channel}/subagents/{agent}/events/{event_id}/full",
          .query = FULL_EVENT_QUERY},
    Route{
        .method = "GET", .path = "/sessions/{channel}/subagents/{agent}/events/{event_id}/image", .query = IMAGE_QUERY},
};

}  // namespace subagents_module_impl

using namespace subagents_module_impl;

constexpr page_module::Module ACTIVITY_MODULE{
    .name = "subagents",
    .title = "Sessions",
    .section = "home",
    .ops = ACTIVITY_OPS,
    .routes = ACTIVITY_ROUTES,
    .router = subagent_router,
    .read_budget = page_module::ReadBudget::every_get,
};

constexpr page_module::Module MODULE{
    .name = "subagents",
    .title = "Sessions",
    .section = "home",
    .ops = OPS,
    .routes = ROUTES,
    .router = subagent_router,
    .bootstrap = true,
    .read_budget = page_module::ReadBudget::every_get,
};

}  // namespace tessaline_ui::pages::subagents
