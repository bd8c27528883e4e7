/*
 * Builds request keys, works out the answer lifetime and keeps recent answers under one mutex.
 * Answers live in a recency list; `entries_` finds a list node by request key and native
 * organisation, and `index_` finds that organisation from the request key alone, because a lookup
 * does not yet know it. The three containers change together, so a request key has at most one
 * answer. Stale answers leave when a lookup meets them, when they are replaced or evicted, or on
 * `clear`.
 */
#include "wq8_auth/composed_cache.hpp"

#include <openssl/evp.h>

#include "web_text/integer.hpp"
#include "wq8_auth/credentials.hpp"

namespace wq8_auth::composed_cache {

namespace {

// FNV-1a over the bytes fed in order.
class Hasher {
 public:
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      state_ ^= p[i];
      state_ *= 0x100000001b3ULL;
    }
  }
  // Keeps absent apart from empty: an absent text feeds a 0 byte, an empty one feeds 1 and then
  // its zero length.
  void flag(bool present) {
    unsigned char b = present ? 1 : 0;
    bytes(&b, 1);
  }
  // The length goes first so neighbouring texts cannot run together: "ab", "c" and "a", "bc" feed
  // different bytes.
  void text(std::string_view s) {
    std::uint64_t n = s.size();
    bytes(&n, sizeof n);
    bytes(s.data(), s.size());
  }
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& feed) {
    flag(v.has_value());
    if (v) feed(*v);
  }
  std::size_t value() const { return static_cast<std::size_t>(state_); }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::optional<Digest> try_sha256(std::string_view bytes) {
  Digest out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != out.size()) {
    return std::nullopt;
  }
  return out;
}

Digest sha256(std::string_view bytes) { return try_sha256(bytes).value_or(Digest{}); }

namespace {

// Without a digest every credential would key alike and one person's answer
// would be served to another, so no key is made and the check is refused.
AuthError no_digest() {
  return AuthError::internal(
      "the composed-answer cache could not digest the credential (SHA-256 is not available from the crypto "
      "library); refusing rather than keying different credentials alike. Fix the crypto library's "
      "configuration, or set WQ8_AUTH_COMPOSE_TTL_SECS to 0 to turn the cache off");
}

}  // namespace

std::expected<RequestKey, AuthError> RequestKey::create(const HeaderView& headers, std::string_view credential) {
  RequestKey key;
  auto credential_digest = try_sha256(credential);
  if (!credential_digest) return std::unexpected(no_digest());
  key.credential_digest = *credential_digest;
  if (!is_tollen_session(credential)) {
    auto override_org = extract_org_override(headers);
    if (!override_org) return std::unexpected(std::move(override_org.error()));
    key.org_override = *override_org;
  }
  auto selected = session_organization_selector(headers, credential);
  if (!selected) return std::unexpected(std::move(selected.error()));
  key.selected_org = std::move(*selected);
  // The workspace header only partitions the cache here; the service that
  // validates the credential decides what it grants.
  if (auto v = headers.first("x-workspace-id"); v && !v->empty() && is_visible_ascii(*v)) {
    key.workspace = std::string(*v);
  }
  key.forwarded_host = wq8_auth::forwarded_host(headers);
  key.tollen_validate_url = wq8_auth::tollen_validate_url();
  key.auth_url = wq8_auth::auth_url();
  key.resource = text::env("WQ8_AUTH_RESOURCE");
  // Unlike the resource above, a token set to the empty string counts as unset.
  if (auto token = text::env("WQ8_AUTH_INTERNAL_TOKEN"); token && !token->empty()) {
    key.internal_token_digest = try_sha256(*token);
    if (!key.internal_token_digest) return std::unexpected(no_digest());
  }
  return key;
}

// A new key fact must be filled in `create` and fed here; the defaulted equality picks it up by
// itself. Left out here it costs collisions, left out of `create` it lets differing requests share
// an answer.
std::size_t RequestKey::hash() const {
  Hasher h;
  auto text = [&](const std::string& s) { h.text(s); };
  auto digest = [&](const Digest& d) { h.bytes(d.data(), d.size()); };
  digest(credential_digest);
  h.optional(org_override, [&](const Uuid& id) { h.bytes(id.data, sizeof id.data); });
  h.optional(selected_org, text);
  h.optional(workspace, text);
  h.optional(forwarded_host, text);
  h.optional(tollen_validate_url, text);
  h.text(auth_url);
  h.optional(resource, text);
  h.optional(internal_token_digest, digest);
  return h.value();
}

