/*
 * Serves a set of HTTP routes on a loopback port, each tied to one PlatformCall, and sends every
 * request through State::answer(). That coroutine copies the request, looks for a scripted answer,
 * falls back to the registry model and then to a relayed machine contract, records the request and
 * only then waits and responds. Test threads change scripts and model while the fake's own thread
 * serves, so both sides share one mutex, which is not held across a wait. Machines and their
 * organisations must be in the model before relay() is called for them.
 */
#include "test_support/fake_platform.hpp"

#include <future>
#include <stdexcept>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "json/record.hpp"
#include "net/layer.hpp"
#include "test_support/world_log.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "serve/bundle.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fake_door.hpp"
#include "web_text/ascii.hpp"

namespace test_support {

namespace asio = boost::asio;

namespace {

// Sends the first bytes of a body, then fails, which breaks the connection
// off; or, stalling, sends nothing more until the connection is closed.
class BrokenBody final : public net::StreamSource {
 public:
  BrokenBody(std::string first, std::shared_ptr<runtime::Clock> clock, bool stall)
      : first_(std::move(first)), clock_(std::move(clock)), stall_(stall) {}
  // Asked once per piece. With an empty first part the first call goes straight on to the stall or
  // the failure.
  asio::awaitable<std::optional<std::string>> next_piece() override {
    if (!sent_) {
      sent_ = true;
      if (!first_.empty()) co_return first_;
    }
    if (stall_) co_await clock_->sleep_until(runtime::Clock::Instant::max());
    throw std::runtime_error("fake platform: connection broken off on purpose");
  }

 private:
  std::string first_;
  std::shared_ptr<runtime::Clock> clock_;
  bool stall_ = false;
  bool sent_ = false;
};

// Sends a body in pieces of at most 16 KiB with no announced length.
class PiecedBody final : public net::StreamSource {
 public:
  explicit PiecedBody(std::string body) : body_(std::move(body)) {}
  asio::awaitable<std::optional<std::string>> next_piece() override {
    // The offset moves on by what was sent: a body of 40000 bytes goes out as 16384, 16384 and
    // 7232, and the fourth call reports the end. An empty body ends on the first call.
    if (at_ >= body_.size()) co_return std::nullopt;
    const std::size_t n = std::min<std::size_t>(16 * 1024, body_.size() - at_);
    std::string piece = body_.substr(at_, n);
    at_ += n;
    co_return piece;
  }

 private:
  std::string body_;
  std::size_t at_ = 0;
};

// The calls the registry model may answer when nothing is scripted.
bool model_answers(PlatformCall call) {
  // The calls listed get a 500 unless the test scripts them. A call added to the enum goes to the
  // model by default, so one the model does not know belongs in this list.
  switch (call) {
    case PlatformCall::platform_context:
    case PlatformCall::identity_validate:
    case PlatformCall::device_code:
    case PlatformCall::device_token:
    case PlatformCall::auth_logout:
    case PlatformCall::pane_session:
    case PlatformCall::launchpad_apps:
    case PlatformCall::org_page:
    case PlatformCall::health: return false;
    default: return true;
  }
}

}  // namespace

struct Hold::State {
  explicit State(asio::any_io_executor executor) : gate(std::move(executor)) {}
  runtime::Broadcast<bool> gate;
};

void Hold::release() { state_->gate.set(true); }

// Gives an empty string for a missing parameter as well as for an empty one. Names must match in
// case here, unlike those of headers.
std::string PlatformRequest::param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return v;
  }
  return {};
}

std::string PlatformRequest::query() const {
  const auto at = target.find('?');
  return at == std::string::npos ? std::string() : target.substr(at + 1);
}

// The scheme must be spelled "Bearer " with this case and one space; the 7 is its length. Another
// scheme counts as no credential, while "Bearer " with nothing after it gives an empty one.
std::optional<std::string> PlatformRequest::bearer() const {
  auto value = header("authorization");
  if (!value || !value->starts_with("Bearer ")) return std::nullopt;
  return value->substr(7);
}

// Text that is not JSON and JSON that is not an object, such as an array, both give nullopt.
std::optional<json::Value> PlatformRequest::json_object() const {
  auto value = json::value_of_text(body);
  if (!value || value->as_object() == nullptr) return std::nullopt;
  return std::move(*value);
}

