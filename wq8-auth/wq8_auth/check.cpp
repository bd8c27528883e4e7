/*
 * Runs the credential check in two stages around the network call. `begin` does the synchronous
 * part and ends in a final answer or a `Pending`; `finish` validates that `Pending` and offers the
 * answer to the cache. The start instant and lifetime travel in `Pending`, so the cache judges an
 * answer by when its check began, however long validation took.
 */
#include "wq8_auth/check.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "net/client.hpp"
#include "runtime/clock.hpp"
#include "wq8_auth/credentials.hpp"
#include "wq8_auth/delegated_execution.hpp"
#include "log_text/log.hpp"
#include "wq8_auth/refusal.hpp"
#include "wq8_auth/settings.hpp"
#include "wq8_auth/text.hpp"
#include "wq8_auth/validation.hpp"

namespace wq8_auth {

namespace {

std::once_flag HMAC_SECRET_IGNORED_NOTICE_ONCE;

AuthError missing_credential() {
  return AuthError::unauthorized(
      fmt::format("missing auth token — send a session token in x-session-token or Authorization: Bearer, or an org "
                  "API key in x-api-key; mint keys in Console → API keys; docs: {}",
                  settings::docs_url()));
}

}  // namespace

AuthState::AuthState(const net::Client& client, std::size_t cache_capacity)
    : client_(std::make_unique<net::Client>(client)), cache_(cache_capacity) {}

AuthState::~AuthState() = default;

composed_cache::Instant AuthState::now() const { return client_->clock()->now(); }

AuthState::Begun AuthState::begin(const HeaderView& headers) {
  using Answer = std::expected<AuthDetail, AuthError>;
  // Both delegated-execution refusals come before the lookup, so a credential they refuse is never
  // answered from the cache.
  if (auto refused = delegated_execution::refuse_ordinary_headers(headers)) return Answer(std::unexpected(*refused));
  auto credential = extract_token(headers);
  if (!credential) return Answer(std::unexpected(missing_credential()));
  if (auto refused = delegated_execution::refuse_ordinary_credential(*credential)) {
    return Answer(std::unexpected(*refused));
  }
  if (std::getenv("AUTH_VALIDATE_HMAC_SECRET") != nullptr) {
    std::call_once(HMAC_SECRET_IGNORED_NOTICE_ONCE, [] {
      log_text::warn("wq8_auth::check",
                     "AUTH_VALIDATE_HMAC_SECRET is set but IGNORED — validate responses are unsigned by design (D352, "
                     "2026-09-04); unset it");
    });
  }

  Pending pending;
  pending.start = now();
  pending.ttl = composed_cache::compose_ttl();
  // Without a key the check neither looks up nor stores, which is how other credentials and a zero
  // lifetime bypass the cache.
  if (credential->starts_with(TOLLEN_CREDENTIAL_PREFIX) && pending.ttl.count() != 0) {
    auto key = composed_cache::RequestKey::create(headers, *credential);
    if (!key) return Answer(std::unexpected(std::move(key.error())));
    pending.key = std::move(*key);
  }
  // Emptying the cache here keeps answers stored earlier from being served if the lifetime becomes
  // non-zero again.
  if (pending.ttl.count() == 0) cache_.clear();
  if (pending.key) {
    if (auto hit = cache_.lookup(*pending.key, pending.start, pending.ttl)) {
      hit->detail.from_cache = true;
      // A hit can still end in a refusal on its token type and role; the entry stays in the cache.
      if (auto refused = refuse_app_session(hit->detail.token_type, hit->detail.context.role)) {
        return Answer(std::unexpected(std::move(*refused)));
      }
      return Answer(std::move(hit->detail));
    }
  }
  pending.credential = std::move(*credential);
  return pending;
}

asio::awaitable<std::expected<AuthDetail, AuthError>> AuthState::finish(const HeaderView& headers, Pending pending) {
  auto validated = co_await validate_token_detailed_uncached(*client_, headers, pending.credential);
  if (!validated) co_return std::unexpected(std::move(validated.error()));
  if (pending.key) {
    // The setting is read again after the wait, and the shorter lifetime wins: 30 seconds at the
    // start and 10 now gives 10, and 0 now keeps nothing.
    const auto ttl = std::min(pending.ttl, composed_cache::compose_ttl());
    cache_.store(*pending.key, *validated, pending.start, ttl, now());
  }
  co_return std::move(validated->detail);
}

// `state` and `headers` are held by reference across the suspension, so both must outlive the
// awaitable.
asio::awaitable<std::expected<AuthDetail, AuthError>> require_auth_detailed(AuthState& state,
                                                                            const HeaderView& headers) {
  auto begun = state.begin(headers);
  if (auto* answer = std::get_if<std::expected<AuthDetail, AuthError>>(&begun)) co_return std::move(*answer);
  co_return co_await state.finish(headers, std::move(std::get<AuthState::Pending>(begun)));
}

}  // namespace wq8_auth
