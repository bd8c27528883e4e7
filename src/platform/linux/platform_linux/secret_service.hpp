#pragma once

// Secret items in the Secret Service (the desktop's keyring, reached over
// the session bus through libsecret): one item per service and account under
// a schema named after the application, in the default collection, which is
// the person's login keyring.
//
// The Secret Service replaces an item whose attributes match when one is
// stored, and has no "already exists" answer of its own; `add` first looks
// for the item and answers ITEM_DUPLICATE when it is there, so callers keep
// the add-then-update order they have on every system. Failures map onto the
// statuses of `secret_items.hpp`: no service on the bus is
// ITEM_STORE_UNAVAILABLE, a dismissed unlock prompt ITEM_USER_CANCELED,
// anything else ITEM_STORE_FAILED.
//
// Every call blocks on the bus; run it on the blocking pool.

#include <string>

#include "platform/secret_items.hpp"

namespace tessaline_desktop::platform {

class SecretServiceItems final : public SecretItems {
 public:
  // `schema`: the schema name, such as "io.tessaline.desktop.Session";
  // `label`: the name the keyring shows for the item.
  SecretServiceItems(std::string schema, std::string label);
  ~SecretServiceItems() override;

  SecretServiceItems(const SecretServiceItems&) = delete;
  SecretServiceItems& operator=(const SecretServiceItems&) = delete;

  std::expected<std::string, std::int32_t> copy(const ItemKey& key) override;
  std::int32_t add(const ItemKey& key, const std::string& data) override;
  std::int32_t update(const ItemKey& key, const std::string& data) override;
  std::int32_t remove(const ItemKey& key) override;

 private:
  struct Schema;
  std::int32_t store(const ItemKey& key, const std::string& data);

  std::string schema_name_;
  std::string label_;
  Schema* schema_;
};

}  // namespace tessaline_desktop::platform