std::optional<std::string> PlatformRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (web_text::ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t PlatformRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += web_text::ascii_iequals(h.first, name) ? 1 : 0;
  return n;
}

PlatformAnswer PlatformAnswer::json(std::uint16_t status, std::string body) {
  PlatformAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

PlatformAnswer PlatformAnswer::text(std::uint16_t status, std::string body) {
  PlatformAnswer a = json(status, std::move(body));
  a.content_type = "text/plain";
  return a;
}

// Clearing the content type makes answer() set the body without naming one. An empty location
// leaves the header out, so a test can send a redirect that leads nowhere.
PlatformAnswer PlatformAnswer::redirect(std::uint16_t status, std::string location) {
  PlatformAnswer a;
  a.status = status;
  a.content_type.clear();
  if (!location.empty()) a.headers.emplace_back("Location", std::move(location));
  return a;
}

PlatformAnswer PlatformAnswer::no_answer() {
  PlatformAnswer a;
  a.silent = true;
  return a;
}

// Replaces whatever delay the given answer had. The time runs from when the answer is chosen, not
// from when the response would otherwise go out.
PlatformAnswer PlatformAnswer::slow(std::chrono::steady_clock::duration delay, PlatformAnswer answer) {
  answer.delay = delay;
  return answer;
}

// Only the first `after` bytes of the body are sent; a count beyond its length sends all of it
// before the connection breaks.
PlatformAnswer PlatformAnswer::broken(std::uint16_t status, std::string body, std::size_t after) {
  PlatformAnswer a = json(status, std::move(body));
  a.reset = true;
  a.reset_after = after;
  return a;
}

// Builds on broken() because answer() picks the failing body by `reset`; `stall` only decides
// whether that body waits before it fails.
PlatformAnswer PlatformAnswer::stalled(std::uint16_t status, std::string body, std::size_t after) {
  PlatformAnswer a = broken(status, std::move(body), after);
  a.stall = true;
  return a;
}

PlatformAnswer PlatformAnswer::oversized(std::uint16_t status, std::size_t size, bool announce) {
  // ["xxx..."]: well-formed JSON of exactly `size` bytes (at least 4).
  std::string body = "[\"";
  // The brackets and quotes take 4 bytes, so a size of 10 gets 6 fillers. A size below 4 still
  // gives the 4 bytes of [""].
  if (size > 4) body.append(size - 4, 'x');
  body += "\"]";
  PlatformAnswer a = json(status, std::move(body));
  a.unannounced = !announce;
  return a;
}

PlatformAnswer PlatformAnswer::held(std::shared_ptr<Hold> gate, PlatformAnswer answer) {
  answer.hold = std::move(gate);
  return answer;
}

namespace platform_bodies {

// `extra` holds further JSON members without a leading comma, such as "a":1, and the comma is
// added only when there are any. The values go in as they are, so callers pass text that needs no
// JSON escaping.
std::string validate(std::string_view org_id, std::string_view role, std::string_view extra) {
  return fmt::format(
      R"({{"valid":true,"org_id":"{}","role":"{}"{}{}}})", org_id, role, extra.empty() ? "" : ",", extra);
}

std::string context(std::string_view org_id, std::string_view extra) {
  return fmt::format(R"({{"valid":true,"org_id":"{}"{}{}}})", org_id, extra.empty() ? "" : ",", extra);
}

std::string device_grant(std::string_view device_code, std::string_view user_code, std::string_view verification,
                         std::uint64_t expires_in, std::uint64_t interval) {
  return fmt::format(
      R"({{"device_code":"{}","user_code":"{}","verification_uri_complete":"{}","expires_in":{},"interval":{}}})",
      device_code,
      user_code,
      verification,
      expires_in,
      interval);
}

std::string token_refusal(std::string_view error, std::string_view description) {
  // Without a description the member is left out, not sent as an empty string.
  if (description.empty()) return fmt::format(R"({{"error":"{}"}})", error);
  return fmt::format(R"({{"error":"{}","error_description":"{}"}})", error, description);
}

std::string minted(std::string_view token, std::string_view member_id, std::string_view org_id,
                   std::string_view org_slug, std::string_view name) {
  return fmt::format(
      R"({{"session_token":"{}","member_id":"{}","org_id":"{}","org_slug":"{}","name":"{}","email":null}})",
      token,
      member_id,
      org_id,
      org_slug,
      name);
}

}  // namespace platform_bodies

struct FakePlatform::State {
  std::shared_ptr<runtime::Clock> clock;
  // Declared before the io_context, so they outlive it: destroying the
  // context destroys answers still waiting (a silent answer waits for ever),
  // and each of them leaves `in_flight` under the lock as it goes.
  mutable std::mutex mutex;
  // One-time answers, used up in order. They go before responders, and responders before standing
  // answers.
  std::map<PlatformCall, std::deque<PlatformAnswer>> queued;
  std::map<PlatformCall, PlatformAnswer> standing;
  std::map<PlatformCall, PlatformResponder> responders;
  bool silent = false;
  std::vector<PlatformRequest> requests;
  // Requests recorded whose answer() has not yet finished, silent and held ones included.
  std::size_t in_flight = 0;
  RegistryModel model;
  std::function<void(RegistryModel&, std::chrono::system_clock::time_point)> before_model;
  std::function<void(std::string_view)> log;
  // Machine id to its contract served behind the door's relay path.
  std::map<std::string, net::Handler> relays;

  asio::io_context context;
  // Keeps run() from returning while no connection has anything to do.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::unique_ptr<net::Server> server;
  std::thread thread;

  // Chooses the script for one request: silence first, then the queue, a responder, the standing
  // answer. Returning nullopt means nothing was scripted, which lets answer() turn to the model.
  std::optional<PlatformAnswer> next(PlatformCall call, const PlatformRequest& request) {
    PlatformResponder responder;
    {
      std::lock_guard lock(mutex);
      // Checked before the queue, so answers queued during silence are kept for later requests.
      if (silent) return PlatformAnswer::no_answer();
      auto& q = queued[call];
      if (!q.empty()) {
        PlatformAnswer a = std::move(q.front());
        q.pop_front();
        return a;
      }
      if (auto it = responders.find(call); it != responders.end()) {
        // Copied, so that the call below can run without the lock even if a test replaces the
        // responder meanwhile. A responder may therefore call the fake's locking methods.
        responder = it->second;
      } else if (auto st = standing.find(call); st != standing.end()) {
        return st->second;
      } else {
        return std::nullopt;
      }
    }
    // Outside the lock: a responder keeps state of its own.
    return responder(request);
  }

  asio::awaitable<net::Response> answer(PlatformCall call, net::Request request) {
    PlatformRequest seen;
    seen.call = call;
    seen.method = std::string(request.method_name());
    seen.target = request.target();
    for (const auto& f : request.headers()) seen.headers.emplace_back(std::string(f.name), std::string(f.value));
    for (const auto& p : request.params()) seen.params.emplace_back(p.name, p.value);
    auto body = co_await request.body().read_all();
    // A body that could not be read leaves seen.body empty; the request is still answered and
    // recorded.
    if (body) seen.body = std::move(*body);
    // The answer and the instant it is due are fixed before the request
    // shows as received, so a test that moves the clock once it sees the
    // request cannot move it past a wait that has not begun.
    std::optional<PlatformAnswer> scripted = next(call, seen);
    // The door's relay: what the door lets through goes to the machine's
    // contract, with the body as it came.
    net::Handler relay;
    if (!scripted && model_answers(call)) {
      std::lock_guard lock(mutex);
      const auto now = clock->wall_now();
      // The hook runs with the lock held, just before the model answers and with the same wall
      // time. It must work on the model it is given: a method of the fake that locks would block
      // for ever.
      if (before_model) before_model(model, now);
      scripted = model.answer(seen, now);
      // A relay is looked up only when the model raises no answer of its own, so a refusal by the
      // model never reaches the machine's contract.
      if (!scripted && call == PlatformCall::door_relay) {
        if (auto it = relays.find(seen.param("id")); it != relays.end()) {
          relay = it->second;
        } else {
          scripted = door_bodies::error_answer(404, "not_found", "no machine is relayed here");
        }
      }
    }
    // Copied before `seen` is moved into the records below. Reading has used up the request's own
    // body, so the relay needs this copy put back.
    std::string relayed_body = relay ? seen.body : std::string();
    const runtime::Clock::Instant due = scripted ? clock->now() + scripted->delay : runtime::Clock::Instant{};
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(seen));
      ++in_flight;
    }
    // Counts the request out however the coroutine ends, also when its frame is destroyed during a
    // wait. The destructor takes the lock, so no path below may finish while holding it.
    struct Leave {
      State* s;
      ~Leave() {
        std::lock_guard lock(s->mutex);
        --s->in_flight;
      }
    } leave{this};

    if (relay) {
      request.set_body(net::Body(std::move(relayed_body)));
      co_return co_await relay(std::move(request));
    }
    if (!scripted) co_return net::Response::text(500, "no answer scripted");
    PlatformAnswer a = std::move(*scripted);
    if (a.silent) {
      co_await clock->sleep_until(runtime::Clock::Instant::max());
      co_return net::Response::text(500, "no answer");
    }
    // The gate comes first, but `due` was fixed on arrival. With a delay of 5 s and a release
    // after 3 s, 2 s are left to wait.
    if (a.hold) co_await a.hold->state()->gate.wait();
    if (a.delay > runtime::Clock::Duration::zero()) co_await clock->sleep_until(due);
    net::Response response(a.status);
    // The order matters when several flags are set: an unannounced answer is sent whole in pieces,
    // even if `reset` is set too.
    if (a.unannounced) {
      response = net::Response::stream(a.status,
                                       a.content_type.empty() ? "application/json" : a.content_type,
                                       std::make_unique<PiecedBody>(std::move(a.body)));
    } else if (a.reset) {
      response = net::Response::stream(
          a.status, a.content_type, std::make_unique<BrokenBody>(a.body.substr(0, a.reset_after), clock, a.stall));
    } else if (!a.content_type.empty()) {
      response = net::Response::with_body(a.status, a.content_type, std::move(a.body));
    } else {
      response.set_body(std::move(a.body));
    }
    // Added last because the branches above replace the response, and headers set earlier would be
    // lost with it.
    for (auto& [n, v] : a.headers) response.headers().add(n, v);
    co_return response;
  }
};

