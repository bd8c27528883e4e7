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

#include "json/record.hpp"
#include "platform/secret_items.hpp"
#include "platform_words/words.hpp"

namespace tessaline_desktop::keychain {

// The sign-in as it is kept: the bearer credential and who it belongs to.
struct KeptSession {
  std::string token;  // the bearer credential: never logged
  std::string member_id;
  std::string org_id;
  std::string org_slug;
  std::optional<std::string> name;
  std::optional<std::string> email;

  template <class = void>
  static constexpr auto json_record() {
    using R = KeptSession;
    return json::record<R>("KeptSession",
                           json::no_array,
                           json::field("token", &R::token),
                           json::field("member_id", &R::member_id),
                           json::field("org_id", &R::org_id),
                           json::field("org_slug", &R::org_slug),
                           json::field("name", &R::name, json::null_if_absent),
                           json::field("email", &R::email, json::null_if_absent));
  }
  bool operator==(const KeptSession&) const = default;
};

inline constexpr std::string_view ACCOUNT = "session";

inline constexpr std::string_view UNREADABLE =
    TESSALINE_WORD_KEY_STORE "'s Tessaline sign-in is unreadable; sign in again to replace it";
inline constexpr std::string_view ENCODE_FAILED = "could not encode the sign-in";

// The item's service: the application identifier followed by ".session".
std::string service_name();

// The compact JSON form: token, member_id, org_id, org_slug, name, email in
// this order, name and email written as null when absent.
std::expected<std::string, std::string> to_json(const KeptSession& session);
// Reads the JSON form; any failure gives `UNREADABLE` (the reader's own
// error is dropped).
std::expected<KeptSession, std::string> from_json(std::string_view text);

class Keychain {
 public:
  explicit Keychain(std::shared_ptr<platform::SecretItems> items);

  // Nothing stored, the sign-in, or a failure text.
  std::expected<std::optional<KeptSession>, std::string> load() const;
  // Adds the item, or updates it when it exists.
  std::expected<void, std::string> save(const KeptSession& session) const;
  // Success also when nothing was stored.
  std::expected<void, std::string> clear() const;

 private:
  std::shared_ptr<platform::SecretItems> items_;
};

}  // namespace tessaline_desktop::keychain
