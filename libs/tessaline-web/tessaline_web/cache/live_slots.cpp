#include "tessaline_web/cache/live_slots.hpp"

#include <utility>

namespace tessaline_web::cache {

LiveSlot::LiveSlot(ViewerKey key, std::size_t hash, std::shared_ptr<LiveSlots> owner)
    : key_(std::move(key)), hash_(hash), owner_(std::move(owner)) {}

LiveSlot::LiveSlot(LiveSlot&& other) noexcept
    : key_(std::move(other.key_)), hash_(other.hash_), owner_(std::move(other.owner_)) {}

LiveSlot& LiveSlot::operator=(LiveSlot&& other) noexcept {
  if (this != &other) {
    give_back();
    key_ = std::move(other.key_);
    hash_ = other.hash_;
    owner_ = std::move(other.owner_);
  }
  return *this;
}

LiveSlot::~LiveSlot() { give_back(); }

void LiveSlot::give_back() {
  if (!owner_) return;
  owner_->give_back(key_, hash_);
  owner_.reset();
}

LiveSlots::LiveSlots(std::uint32_t per_key, std::size_t max_keys) : per_key_(per_key), max_keys_(max_keys) {}

std::optional<LiveSlot> LiveSlots::acquire(const std::shared_ptr<LiveSlots>& slots, ViewerKey key) {
  key.scopes.reset();
  const std::size_t hash = hash_of(key);
  {
    std::lock_guard lock(slots->mutex_);
    Stored probe{std::move(key), hash};
    auto it = slots->counts_.find(probe);
    if (it != slots->counts_.end()) {
      if (it->second >= slots->per_key_) return std::nullopt;
      ++it->second;
    } else {
      if (slots->counts_.size() >= slots->max_keys_ || slots->per_key_ == 0) return std::nullopt;
      it = slots->counts_.emplace(std::move(probe), 1).first;
    }
    key = it->first.key;
  }
  return LiveSlot(std::move(key), hash, slots);
}

void LiveSlots::give_back(const ViewerKey& key, std::size_t hash) {
  std::lock_guard lock(mutex_);
  Stored probe{key, hash};
  auto it = counts_.find(probe);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

std::uint32_t LiveSlots::held(const ViewerKey& key) const {
  Stored probe{key.without_scopes(), 0};
  probe.hash = hash_of(probe.key);
  std::lock_guard lock(mutex_);
  auto it = counts_.find(probe);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t LiveSlots::keys() const {
  std::lock_guard lock(mutex_);
  return counts_.size();
}

}  // namespace tessaline_web::cache
