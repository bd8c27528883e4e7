#pragma once

// The credential check: `require_auth_detailed` turns a request's headers
// into the validated sign-in (`AuthDetail`) or an `AuthError`. Credentials of
// delegated execution are refused on ordinary routes; credentials of the
// identity service (Tollen) are answered from the composed-answer cache when
// a recent check of the same request key produced an answer that is still
// good, and otherwise validated against the platform (validation.hpp). Only
// successful answers of identity-service credentials are kept; refusals
// never are.
//
// `AuthState` is the state every check of a process shares: the one HTTP
// client of the sign-in libraries (never follows a redirect; its clock is
// the check's clock) and the composed-answer cache. The host makes one at
// start-up and hands it to every check.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "wq8_auth/auth_context.hpp"
#include "wq8_auth/composed_cache.hpp"
#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"

namespace net {
class Client;
}

namespace wq8_auth {

namespace asio = boost::asio;

class AuthState {
 public:
  // The client's clock times every check.
  explicit AuthState(const net::Client& client, std::size_t cache_capacity = composed_cache::ComposedCache::CAPACITY);
  ~AuthState();
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;

  const net::Client& client() const { return *client_; }
  composed_cache::ComposedCache& cache() { return cache_; }
  composed_cache::Instant now() const;

  // What a check needs to validate once the steps before the network are
  // done: the credential, its cache key (identity-service credentials while
  // the cache is on), the instant the check began and the lifetime then.
  struct Pending {
    std::string credential;
    std::optional<composed_cache::RequestKey> key;
    composed_cache::Instant start{};
    std::chrono::seconds ttl{};
  };
  using Begun = std::variant<std::expected<AuthDetail, AuthError>, Pending>;

  // The steps of a check up to the network: the delegated-execution
  // refusals, the credential, the cache key, the lookup. Answers the final
  // answer (a refusal or a cached sign-in) or what validation needs.
  Begun begin(const HeaderView& headers);

  // Validates a pending check and keeps its answer when it may be kept.
  asio::awaitable<std::expected<AuthDetail, AuthError>> finish(const HeaderView& headers, Pending pending);

 private:
  std::unique_ptr<net::Client> client_;
  composed_cache::ComposedCache cache_;
};

// The whole check of one request's headers (read only, never changed).
asio::awaitable<std::expected<AuthDetail, AuthError>> require_auth_detailed(AuthState& state,
                                                                            const HeaderView& headers);

}  // namespace wq8_auth
