/*
 * Runs an HTTP server on loopback that serves a port under the contract prefix and turns away
 * callers without the right credentials. `start` builds the router, wraps it in the credential
 * layer, binds a socket, starts the server and then fills in the address the test reads. A request
 * meets `caller_check` first, which either answers 401 itself or hands the request on. The
 * expected credentials exist twice: one copy inside that layer, one in the machine for its
 * accessors.
 */
#include "test_support/relay_machine.hpp"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "net/layer.hpp"
#include "net/request.hpp"
#include "net/response.hpp"
#include "net/router.hpp"
#include "net/server.hpp"
#include "serve/bundle.hpp"
#include "serve/serve.hpp"
#include "tessaline_ui_contract/request.hpp"

namespace test_support {

namespace {

// Compares without stopping at the first difference, as a credential check should.
bool same_secret(std::string_view given, std::string_view secret) {
  // An empty secret matches nothing, not even an empty value. The size check also keeps `given[i]`
  // in range below.
  if (given.size() != secret.size() || secret.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

// The value of the query pair named `k`, as sent; keys are URL-safe.
std::optional<std::string_view> key_pair(std::string_view query) {
  // The first matching pair wins and nothing is percent-decoded. For `a=1&k=abc`, the first round
  // sees `a=1` and drops four characters; the second finds no `&`, takes the rest and returns
  // `abc`.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("k=")) return pair.substr(2);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

net::Response refused_credentials() {
  return net::Response::json(401, R"({"error":{"code":"UNAUTHORIZED","message":"unauthorized request"}})");
}

net::Layer caller_check(RelayMachineCredentials credentials) {
  return
      [credentials = std::move(credentials)](net::Request request, net::Next next) -> asio::awaitable<net::Response> {
        const auto authorization = request.headers().get_all("authorization");
        const std::string expected = "Bearer " + credentials.bearer;
        // Exactly one header is accepted, so a repeated one is refused even if both are right. The
        // scheme is part of the comparison and must be spelled `Bearer `.
        if (authorization.size() != 1 || !same_secret(authorization.front(), expected)) co_return refused_credentials();
        if (!credentials.key.empty()) {
          const auto key = key_pair(request.query());
          if (!key || !same_secret(*key, credentials.key)) co_return refused_credentials();
        }
        co_return co_await next(std::move(request));
      };
}

}  // namespace

std::unique_ptr<RelayMachine> RelayMachine::start(asio::any_io_executor executor,
                                                  std::shared_ptr<const tessaline_ui_contract::UiPort> port,
                                                  RelayMachineCredentials credentials,
                                                  std::shared_ptr<runtime::Clock> bundle_clock,
                                                  std::vector<asio::any_io_executor> loops) {
  namespace serve = tessaline_ui_contract::serve;
  net::Router router;
  router.mount(serve::CONTRACT_PREFIX,
               bundle_clock ? serve::serve_with_bundle(std::move(port), std::move(bundle_clock))
                            : serve::serve(std::move(port)));
  // The layer gets a copy, because `credentials` is moved into the machine further down.
  router.layer(caller_check(credentials));

  net::ServerOptions options;
  options.body_limit = tessaline_ui_contract::REQUEST_BODY_LIMIT;
  options.loops = std::move(loops);
  // The constructor is private, so `std::make_unique` could not call it.
  auto machine = std::unique_ptr<RelayMachine>(new RelayMachine());
  machine->server_ = std::make_unique<net::Server>(std::move(executor), router.handler(), options);
  // Port 0 lets the system pick a free port; `*bound` is the one it picked. On failure the throw
  // destroys `machine`, whose destructor aborts the server.
  auto bound = machine->server_->listen("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(std::string("fake machine: ") + std::string(net::describe(bound.error())));
  machine->server_->start();
  machine->credentials_ = std::move(credentials);
  machine->port_ = *bound;
  machine->base_ = "http://127.0.0.1:" + std::to_string(*bound) + std::string(serve::CONTRACT_PREFIX) + "/";
  return machine;
}

RelayMachine::~RelayMachine() {
  // `server_` is null if creating the server threw.
  if (server_) server_->abort();
}

asio::awaitable<void> RelayMachine::stop() { co_await server_->stop(); }

}  // namespace test_support
