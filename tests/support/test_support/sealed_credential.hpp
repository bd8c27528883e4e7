#pragma once

// The machine's half of a sealed subscription credential, as the stand-in
// machine keeps it: a P-256 key pair whose public half the Subscriptions
// page seals tokens for, and the opening of what the page posts (ECDH with
// the browser's one-time key, HKDF-SHA256 with salt = one-time key then
// machine key and info = the scheme label, AES-256-GCM with the label,
// instance and pin as additional data). `seal` is the browser's half, for
// tests that post a credential without a browser.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

class SealKey {
 public:
  // The key pair of a private scalar given as 64 hex digits; none when the
  // text is not one or the scalar is no P-256 private key.
  static std::optional<SealKey> from_private_hex(std::string_view hex);

  SealKey(SealKey&&) noexcept;
  SealKey& operator=(SealKey&&) noexcept;
  ~SealKey();

  // The public key: 65 bytes, an uncompressed point (first byte 4).
  const std::string& public_raw() const;
  // `public_raw` in URL-safe Base64 without "=", as the machine sends it.
  std::string public_text() const;
  // The lower-case hex SHA-256 of `public_raw`: the platform's pin.
  std::string pin() const;

  // The token of a sealed credential (`sealed_b64` in standard Base64), or
  // why it cannot be opened.
  std::expected<std::string, std::string> open(std::string_view sealed_b64, std::string_view instance,
                                               std::string_view pin) const;

 private:
  struct Impl;
  explicit SealKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The browser's half: `token` sealed for the machine key `public_raw`, in
// standard Base64.
std::string seal_for(std::string_view public_raw, std::string_view instance, std::string_view pin,
                     std::string_view token);

// "sha256:" and the first 16 hex digits of the token's SHA-256: what the
// stand-in keeps of a token besides its length.
std::string token_fingerprint(std::string_view token);

}  // namespace test_support
