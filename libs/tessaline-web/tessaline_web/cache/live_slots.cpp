/*
 * Hands out counted places as move-only slots: `acquire` raises the key's count under the lock,
 * and ending or overwriting a slot lowers it. A slot's owner pointer tells whether it still holds
 * a place, so a move passes on the duty to give back and leaves the source with nothing to return.
 */
#include "tessaline_web/cache/live_slots.hpp"

#include <utility>

namespace tessaline_web::cache {

LiveSlot::LiveSlot(ViewerKey key, std::string bytes, std::shared_ptr<LiveSlots> owner)
    : key_(std::move(key)), bytes_(std::move(bytes)), owner_(std::move(owner)) {}

LiveSlot::LiveSlot(LiveSlot&& other) noexcept
    : key_(std::move(other.key_)), bytes_(std::move(other.bytes_)), owner_(std::move(other.owner_)) {}

LiveSlot& LiveSlot::operator=(LiveSlot&& other) noexcept {
  if (this != &other) {
    // The place held so far goes back while `bytes_` still names its key; self-assignment is
    // skipped because this call would give up the slot's own place.
    give_back();
    key_ = std::move(other.key_);
    bytes_ = std::move(other.bytes_);
    owner_ = std::move(other.owner_);
  }
  return *this;
}

LiveSlot::~LiveSlot() { give_back(); }

void LiveSlot::give_back() {
  if (!owner_) return;
  owner_->give_back(bytes_);
  // Reset comes after the call because this may be the table's last reference; it also makes a
  // second call do nothing.
  owner_.reset();
}

LiveSlots::LiveSlots(std::uint32_t per_key, std::size_t max_keys) : per_key_(per_key), max_keys_(max_keys) {}

std::optional<LiveSlot> LiveSlots::acquire(const std::shared_ptr<LiveSlots>& slots, ViewerKey key) {
  key.scopes.reset();
  std::string bytes = key_bytes(key);
  {
    std::lock_guard lock(slots->mutex_);
    auto it = slots->counts_.find(bytes);
    if (it != slots->counts_.end()) {
      if (it->second >= slots->per_key_) return std::nullopt;
      ++it->second;
    } else {
      if (slots->counts_.size() >= slots->max_keys_ || slots->per_key_ == 0) return std::nullopt;
      // The map gets a copy of the bytes, since the slot needs them later to find this count.
      slots->counts_.emplace(bytes, 1);
    }
  }
  return LiveSlot(std::move(key), std::move(bytes), slots);
}

void LiveSlots::give_back(const std::string& bytes) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(bytes);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

std::uint32_t LiveSlots::held(const ViewerKey& key) const {
  const std::string bytes = key_bytes(key.without_scopes());
  std::lock_guard lock(mutex_);
  auto it = counts_.find(bytes);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t LiveSlots::keys() const {
  std::lock_guard lock(mutex_);
  return counts_.size();
}

}  // namespace tessaline_web::cache
