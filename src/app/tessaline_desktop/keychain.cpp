/*
 * Keeps one signed-in session as text in the platform's secret store. Loading, saving and clearing
 * all address the same item through item_key, so a change to the service name or account would
 * leave an already saved session unfound. Store refusals come back as messages with the status
 * text.
 */
#include "tessaline_desktop/keychain.hpp"

#include <fmt/format.h>

#include "tessaline_desktop/app_context.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::keychain {

namespace {

platform::ItemKey item_key() { return platform::ItemKey{service_name(), std::string(ACCOUNT)}; }

std::string refused(std::string_view what, std::int32_t status) {
  return fmt::format("{} {} refused ({})", platform_words::KEY_STORE_NAME, what, platform::status_text(status));
}

}  // namespace

// Gives "io.tessaline.desktop.session".
std::string service_name() { return std::string(APP_ID) + ".session"; }

std::expected<std::string, std::string> to_json(const host::DesktopSession& session) {
  try {
    return host::session_text(session);
  } catch (...) {
    // Whatever was thrown, the caller gets this one fixed message.
    return std::unexpected(std::string(ENCODE_FAILED));
  }
}

std::expected<host::DesktopSession, std::string> from_json(std::string_view text) {
  auto read = host::session_of_text(text);
  if (!read) {
    return std::unexpected(std::string(UNREADABLE));
  }
  return std::move(*read);
}

Keychain::Keychain(std::shared_ptr<platform::SecretItems> items) : items_(std::move(items)) {}

std::expected<std::optional<host::DesktopSession>, std::string> Keychain::load() const {
  auto data = items_->copy(item_key());
  if (!data) {
    // No saved item is a normal state, returned as an empty optional; an item that exists but
    // cannot be decoded is an error.
    if (data.error() == platform::ITEM_NOT_FOUND) {
      return std::optional<host::DesktopSession>();
    }
    return std::unexpected(refused("read", data.error()));
  }
  auto session = from_json(*data);
  if (!session) {
    return std::unexpected(session.error());
  }
  return std::optional<host::DesktopSession>(std::move(*session));
}

std::expected<void, std::string> Keychain::save(const host::DesktopSession& session) const {
  auto text = to_json(session);
  if (!text) {
    return std::unexpected(text.error());
  }
  auto key = item_key();
  std::int32_t status = items_->add(key, *text);
  // Adding fails when an item is already there, so the same key is then updated and the new
  // session replaces the old one.
  if (status == platform::ITEM_DUPLICATE) {
    status = items_->update(key, *text);
  }
  if (status != platform::ITEM_OK) {
    return std::unexpected(refused("write", status));
  }
  return {};
}

std::expected<void, std::string> Keychain::clear() const {
  std::int32_t status = items_->remove(item_key());
  // Nothing to delete counts as success, so clearing twice is harmless.
  if (status != platform::ITEM_OK && status != platform::ITEM_NOT_FOUND) {
    return std::unexpected(refused("delete", status));
  }
  return {};
}

}  // namespace tessaline_desktop::keychain
