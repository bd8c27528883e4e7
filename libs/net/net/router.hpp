#pragma once

// The router: routes by path, then by method, around handlers and layers.
//
// Patterns are paths whose segments are literals, parameters `{name}` (one
// non-empty segment) or a tail `{*name}` (the rest of the path, possibly
// empty; last segment only). Matching is exact and case-sensitive, segment
// by segment, on the request's decoded path (`Request::decoded_path`, each
// segment percent-decoded on its own, so "%2F" stays inside its segment).
// A path that is not readable (invalid percent-encoding, a NUL,
// bytes that are not UTF-8) is answered 400 before any route, layer or
// fallback sees it. Among the routes that fit a path, a literal segment wins
// over a parameter and a parameter over a tail. A path that fits a route but
// none of its methods is answered by the method-not-allowed handler (405
// with `Allow` by default; the route's methods are in the request's
// `AllowedMethods` extension); it never falls through to another route. HEAD is answered by the GET handler with the
// body dropped. A path that fits nothing goes to the fallback (404 by
// default).
//
// A router is a value: copies share their table until one of them changes
// (copy on write), so a handler taken from a router keeps serving the table
// as it was. Building one does no I/O; a router can be called in the process
// (`call`), with no socket, by tests and by hosts that compose routers.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"

namespace net {

// What a method-not-allowed handler finds in the request's extensions.
struct AllowedMethods {
  std::vector<std::string> methods;  // in registration order, HEAD after GET
  std::string header_value;          // "GET,HEAD"
};

class Router {
 public:
  Router();
  Router(const Router&) = default;
  Router(Router&&) noexcept = default;
  Router& operator=(const Router&) = default;
  Router& operator=(Router&&) noexcept = default;
  ~Router();

  // Adds `handler` for `method` (a method name, "GET", "PROPFIND", ...) at `pattern`.
  Router& on(std::string_view method, std::string_view pattern, Handler handler);
  Router& on(std::initializer_list<std::string_view> methods, std::string_view pattern, Handler handler);
  Router& get(std::string_view pattern, Handler handler) { return on("GET", pattern, std::move(handler)); }
  Router& post(std::string_view pattern, Handler handler) { return on("POST", pattern, std::move(handler)); }
  Router& put(std::string_view pattern, Handler handler) { return on("PUT", pattern, std::move(handler)); }
  Router& patch(std::string_view pattern, Handler handler) { return on("PATCH", pattern, std::move(handler)); }
  Router& del(std::string_view pattern, Handler handler) { return on("DELETE", pattern, std::move(handler)); }
  // Every method the route has no handler of its own for.
  Router& any(std::string_view pattern, Handler handler);

  // Puts every route of `sub` (with its layers, its method-not-allowed
  // answer, and its fallback when it set one) under `prefix` ("/tessalines",
  // "/{machine}/sessions/{channel}"): `sub`'s "/" becomes "prefix/".
  Router& mount(std::string_view prefix, const Router& sub);
  // Adds every route of `other` beside these. The other router's fallback is
  // taken when this one has none of its own.
  Router& merge(const Router& other);

  // Answers paths that fit no route.
  Router& fallback(Handler handler);
  // Answers paths that fit a route but not its methods.
  Router& method_not_allowed(Handler handler);
  // Answers paths that are not readable in place of the plain 400 (a
  // contract that answers every unknown path in its own form). No layer
  // wraps it, and it never routes: it sees the request as sent. `merge`
  // takes the other router's when this one has none; `mount` does not.
  Router& unreadable_path(Handler handler);

  // Wraps every route, the fallback and the method-not-allowed handler as
  // they stand now; a later layer wraps this one (it runs first).
  Router& layer(Layer layer);

  // Problems found while building (a malformed pattern, a route given twice,
  // two parameter names at one place), in the order met; empty when the
  // table is sound. Each was also logged at ERROR; the route was skipped.
  const std::vector<std::string>& problems() const;
  bool ok() const { return problems().empty(); }

  // The route a request of `method` on `path` would be routed to, as `call`
  // routes it, without running anything: its pattern as added (with its
  // mount's prefix) and which of its handlers serves the method. None for a
  // path that is not readable or that fits no route (the fallback's).
  struct Found {
    std::string_view pattern;
    std::string_view method;             // the method handler that serves it ("GET" for a HEAD), or empty
    bool any = false;                    // the route's every-method handler serves it
    std::vector<Request::Param> params;  // the path's parameters, as the handler would get them
    // Whether a handler of the route serves the method (else its 405).
    bool served() const { return !method.empty() || any; }
  };
  std::optional<Found> find(std::string_view method, const DecodedPath& path) const;

  // One route of the table: its pattern as added (with its mount's prefix),
  // the methods its handlers serve by name (in registration order, HEAD after
  // GET when only GET serves it) and whether an every-method handler serves
  // the rest.
  struct Listed {
    std::string pattern;
    std::vector<std::string> methods;
    bool any = false;
  };
  // Every route of the table, each once, in the same order on every call:
  // what a caller checks a table against another with (`find` on each).
  std::vector<Listed> routes() const;

  // Runs one request through the router in the process.
  asio::awaitable<Response> call(Request request) const;
  // The router as a handler (for the server, or to mount as one route).
  Handler handler() const;

  struct State;

 private:
  State& mutable_state();
  std::shared_ptr<State> state_;
};

}  // namespace net
