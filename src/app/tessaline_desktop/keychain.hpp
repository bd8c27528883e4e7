#pragma once

// The keeper of the person's desktop sign-in across launches: one secret
// item of the system's store (the Secret Service's login keyring on Linux),
// its service the application identifier followed by ".session", its account
// "session", its data the sign-in as compact JSON. Never a clear-text file.
//
// `Keychain` holds no state of its own: every operation goes to the store
// afresh. `load` blocks on the store; the web host calls it on its blocking pool.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "host/session.hpp"
#include "platform/secret_items.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::keychain {

inline constexpr std::string_view ACCOUNT = "session";

inline constexpr std::string_view UNREADABLE =
    TESSALINE_WORD_KEY_STORE "'s Tessaline sign-in is unreadable; sign in again to replace it";
inline constexpr std::string_view ENCODE_FAILED = "could not encode the sign-in";

// The item's service: the application identifier followed by ".session".
std::string service_name();

// The compact JSON form (`host::session_text`): token, member_id, org_id,
// org_slug, name, email in this order, name and email written as null when
// absent.
std::expected<std::string, std::string> to_json(const host::DesktopSession& session);
// Reads the JSON form; any failure gives `UNREADABLE` (the reader's own
// error is dropped).
std::expected<host::DesktopSession, std::string> from_json(std::string_view text);

class Keychain {
 public:
  explicit Keychain(std::shared_ptr<platform::SecretItems> items);

  // Nothing stored, the sign-in, or a failure text.
  std::expected<std::optional<host::DesktopSession>, std::string> load() const;
  // Adds the item, or updates it when it exists.
  std::expected<void, std::string> save(const host::DesktopSession& session) const;
  // Success also when nothing was stored.
  std::expected<void, std::string> clear() const;

 private:
  std::shared_ptr<platform::SecretItems> items_;
};

}  // namespace tessaline_desktop::keychain