std::chrono::seconds compose_ttl_of(std::optional<std::string_view> value) {
  if (!value) return DEFAULT_COMPOSE_TTL;
  std::string_view v = text::trim(*value);
  const auto n = web_text::plus_decimal<std::uint64_t>(v);
  if (!n) return DEFAULT_COMPOSE_TTL;
  // "+45" gives 45 and "900" gives 300. The cap is applied before the conversion, so a huge 64-bit
  // count never reaches the signed seconds type.
  return std::chrono::seconds(std::min<std::uint64_t>(*n, MAX_COMPOSE_TTL.count()));
}

std::chrono::seconds compose_ttl() {
  auto v = text::env("WQ8_AUTH_COMPOSE_TTL_SECS");
  return compose_ttl_of(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

std::size_t ComposedKeyHash::operator()(const ComposedKey& k) const {
  Hasher h;
  const std::size_t base = k.key.hash();
  h.bytes(&base, sizeof base);
  h.bytes(k.native_org.data, sizeof k.native_org.data);
  return h.value();
}

ComposedCache::ComposedCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  entries_.reserve(capacity_);
  index_.reserve(capacity_);
}

// The caller holds the lock. `it` is taken by value because callers pass the iterator stored in
// `entries_`, which the erase destroys, and the list node goes last because both map erasures read
// its key.
void ComposedCache::erase_locked(List::iterator it) {
  auto found = index_.find(it->key.key);
  if (found != index_.end() && found->second == it->key.native_org) index_.erase(found);
  entries_.erase(it->key);
  order_.erase(it);
}

std::optional<ValidatedSignIn> ComposedCache::lookup(const RequestKey& key, Instant start, std::chrono::seconds ttl) {
  std::lock_guard lock(mutex_);
  auto indexed = index_.find(key);
  if (indexed == index_.end()) return std::nullopt;
  auto found = entries_.find(ComposedKey{key, indexed->second});
  if (found == entries_.end()) {
    index_.erase(indexed);
    return std::nullopt;
  }
  List::iterator it = found->second;
  const CachedAuth& cached = it->cached;
  // Two limits apply: the expiry fixed at storing and the lifetime in force now. An answer stored
  // at 100 for 30 seconds serves a check begun at 115, but not if the lifetime has since dropped
  // to 10, as its age is 15.
  if (start < cached.expires_at && start - cached.stored_at < ttl) {
    // Splicing moves the node without invalidating the iterator held in `entries_`.
    order_.splice(order_.begin(), order_, it);
    return cached.value;
  }
  erase_locked(it);
  return std::nullopt;
}

bool ComposedCache::store(const RequestKey& key, ValidatedSignIn value, Instant start, std::chrono::seconds ttl,
                          Instant now) {
  // A check begun at 100 with 30 seconds and finished at 130 would be stored already expired.
  if (ttl <= std::chrono::seconds::zero() || now - start >= ttl) return false;
  std::lock_guard lock(mutex_);
  if (auto indexed = index_.find(key); indexed != index_.end()) {
    auto found = entries_.find(ComposedKey{key, indexed->second});
    if (found != entries_.end()) {
      // Of two checks begun at 100 and 105, the later may finish first; the earlier is then turned
      // away here. Equal starts replace.
      if (found->second->cached.stored_at > start) return false;
      erase_locked(found->second);
    } else {
      index_.erase(indexed);
    }
  }
  ComposedKey composed{key, value.native_org_id};
  // Removal and eviction come before the insert, so the newcomer is never the one evicted and the
  // size stays within capacity.
  if (auto same = entries_.find(composed); same != entries_.end()) erase_locked(same->second);
  while (entries_.size() >= capacity_ && !order_.empty()) erase_locked(std::prev(order_.end()));
  // Copied out before the next line moves `value` away.
  const Uuid native = value.native_org_id;
  order_.push_front(Entry{composed, CachedAuth{std::move(value), start, start + ttl}});
  entries_.emplace(std::move(composed), order_.begin());
  index_[key] = native;
  return true;
}

void ComposedCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  index_.clear();
  order_.clear();
}

std::size_t ComposedCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t ComposedCache::index_size() const {
  std::lock_guard lock(mutex_);
  return index_.size();
}

// Compares no instant, so an expired answer still counts until something removes it.
bool ComposedCache::contains(const RequestKey& key) const {
  std::lock_guard lock(mutex_);
  auto indexed = index_.find(key);
  return indexed != index_.end() && entries_.contains(ComposedKey{key, indexed->second});
}

}  // namespace wq8_auth::composed_cache
