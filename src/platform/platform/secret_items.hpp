#pragma once

// The system's store of secret items: one item per service and account,
// holding bytes. Each operation answers a status number; the keeper of the
// sign-in turns them into its texts. The numbers are those of the Mac's
// keychain, so one table of texts holds on every system: the Linux store
// (the Secret Service, `platform_linux`) maps its own outcomes onto them.
//
// `MemorySecretItems` keeps items in memory and can be told to answer any
// status, for tests.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessaline_desktop::platform {

// Statuses.
inline constexpr std::int32_t ITEM_OK = 0;
inline constexpr std::int32_t ITEM_NOT_FOUND = -25300;
inline constexpr std::int32_t ITEM_DUPLICATE = -25299;
inline constexpr std::int32_t ITEM_BAD_PARAMETER = -50;
// The store cannot be reached (no Secret Service on the session bus).
inline constexpr std::int32_t ITEM_STORE_UNAVAILABLE = -25291;
// The person refused to unlock the store.
inline constexpr std::int32_t ITEM_USER_CANCELED = -128;
// Any other failure of the store.
inline constexpr std::int32_t ITEM_STORE_FAILED = -25293;

// A status as the store's own failures are told: "OSStatus -25291" on macOS;
// elsewhere what the Secret Service's outcome was, in words ("Secret Service
// error: the keyring was not unlocked"), or its number when it has none.
std::string status_text(std::int32_t status);

// Which item: a service and an account.
struct ItemKey {
  std::string service;
  std::string account;

  auto operator<=>(const ItemKey&) const = default;
};

class SecretItems {
 public:
  virtual ~SecretItems() = default;

  // The item's bytes, or the status (ITEM_NOT_FOUND when there is none).
  // May block: callers run it on the blocking pool.
  virtual std::expected<std::string, std::int32_t> copy(const ItemKey& key) = 0;
  // Adds a new item; ITEM_DUPLICATE when one already exists (left as it was).
  virtual std::int32_t add(const ItemKey& key, const std::string& data) = 0;
  // Replaces the data of the existing item; ITEM_NOT_FOUND when there is none.
  virtual std::int32_t update(const ItemKey& key, const std::string& data) = 0;
  // Deletes the item; ITEM_NOT_FOUND when there is none.
  virtual std::int32_t remove(const ItemKey& key) = 0;
};

class MemorySecretItems final : public SecretItems {
 public:
  std::expected<std::string, std::int32_t> copy(const ItemKey& key) override;
  std::int32_t add(const ItemKey& key, const std::string& data) override;
  std::int32_t update(const ItemKey& key, const std::string& data) override;
  std::int32_t remove(const ItemKey& key) override;

  // Statuses to answer instead of doing the work (each used until reset).
  std::optional<std::int32_t> fail_copy;
  std::optional<std::int32_t> fail_add;
  std::optional<std::int32_t> fail_update;
  std::optional<std::int32_t> fail_remove;

  // What is stored, and the operations in the order they came ("add", "update", ...).
  std::map<ItemKey, std::string> items() const;
  std::string operations() const;

 private:
  mutable std::mutex mutex_;
  std::map<ItemKey, std::string> items_;
  std::string operations_;
};

}  // namespace tessaline_desktop::platform
