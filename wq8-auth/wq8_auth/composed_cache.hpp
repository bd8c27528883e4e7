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
#include <optional>
#include <string>
#include <string_view>

#include "wq8_auth/error.hpp"
#include "wq8_auth/headers.hpp"
#include "wq8_auth/text.hpp"

namespace wq8_auth::composed_cache {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes.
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

  // Builds the key of a request; fails only when x-org-id is refused (an
  // override that is not a UUID, or a session's selector refused).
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

}  // namespace wq8_auth::composed_cache

template <>
struct std::hash<wq8_auth::composed_cache::RequestKey> {
  std::size_t operator()(const wq8_auth::composed_cache::RequestKey& key) const { return key.hash(); }
};
