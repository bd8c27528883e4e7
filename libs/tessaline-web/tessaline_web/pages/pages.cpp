/*
 * Builds the table of page families and the routers that find a family from a request's path.
 * `Mount` ties them together: `address` splits a full path into machine and page, and its
 * `PageRouter` takes the page path to a row and route. `parts_of` then prepares what that row's
 * handlers receive. Routers and matches point into the page table instead of copying it, so the
 * table must outlive them.
 */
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
#include "tessaline_ui/pages/registry/registry_module.hpp"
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
// A family added to the list without raising `PAGE_COUNT`, or the reverse, fails to compile here.
static_assert(std::size(MODULES) == PAGE_COUNT);

std::array<Page, PAGE_COUNT> copied_modules() {
  std::array<Page, PAGE_COUNT> out;
  for (std::size_t i = 0; i < PAGE_COUNT; ++i) out[i] = *MODULES[i];
  return out;
}

}  // namespace

const std::array<Page, PAGE_COUNT> PAGES = copied_modules();

// `by_path_` keeps the addresses of rows and routes, and its keys view the routes' own path text,
// so the rows and their routes must stay in place while this router lives.
PageRouter::PageRouter(std::span<const Page> table) {
  std::vector<tessaline_ui::page_module::RouteAdder> added;
  for (const Page& page : table) {
    for (const Route& route : page.routes()) by_path_[route.path].push_back(Match{&page, &route, {}});
    // A row's routes are recorded above before this skip, so a row sharing an adder can still be
    // found, while the adder itself runs once and does not register its routes twice.
    if (page.add_routes == nullptr || std::ranges::find(added, page.add_routes) != added.end()) continue;
    added.push_back(page.add_routes);
    page.add_routes(router_);
  }
  tessaline_ui::page_module::with_refusals(router_);
}

// The router picks the pattern, then `by_path_` gives the rows declaring that pattern and the
// method picks among them. If one row declares GET and a later one POST on the same path, a POST
// yields the later row; a method neither declares leaves the first.
Match PageRouter::find(std::string_view method, const net::DecodedPath& path) const {
  const auto found = router_.find(method, path);
  if (!found) return {};
  const auto at = by_path_.find(found->pattern);
  if (at == by_path_.end()) return {};
  const std::string_view served = found->any ? tessaline_ui::page_module::ANY_METHOD : found->method;
  // Safe to take: an entry exists only because a route was pushed into it.
  Match out = at->second.front();
  for (const Match& match : at->second) {
    if (match.route->method == served) {
      out = match;
      break;
    }
  }
  // The recorded matches carry no parameters; these belong to this request alone.
  out.params = std::move(found->params);
  return out;
}

Match PageRouter::find(std::string_view method, std::string_view target) const {
  // Cuts at the first "?" or "#", so "/a/b?x=1" is looked up as "/a/b"; with neither, the whole
  // text is used.
  return find(method, net::DecodedPath::read(target.substr(0, target.find_first_of("?#"))));
}

bool in_app(const Page& page, const Route* route, std::string_view path, std::optional<std::string_view> query) {
  return (route != nullptr && route->in_app) || page.in_app(path, query);
}

tessaline_ui::page_module::Parts parts_of(const Page& page, std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                          tessaline_ui::request::Frame frame, std::shared_ptr<runtime::Clock> clock) {
  // The wrapper takes over the handle, so the port lives as long as the parts do.
  if (page.clonable_port) port = std::make_shared<const SharedPort>(std::move(port));
  return tessaline_ui::page_module::Parts{std::move(port), std::move(frame), std::move(clock)};
}

namespace {

// A router of the one page route below `mount`, whose handler never runs.
std::shared_ptr<const net::Router> page_addresses(std::string_view mount) {
  // Used only for lookups by `Mount::address`; the handler is there because a route needs one.
  auto out = std::make_shared<net::Router>();
  out->any(std::string(mount) + std::string(PAGE_ROUTE),
           [](net::Request) -> boost::asio::awaitable<net::Response> { co_return net::Response(404); });
  return out;
}

}  // namespace

// `path` is declared first and so initialised first; `this->path` is needed because the parameter
// of that name has been moved from by then. `moved` and `pages` are views, so their text and table
// must outlive the mount.
Mount::Mount(std::string path, std::string_view moved, std::span<const Page> pages)
    : path(std::move(path)),
      moved(moved),
      pages(pages),
      router(std::make_shared<const PageRouter>(pages)),
      addresses(page_addresses(this->path)) {}

std::optional<PageAddress> Mount::address(std::string_view target) const {
  // A default-built mount has no address router and reads no address.
  if (!addresses) return std::nullopt;
  const auto found = addresses->find("GET", net::DecodedPath::read(target.substr(0, target.find_first_of("?#"))));
  if (!found) return std::nullopt;
  PageAddress out;
  // With the mount at "/tessalines", "/tessalines/m1/chat/5?x=1" gives machine "m1" and page
  // "chat/5". The raw values are kept so that the page path can be decoded later, once, by the
  // page router.
  for (const net::Request::Param& param : found->params) {
    if (param.name == "id") out.machine = param.raw;
    if (param.name == "page") out.page = param.raw;
  }
  return out;
}

}  // namespace tessaline_web::pages
