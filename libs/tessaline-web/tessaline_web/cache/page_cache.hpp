#pragma once

// `PageCache`: three machine reads (the provider accounts, the person's
// preferences, the recap settings) kept 5 seconds per viewer and machine,
// so that the requests of one page view ask the machine once; and no
// answer fetched before a write is ever kept after it.
//
// The observed port's order for a cached read:
//   auto [answer, token] = cache.read(key, op);
//   if (answer) use it;
//   else call the machine, and on success cache.insert(key, op, answer, token);
// and after every write operation (and an `unknown_op` answer)
// `cache.invalidate(key)`.
//
// Each per-machine viewer key has one entry that lives 60 seconds from its
// making, however often it is used, holding at most one answer per
// operation (each alive 5 seconds) and a serial. `read` hands out the
// serial as its token; `invalidate` gives the entry a new serial and drops
// its answers; `insert` keeps an answer only when its token is still the
// entry's serial. So an answer whose machine call began before a write
// carries an older serial and is dropped when it arrives after the write.
// Serials come from one atomic counter and are never reused, so an entry
// made again after expiring never matches an older token either.
//
// At most 10,000 entries; a full table answers reads without a token and
// keeps nothing for new keys until entries expire. One lock, held inside
// one call and never across the machine call. Entries are found through a
// hash index and expire through a heap: no call scans the table.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tessaline_ui_contract/op.hpp"
#include "tessaline_web/cache/keyed_table.hpp"
#include "tessaline_web/cache/monotonic.hpp"
#include "tessaline_web/cache/viewer_key.hpp"

namespace tessaline_web::cache {

using tessaline_ui_contract::Op;

// A stored answer: the answer record's compact JSON text, from which the
// record reads back exactly (`json::from_text`). One cache serves the
// three answer types this way.
using StoredAnswer = std::string;

// The answers kept for one viewer and machine.
struct PageFacts {
  struct Item {
    StoredAnswer answer;
    Op operation = Op::PrefsRead;
    Instant expires{};
  };
  // At most one live answer per operation.
  std::vector<Item> items;
  // The serial of the entry's current generation.
  std::uint64_t serial = 0;
};

// What `read` answers: the live stored answer, if any, and the token to
// insert the machine's answer with (absent when the table is full).
struct PageRead {
  std::optional<StoredAnswer> answer;
  std::optional<std::uint64_t> token;
};

class PageCache {
 public:
  static constexpr std::chrono::seconds ENTRY_LIFE{60};
  static constexpr std::chrono::seconds ANSWER_LIFE{5};
  static constexpr std::size_t CAP = 10'000;

  // Whether answers of this operation are kept: accounts.read, prefs.read
  // and settings/recap.read only.
  static constexpr bool keeps(Op op) {
    return op == Op::AccountsRead || op == Op::PrefsRead || op == Op::RecapSettingsRead;
  }

  explicit PageCache(std::shared_ptr<runtime::Clock> clock = nullptr, std::size_t cap = CAP);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  PageRead read(const ViewerKey& key, Op operation);
  void insert(const ViewerKey& key, Op operation, StoredAnswer answer, std::optional<std::uint64_t> token);
  void invalidate(const ViewerKey& key);

  std::size_t size() const;

 private:
  using Table = detail::KeyedTable<std::string, PageFacts, KeyBytesHash>;

  // The key's entry, made (with a new serial) when it has none and there
  // is room; nullptr when the table is full. Called under the lock.
  Table::Node* entry(const Table::Probe& probe, Instant now);

  Monotonic time_;
  std::size_t cap_;
  std::atomic<std::uint64_t> next_serial_{1};
  mutable std::mutex mutex_;
  Table table_;
};

}  // namespace tessaline_web::cache
