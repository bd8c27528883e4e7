/*
 * Stores, reads and removes secrets in the desktop's secret service through libsecret, each item
 * found by its service and account. The calls are synchronous and block until the service answers.
 * Adding and updating both look the item up first and then share one store step, which by itself
 * would not tell a new item from an existing one. Library errors are turned into the ITEM_ codes
 * in one place.
 */
#include "platform_linux/secret_service.hpp"

#include <cstring>
#include <memory>

#include <libsecret/secret.h>

namespace tessaline_desktop::platform {

struct SecretServiceItems::Schema {
  SecretSchema schema;
};

namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct TableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableFree>;

// The two attributes that name the item. The table borrows the key's texts.
TablePtr attributes(const ItemKey& key) {
  // No free functions are given, so dropping the table leaves the strings alone; the key must
  // outlive it.
  TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
  return table;
}

std::int32_t status_of(const GError* error) {
  if (error == nullptr) {
    return ITEM_OK;
  }
  // Error codes are unique only within their domain, so the domain has to be compared first.
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
       error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
       error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_NO_SERVER)) {
    return ITEM_STORE_UNAVAILABLE;
  }
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
    return ITEM_USER_CANCELED;
  }
  // No session bus to reach the service over.
  if (error->domain == G_IO_ERROR &&
      (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
       error->code == G_IO_ERROR_NOT_SUPPORTED)) {
    return ITEM_STORE_UNAVAILABLE;
  }
  return ITEM_STORE_FAILED;
}

}  // namespace

SecretServiceItems::SecretServiceItems(std::string schema, std::string label)
    : schema_name_(std::move(schema)), label_(std::move(label)), schema_(new Schema{}) {
  std::memset(&schema_->schema, 0, sizeof(schema_->schema));
  // Borrows the member's buffer, so schema_name_ must stay unchanged as long as the schema is
  // used.
  schema_->schema.name = schema_name_.c_str();
  // Without flags, a lookup matches the schema's name as well as the attributes.
  schema_->schema.flags = SECRET_SCHEMA_NONE;
  schema_->schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema_->schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The entry with a null name ends the attribute list.
  schema_->schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

SecretServiceItems::~SecretServiceItems() { delete schema_; }

std::expected<std::string, std::int32_t> SecretServiceItems::copy(const ItemKey& key) {
  auto table = attributes(key);
  GError* raw = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(&schema_->schema, table.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) {
    return std::unexpected(status_of(error.get()));
  }
  // No error and no value means that the service answered and nothing matched.
  if (value == nullptr) {
    return std::unexpected(ITEM_NOT_FOUND);
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copied by length, so zero bytes survive, and before the unref, since the bytes belong to the
  // value.
  std::string data = bytes == nullptr ? std::string() : std::string(bytes, length);
  secret_value_unref(value);
  return data;
}

std::int32_t SecretServiceItems::store(const ItemKey& key, const std::string& data) {
  auto table = attributes(key);
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/json");
  GError* raw = nullptr;
  // Replaces an item that has the same attributes, which is why add has to look first.
  gboolean stored = secret_password_storev_binary_sync(
      &schema_->schema, table.get(), SECRET_COLLECTION_DEFAULT, label_.c_str(), value, nullptr, &raw);
  secret_value_unref(value);
  ErrorPtr error(raw);
  if (error) {
    return status_of(error.get());
  }
  return stored ? ITEM_OK : ITEM_STORE_FAILED;
}

std::int32_t SecretServiceItems::add(const ItemKey& key, const std::string& data) {
  auto found = copy(key);
  if (found) {
    return ITEM_DUPLICATE;
  }
  // Only a definite "not found" may lead to a store; an unreachable service or a cancelled prompt
  // is reported as it is.
  if (found.error() != ITEM_NOT_FOUND) {
    return found.error();
  }
  return store(key, data);
}

std::int32_t SecretServiceItems::update(const ItemKey& key, const std::string& data) {
  auto found = copy(key);
  if (!found) {
    return found.error();
  }
  return store(key, data);
}

std::int32_t SecretServiceItems::remove(const ItemKey& key) {
  auto table = attributes(key);
  GError* raw = nullptr;
  gboolean removed = secret_password_clearv_sync(&schema_->schema, table.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) {
    return status_of(error.get());
  }
  // False without an error means that no item matched.
  return removed ? ITEM_OK : ITEM_NOT_FOUND;
}

}  // namespace tessaline_desktop::platform
