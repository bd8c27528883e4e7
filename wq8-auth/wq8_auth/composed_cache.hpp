#pragma once

// The key under which a composed answer (identity service plus platform
// context) is kept, and the lifetime of such answers. The key holds every
// request fact and setting the answer depends on, so an answer composed for
// one host, organisation choice, workspace or configuration is never served
// to a request that differs in any of them. It holds digests of the
// credential and of the internal token, never the secrets themselves.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>

#include "wq8_auth/auth_context.hpp"
#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"
#include "wq8_auth/text.hpp"

namespace wq8_auth::composed_cache {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes; nothing when the crypto library cannot compute it.
std::optional<Digest> try_sha256(std::string_view bytes);
// SHA-256 of the bytes, all zero when the crypto library cannot compute it:
// never a key fact (keys use `try_sha256` and are not made without it).
Digest sha256(std::string_view bytes);

struct RequestKey {
  Digest credential_digest{};                      // of the credential exactly as presented
  std::optional<Uuid> org_override;                // x-org-id, for credentials other than Tollen sessions
  std::optional<std::string> selected_org;         // x-org-id of a Tollen session, as sent
  std::optional<std::string> workspace;            // x-workspace-id when non-empty and visible ASCII
  std::optional<std::string> forwarded_host;       // the host the client addressed
  std::optional<std::string> tollen_validate_url;  // the identity service's validate address
  std::string auth_url;                            // the auth service's base address
  std::optional<std::string> resource;             // WQ8_AUTH_RESOURCE as set (empty counts)
  std::optional<Digest> internal_token_digest;     // of WQ8_AUTH_INTERNAL_TOKEN when set and not empty

  // Builds the key of a request; fails when x-org-id is refused (an
  // override that is not a UUID, or a session's selector refused), and as
  // internal when the credential or the internal token cannot be digested.
  static std::expected<RequestKey, AuthError> create(const HeaderView& headers, std::string_view credential);

  bool operator==(const RequestKey&) const = default;

  // Feeds the nine facts in order, each optional one with its presence first.
  std::size_t hash() const;
};

struct RequestKeyHash {
  std::size_t operator()(const RequestKey& key) const { return key.hash(); }
};

inline constexpr std::chrono::seconds DEFAULT_COMPOSE_TTL{30};
inline constexpr std::chrono::seconds MAX_COMPOSE_TTL{300};

// WQ8_AUTH_COMPOSE_TTL_SECS: trimmed, an optional "+" and digits; unset,
// empty, negative, not a number or beyond 64 bits gives 30 seconds; at most
// 300. Zero turns the composed-answer cache off.
std::chrono::seconds compose_ttl();
// The same rule applied to a value (nothing: unset).
std::chrono::seconds compose_ttl_of(std::optional<std::string_view> value);

using Instant = std::chrono::steady_clock::time_point;

// A request key and the native organisation of the answer kept under it.
struct ComposedKey {
  RequestKey key;
  Uuid native_org{};

  bool operator==(const ComposedKey&) const = default;
};

struct ComposedKeyHash {
  std::size_t operator()(const ComposedKey& k) const;
};

// One kept answer: the validated sign-in, the instant the check that made it
// began, and when it stops answering.
struct CachedAuth {
  ValidatedSignIn value;
  Instant stored_at{};
  Instant expires_at{};
};

// The composed answers of recent checks: a least-recently-used map from
// (request key, native organisation) to the answer, at most `capacity`
// entries, and an index from the request key alone to the organisation of
// the one answer kept for it. One lock covers both; it is held for a lookup
// or a store only, never across a network call. Time is given by the
// caller, so the cache itself reads no clock.
class ComposedCache {
 public:
  static constexpr std::size_t CAPACITY = 4096;

  explicit ComposedCache(std::size_t capacity = CAPACITY);
  ComposedCache(const ComposedCache&) = delete;
  ComposedCache& operator=(const ComposedCache&) = delete;

  // The answer kept for `key` when it is still good for a check that began
  // at `start` under the lifetime `ttl`: `start` before its expiry and its
  // age at `start` below `ttl`. The entry becomes the most recently used. An
  // entry that is no longer good is removed with its index entry.
  std::optional<ValidatedSignIn> lookup(const RequestKey& key, Instant start, std::chrono::seconds ttl);

  // Keeps the answer of a check that began at `start`, for `ttl` from
  // `start`. Nothing is kept when `ttl` is zero, when the check took `ttl` or
  // longer (at `now`), or when a check that began later already kept its
  // answer for this key: an answer never replaces a newer one. Answers
  // whether it was kept.
  bool store(const RequestKey& key, ValidatedSignIn value, Instant start, std::chrono::seconds ttl, Instant now);

  // Drops every entry and the whole index.
  void clear();

  std::size_t size() const;
  std::size_t index_size() const;
  std::size_t capacity() const { return capacity_; }
  // Whether an answer is kept for this key (without touching its recency).
  bool contains(const RequestKey& key) const;

 private:
  struct Entry {
    ComposedKey key;
    CachedAuth cached;
  };
  using List = std::list<Entry>;

  void erase_locked(List::iterator it);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  List order_;  // most recently used first
  std::unordered_map<ComposedKey, List::iterator, ComposedKeyHash> entries_;
  std::unordered_map<RequestKey, Uuid, RequestKeyHash> index_;
};

}  // namespace wq8_auth::composed_cache

template <>
struct std::hash<wq8_auth::composed_cache::RequestKey> {
  std::size_t operator()(const wq8_auth::composed_cache::RequestKey& key) const { return key.hash(); }
};