FakePlatform::FakePlatform(std::shared_ptr<runtime::Clock> clock, std::uint16_t port)
    : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  // The handlers hold a plain pointer because State owns the server that keeps them; a shared
  // pointer would form a cycle and State would never be freed.
  State* s = state_.get();
  auto route = [s](PlatformCall call) {
    // The captures live in the handler object, not in the coroutine's frame, so the handler must
    // still exist when the coroutine starts to run.
    return [s, call](net::Request request) -> asio::awaitable<net::Response> {
      co_return co_await s->answer(call, std::move(request));
    };
  };
  net::Router router;
  router.post("/v1/auth/validate", route(PlatformCall::auth_validate));
  router.post("/v1/internal/platform-context", route(PlatformCall::platform_context));
  router.post("/tollen/v1/auth/validate", route(PlatformCall::identity_validate));
  router.get("/v1/tessaline-instances", route(PlatformCall::machine_list));
  router.get("/v1/tessaline-instances/{id}", route(PlatformCall::machine_get));
  router.get("/v1/tessaline-instances/{id}/grants", route(PlatformCall::grants_list));
  router.post("/v1/tessaline-instances/{id}/grants", route(PlatformCall::grant_create));
  router.del("/v1/tessaline-instances/{id}/grants/{grant}", route(PlatformCall::grant_delete));
  router.post("/v1/tessaline-instances/{id}/access-token", route(PlatformCall::pass_mint));
  router.get("/v1/tessaline-instances/{id}/route", route(PlatformCall::machine_route));
  router.get("/v1/orgs/{org}/members", route(PlatformCall::org_members));
  router.get("/v1/orgs/{org}/branding", route(PlatformCall::org_branding));
  router.get("/{org}/tessalines/_api/v1/{id}/access", route(PlatformCall::door_access));
  router.get("/{org}/tessalines/_api/v1/{id}/sessions", route(PlatformCall::door_sessions));
  // Any method is let in, so the relayed contract decides which ones it takes. The parameter must
  // keep the name "id", by which answer() finds the relay.
  router.any("/{org}/tessalines/_api/v1/{id}/ui-data/v1/{*op}", route(PlatformCall::door_relay));
  router.post("/{org}/auth/v1/auth/device/code", route(PlatformCall::device_code));
  router.post("/{org}/auth/v1/auth/device/token", route(PlatformCall::device_token));
  router.post("/v1/auth/logout", route(PlatformCall::auth_logout));
  router.post("/v1/auth/pane-session", route(PlatformCall::pane_session));
  router.get("/v1/launchpad/apps", route(PlatformCall::launchpad_apps));
  router.get("/health", route(PlatformCall::health));
  // Three routes share this call; a test tells them apart by the recorded target.
  router.get("/{org}/auth/device", route(PlatformCall::org_page));
  router.get("/{org}/tessaline", route(PlatformCall::org_page));
  router.get("/{org}/tessaline/{*rest}", route(PlatformCall::org_page));

  log_requests(router, state_->clock, "platform", [s](std::string_view line) {
    std::function<void(std::string_view)> log;
    {
      // The sink is copied under the lock and called outside it, so it may itself ask the fake for
      // its state.
      std::lock_guard lock(s->mutex);
      log = s->log;
    }
    if (log) log(line);
  });

  net::ServerOptions options;
  options.clock = state_->clock;
  // The tests move the clock far ahead; the fake never closes a connection
  // for idleness on its own.
  options.idle_limit = std::chrono::hours(24 * 365);
  options.header_time_limit = std::chrono::hours(24 * 365);
  options.body_time_limit = std::chrono::hours(24 * 365);
  options.write_time_limit = std::chrono::hours(24 * 365);
  state_->server = std::make_unique<net::Server>(state_->context.get_executor(), router.handler(), options);
  // Binding comes before the thread starts, so a port that cannot be bound throws while there is
  // no running thread to join.
  auto bound = state_->server->listen("127.0.0.1", port);
  if (!bound) throw std::runtime_error("fake platform: 127.0.0.1:" + std::to_string(port) + " could not be bound");
  port_ = *bound;
  state_->server->start();
  state_->thread = std::thread([s] {
    // An exception that escapes a connection must not end the fake.
    for (;;) {
      // run() returns normally only once the context is stopped, which ends the thread. After an
      // exception it may be called again directly, and the other connections go on.
      try {
        s->context.run();
        return;
      } catch (...) {
      }
    }
  });
}

