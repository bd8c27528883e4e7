#pragma once

// `PAGES`: the page families, each declared once in its own folder of the
// pages library (`page_module::Module`): what the page host needs before
// running it and what it does around it. The host tests none of these by a
// family's name: the row says them. A request belongs to the row of the
// route the mount's router (`PageRouter`) routes it to.

#include <array>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/router.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::pages {

using Page = tessaline_ui::page_module::Module;
using Route = tessaline_ui::page_module::Route;
using Own = tessaline_ui::page_module::Own;
using Gate = tessaline_ui::page_module::Gate;
using ReadBudget = tessaline_ui::page_module::ReadBudget;

inline constexpr std::size_t PAGE_COUNT = 28;
extern const std::array<Page, PAGE_COUNT> PAGES;

// A request's row and route.
struct Match {
  const Page* page = nullptr;
  const Route* route = nullptr;
  std::vector<net::Request::Param> params;  // the path's parameters, as the route's handler gets them
};

// The mount's router, built once from every row of a table: each row's
// routes (rows that share one adder are added once) behind the refusals the
// families share (`page_module::with_refusals`), and the way back from the
// route it finds to the row that declares it. The one matcher of page
// paths: the host asks it which row and route a request goes to, then runs
// the request through it.
class PageRouter {
 public:
  explicit PageRouter(std::span<const Page> table);

  // The row and route a request of `method` on `path` (below the machine's
  // page root, "/" first, as sent) is routed to; for a path whose routes
  // serve other methods (its 405), the first of them in table order; none
  // for a path no route has or that cannot be read.
  Match find(std::string_view method, const net::DecodedPath& path) const;
  // The same for a path given as text (its query, if any, ignored).
  Match find(std::string_view method, std::string_view target) const;

  // The router every page request passes, its `page_module::Parts` in its
  // extensions.
  const net::Router& router() const { return router_; }

 private:
  net::Router router_;
  std::map<std::string_view, std::vector<Match>, std::less<>> by_path_;
};

// Whether the app draws the ask itself behind the hosted door: `route` (the
// row's route found for the ask, or none) is drawn in the app, or the row's
// own test passes the ask.
bool in_app(const Page& page, const Route* route, std::string_view path, std::optional<std::string_view> query);

// The parts a family's handlers are made of for one request (the port
// shared when the row's pages read side by side), put in its extensions.
tessaline_ui::page_module::Parts parts_of(const Page& page, std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                          tessaline_ui::request::Frame frame, std::shared_ptr<runtime::Clock> clock);

// The pages' address below the mount: a machine's identifier, then the page
// path below the machine's page root. The web host routes it to the page
// host; `Mount::address` reads a path by the same pattern.
inline constexpr std::string_view PAGE_ROUTE = "/{id}/{*page}";

// A page address as the mount reads it, each part as sent (still
// percent-encoded).
struct PageAddress {
  std::string machine;  // the machine's identifier
  std::string page;     // the page path below the machine's page root, without its first "/"; may be empty
};

// Request extension put into every page-router request: the mount path
// ("/tessalines"), the moved-pages list text, the page-family table and
// the routers built from it (once, when the mount is made).
struct Mount {
  Mount() = default;
  Mount(std::string path, std::string_view moved, std::span<const Page> pages);

  // The page address of a path (its query, if any, ignored), read by
  // `PAGE_ROUTE` below `path` on a router of that one route: none for a
  // path outside the mount, of another shape, or that cannot be read.
  std::optional<PageAddress> address(std::string_view target) const;

  std::string path;
  std::string_view moved;
  std::span<const Page> pages;
  std::shared_ptr<const PageRouter> router;
  std::shared_ptr<const net::Router> addresses;  // `PAGE_ROUTE` below `path`, its one route
};

}  // namespace tessaline_web::pages
