/*
 * Words a store status for messages, and keeps secret items in a map held in memory. Each of the
 * four operations takes the mutex, notes its name, and then answers the forced status if one is
 * set, before it looks at the map. So a forced failure still shows in the operations log but
 * leaves the items unchanged.
 */
#include "platform/secret_items.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::platform {

namespace {

#if !defined(__APPLE__)
// An empty answer means the status has no words; `status_text` then falls back to the number.
std::string_view status_words(std::int32_t status) {
  switch (status) {
    case ITEM_NOT_FOUND: return "no such item";
    case ITEM_DUPLICATE: return "the item already exists";
    case ITEM_BAD_PARAMETER: return "the item was not given right";
    case ITEM_STORE_UNAVAILABLE: return "no keyring answers on the session bus";
    case ITEM_USER_CANCELED: return "the keyring was not unlocked";
    case ITEM_STORE_FAILED: return "the keyring failed";
    default: return {};
  }
}
#endif

// Changes the string without locking, so callers hold the mutex. Names are joined by single
// spaces: a copy, then an add, reads "copy add".
void note(std::string& operations, const char* name) {
  if (!operations.empty()) {
    operations += ' ';
  }
  operations += name;
}

}  // namespace

std::string status_text(std::int32_t status) {
  std::string text(platform_words::KEY_STORE_STATUS);
#if !defined(__APPLE__)
  // ITEM_NOT_FOUND ends in ": no such item"; a status outside the table, say 7, ends in " 7".
  if (auto said = status_words(status); !said.empty()) {
    return text + ": " + std::string(said);
  }
#endif
  return text + " " + std::to_string(status);
}

std::expected<std::string, std::int32_t> MemorySecretItems::copy(const ItemKey& key) {
  std::lock_guard lock(mutex_);
  note(operations_, "copy");
  if (fail_copy) {
    return std::unexpected(*fail_copy);
  }
  auto found = items_.find(key);
  if (found == items_.end()) {
    return std::unexpected(ITEM_NOT_FOUND);
  }
  return found->second;
}

std::int32_t MemorySecretItems::add(const ItemKey& key, const std::string& data) {
  std::lock_guard lock(mutex_);
  note(operations_, "add");
  if (fail_add) {
    return *fail_add;
  }
  // `try_emplace` leaves the stored data alone when the key exists.
  return items_.try_emplace(key, data).second ? ITEM_OK : ITEM_DUPLICATE;
}

std::int32_t MemorySecretItems::update(const ItemKey& key, const std::string& data) {
  std::lock_guard lock(mutex_);
  note(operations_, "update");
  if (fail_update) {
    return *fail_update;
  }
  auto found = items_.find(key);
  if (found == items_.end()) {
    return ITEM_NOT_FOUND;
  }
  found->second = data;
  return ITEM_OK;
}

std::int32_t MemorySecretItems::remove(const ItemKey& key) {
  std::lock_guard lock(mutex_);
  note(operations_, "remove");
  if (fail_remove) {
    return *fail_remove;
  }
  return items_.erase(key) > 0 ? ITEM_OK : ITEM_NOT_FOUND;
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// store.
std::map<ItemKey, std::string> MemorySecretItems::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::string MemorySecretItems::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

}  // namespace tessaline_desktop::platform