FakePlatform::~FakePlatform() {
  // The order is fixed: shut() needs the thread still running, stopping lets run() return, and the
  // server is destroyed only after the join, when no handler can be using it.
  shut();
  state_->context.stop();
  state_->thread.join();
  state_->server.reset();
}

void FakePlatform::shut() {
  std::promise<void> done;
  auto finished = done.get_future();
  // The abort runs on the fake's thread, where the server does its work, and the caller waits for
  // it. Calling shut() from that thread, for instance in a responder, would therefore wait for
  // ever.
  asio::post(state_->context, [s = state_.get(), &done] {
    s->server->abort();
    done.set_value();
  });
  finished.wait();
  // The server closes its listener and each connection in handlers of their
  // own; the port counts as closed once every connection has ended, so that
  // no request sent after this call is answered (a kept-alive connection
  // included). A connection ends within a few turns of the fake's thread.
  // Also called by the destructor, so a wait that runs out cannot throw: a
  // test that needs the port closed sees the answer it did not expect.
  static_cast<void>(eventually([&] { return state_->server->stats().connections == 0; }));
}

void FakePlatform::push(PlatformCall call, PlatformAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->queued[call].push_back(std::move(answer));
}

// Stays in force for each later request until replaced. The answers handed out are copies, but
// copies share one Hold, so a single release opens the gate for them all.
void FakePlatform::always(PlatformCall call, PlatformAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->standing[call] = std::move(answer);
}

