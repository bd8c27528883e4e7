/*
 * Matches request paths against a tree of pattern segments and hands the request to a handler held
 * at the matching leaf. Registration parses a pattern into nodes; a malformed or repeated one is
 * logged and kept in `problems`, and the rest of the table goes on working. The table is copied
 * before a change whenever someone else holds it, so running requests and handlers given out
 * earlier keep the one they began with. A request goes through `dispatch`, which routes it, drops
 * the body for HEAD and keeps the table alive until the answer is done.
 */
#include "net/router.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "net/server_log.hpp"
#include "log_text/log.hpp"

namespace net {

namespace {

using HandlerPtr = std::shared_ptr<const Handler>;

// The address of the held handler serves as its identity: `layer` and `method_not_allowed` compare
// these pointers to tell which routes share a handler.
HandlerPtr hold(Handler h) { return std::make_shared<const Handler>(std::move(h)); }

// The route table's leaves: the handlers of one pattern.
struct Endpoint {
  // Shared with every request it matches (`Request::matched_route`).
  std::shared_ptr<const std::string> pattern;
  std::vector<std::pair<std::string, HandlerPtr>> by_method;  // in registration order
  HandlerPtr any;
  HandlerPtr not_allowed;  // of the router the route was added to
  // Built at registration, so a 405 needs no work beyond copying it into the request.
  AllowedMethods allowed;

  // The comparison is exact, so "get" does not find "GET". The pointer leads into `by_method` and
  // holds until that vector changes.
  const HandlerPtr* find(std::string_view method) const {
    for (const auto& [name, h] : by_method) {
      if (name == method) return &h;
    }
    return nullptr;
  }

  // Must run after each change of `by_method`. HEAD is listed after GET because `route` serves it
  // from the GET handler: GET and POST give "GET,HEAD,POST". A HEAD registered by itself keeps its
  // own place and is not listed twice.
  void refresh_allowed() {
    allowed.methods.clear();
    for (const auto& [name, h] : by_method) {
      allowed.methods.push_back(name);
      if (name == "GET" && !find("HEAD")) allowed.methods.emplace_back("HEAD");
    }
    allowed.header_value.clear();
    for (const auto& m : allowed.methods) {
      if (!allowed.header_value.empty()) allowed.header_value.push_back(',');
      allowed.header_value.append(m);
    }
  }
};

// One position in a path. It has any number of literal children but at most one parameter child
// and one tail, so routes that share a position must agree on the name there. `endpoint` is null
// where patterns merely pass through.
struct Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
  std::string param_name;
  std::unique_ptr<Node> param;
  std::string tail_name;
  std::unique_ptr<Endpoint> tail;
  std::unique_ptr<Endpoint> endpoint;

  Node() = default;
  // Children are owned by unique pointers, so the deep copy is written out by hand. A new field
  // must be added here too, or `mutable_state` loses it when it copies the table. The endpoints
  // are copied, but their handlers stay shared.
  Node(const Node& other) : param_name(other.param_name), tail_name(other.tail_name) {
    literals.reserve(other.literals.size());
    for (const auto& [text, child] : other.literals) literals.emplace_back(text, std::make_unique<Node>(*child));
    if (other.param) param = std::make_unique<Node>(*other.param);
    if (other.tail) tail = std::make_unique<Endpoint>(*other.tail);
    if (other.endpoint) endpoint = std::make_unique<Endpoint>(*other.endpoint);
  }
  Node& operator=(const Node&) = delete;

  Node* literal(std::string_view text) const {
    for (const auto& [t, child] : literals) {
      if (t == text) return child.get();
    }
    return nullptr;
  }

