/*
 * Keeps answers per viewer key, guarded by a generation number. A caller reads first and gets a
 * token along with any kept answer, then passes that token to `insert`, which stores the new
 * answer only if no invalidation or expiry has replaced the number in between. Reads, kept inserts
 * and invalidations drop expired entries under the one lock before they look up.
 */
#include "tessaline_web/cache/page_cache.hpp"

#include <algorithm>

namespace tessaline_web::cache {

// The three kept operations sit at these places of the operation table.
static_assert(static_cast<int>(Op::AccountsRead) == 2);
static_assert(static_cast<int>(Op::PrefsRead) == 6);
static_assert(static_cast<int>(Op::RecapSettingsRead) == 43);

PageCache::PageCache(std::shared_ptr<runtime::Clock> clock, std::size_t cap) : time_(std::move(clock)), cap_(cap) {}

PageCache::Table::Node* PageCache::entry(const Table::Probe& probe, Instant now) {
  if (auto* node = table_.find(probe)) return node;
  // At the cap a new key gets no entry, so `read` returns no token and `insert` keeps nothing,
  // while known keys carry on.
  if (table_.size() >= cap_) return nullptr;
  PageFacts facts;
  facts.serial = next_serial_.fetch_add(1, std::memory_order_relaxed);
  return &table_.insert(Table::StoredKey{*probe.key, probe.hash}, std::move(facts), now + ENTRY_LIFE);
}

PageRead PageCache::read(const ViewerKey& key, Op operation) {
  const std::string& bytes = probe_bytes(key);
  const Table::Probe probe{&bytes, hash_bytes(bytes)};
  const Instant now = time_.now();
  std::lock_guard lock(mutex_);
  table_.expire(now);
  PageRead out;
  auto* node = entry(probe, now);
  if (node == nullptr) return out;
  PageFacts& facts = node->second.value;
  // Answers expire separately from the entry that holds them; one whose expiry is exactly now is
  // already dropped.
  std::erase_if(facts.items, [&](const PageFacts::Item& item) { return !(item.expires > now); });
  for (const PageFacts::Item& item : facts.items) {
    if (item.operation == operation) {
      out.answer = item.answer;
      break;
    }
  }
  out.token = facts.serial;
  return out;
}

void PageCache::insert(const ViewerKey& key, Op operation, StoredAnswer answer, std::optional<std::uint64_t> token) {
  if (!keeps(operation)) return;
  const std::string& bytes = probe_bytes(key);
  const Table::Probe probe{&bytes, hash_bytes(bytes)};
  const Instant now = time_.now();
  std::lock_guard lock(mutex_);
  table_.expire(now);
  auto* node = entry(probe, now);
  // If a read gave token 7 and an invalidation has since moved the serial to 8, the late answer is
  // dropped, as it may predate the change.
  if (node == nullptr || !token || *token != node->second.value.serial) return;
  PageFacts& facts = node->second.value;
  // Removing the old answer first keeps one item per operation, so `read` can stop at its first
  // match.
  std::erase_if(facts.items, [&](const PageFacts::Item& item) { return item.operation == operation; });
  facts.items.push_back(PageFacts::Item{std::move(answer), operation, now + ANSWER_LIFE});
}

void PageCache::invalidate(const ViewerKey& key) {
  const std::string& bytes = probe_bytes(key);
  const Table::Probe probe{&bytes, hash_bytes(bytes)};
  const Instant now = time_.now();
  std::lock_guard lock(mutex_);
  table_.expire(now);
  if (auto* node = table_.find(probe)) {
    // The new serial voids tokens already handed out; clearing alone would let an answer fetched
    // earlier be stored afterwards.
    node->second.value.serial = next_serial_.fetch_add(1, std::memory_order_relaxed);
    node->second.value.items.clear();
    return;
  }
  entry(probe, now);  // a new entry starts a new generation by itself
}

std::size_t PageCache::size() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace tessaline_web::cache
