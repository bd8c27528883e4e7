#pragma once

// Counted places for long-lived connections. `LiveSlots` hands out at most
// `per_key` slots per key (4 per viewer and machine for Talk relays, 8 per
// viewer for page links); a `LiveSlot` is one held place, given back when
// it ends, on whatever path its connection ends (close, error,
// cancellation), because giving back is its destructor.
//
// A key's `scopes` are cleared before counting, so one person's credentials
// share their slots. At most 10,000 keys hold slots; a pair whose count
// falls to 0 is removed. One lock, held for one look-up and update; keys
// are found through a hash index. A slot holds a shared reference to its
// table, so the table outlives every slot it handed out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tessaline_web/cache/viewer_key.hpp"

namespace tessaline_web::cache {

class LiveSlots;

class LiveSlot {
 public:
  LiveSlot(LiveSlot&& other) noexcept;
  LiveSlot& operator=(LiveSlot&& other) noexcept;
  LiveSlot(const LiveSlot&) = delete;
  LiveSlot& operator=(const LiveSlot&) = delete;
  ~LiveSlot();

  // The key the slot was acquired for, with `scopes` cleared.
  const ViewerKey& key() const { return key_; }

 private:
  friend class LiveSlots;
  LiveSlot(ViewerKey key, std::string bytes, std::shared_ptr<LiveSlots> owner);
  void give_back();

  ViewerKey key_;
  std::string bytes_;
  std::shared_ptr<LiveSlots> owner_;
};

class LiveSlots {
 public:
  static constexpr std::uint32_t TALK_PER_KEY = 4;
  static constexpr std::uint32_t LINK_PER_KEY = 8;
  static constexpr std::size_t MAX_KEYS = 10'000;

  explicit LiveSlots(std::uint32_t per_key, std::size_t max_keys = MAX_KEYS);
  LiveSlots(const LiveSlots&) = delete;
  LiveSlots& operator=(const LiveSlots&) = delete;

  // A slot for the key, or nothing when the key holds `per_key` slots or
  // the table is full.
  static std::optional<LiveSlot> acquire(const std::shared_ptr<LiveSlots>& slots, ViewerKey key);

  std::uint32_t per_key() const { return per_key_; }
  // Slots held under the key (its scopes are ignored).
  std::uint32_t held(const ViewerKey& key) const;
  // Keys that hold at least one slot.
  std::size_t keys() const;

 private:
  friend class LiveSlot;
  void give_back(const std::string& bytes);

  std::uint32_t per_key_;
  std::size_t max_keys_;
  mutable std::mutex mutex_;
  // Held slots by the key's bytes; never a count of 0.
  std::unordered_map<std::string, std::uint32_t, KeyBytesHash> counts_;
};

}  // namespace tessaline_web::cache