// Hides a standing answer for the same call without removing it; queued answers still go first.
void FakePlatform::respond(PlatformCall call, PlatformResponder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responders[call] = std::move(responder);
}

// Applies to requests whose answer is yet to be chosen. Those already caught by silence go on
// waiting after it is turned off.
void FakePlatform::set_silent(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->silent = silent;
}

void FakePlatform::set_log(std::function<void(std::string_view line)> log) {
  std::lock_guard lock(state_->mutex);
  state_->log = std::move(log);
}

bool FakePlatform::silent() const {
  std::lock_guard lock(state_->mutex);
  return state_->silent;
}

std::string FakePlatform::auth_base() const { return fmt::format("http://127.0.0.1:{}", port_); }
std::string FakePlatform::identity_base() const { return auth_base() + "/tollen"; }
// The braces are literal text, left for the client under test to fill with the organisation's
// slug.
std::string FakePlatform::door_template() const { return auth_base() + "/{org}/tessalines/_api/v1"; }

std::string FakePlatform::org_sign_in(std::string_view slug) const {
  return auth_base() + "/" + std::string(slug) + "/auth";
}

// For slug "acme" and machine "m1" the contract is mounted at
// /acme/tessalines/_api/v1/m1/ui-data/v1. The slug is read once, so a later change to it is not
// followed; relaying the same machine again replaces its contract.
void FakePlatform::relay(std::string machine_id, std::shared_ptr<const tessaline_ui_contract::UiPort> port) {
  namespace serve = tessaline_ui_contract::serve;
  std::lock_guard lock(state_->mutex);
  // The contract under the door's path of this machine, spelled out (the
  // contract router answers only paths spelled as its routes).
  const RegistryMachine* m = state_->model.machine(machine_id);
  const RegistryOrg* o = m != nullptr ? state_->model.org(m->org) : nullptr;
  if (o == nullptr) throw std::logic_error("fake door: relay a machine of a known organisation");
  net::Router router;
  router.mount("/" + o->slug + "/tessalines/_api/v1/" + machine_id + "/ui-data/v1",
               serve::serve_with_bundle(std::move(port), state_->clock));
  state_->relays[std::move(machine_id)] = router.handler();
}

