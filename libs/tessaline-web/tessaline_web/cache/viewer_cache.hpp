#pragma once

// `ViewerCache<T>`: at most one value of one type per `ViewerKey`, each
// with an expiry instant the caller chooses, and never more than `cap`
// entries (10,000 in every instance of the web host). The web host holds
// one per kind of thing it remembers for a person or a person's machine:
// capabilities, registry records, passes, daemon ports, gone marks,
// remembered sign-ins, brands.
//
// - `insert` first drops every expired entry and the key's old entry; the
//   new entry is kept only when its expiry is after now and the table has
//   room. A full table drops the value without a word (the caller asks its
//   source again next time); an expiry not in the future acts as a removal.
// - `get` drops every entry expired at the given instant, then answers a
//   copy of the key's value. An entry is alive strictly before `expires`.
// - `remove` drops the key's entry only.
//
// One lock per instance, held for one call and never across a wait;
// values are copied out under it. Keys are filed by their bytes; look-ups
// go through a hash index and expiry through a heap (`detail::KeyedTable`),
// so no call scans the table, and a look-up allocates nothing.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tessaline_web/cache/keyed_table.hpp"
#include "tessaline_web/cache/monotonic.hpp"
#include "tessaline_web/cache/viewer_key.hpp"

namespace tessaline_web::cache {

// The ceiling of every per-viewer table.
inline constexpr std::size_t TABLE_CAP = 10'000;

// A value-less mark ("a machine is gone", the pass's own mark).
struct Mark {
  bool operator==(const Mark&) const = default;
};

template <class T>
class ViewerCache {
 public:
  explicit ViewerCache(std::shared_ptr<runtime::Clock> clock = nullptr, std::size_t cap = TABLE_CAP)
      : time_(std::move(clock)), cap_(cap) {}
  ViewerCache(const ViewerCache&) = delete;
  ViewerCache& operator=(const ViewerCache&) = delete;

  void insert(const ViewerKey& key, T value, Instant expires) {
    std::string bytes = key_bytes(key);
    const std::size_t hash = hash_bytes(bytes);
    const Instant now = time_.now();
    std::lock_guard lock(mutex_);
    table_.expire(now);
    table_.erase(Probe{&bytes, hash});
    if (expires > now && table_.size() < cap_) {
      table_.insert(StoredKey{std::move(bytes), hash}, std::move(value), expires);
    }
  }

  // Files the value only when the key holds no live entry; answers whether
  // it did (false also when the table is full or the expiry has passed).
  bool insert_new(const ViewerKey& key, T value, Instant expires) {
    std::string bytes = key_bytes(key);
    const std::size_t hash = hash_bytes(bytes);
    const Instant now = time_.now();
    std::lock_guard lock(mutex_);
    table_.expire(now);
    if (table_.find(Probe{&bytes, hash}) != nullptr) return false;
    if (!(expires > now) || table_.size() >= cap_) return false;
    table_.insert(StoredKey{std::move(bytes), hash}, std::move(value), expires);
    return true;
  }

  std::optional<T> get(const ViewerKey& key, Instant now) {
    const std::string& bytes = probe_bytes(key);
    const std::size_t hash = hash_bytes(bytes);
    std::lock_guard lock(mutex_);
    table_.expire(now);
    if (auto* node = table_.find(Probe{&bytes, hash})) return node->second.value;
    return std::nullopt;
  }

  void remove(const ViewerKey& key) {
    const std::string& bytes = probe_bytes(key);
    const std::size_t hash = hash_bytes(bytes);
    std::lock_guard lock(mutex_);
    table_.erase(Probe{&bytes, hash});
  }

  // Drops every entry whose key the predicate picks (forgetting one
  // person's credential); a walk over the table that reads every key back
  // from its bytes, for rare calls.
  template <class Pick>
  std::size_t remove_if(Pick pick) {
    std::lock_guard lock(mutex_);
    return table_.remove_if([&](const std::string& bytes, const T&) { return pick(key_from_bytes(bytes)); });
  }

  // Entries held now, expired ones included until the next insert or get.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return table_.size();
  }

  std::size_t cap() const { return cap_; }
  Instant now() const { return time_.now(); }

 private:
  using Table = detail::KeyedTable<std::string, T, KeyBytesHash>;
  using StoredKey = typename Table::StoredKey;
  using Probe = typename Table::Probe;

  Monotonic time_;
  std::size_t cap_;
  mutable std::mutex mutex_;
  Table table_;
};

}  // namespace tessaline_web::cache
