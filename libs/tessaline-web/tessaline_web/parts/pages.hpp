#pragma once

// `PAGES`: the page-module table. Each row names a page module and gives
// what the page host needs before running it: the contract operations the
// machine must offer, an optional capability gate, the cookies its answers
// may set, the title and section of the host's own panels drawn in its
// place, which page paths it serves (`routes`) and which of them are whole
// pages (`pages`), its router builder, and what the finishing of its
// answers weighs: two switches and the paths whose answers are its own. The host takes the first row, in table order,
// whose `routes` accepts the page path (the request path below the machine's page root, without its leading "/"),
// compared byte for byte.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/router.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_web::pages {

// A capability the viewer must hold, with the two lines of its refusal.
struct Gate {
  std::string_view capability;
  std::string_view human;
  std::string_view agent;
};

// Builds one module's router for one request from the request's port, the
// mount's frame and the clock its page reads are timed on.
using RouterBuilder = net::Router (*)(std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                      tessaline_ui::request::Frame frame, std::shared_ptr<runtime::Clock> clock);
// A test over a page path.
using PathTest = bool (*)(std::string_view path);

// One row of the table.
struct Page {
  std::optional<Gate> gate;                        // only "accounts" has one
  std::string_view name;                           // the module's name (the moved-pages list's key)
  std::string_view title;                          // the title of the host's panels in its place
  std::string_view section;                        // the top-bar section of those panels, or empty
  std::span<const tessaline_ui_contract::Op> ops;  // what the machine must offer
  std::span<const std::string_view> cookies;       // the cookies its answers may set
  PathTest routes;                                 // does the module serve this path
  RouterBuilder router;                            // its router for one request
  PathTest pages;                                  // is this path one of its whole pages
  bool bootstrap = false;                          // whole pages get the retry bootstrap
  bool keep_answer = false;                        // machine failures never replace its answer
  // The paths whose every answer is the module's own, whatever failed on the
  // way: the routes a page script reads (JSON objects, toasts, fragments that
  // must keep their element), where the host's machine panel, a page for a
  // person, would only stand in the script's way.
  PathTest own;
};

inline constexpr std::size_t PAGE_COUNT = 28;
extern const std::array<Page, PAGE_COUNT> PAGES;

// The first row whose `routes` accepts `path`, or none.
const Page* page_for(std::string_view path);

// The named path tests the rows use.
bool is_session_route(std::string_view path);
bool is_subagent_page(std::string_view path);
bool is_agents_route(std::string_view path);
bool is_flows_page(std::string_view path);
bool is_composer_route(std::string_view path);
bool is_event_part_route(std::string_view path);
bool is_observe(std::string_view path);

// Whether `path` fits `pattern`, where "{…}" stands for one non-empty
// segment without "/" and every other character for itself.
bool fits(std::string_view path, std::string_view pattern);

}  // namespace tessaline_web::pages

namespace tessaline_web {

// Request extension put into every page-router request: the mount path
// ("/tessalines"), the moved-pages list text and the page-module table.
struct Mount {
  std::string path;
  std::string_view moved;
  std::span<const pages::Page> pages;
};

}  // namespace tessaline_web
