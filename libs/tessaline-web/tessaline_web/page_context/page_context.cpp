/*
 * Keeps the newest page report of each chat in a table behind one mutex. `offer` drops expired
 * reports, then replaces the chat's report or adds one, evicting when full; `latest` only reads.
 * Both hash the key and read the clock before taking the lock, which keeps the locked part short.
 */
#include "tessaline_web/page_context/page_context.hpp"

#include <cstring>
#include <functional>

namespace tessaline_web::page_context {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Each half is mixed into the running hash, so order counts: swapping the member and machine ids
// gives a different input sequence.
void add_uuid(std::uint64_t& h, const Uuid& id) {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, id.data, 8);
  std::memcpy(&b, id.data + 8, 8);
  h = mix(h + a);
  h = mix(h + b);
}

}  // namespace

std::size_t KeyHash::operator()(const Key& key) const {
  std::uint64_t h = std::hash<std::string_view>{}(key.session);
  add_uuid(h, key.org);
  add_uuid(h, key.member);
  add_uuid(h, key.machine);
  return static_cast<std::size_t>(h);
}

PageContexts::PageContexts(std::shared_ptr<runtime::Clock> clock, std::size_t max_chats)
    : time_(std::move(clock)), max_chats_(max_chats == 0 ? 1 : max_chats) {}

Offered PageContexts::offer(Key key, std::string tab, std::uint64_t revision, std::optional<PageContext> context) {
  const Table::Probe probe = Table::probe(key);
  const cache::Instant now = time_.now();
  std::lock_guard lock(mutex_);
  // Must run before the lookup: an expired report at revision 9 would otherwise refuse a fresh
  // revision 1.
  table_.expire(now);  // every report 3,600 seconds old or older
  if (auto* node = table_.find(probe)) {
    Stored& held = node->second.value;
    if (revision <= held.revision) return Offered::stale;
    held.tab = std::move(tab);
    held.context = std::move(context);
    held.revision = revision;
    // Only an accepted report renews the age; a stale one returned above without touching it.
    table_.set_expiry(*node, now + MAX_AGE);
    return Offered::stored;
  }
  if (table_.size() >= max_chats_) {
    if (auto* oldest = table_.earliest()) table_.erase(*oldest);
  }
  table_.insert(Table::StoredKey{std::move(key), probe.hash},
                Stored{std::move(tab), std::move(context), revision},
                now + MAX_AGE);
  return Offered::stored;
}

std::optional<Stored> PageContexts::latest(const Key& key) const {
  const Table::Probe probe = Table::probe(key);
  const cache::Instant now = time_.now();
  std::lock_guard lock(mutex_);
  // Expired reports stay in the table until an offer, hence the check here.
  if (auto* node = table_.find(probe); node != nullptr && node->second.expires > now) return node->second.value;
  return std::nullopt;
}

std::size_t PageContexts::size() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace tessaline_web::page_context
