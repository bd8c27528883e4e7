#pragma once

// The mount's table as the web host's tests ask it: the row and route of a
// page path (below the machine's page root, without its leading "/"), found
// by the router built from a table, and one row's routes served alone.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/router.hpp"
#include "tessaline_ui/page_module.hpp"
#include "tessaline_web/pages/pages.hpp"

namespace page_rows {

namespace pages = tessaline_web::pages;

// The router of `PAGES`, built once.
inline const pages::PageRouter& page_table() {
  static const pages::PageRouter table(pages::PAGES);
  return table;
}

// The row and route of `path` in `PAGES` for `method`.
inline pages::Match match_of(std::string_view path, std::string_view method = "GET") {
  return page_table().find(method, "/" + std::string(path));
}

inline const pages::Page* page_for(std::string_view path) { return match_of(path).page; }

// The route of `page` alone for `path`, or none.
inline const pages::Route* route_for(const pages::Page& page, std::string_view path, std::string_view method = "GET") {
  const pages::PageRouter one(std::span<const pages::Page>(&page, 1));
  return one.find(method, "/" + std::string(path)).route;
}

inline bool whole_page(const pages::Page& page, std::string_view path) {
  const pages::Route* route = route_for(page, path);
  return route != nullptr && route->page;
}

inline bool in_app(const pages::Page& page, std::string_view path, std::optional<std::string_view> query) {
  return pages::in_app(page, route_for(page, path), path, query);
}

// The routes of `page` alone over one request's parts.
inline net::Router router_of(const pages::Page& page, std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                             tessaline_ui::request::Frame frame, std::shared_ptr<runtime::Clock> clock) {
  return tessaline_ui::page_module::router_over(
      page, pages::parts_of(page, std::move(port), std::move(frame), std::move(clock)));
}

}  // namespace page_rows
