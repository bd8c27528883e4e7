#pragma once

// `PAGES`: the page-module table. Each row names a page module and gives
// what the page host needs before running it and what it does around it:
// the contract operations the machine must offer, an optional capability
// gate, the cookies its answers may set, the title and section of the host's
// own panels drawn in its place, which page paths it serves (`routes`) and
// which of them are whole pages (`pages`), its router builder, how the host
// frames its requests (embedding, the read budget, a late head, the page
// bundle), whether the app draws it for a machine behind the hosted door,
// and what the finishing of its answers weighs. The page host tests none of
// these by the module's name: the row says them. The host takes the first
// row, in table order, whose `routes` accepts the page path (the request
// path below the machine's page root, without its leading "/"), compared
// byte for byte.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/router.hpp"
#include "tessaline_ui/request.hpp"
#include "tessaline_ui_contract/op.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"

namespace runtime {
class Clock;
}

namespace tessaline_ui_contract {
struct PortError;
}

namespace tessaline_ui_contract::http {
struct BundleRead;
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
// A test over a page path and the request's query (none when it has none).
using AskTest = bool (*)(std::string_view path, std::optional<std::string_view> query);
// The page bundle of a page path: the reads fetched in one exchange before
// the module reads anything, for a viewer who is an admin or not and the
// rail's open groups; none when that path has no bundle.
using BundleReads = std::optional<std::vector<tessaline_ui_contract::http::BundleRead>> (*)(
    std::string_view path, bool admin, const std::vector<std::string>& open_groups);

// The module's own answer to a machine failure the host meets before the
// module runs (the machine not reached or refused, its operations missing),
// on the paths a page script reads as JSON; none on the others, where the
// host's panel stands in.
using OwnFailure = std::optional<net::Response> (*)(std::string_view path,
                                                    const tessaline_ui_contract::PortError& error);

// The path test no path passes.
bool no_path(std::string_view path);
// The ask test no ask passes.
bool no_ask(std::string_view path, std::optional<std::string_view> query);

// Which of a module's requests read under the host's read budget (the
// frame's `read_budget`, the page bundle's wait).
enum class ReadBudget : std::uint8_t {
  none,        // none: each read has only its own deadline
  plain_load,  // a GET of a whole page, not embedded, without query, htmx or pane ask
  every_get,   // every GET: pages that may walk many windows back
};

// One row of the table.
struct Page {
  std::string_view name{};                           // the module's name (the moved-pages list's key)
  std::string_view title{};                          // the title of the host's panels in its place
  std::string_view section{};                        // the top-bar section of those panels, or empty
  std::optional<Gate> gate{};                        // the capability its pages need, if any
  std::span<const tessaline_ui_contract::Op> ops{};  // what the machine must offer
  std::span<const std::string_view> cookies{};       // the cookies its answers may set
  PathTest routes = no_path;                         // does the module serve this path
  RouterBuilder router = nullptr;                    // its router for one request
  PathTest pages = no_path;                          // is this path one of its whole pages
  bool bootstrap = false;                            // whole pages get the retry bootstrap
  bool keep_answer = false;                          // machine failures never replace its answer
  bool draws_failures = false;                       // a GET of a whole page shows the machine's failures itself
  bool embeds = false;                               // reads the embed and focus marks of the ask into the frame
  ReadBudget read_budget = ReadBudget::none;         // which of its GETs read under the host's read budget
  bool late_head = false;                            // a whole page's head may follow its first reads
  BundleReads bundle = nullptr;                      // the page bundle of a plain load, or none
  AskTest in_app = no_ask;                           // the app draws it itself behind the hosted door
  bool lists_sessions = false;  // its pages list the machine's sessions: panels show the kept ones, the door its own
  // The paths whose every answer is the module's own, whatever failed on the
  // way: the routes a page script reads (JSON objects, toasts, fragments that
  // must keep their element), where the host's machine panel, a page for a
  // person, would only stand in the script's way.
  PathTest own = no_path;
  // Its JSON answer for a failure met before it runs, on those of its paths
  // that answer JSON; none: the host's panel everywhere.
  OwnFailure own_failure = nullptr;
};

inline constexpr std::size_t PAGE_COUNT = 28;
extern const std::array<Page, PAGE_COUNT> PAGES;

// The first row of `table` whose `routes` accepts `path`, or none.
const Page* page_for(std::span<const Page> table, std::string_view path);
// The first row of `PAGES` whose `routes` accepts `path`, or none.
const Page* page_for(std::string_view path);

// The named path tests the rows use.
bool is_session_route(std::string_view path);
bool is_subagent_page(std::string_view path);
bool is_agents_route(std::string_view path);
bool is_flows_page(std::string_view path);
bool is_composer_route(std::string_view path);
bool is_event_part_route(std::string_view path);
bool is_observe(std::string_view path);

// The query holds a form pair "open" whose value is exactly "1".
bool wants_open(std::optional<std::string_view> query);
// The query holds a form pair "new" whose value is neither empty nor "0".
bool wants_new(std::optional<std::string_view> query);

// Whether `path` fits `pattern`, where "{…}" stands for one non-empty
// segment without "/" and every other character for itself.
bool fits(std::string_view path, std::string_view pattern);

// Request extension put into every page-router request: the mount path
// ("/tessalines"), the moved-pages list text and the page-module table.
struct Mount {
  std::string path;
  std::string_view moved;
  std::span<const Page> pages;
};

}  // namespace tessaline_web::pages
