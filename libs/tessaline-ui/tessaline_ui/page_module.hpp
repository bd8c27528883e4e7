#pragma once

// A page family's declaration, made once in the family's own folder and read
// by the page host: its routes (method, path, what its body is, whether it
// draws a whole page, whose word its answers are when a machine failed on
// the way), the contract operations the
// machine must offer, the capability its pages need, the cookies its answers
// may set, how its routes join the mount's router, and how the host frames
// its requests. The host finds a request's family and route by asking the
// mount's router, built once from these routes, and tests none of these by
// the family's name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/request.hpp"
#include "net/response.hpp"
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

namespace tessaline_ui::page_module {

// What a route's handler reads from the body, which the host checks first.
enum class BodyInput : std::uint8_t {
  none,  // nothing, or headers, path and query only
  form,  // an HTML form: 415 unless declared one; 413/400 when unreadable
  raw,   // the raw body, read by the handler itself
  json,  // a JSON record, read by the handler itself
};

// The method of a route that serves every method of its path.
inline constexpr std::string_view ANY_METHOD = "any";

// Whose word a route's answers are when a machine failed on the way. An
// answer of a route marked `none` may still be the family's verdict on what
// the machine answered (`Answer::domain_answer`): that is a mark of the one
// answer, since one route answers both ways.
enum class Own : std::uint8_t {
  // The host's: a failure the family met may put the host's machine panel,
  // a page for a person, in the place of its answer.
  none,
  // The family's, whatever failed on the way: what a page script reads
  // (JSON objects, toasts, fragments that must keep their element), where
  // the panel would only stand in the script's way. A failure met before
  // the family runs (the machine not reached or refused, its operations
  // missing) is still the host's panel.
  answers,
  // As `answers`, and a failure met before the family runs is plain text:
  // the failure's two lines, with the panel's status.
  text,
  // As `answers`, and a failure met before the family runs is the family's
  // own JSON (`Module::own_failure`).
  json,
};

// One route of a family.
struct Route {
  std::string_view method;  // "GET", "POST", "PUT", "DELETE", or `ANY_METHOD`
  std::string_view path;    // below the machine's page root, "/" first; "{x}" one segment, "{*x}" the rest
  BodyInput input = BodyInput::none;
  bool page = false;     // a whole page: the retry bootstrap, failures drawn whole
  bool bundled = false;  // a whole page whose plain load reads the module's page bundle first
  Own own = Own::none;   // whose word its answers are when a machine failed (above)
  // The app draws it itself for a machine behind the hosted door.
  bool in_app = false;
  // An old address of a page the family now draws at `moved_to` (below the
  // machine's page root, "/" first): the host sends every method on it
  // there (303, the query kept) without asking the machine, and its
  // handler answers the same where a family is served alone. Empty for a
  // route of its own.
  std::string_view moved_to{};
};

// A capability the viewer must hold, with the two lines of its refusal.
struct Gate {
  std::string_view capability;
  std::string_view human;
  std::string_view agent;
};

// What a family's state for one request is made of: the request's port, the
// mount's frame and the clock its page reads are timed on. The host puts it
// in the request's extensions before the request reaches the mount's router;
// each route's handler makes its family's state of it.
struct Parts {
  std::shared_ptr<const tessaline_ui_contract::UiPort> port;
  request::Frame frame;
  std::shared_ptr<runtime::Clock> clock;
};

// Every route of a family's table, in order.
using RouteTable = std::span<const Route> (*)();
// Adds a family's routes to a router, once: the mount's router, built at
// start from every family, or a test's.
using RouteAdder = void (*)(net::Router& out);
// A test over a page path and the request's query (none when it has none).
using AskTest = bool (*)(std::string_view path, std::optional<std::string_view> query);
// The page bundle of a route marked `bundled`, from its path parameters as
// the router found them: the reads fetched in one exchange before the
// family reads anything, for a viewer who is an admin or not and the rail's
// open groups; none when those parameters have no bundle.
using BundleReads = std::optional<std::vector<tessaline_ui_contract::http::BundleRead>> (*)(
    std::span<const net::Request::Param> params, bool admin, const std::vector<std::string>& open_groups);
// The family's own JSON answer to a machine failure the host meets before
// the family runs (the machine not reached or refused, its operations
// missing), on its routes marked `Own::json`.
using OwnFailure = net::Response (*)(const tessaline_ui_contract::PortError& error);

// The operation of a contract name; a name not in the table does not compile.
consteval tessaline_ui_contract::Op op(std::string_view name) {
  for (tessaline_ui_contract::Op o : tessaline_ui_contract::ALL_OPS) {
    if (tessaline_ui_contract::name(o) == name) return o;
  }
  throw "no such contract operation";
}

// The ask test no ask passes, and the one every ask passes.
bool no_ask(std::string_view path, std::optional<std::string_view> query);
bool every_ask(std::string_view path, std::optional<std::string_view> query);

// Which of a family's requests read under the host's read budget (the
// frame's `read_budget`, the page bundle's wait).
enum class ReadBudget : std::uint8_t {
  none,        // none: each read has only its own deadline
  plain_load,  // a GET of a whole page, not embedded, without query, htmx or pane ask
  every_get,   // every GET: pages that may walk many windows back
};

// One family, as the host reads it.
struct Module {
  std::string_view name{};                           // the family's name (the moved-pages list's key)
  std::string_view title{};                          // the title of the host's panels in its place
  std::string_view section{};                        // the top-bar section of those panels, or empty
  std::optional<Gate> gate{};                        // the capability its pages need, if any
  std::span<const tessaline_ui_contract::Op> ops{};  // what the machine must offer
  std::span<const std::string_view> cookies{};       // the cookies its answers may set
  RouteTable routes = nullptr;                       // every address it serves
  RouteAdder add_routes = nullptr;                   // adds `routes` with their handlers (rows sharing one add once)
  bool clonable_port = false;                        // its pages read side by side over one port
  bool bootstrap = false;                            // whole pages get the retry bootstrap
  bool draws_failures = false;                       // a GET of a whole page shows the machine's failures itself
  bool embeds = false;                               // reads the embed and focus marks of the ask into the frame
  ReadBudget read_budget = ReadBudget::none;         // which of its GETs read under the host's read budget
  bool late_head = false;                            // a whole page's head may follow its first reads
  BundleReads bundle = nullptr;                      // the page bundle of a plain load, or none
  AskTest in_app = no_ask;                           // beyond its `in_app` routes, asks the app draws itself
  bool lists_sessions = false;  // its pages list the machine's sessions: panels show the kept ones, the door its own
  OwnFailure own_failure = nullptr;  // its JSON answer for a failure met before it runs
};

// A route with the handler the mount's router runs, made over the family's
// state `State` of one request: the one place a family spells a route, from
// which both the router's table and its module's routes are read.
template <class State>
struct Bound {
  Route route;
  net::Handler (*handler)(std::shared_ptr<const State> state);
};

// The routes of `bound`, in order.
template <class State, std::size_t N>
constexpr std::array<Route, N> routes_of(const std::array<Bound<State>, N>& bound) {
  std::array<Route, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = bound[i].route;
  return out;
}

// The routes of the bound table `BOUND`, made once: a family's
// `RouteTable`, so that its table's length is its own and counted nowhere.
template <const auto& BOUND>
std::span<const Route> routes_in() {
  static constexpr auto ROUTES = routes_of(BOUND);
  return ROUTES;
}

// The refusals a route declared a form (input `form`) gives before its
// handler runs, in order: the declared type (415) and the body read within
// the request's limit (413, or 400 when it breaks off). Answers the form
// body (empty for any other input) or the refusal. A route bound to a
// function of its records reads them itself (`form_record`).
boost::asio::awaitable<std::expected<std::string, net::Response>> route_inputs(const Route& route,
                                                                               net::Request& request);

// Adds `route` to `out` with `handler`, for its one method or for every
// method when it is `ANY_METHOD`; the route's refusals (`route_inputs`) run
// first, and a form's handler reads the body they read.
void add_route(net::Router& out, const Route& route, net::Handler handler);

// The state `State` of a family's routes, its members set by name: the
// port, the frame and, where the family keeps one, the host's clock.
template <class State>
State state_of(Parts parts) {
  State state{};
  state.port = std::move(parts.port);
  state.frame = std::move(parts.frame);
  if constexpr (requires { state.clock = parts.clock; }) state.clock = std::move(parts.clock);
  return state;
}

// How a family makes the state of its routes of one request's parts.
template <class State>
using StateOf = std::shared_ptr<const State> (*)(const Parts& parts);

// The state of `state_of`, shared with the request's handler.
template <class State>
std::shared_ptr<const State> shared_state(const Parts& parts) {
  return std::make_shared<const State>(state_of<State>(parts));
}

// The host's clock, or the system clock where the host gives none.
std::shared_ptr<runtime::Clock> clock_or_system(std::shared_ptr<runtime::Clock> clock);

// The state of `state_of` for a family whose pages read a clock: the
// system clock unless the host gives one.
template <class State>
std::shared_ptr<const State> shared_state_with_clock(const Parts& parts) {
  auto state = state_of<State>(parts);
  state.clock = clock_or_system(std::move(state.clock));
  return std::make_shared<const State>(std::move(state));
}

// The answer of a request that reached a family's route without its parts.
net::Response missing_parts();

// Adds the route `bound` to `out` behind its refusals (see above): for each
// request its handler is made over the state `make` makes of the request's
// `Parts`.
template <class State>
void add_route(net::Router& out, const Bound<State>& bound, StateOf<State> make = shared_state<State>) {
  add_route(
      out, bound.route, [handler = bound.handler, make](net::Request request) -> boost::asio::awaitable<net::Response> {
        const Parts* parts = request.extensions().get<Parts>();
        if (parts == nullptr) co_return missing_parts();
        const net::Handler inner = handler(make(*parts));
        co_return co_await inner(std::move(request));
      });
}

// Adds every route of `bound` to `out` (see above).
template <class State, std::size_t N>
void add_routes(net::Router& out, const std::array<Bound<State>, N>& bound, StateOf<State> make = shared_state<State>) {
  for (const auto& one : bound) add_route(out, one, make);
}

// Adds every route of `bound` to `out` over one fixed state: a family's
// routes as a test serves them with a state of its own making.
template <class State, std::size_t N>
void add_routes(net::Router& out, const std::array<Bound<State>, N>& bound, const std::shared_ptr<const State>& state) {
  for (const auto& one : bound) add_route(out, one.route, one.handler(state));
}

// The answers every family's routes share before any handler: 404 with an
// empty body for a path no route has, 405 with an empty body and `Allow`
// (the router's spelling) for a method the path does not serve.
net::Router& with_refusals(net::Router& router);

// The routes of `module` alone, with the refusals above, each request given
// `parts`: what a test or a test server serves of one family without the
// host.
net::Router router_over(const Module& module, Parts parts);

}  // namespace tessaline_ui::page_module
