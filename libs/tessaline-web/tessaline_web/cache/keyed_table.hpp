#pragma once

// The engine under the per-viewer tables: entries found by key through a
// hash index and ordered by their expiry in a binary heap, so that a look-up
// touches one bucket and removing what has expired touches only the entries
// that have, never the whole table. Each entry knows its place in the heap,
// so replacing, removing or moving an entry's expiry is a look-up and a
// heap step. Entries of equal expiry leave in the order their expiry was
// set.
//
// Not thread-safe: every owner keeps its table under its own lock and holds
// it for one call. The key's hash is taken by the caller (`Probe`), so an
// owner computes it before it takes its lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaline_web::cache::detail {

template <class Key, class Value, class Hash>
class KeyedTable {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // A key with its hash, as the index keeps it.
  struct StoredKey {
    Key key;
    std::size_t hash = 0;
  };
  // A key to look up, with its hash taken beforehand.
  struct Probe {
    const Key* key = nullptr;
    std::size_t hash = 0;
  };

  struct Slot {
    Value value;
    Instant expires{};
    std::uint64_t order = 0;  // breaks ties between equal expiries
    std::size_t heap_at = 0;
  };

 private:
  struct IndexHash {
    using is_transparent = void;
    std::size_t operator()(const StoredKey& k) const { return k.hash; }
    std::size_t operator()(const Probe& p) const { return p.hash; }
  };
  struct IndexEq {
    using is_transparent = void;
    bool operator()(const StoredKey& a, const StoredKey& b) const { return a.hash == b.hash && a.key == b.key; }
    bool operator()(const Probe& a, const StoredKey& b) const { return a.hash == b.hash && *a.key == b.key; }
    bool operator()(const StoredKey& a, const Probe& b) const { return a.hash == b.hash && a.key == *b.key; }
  };
  using Map = std::unordered_map<StoredKey, Slot, IndexHash, IndexEq>;

 public:
  using Node = typename Map::value_type;  // (stored key, slot); its address is stable

  static Probe probe(const Key& key) { return Probe{&key, Hash{}(key)}; }

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  Node* find(const Probe& p) {
    auto it = map_.find(p);
    return it == map_.end() ? nullptr : &*it;
  }

  // Adds an entry for a key that has none.
  Node& insert(StoredKey key, Value value, Instant expires) {
    auto [it, added] = map_.emplace(std::move(key), Slot{std::move(value), expires, next_order_++, heap_.size()});
    (void)added;
    heap_.push_back(&*it);
    sift_up(heap_.size() - 1);
    return *it;
  }

  void erase(Node& node) {
    take_from_heap(node.second.heap_at);
    const Probe p{&node.first.key, node.first.hash};
    map_.erase(map_.find(p));
  }

  bool erase(const Probe& p) {
    Node* node = find(p);
    if (node == nullptr) return false;
    erase(*node);
    return true;
  }

  // Gives an entry a new expiry; it then counts as set last among equals.
  void set_expiry(Node& node, Instant expires) {
    node.second.expires = expires;
    node.second.order = next_order_++;
    const std::size_t at = node.second.heap_at;
    sift_up(at);
    sift_down(node.second.heap_at);
  }

  // Removes every entry whose expiry is not after `now`; answers how many.
  std::size_t expire(Instant now) {
    std::size_t removed = 0;
    while (!heap_.empty() && heap_.front()->second.expires <= now) {
      erase(*heap_.front());
      ++removed;
    }
    return removed;
  }

  // The entry that expires first (on a tie, the one whose expiry was set
  // first), or none.
  Node* earliest() { return heap_.empty() ? nullptr : heap_.front(); }

  // Removes every entry the predicate picks: a walk over the whole table,
  // for the rare calls that select by something other than the key.
  template <class Pick>
  std::size_t remove_if(Pick pick) {
    std::vector<Node*> doomed;
    for (auto& node : map_) {
      if (pick(node.first.key, node.second.value)) doomed.push_back(&node);
    }
    for (Node* node : doomed) erase(*node);
    return doomed.size();
  }

  void clear() {
    heap_.clear();
    map_.clear();
  }

  void reserve(std::size_t n) {
    map_.reserve(n);
    heap_.reserve(n);
  }

 private:
  static bool before(const Node* a, const Node* b) {
    if (a->second.expires != b->second.expires) return a->second.expires < b->second.expires;
    return a->second.order < b->second.order;
  }

  void place(std::size_t at, Node* node) {
    heap_[at] = node;
    node->second.heap_at = at;
  }

  void sift_up(std::size_t at) {
    Node* node = heap_[at];
    while (at > 0) {
      const std::size_t parent = (at - 1) / 2;
      if (!before(node, heap_[parent])) break;
      place(at, heap_[parent]);
      at = parent;
    }
    place(at, node);
  }

  void sift_down(std::size_t at) {
    Node* node = heap_[at];
    const std::size_t n = heap_.size();
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
      if (!before(heap_[child], node)) break;
      place(at, heap_[child]);
      at = child;
    }
    place(at, node);
  }

  void take_from_heap(std::size_t at) {
    Node* last = heap_.back();
    heap_.pop_back();
    if (at == heap_.size()) return;  // it was the last one
    place(at, last);
    sift_up(at);
    sift_down(last->second.heap_at);
  }

  Map map_;
  std::vector<Node*> heap_;
  std::uint64_t next_order_ = 0;
};

}  // namespace tessaline_web::cache::detail
