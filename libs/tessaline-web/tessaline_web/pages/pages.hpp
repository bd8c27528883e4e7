#pragma once

// `PAGES`: the page families, each declared once in its own folder of the
// pages library (`page_module::Module`): what the page host needs before
// running it and what it does around it. The host tests none of these by a
// family's name: the row says them. A page path (the request path below the
// machine's page root, without its leading "/") belongs to the row whose
// route fits it best, segment by segment as the router ranks them (a literal
// segment over a parameter, a parameter over a tail); among routes that fit
// alike, the first in table order.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/router.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/pages/registry/registry_module.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::pages {

using Page = tessaline_ui::page_module::Module;
using Route = tessaline_ui::page_module::Route;
using Gate = tessaline_ui::page_module::Gate;
using ReadBudget = tessaline_ui::page_module::ReadBudget;

inline constexpr std::size_t PAGE_COUNT = 28;
extern const std::array<Page, PAGE_COUNT> PAGES;

// A page path's row and route.
struct Match {
  const Page* page = nullptr;
  const Route* route = nullptr;
};

// The row of `table` whose route fits `path` best, and that route; none
// when no route fits.
Match match(std::span<const Page> table, std::string_view path);
// The row of `table` whose route fits `path` best, or none.
const Page* page_for(std::span<const Page> table, std::string_view path);
// The row of `PAGES` whose route fits `path` best, or none.
const Page* page_for(std::string_view path);
// The route of `page` that fits `path` best, or none.
const Route* route_for(const Page& page, std::string_view path);

// Whether `path` is one of the row's whole pages.
bool whole_page(const Page& page, std::string_view path);
// Whether every answer on `path` is the row's own.
bool own_answer(const Page& page, std::string_view path);
// Whether the app draws the ask itself behind the hosted door: `route`
// (the row's route found for `path`, or none) is drawn in the app, or the
// row's own test passes the ask.
bool in_app(const Page& page, const Route* route, std::string_view path, std::optional<std::string_view> query);
// The same, finding the row's route for `path` first.
bool in_app(const Page& page, std::string_view path, std::optional<std::string_view> query);

// Whether `path` fits `pattern` (a route path without its leading "/"),
// where "{…}" stands for one non-empty segment without "/", a last "{*…}"
// for the rest of the path (possibly empty), and every other character for
// itself.
bool fits(std::string_view path, std::string_view pattern);

// The row's router for one request over the request's port, the mount's
// frame and the clock its page reads are timed on: the family's own router,
// whose routes give their input refusals themselves (the query and form
// records, the form's type and body: `page_module::add_route`), with the
// host's 404, 405 and 400 answers unless it gives its own. The request
// passes this one router.
net::Router router_of(const Page& page, std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                      tessaline_ui::request::Frame frame, std::shared_ptr<runtime::Clock> clock);

// Request extension put into every page-router request: the mount path
// ("/tessalines"), the moved-pages list text and the page-family table.
struct Mount {
  std::string path;
  std::string_view moved;
  std::span<const Page> pages;
};

}  // namespace tessaline_web::pages