std::vector<PlatformRequest> FakePlatform::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<PlatformRequest> FakePlatform::requests(PlatformCall call) const {
  std::lock_guard lock(state_->mutex);
  std::vector<PlatformRequest> out;
  for (const auto& r : state_->requests) {
    if (r.call == call) out.push_back(r);
  }
  return out;
}

std::size_t FakePlatform::count(PlatformCall call) const { return requests(call).size(); }

// The gate uses an executor of this fake's context, so a Hold is meant for answers of this fake
// and for use while it lives.
std::shared_ptr<Hold> FakePlatform::hold() {
  return std::make_shared<Hold>(std::make_shared<Hold::State>(state_->context.get_executor()));
}

// Locks the whole state, not just the model: requests cannot be answered meanwhile, and calling
// another locking method from the same thread would block for ever.
std::unique_lock<std::mutex> FakePlatform::lock_registry() { return std::unique_lock(state_->mutex); }

// Takes no lock itself, so the caller holds the one from lock_registry() for as long as it uses
// the reference.
RegistryModel& FakePlatform::model() { return state_->model; }

void FakePlatform::add_org(RegistryOrg org) {
  registry([&](RegistryModel& m) { m.orgs.push_back(std::move(org)); });
}

void FakePlatform::before_registry_answers(
    std::function<void(RegistryModel&, std::chrono::system_clock::time_point)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->before_model = std::move(hook);
}

void FakePlatform::add_member(RegistryMember member) {
  registry([&](RegistryModel& m) { m.members.push_back(std::move(member)); });
}

void FakePlatform::add_credential(std::string credential, std::string member_id) {
  registry([&](RegistryModel& m) { m.credentials.emplace_back(std::move(credential), std::move(member_id)); });
}

void FakePlatform::add_machine(RegistryMachine machine) {
  registry([&](RegistryModel& m) { m.machines.push_back(std::move(machine)); });
}

std::string FakePlatform::add_grant(std::string machine, std::string principal_ref, std::string capability) {
  return registry([&](RegistryModel& m) { return m.grant(machine, principal_ref, capability); });
}

// A copy, so a test can look through it while the model goes on changing.
std::vector<RegistryGrant> FakePlatform::registry_grants() const {
  std::lock_guard lock(state_->mutex);
  return state_->model.grants;
}

std::vector<RegistryPass> FakePlatform::registry_passes() const {
  std::lock_guard lock(state_->mutex);
  return state_->model.passes;
}

// Falls once answer() has produced its response, which may be before the client has received the
// whole body.
std::size_t FakePlatform::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

}  // namespace test_support
