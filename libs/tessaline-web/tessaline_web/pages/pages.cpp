#include "tessaline_web/pages/pages.hpp"

#include <algorithm>
#include <utility>

#include "runtime/clock.hpp"
#include "tessaline_ui/pages/accounts/accounts_module.hpp"
#include "tessaline_ui/pages/agents/agents_module.hpp"
#include "tessaline_ui/pages/changes/changes_module.hpp"
#include "tessaline_ui/pages/chat_view/chat_view_module.hpp"
#include "tessaline_ui/pages/chat_view/clean_view_module.hpp"
#include "tessaline_ui/pages/cleanup/cleanup_module.hpp"
#include "tessaline_ui/pages/completions/completions_module.hpp"
#include "tessaline_ui/pages/composer_bar/composer_bar_module.hpp"
#include "tessaline_ui/pages/flows/flows_module.hpp"
#include "tessaline_ui/pages/observe/observe_module.hpp"
#include "tessaline_ui/pages/pref_posts/pref_posts_module.hpp"
#include "tessaline_ui/pages/rail/rail_module.hpp"
#include "tessaline_ui/pages/recap/recap_module.hpp"
#include "tessaline_ui/pages/schedules/schedules_module.hpp"
#include "tessaline_ui/pages/session/session_module.hpp"
#include "tessaline_ui/pages/session_info/session_info_module.hpp"
#include "tessaline_ui/pages/session_views/session_views_module.hpp"
#include "tessaline_ui/pages/settings/settings_module.hpp"
#include "tessaline_ui/pages/shell_routes/shell_routes_module.hpp"
#include "tessaline_ui/pages/subagents/subagents_module.hpp"
#include "tessaline_ui/pages/subscriptions/subscriptions_module.hpp"
#include "tessaline_ui/pages/tags/tags_module.hpp"
#include "tessaline_ui/pages/voice/voice_module.hpp"
#include "tessaline_ui/theme_module.hpp"
#include "tessaline_web/pages/module_router.hpp"
#include "tessaline_web/pages/shared_port.hpp"

namespace tessaline_web::pages {

namespace ui = tessaline_ui::pages;

namespace {

// The families in table order.
constexpr const Page* MODULES[] = {
    &tessaline_ui::accounts::MODULE,
    &ui::tags::MODULE,
    &ui::completions::MODULE,
    &ui::shell_routes::MODULE,
    &ui::rail::MODULE,
    &ui::session_info::MODULE,
    &ui::changes::MODULE,
    &ui::recap::MODULE,
    &ui::subagents::ACTIVITY_MODULE,
    &ui::subagents::MODULE,
    &ui::session::MODULE,
    &ui::pref_posts::MODULE,
    &tessaline_ui::theme::MODULE,
    &ui::flows::MODULE,
    &ui::registry::MODULE,
    &ui::agents::MODULE,
    &ui::settings::MODULE,
    &ui::chat_view::MODULE,
    &ui::composer_bar::routes::MODULE,
    &ui::chat_view::CLEAN_VIEW_MODULE,
    &ui::session_views::MODULE,
    &ui::voice::MODULE,
    &ui::voice::VOICES_MODULE,
    &ui::voice::SPEECH_MODULE,
    &ui::observe::MODULE,
    &ui::schedules::MODULE,
    &ui::subscriptions::MODULE,
    &ui::cleanup::MODULE,
};
static_assert(std::size(MODULES) == PAGE_COUNT);

std::array<Page, PAGE_COUNT> copied_modules() {
  std::array<Page, PAGE_COUNT> out;
  for (std::size_t i = 0; i < PAGE_COUNT; ++i) out[i] = *MODULES[i];
  return out;
}

// How a route's segment fits: a literal, a parameter or a tail; lower fits
// better.
enum class Fit : char { literal = '0', param = '1', tail = '2' };

// The fit of `path` to `pattern` segment by segment, none when it does not
// fit. `pattern` is a route path without its leading "/".
std::optional<std::string> fit_of(std::string_view path, std::string_view pattern) {
  std::string rank;
  while (true) {
    const auto pattern_end = pattern.find('/');
    const auto want = pattern.substr(0, pattern_end);
    if (want.starts_with("{*")) {
      rank += static_cast<char>(Fit::tail);
      return rank;
    }
    const auto path_end = path.find('/');
    const auto got = path.substr(0, path_end);
    if (want.starts_with('{')) {
      if (got.empty()) return std::nullopt;
      rank += static_cast<char>(Fit::param);
    } else if (want != got) {
      return std::nullopt;
    } else {
      rank += static_cast<char>(Fit::literal);
    }
    if (pattern_end == std::string_view::npos || path_end == std::string_view::npos) {
      if (pattern_end == std::string_view::npos && path_end == std::string_view::npos) return rank;
      return std::nullopt;
    }
    pattern.remove_prefix(pattern_end + 1);
    path.remove_prefix(path_end + 1);
  }
}

std::string_view pattern_of(const Route& route) {
  std::string_view path = route.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

// The best of `routes` for `path` with its rank, when one fits better than `best`.
const Route* better(std::span<const Route> routes, std::string_view path, std::optional<std::string>& best) {
  const Route* found = nullptr;
  for (const Route& route : routes) {
    auto rank = fit_of(path, pattern_of(route));
    if (rank && (!best || *rank < *best)) {
      best = std::move(rank);
      found = &route;
    }
  }
  return found;
}

}  // namespace

const std::array<Page, PAGE_COUNT> PAGES = copied_modules();

bool fits(std::string_view path, std::string_view pattern) { return fit_of(path, pattern).has_value(); }

Match match(std::span<const Page> table, std::string_view path) {
  Match out;
  std::optional<std::string> best;
  for (const Page& page : table) {
    if (const Route* route = better(page.routes, path, best)) out = Match{&page, route};
  }
  return out;
}

const Page* page_for(std::span<const Page> table, std::string_view path) { return match(table, path).page; }

const Page* page_for(std::string_view path) { return page_for(PAGES, path); }

const Route* route_for(const Page& page, std::string_view path) {
  std::optional<std::string> best;
  return better(page.routes, path, best);
}

bool whole_page(const Page& page, std::string_view path) {
  const Route* route = route_for(page, path);
  return route != nullptr && route->page;
}

bool own_answer(const Page& page, std::string_view path) {
  const Route* route = route_for(page, path);
  return route != nullptr && route->own;
}

bool in_app(const Page& page, const Route* route, std::string_view path, std::optional<std::string_view> query) {
  return (route != nullptr && route->in_app) || page.in_app(path, query);
}

bool in_app(const Page& page, std::string_view path, std::optional<std::string_view> query) {
  return in_app(page, route_for(page, path), path, query);
}

net::Router router_of(const Page& page, std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                      tessaline_ui::request::Frame frame, std::shared_ptr<runtime::Clock> clock) {
  if (page.clonable_port) port = std::make_shared<const SharedPort>(std::move(port));
  auto router = page.router(tessaline_ui::page_module::Parts{std::move(port), std::move(frame), std::move(clock)});
  if (page.own_refusals) return router;
  return with_module_refusals(std::move(router));
}

}  // namespace tessaline_web::pages