  // The order here is the order of `routes()` and of copying in `mount` and `merge`. The callback
  // must not add nodes to the tree being walked, since that can move the `literals` vector under
  // the loop.
  template <class F>
  void for_each_endpoint(F&& f) {
    if (endpoint) f(*endpoint);
    if (tail) f(*tail);
    for (auto& [t, child] : literals) child->for_each_endpoint(f);
    if (param) param->for_each_endpoint(f);
  }
  template <class F>
  void for_each_endpoint(F&& f) const {
    // The cast only reuses the walk above; `f` is given a const endpoint, so nothing is changed
    // through it.
    const_cast<Node*>(this)->for_each_endpoint([&](const Endpoint& e) { f(e); });
  }
};

enum class SegmentKind { literal, param, tail };
struct PatternSegment {
  SegmentKind kind;
  std::string text;  // literal text or parameter name
};

bool valid_param_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Splits at each '/': "/u/{id}/{*rest}" gives literal "u", parameter "id" and tail "rest". A
// trailing slash counts, as "/a/" ends in an empty literal and so differs from "/a"; "/" alone is
// one empty literal. `why` is set only on failure.
std::optional<std::vector<PatternSegment>> parse_pattern(std::string_view pattern, std::string& why) {
  if (pattern.empty() || pattern.front() != '/') {
    why = "a pattern starts with '/'";
    return std::nullopt;
  }
  std::vector<PatternSegment> out;
  std::string_view rest = pattern.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    // Checked when a further segment turns up, so "/{*a}/" is refused as well: its last slash
    // brings an empty segment after the tail.
    if (!out.empty() && out.back().kind == SegmentKind::tail) {
      why = "a tail parameter must be the last segment";
      return std::nullopt;
    }
    // Tested before the plain parameter, which would otherwise take "{*rest}" and refuse its '*'.
    // Three characters are not part of the name: "{*rest}" has 7, its name 4. "{*}" leaves an
    // empty name, which is refused.
    if (seg.starts_with("{*") && seg.ends_with("}")) {
      std::string_view name = seg.substr(2, seg.size() - 3);
      if (!valid_param_name(name)) {
        why = "a parameter name is letters, digits and '_'";
        return std::nullopt;
      }
      out.push_back({SegmentKind::tail, std::string(name)});
    } else if (seg.starts_with("{") && seg.ends_with("}")) {
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (!valid_param_name(name)) {
        why = "a parameter name is letters, digits and '_'";
        return std::nullopt;
      }
      out.push_back({SegmentKind::param, std::string(name)});
    } else {
      // A brace inside a literal, as in "a{id}", is an error rather than text to match, so a
      // mistyped parameter shows up at registration.
      if (seg.find_first_of("{}") != std::string_view::npos) {
        why = "a literal segment holds no '{' or '}'";
        return std::nullopt;
      }
      out.push_back({SegmentKind::literal, std::string(seg)});
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// The tail a mounted router's own fallback hangs on (see `mount`), so that
// a mounted router answers every path under its prefix the way it would
// unmounted.
constexpr std::string_view MOUNT_FALLBACK_TAIL = "_";

asio::awaitable<Response> default_fallback(Request) { co_return Response::text(404, "Not Found\n"); }

asio::awaitable<Response> default_not_allowed(Request request) {
  Response r = Response::text(405, "Method Not Allowed\n");
  // `route` puts the list into the request just before it calls this handler; without it the 405
  // goes out with no Allow header.
  if (const auto* allowed = request.extensions().get<AllowedMethods>()) r.headers().set("Allow", allowed->header_value);
  co_return r;
}

}  // namespace

struct Router::State {
  Node root;
  HandlerPtr fallback = hold(default_fallback);
  HandlerPtr not_allowed = hold(default_not_allowed);
  // Tells `mount` and `merge` whether there is a fallback worth carrying over; the default 404 is
  // left behind.
  bool custom_fallback = false;
  HandlerPtr unreadable;  // none: the plain 400
  std::vector<std::string> problems;

  void problem(std::string text) {
    // Logged first, because the next line moves the text away.
    log_text::error("net::router", text);
    problems.push_back(std::move(text));
  }

  // Finds (or makes) the endpoint of `pattern`; null after a problem.
  Endpoint* endpoint_for(std::string_view pattern) {
    std::string why;
    auto segments = parse_pattern(pattern, why);
    if (!segments) {
      problem(fmt::format("route pattern \"{}\" is malformed: {}", pattern, why));
      return nullptr;
    }
    // Nodes made before a conflict further along the pattern stay in the tree. They have no
    // endpoint, so `match` does not stop at them.
    Node* node = &root;
    for (const auto& seg : *segments) {
      switch (seg.kind) {
        case SegmentKind::literal: {
          Node* child = node->literal(seg.text);
          if (!child) {
            node->literals.emplace_back(seg.text, std::make_unique<Node>());
            child = node->literals.back().second.get();
          }
          node = child;
          break;
        }
        case SegmentKind::param:
          // A node has one parameter name for all routes through it, so "/u/{id}" and
          // "/u/{name}/posts" cannot both stand.
          if (node->param && node->param_name != seg.text) {
            problem(fmt::format("route pattern \"{}\" names a parameter {{{}}} where another route has {{{}}}",
                                pattern,
                                seg.text,
                                node->param_name));
            return nullptr;
          }
          if (!node->param) {
            node->param = std::make_unique<Node>();
            node->param_name = seg.text;
          }
          node = node->param.get();
          break;
        case SegmentKind::tail:
          if (node->tail && node->tail_name != seg.text) {
            problem(fmt::format("route pattern \"{}\" names a tail {{*{}}} where another route has {{*{}}}",
                                pattern,
                                seg.text,
                                node->tail_name));
            return nullptr;
          }
          if (!node->tail) {
            node->tail = std::make_unique<Endpoint>();
            node->tail_name = seg.text;
            node->tail->pattern = std::make_shared<const std::string>(pattern);
            // The handler in force at this moment; `method_not_allowed` later finds it by pointer
            // and replaces it.
            node->tail->not_allowed = not_allowed;
          }
          return node->tail.get();
      }
    }
    // An endpoint already here is normal, as when POST follows GET on one pattern; the callers
    // look for real duplicates.
    if (!node->endpoint) {
      node->endpoint = std::make_unique<Endpoint>();
      node->endpoint->pattern = std::make_shared<const std::string>(pattern);
      node->endpoint->not_allowed = not_allowed;
    }
    return node->endpoint.get();
  }

  void add(std::string_view method, std::string_view pattern, HandlerPtr handler) {
    Endpoint* e = endpoint_for(pattern);
    if (!e) return;
    // The first registration stays in force and the later one is dropped.
    if (e->find(method)) {
      problem(fmt::format("route {} \"{}\" is given twice", method, pattern));
      return;
    }
    e->by_method.emplace_back(std::string(method), std::move(handler));
    e->refresh_allowed();
  }

  void add_any(std::string_view pattern, HandlerPtr handler) {
    Endpoint* e = endpoint_for(pattern);
    if (!e) return;
    if (e->any) {
      problem(fmt::format("route ANY \"{}\" is given twice", pattern));
      return;
    }
    // `allowed` needs no refresh: once `any` is set, no method on this pattern ends in a 405.
    e->any = std::move(handler);
  }

  // Copies `from` (a whole endpoint of another router) to `pattern` here.
  void add_endpoint(const std::string& pattern, const Endpoint& from) {
    Endpoint* e = endpoint_for(pattern);
    if (!e) return;
    // Endpoints are not combined. If this table has GET "/x" and the other router brings POST
    // "/x", the second is reported and left out.
    if (!e->by_method.empty() || e->any) {
      problem(fmt::format("route \"{}\" is given twice", pattern));
      return;
    }
    e->by_method = from.by_method;
    e->any = from.any;
    // Keeps the 405 handler of the router the route came from, in place of the one `endpoint_for`
    // has just set.
    e->not_allowed = from.not_allowed;
    e->refresh_allowed();
  }

  struct Match {
    // Points into the table, so it is valid only while the table lives unchanged.
    const Endpoint* endpoint = nullptr;
    std::vector<Request::Param> params;
  };

  // Depth first: literal, then parameter, then tail, so the most literal
  // route that fits wins.
  bool match(const Node& node, const std::vector<PathSegment>& segs, std::size_t i, Match& out) const {
    // The tail is not tried here, so a tail needs at least one segment: "/files/{*p}" does not
    // match "/files".
    if (i == segs.size()) {
      if (!node.endpoint) return false;
      out.endpoint = node.endpoint.get();
      return true;
    }
    if (const Node* child = node.literal(segs[i].decoded)) {
      // A literal that leads nowhere is not final. With routes "/a/b" and "/{x}/c", the path
      // "/a/c" enters "a", finds no "c" there, comes back and matches the second route with x =
      // "a".
      if (match(*child, segs, i + 1, out)) return true;
    }
    // An empty segment does not fill a parameter, so a handler gets no empty value from one. A
    // tail does accept it.
    if (node.param && !segs[i].decoded.empty()) {
      out.params.push_back(Request::Param{node.param_name, segs[i].decoded, segs[i].raw});
      if (match(*node.param, segs, i + 1, out)) return true;
      // Undone so that a failed branch leaves no parameter behind for the next one.
      out.params.pop_back();
    }
    if (node.tail) {
      // Joins the remaining segments into one value: "a", "b" and "c" give "a/b/c", in the decoded
      // and the raw form alike.
      std::string decoded;
      std::string raw;
      for (std::size_t k = i; k < segs.size(); ++k) {
        if (k > i) {
          decoded.push_back('/');
          raw.push_back('/');
        }
        decoded.append(segs[k].decoded);
        raw.append(segs[k].raw);
      }
      out.params.push_back(Request::Param{node.tail_name, std::move(decoded), std::move(raw)});
      out.endpoint = node.tail.get();
      return true;
    }
    return false;
  }
};

namespace {

// The answer of a HEAD request: the GET handler's, its body dropped.
asio::awaitable<Response> stripped_for_head(asio::awaitable<Response> answer) {
  // The whole answer is needed first, because its body gives the Content-Length.
  Response response = co_await std::move(answer);
  response.strip_for_head();
  co_return response;
}

// Wraps a finished answer as an awaitable, so that `route` can return it without being a coroutine
// itself.
asio::awaitable<Response> answered(Response response) { co_return response; }

// Routes `request` and answers the handler's own answer, not awaited: the
// request goes straight to the handler that serves it (taken by reference
// until then: each move of a request costs), without a frame of the
// router's own around the handler's. The caller keeps the table alive
// until the answer is awaited.
asio::awaitable<Response> route(const Router::State& state, Request&& request) {
  // A reference into `request`, so it must not be used after the request has been moved to a
  // handler.
  const DecodedPath& path = request.decoded_path();
  if (!path.readable()) {
    // Never routed: no layer, route or fallback sees a path that could be
    // read as another.
    if (state.unreadable) return (*state.unreadable)(std::move(request));
    Response response = Response::text(400, fmt::format("Bad Request: {}.\n", describe(path.fault())));
    response.headers().set("cache-control", "no-store");
    return answered(std::move(response));
  }
  Router::State::Match m;
  if (!state.match(state.root, path.segments(), 0, m)) return (*state.fallback)(std::move(request));
  const Endpoint& e = *m.endpoint;
  // Parameters are already present when another router passed this request on; the earlier ones
  // stay in front.
  if (request.params().empty()) {
    request.params() = std::move(m.params);
  } else {
    for (auto& p : m.params) request.params().push_back(std::move(p));
  }
  // Set before the method is looked up, so the 405 handler sees the pattern too.
  request.set_matched_route(e.pattern);
  // An exact method wins, then GET for a HEAD request, then `any`. HEAD on a pattern with both GET
  // and `any` therefore goes to GET.
  const HandlerPtr* h = e.find(request.method_name());
  if (!h && request.method() == Method::head) h = e.find("GET");
  if (!h && e.any) h = &e.any;
  if (h) return (**h)(std::move(request));
  // Has to come before the request is moved into the handler that reads it.
  request.extensions().insert(e.allowed);
  return (*e.not_allowed)(std::move(request));
}

// Holds the table for as long as the answer runs, so that a router changed
// or dropped mid-request does not pull its handlers away. A small frame
// (the table, the answer), which Asio's frame allocator recycles.
asio::awaitable<Response> held_while_answering([[maybe_unused]] std::shared_ptr<const Router::State> state,
                                               asio::awaitable<Response> answer) {
  co_return co_await std::move(answer);
}

asio::awaitable<Response> dispatch(const std::shared_ptr<const Router::State>& state, Request&& request) {
  // Read now, because the request is gone after the next line.
  const bool head = request.method() == Method::head;
  asio::awaitable<Response> answer = route(*state, std::move(request));
  if (head) answer = stripped_for_head(std::move(answer));
  // The hold goes outermost, so it covers the HEAD step as well as the handler.
  return held_while_answering(state, std::move(answer));
}

// `Router::call`: routed when awaited, as a coroutine is, not when called.
asio::awaitable<Response> called(std::shared_ptr<const Router::State> state, Request request) {
  // Both parameters are taken by value: the body starts only when awaited, and what the caller
  // passed may be gone by then.
  co_return co_await dispatch(state, std::move(request));
}

}  // namespace

Router::Router() : state_(std::make_shared<State>()) {}
Router::~Router() = default;

// Copies the table if a running request or a result of `handler()` also holds it. Each change must
// come through here, and the reference should not be kept past the current call.
Router::State& Router::mutable_state() {
  if (state_.use_count() > 1) state_ = std::make_shared<State>(*state_);
  return *state_;
}

Router& Router::on(std::string_view method, std::string_view pattern, Handler handler) {
  auto& s = mutable_state();
  if (method.empty() || method.find_first_of(" \t\r\n") != std::string_view::npos) {
    s.problem(fmt::format("route \"{}\" has an invalid method name", pattern));
    return *this;
  }
  s.add(method, pattern, hold(std::move(handler)));
  return *this;
}

Router& Router::on(std::initializer_list<std::string_view> methods, std::string_view pattern, Handler handler) {
  // One handler for all the methods, so a later `layer` wraps it once and the methods go on
  // sharing it.
  auto shared = hold(std::move(handler));
  auto& s = mutable_state();
  for (auto m : methods) s.add(m, pattern, shared);
  return *this;
}

Router& Router::any(std::string_view pattern, Handler handler) {
  mutable_state().add_any(pattern, hold(std::move(handler)));
  return *this;
}

Router& Router::mount(std::string_view prefix, const Router& sub) {
  auto& s = mutable_state();
  std::string base(prefix);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now: "/api/" became "/api", while "/" became empty and mounts the
  // patterns unchanged.
  if (!base.empty()) {
    std::string why;
    auto segs = parse_pattern(base, why);
    // Nothing may follow a tail, so a prefix that ends in one could take no route. Plain
    // parameters are fine: "/u/{id}" works as a prefix.
    if (!segs || (!segs->empty() && segs->back().kind == SegmentKind::tail)) {
      s.problem(fmt::format("mount prefix \"{}\" is malformed: {}", prefix, segs ? "it ends with a tail" : why));
      return *this;
    }
  }
  const State& other = *sub.state_;
  // The routes are copied now: "/api" and "/users" give "/api/users", and later changes to `sub`
  // do not show here.
  other.root.for_each_endpoint([&](const Endpoint& e) { s.add_endpoint(base + *e.pattern, e); });
  // Added directly and not through `problem`, since they were logged when they arose.
  for (const auto& p : other.problems) s.problems.push_back(p);
  if (other.custom_fallback) {
    // The fallback becomes an `any` route on a tail, such as "/api/{*_}". Since tails are tried
    // last, the mounted routes still come first.
    Endpoint catch_all;
    catch_all.any = other.fallback;
    catch_all.not_allowed = other.not_allowed;
    s.add_endpoint(base + "/{*" + std::string(MOUNT_FALLBACK_TAIL) + "}", catch_all);
  }
  return *this;
}

Router& Router::merge(const Router& other_router) {
  auto& s = mutable_state();
  const State& other = *other_router.state_;
  other.root.for_each_endpoint([&](const Endpoint& e) { s.add_endpoint(*e.pattern, e); });
  for (const auto& p : other.problems) s.problems.push_back(p);
  // This router's own fallback wins; the other's is taken only if none was set here. The handler
  // for unreadable paths follows the same rule.
  if (!s.custom_fallback && other.custom_fallback) {
    s.fallback = other.fallback;
    s.custom_fallback = true;
  }
  if (!s.unreadable) s.unreadable = other.unreadable;
  return *this;
}

Router& Router::unreadable_path(Handler handler) {
  // `route` calls this handler before any matching, and `layer` does not wrap it.
  mutable_state().unreadable = hold(std::move(handler));
  return *this;
}

Router& Router::fallback(Handler handler) {
  auto& s = mutable_state();
  s.fallback = hold(std::move(handler));
  s.custom_fallback = true;
  return *this;
}

Router& Router::method_not_allowed(Handler handler) {
  auto& s = mutable_state();
  // Kept for the comparison below. Routes that came from another router hold a different pointer
  // and keep their own 405 handler.
  auto old = s.not_allowed;
  s.not_allowed = hold(std::move(handler));
  // Routes added earlier by this router answer with the new handler too.
  s.root.for_each_endpoint([&](Endpoint& e) {
    if (e.not_allowed == old) e.not_allowed = s.not_allowed;
  });
  return *this;
}

// Wraps the handlers present now; routes added later, or a fallback set later, are outside this
// layer. A second call wraps the result of the first, so the layer added last runs first.
Router& Router::layer(Layer layer) {
  auto& s = mutable_state();
  auto held = std::make_shared<const Layer>(std::move(layer));
  // One wrapper per distinct handler, so shared handlers stay shared.
  std::map<const Handler*, HandlerPtr> wrapped;
  auto wrap_one = [&](HandlerPtr& h) {
    if (!h) return;
    auto [it, fresh] = wrapped.try_emplace(h.get());
    if (fresh) {
      // `inner` takes the old pointer before `h` is replaced. That also keeps the old handler
      // alive, so its address, the key in `wrapped`, cannot be reused during the walk.
      Handler inner_call = [inner = h](Request r) { return (*inner)(std::move(r)); };
      it->second =
          hold(wrap([held](Request r, Next n) { return (*held)(std::move(r), std::move(n)); }, std::move(inner_call)));
    }
    h = it->second;
  };
  s.root.for_each_endpoint([&](Endpoint& e) {
    for (auto& [name, h] : e.by_method) wrap_one(h);
    wrap_one(e.any);
    wrap_one(e.not_allowed);
  });
  wrap_one(s.fallback);
  // Goes through the same map as the endpoints' copies, so the pointers still agree and
  // `method_not_allowed` still finds its routes.
  wrap_one(s.not_allowed);
  return *this;
}

// The reference is good until the router is next changed, which may replace the table.
const std::vector<std::string>& Router::problems() const { return state_->problems; }

// Looks a path up as `route` does, but calls nothing. A known path with an unserved method still
// gives a result, with `method` empty and `any` false.
std::optional<Router::Found> Router::find(std::string_view method, const DecodedPath& path) const {
  if (!path.readable()) return std::nullopt;
  State::Match m;
  if (!state_->match(state_->root, path.segments(), 0, m)) return std::nullopt;
  const Endpoint& e = *m.endpoint;
  Found found;
  found.pattern = *e.pattern;
  // The second name is empty unless the method is HEAD. For HEAD on a GET-only route, the first
  // round finds nothing and the second reports "GET".
  for (const std::string_view name : {method, method == "HEAD" ? std::string_view("GET") : std::string_view()}) {
    if (name.empty() || !found.method.empty()) continue;
    for (const auto& [registered, h] : e.by_method) {
      if (registered == name) found.method = registered;
    }
  }
  found.any = found.method.empty() && e.any != nullptr;
  found.params = std::move(m.params);
  return found;
}

std::vector<Router::Listed> Router::routes() const {
  std::vector<Listed> out;
  state_->root.for_each_endpoint([&](const Endpoint& e) {
    // The methods include the HEAD added for GET. A mounted router's fallback is listed too, as
    // its tail pattern with no methods and `any` true.
    out.push_back(Listed{*e.pattern, e.allowed.methods, e.any != nullptr});
  });
  return out;
}

asio::awaitable<Response> Router::call(Request request) const { return called(state_, std::move(request)); }

// The result shares the present table and keeps it alive. Later changes to the router go to a
// copy, so they do not reach a handler already given out.
Handler Router::handler() const {
  return
      [state = std::shared_ptr<const State>(state_)](Request&& request) { return dispatch(state, std::move(request)); };
}

}  // namespace net
