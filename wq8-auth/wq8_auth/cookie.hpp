#pragma once

// The sealed sign-in cookie: "__wq8_session_" followed by the organisation
// slug of the request's host, holding the platform session token sealed with
// AES-256-GCM. This system only reads it; the platform writes it.
//
// A sealed value is standard Base64 (with padding) of a 12-byte nonce, the
// ciphertext and the 16-byte tag; the key is the last 32 bytes of the 64-byte
// private-cookie key, and the cookie's name is the associated data, so a
// value copied under another organisation's name does not open. Every fault
// (bad Base64, too short, wrong key, tampered bytes, wrong name, plaintext
// that is not UTF-8) gives no token; nothing here throws or logs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wq8_auth/headers.hpp"

namespace wq8_auth::cookie {

inline constexpr std::string_view SESSION_COOKIE_PREFIX = "__wq8_session_";

// The sign-in layer's 64-byte private-cookie key. It has no text form, so it
// cannot reach a log line or an error text, and its bytes are wiped when it
// goes.
class PrivateCookieKey {
 public:
  static constexpr std::size_t SIZE = 64;

  // Exactly 64 bytes, or nothing.
  static std::optional<PrivateCookieKey> from_bytes(std::span<const std::uint8_t> bytes);
  // 64 random bytes from the system's generator; nothing if it fails.
  static std::optional<PrivateCookieKey> generate();

  PrivateCookieKey(const PrivateCookieKey&) = default;
  PrivateCookieKey& operator=(const PrivateCookieKey&) = default;
  ~PrivateCookieKey();

  // The AES-256-GCM key: the last 32 bytes. The first 32 play no part in
  // opening cookies.
  std::span<const std::uint8_t, 32> encryption_key() const;

 private:
  PrivateCookieKey() = default;
  std::array<std::uint8_t, SIZE> bytes_{};
};

// The cookies of one request: those its Cookie headers brought, and those
// set or removed while handling it (which win over the request's own).
class CookieJar {
 public:
  CookieJar() = default;

  // Reads every Cookie header value that is visible ASCII: pairs separated by
  // ";", each "name=value" trimmed, a value in double quotes unquoted and
  // percent-decoded. Of a name sent twice the first counts, as browsers send
  // the most specific cookie first.
  static CookieJar from_headers(const HeaderView& headers);

  void add_original(std::string name, std::string value);
  // A cookie set while handling the request.
  void add(std::string name, std::string value);
  // A cookie removed while handling the request.
  void remove(std::string_view name);

  // The cookie's value: set or removed in this request first, then the request's own.
  std::optional<std::string_view> get(std::string_view name) const;

 private:
  struct Entry {
    std::string name;
    std::optional<std::string> value;  // nothing: removed
  };
  std::vector<Entry> original_;
  std::vector<Entry> delta_;
};

// A jar read through the private-cookie key: values are opened, and one that
// does not open counts as absent.
class PrivateJar {
 public:
  PrivateJar(const CookieJar& jar, const PrivateCookieKey& key) : jar_(jar), key_(key) {}

  std::optional<std::string> get(std::string_view name) const;

 private:
  const CookieJar& jar_;
  const PrivateCookieKey& key_;
};

// Opens a sealed value stored under `name`; nothing on any fault.
std::optional<std::string> open_sealed(std::string_view name, std::string_view value, const PrivateCookieKey& key);

// The organisation slug of the request's host under the platform domain
// (`host_suffix` is "." and that domain): "acme" for acme.<domain> and
// console.acme.<domain>, with any port. The host is the first present of
// x-original-host, x-forwarded-host and host; a present value that is not
// visible ASCII counts as empty and is not replaced by the next header.
std::optional<std::string> extract_org_slug_from_host(const HeaderView& headers, std::string_view host_suffix);
// The same under the process's platform host suffix.
std::optional<std::string> extract_org_slug_from_host(const HeaderView& headers);

// "__wq8_session_" followed by the slug.
std::string session_cookie_name(std::string_view slug);

// The session token sealed in the host organisation's sign-in cookie, or
// nothing (no slug, no cookie, a cookie that does not open, an empty token).
std::optional<std::string> get_session_token(const PrivateJar& jar, const HeaderView& headers,
                                             std::string_view host_suffix);
std::optional<std::string> get_session_token(const PrivateJar& jar, const HeaderView& headers);

// Strict standard Base64 with padding: length a multiple of 4, the RFC 4648
// alphabet, "=" only at the end, no stray bits. Nothing on any fault.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace wq8_auth::cookie
