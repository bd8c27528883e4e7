// The sealed subscription credential with OpenSSL 3: the machine's key pair
// from its private scalar, the opening of a sealed token, and the sealing
// the browser does, for tests.

#include "test_support/sealed_credential.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <utility>

#include "tessaline_ui/pages/subscriptions/subscription_seal.hpp"
#include "web_text/base64.hpp"

namespace test_support {

namespace {

using tessaline_ui::pages::subscriptions::SEAL_LABEL;

// These deleters let `std::unique_ptr` own OpenSSL objects, so the early returns below free them.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Gives two lowercase digits per byte, high half first: the byte 0xa7 becomes `a7`.
std::string hex_of(const unsigned char* data, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(DIGITS[data[i] >> 4]);
    out.push_back(DIGITS[data[i] & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes_of(data), data.size(), digest.data());
  return hex_of(digest.data(), digest.size());
}

// A P-256 key from its parts: the public point, and the private scalar
// when given.
Pkey ec_key(std::string_view public_raw, const BIGNUM* scalar) {
  // The builder keeps pointers to the pushed values until `OSSL_PARAM_BLD_to_param` copies them,
  // so `public_raw` and `scalar` must stay alive up to that call. After it the builder can go.
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (build == nullptr) return nullptr;
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, public_raw.data(), public_raw.size());
  if (scalar != nullptr) OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, scalar);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  OSSL_PARAM_BLD_free(build);
  if (params == nullptr) return nullptr;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* out = nullptr;
  // The selection must match what was pushed: a key pair with a scalar, a public key without one.
  // `params` is freed on both outcomes before the result is looked at.
  const bool made = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &out, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) == 1;
  OSSL_PARAM_free(params);
  if (!made) return nullptr;
  return Pkey(out);
}

// The ECDH shared secret (the x coordinate, 32 bytes).
std::optional<std::string> shared_secret(EVP_PKEY* own, EVP_PKEY* peer) {
  // Both keys must be on the same curve. The derive call with a null buffer only asks for the
  // size; the second call writes the secret and the string is cut to the length it reports.
  PkeyCtx ctx(EVP_PKEY_CTX_new(own, nullptr));
  std::size_t size = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &size) != 1) {
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size) != 1) return std::nullopt;
  out.resize(size);
  return out;
}

// HKDF-SHA256 to a 32-byte AES key: salt = one-time key then machine key,
// info = the scheme label.
std::optional<std::string> aes_key(std::string_view secret, std::string_view one_time, std::string_view machine) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return std::nullopt;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released at once.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return std::nullopt;
  // The parameter constructors take non-const pointers and do not copy, so these local strings
  // must live until `EVP_KDF_derive` returns. Sealing and opening have to join the salt in the
  // same order, or they derive different keys.
  std::string salt = std::string(one_time) + std::string(machine);
  std::string key_material(secret);
  std::string info(SEAL_LABEL);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key_material.data(), key_material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(32, '\0');
  const bool derived = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!derived) return std::nullopt;
  return out;
}

// Binds a sealed token to its label, instance and pin, one per line. Both directions build it
// here, because a difference of one byte makes the tag check fail.
std::string additional_data(std::string_view instance, std::string_view pin) {
  return std::string(SEAL_LABEL) + "\n" + std::string(instance) + "\n" + std::string(pin);
}

}  // namespace

// Keeps the OpenSSL types out of the class's own interface. `public_raw` is the uncompressed point
// that belongs to `key`.
struct SealKey::Impl {
  Pkey key;
  std::string public_raw;
};

SealKey::SealKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where `Impl` is complete, as `std::unique_ptr`
// needs to delete it. A moved-from key has a null `impl_` and must not be used except to assign or
// destroy it.
SealKey::SealKey(SealKey&&) noexcept = default;
SealKey& SealKey::operator=(SealKey&&) noexcept = default;
SealKey::~SealKey() = default;

std::optional<SealKey> SealKey::from_private_hex(std::string_view hex) {
  // A P-256 scalar is 32 bytes, hence 64 digits; shorter values need leading zeros.
  if (hex.size() != 64) return std::nullopt;
  const std::string text(hex);
  BIGNUM* scalar = nullptr;
  // `BN_hex2bn` stops at the first character that is no hex digit and returns how many characters
  // it took, so 64 means the whole text was read. It needs a terminated string, hence the copy in
  // `text`.
  if (BN_hex2bn(&scalar, text.c_str()) != 64) {
    BN_free(scalar);
    return std::nullopt;
  }
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
  std::string raw(65, '\0');
  // A private scalar must be neither zero nor as large as the group order. The public point is the
  // scalar times the generator, written uncompressed: the byte 4, then 32 bytes each for x and y,
  // 65 in all.
  const bool computed = point != nullptr && !BN_is_zero(scalar) && BN_cmp(scalar, EC_GROUP_get0_order(group)) < 0 &&
                        EC_POINT_mul(group, point, scalar, nullptr, nullptr, nullptr) == 1 &&
                        EC_POINT_point2oct(group,
                                           point,
                                           POINT_CONVERSION_UNCOMPRESSED,
                                           reinterpret_cast<unsigned char*>(raw.data()),
                                           raw.size(),
                                           nullptr) == 65;
  EC_POINT_free(point);
  EC_GROUP_free(group);
  Pkey key = computed ? ec_key(raw, scalar) : nullptr;
  // Clears the scalar's memory as it is freed; `key` was built from a copy and does not depend on
  // it.
  BN_clear_free(scalar);
  if (!key) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  impl->public_raw = std::move(raw);
  return SealKey(std::move(impl));
}

const std::string& SealKey::public_raw() const { return impl_->public_raw; }

// Turns the public point into URL-safe Base64 without padding. Standard Base64 of 65 bytes is 88
// characters ending in one `=`, so 87 remain.
std::string SealKey::public_text() const {
  std::string text = web_text::base64_encoded(impl_->public_raw);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// The digest covers the raw 65 bytes, not the text from `public_text`, and comes out as 64
// lowercase hex digits.
std::string SealKey::pin() const { return sha256_hex(impl_->public_raw); }

// Reverses `seal_for`: it splits the message, repeats the key agreement from the machine's side
// and decrypts. `pin` is not compared with `pin()`; it only enters the additional data, so a
// different one shows as a failed decryption.
std::expected<std::string, std::string> SealKey::open(std::string_view sealed_b64, std::string_view instance,
                                                      std::string_view pin) const {
  const auto sealed = web_text::base64_decoded(sealed_b64);
  if (!sealed) return std::unexpected("the sealed credential is not Base64");
  // The layout is a 65-byte point, a 12-byte nonce, the ciphertext and a 16-byte tag. The minimum
  // of 93 bytes is an empty token, and the leading 4 marks an uncompressed point.
  if (sealed->size() < 65 + 12 + 16 || (*sealed)[0] != 4) return std::unexpected("the sealed credential is too short");
  // The views below point into `sealed`, which must outlive them. With 100 bytes, the body is the
  // 7 bytes from offset 77 and the tag starts at 84.
  const std::string_view all(*sealed);
  const std::string_view one_time = all.substr(0, 65);
  const std::string_view nonce = all.substr(65, 12);
  const std::string_view body = all.substr(77, all.size() - 77 - 16);
  // A copy, because the call that sets the tag takes a non-const pointer.
  std::string tag(all.substr(all.size() - 16));
  Pkey peer = ec_key(one_time, nullptr);
  if (!peer) return std::unexpected("the one-time key is no P-256 point");
  const auto secret = shared_secret(impl_->key.get(), peer.get());
  if (!secret) return std::unexpected("no shared secret");
  const auto key = aes_key(*secret, one_time, impl_->public_raw);
  if (!key) return std::unexpected("no key derived");
  const std::string aad = additional_data(instance, pin);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  int length = 0;
  int tail = 0;
  // The order matters: the nonce length is set before the nonce, the additional data (null output)
  // goes in before the ciphertext, and the tag is set before the final call, which checks it.
  // `length` is overwritten by the second update, so it ends up counting plaintext only.
  const bool opened =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(*key), bytes_of(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(),
                        reinterpret_cast<unsigned char*>(out.data()),
                        &length,
                        bytes_of(body),
                        static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &tail) == 1;
  // The decrypted bytes are already in `out` at this point, but they are dropped unless the tag
  // matched.
  if (!opened) return std::unexpected("the credential does not open with this key, instance and pin");
  out.resize(static_cast<std::size_t>(length + tail));
  return out;
}

// Seals `token` for the holder of the private key behind `public_raw`. A failed step gives an
// empty string; a sealed result is never empty, since even an empty token takes 93 bytes before
// Base64.
std::string seal_for(std::string_view public_raw, std::string_view instance, std::string_view pin,
                     std::string_view token) {
  Pkey machine = ec_key(public_raw, nullptr);
  // A new key pair for each call, so sealing the same token twice gives different text.
  Pkey one_time(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!machine || !one_time) return {};
  std::array<unsigned char, 65> raw{};
  std::size_t raw_size = 0;
  // Only the 65-byte uncompressed form is accepted, as `open` cuts the message at fixed offsets.
  if (EVP_PKEY_get_octet_string_param(
          one_time.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, raw.data(), raw.size(), &raw_size) != 1 ||
      raw_size != 65) {
    return {};
  }
  const std::string one_time_raw(reinterpret_cast<const char*>(raw.data()), raw.size());
  // The one-time private key with the machine's public key yields the same secret that `open` gets
  // from the opposite halves.
  const auto secret = shared_secret(one_time.get(), machine.get());
  const auto key = secret ? aes_key(*secret, one_time_raw, public_raw) : std::nullopt;
  if (!key) return {};
  std::array<unsigned char, 12> nonce{};
  RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
  const std::string aad = additional_data(instance, pin);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string body(token.size(), '\0');
  std::array<unsigned char, 16> tag{};
  int length = 0;
  int tail = 0;
  // Mirrors the sequence in `open`, except that the tag is read after the final call, when it has
  // been computed. GCM adds no padding, so the body is as long as the token.
  const bool sealed =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(*key), nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(),
                        reinterpret_cast<unsigned char*>(body.data()),
                        &length,
                        bytes_of(token),
                        static_cast<int>(token.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(body.data()) + length, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  if (!sealed) return {};
  // The order of the parts must match the offsets in `open`: point, nonce, body, tag.
  const std::string all = one_time_raw + std::string(reinterpret_cast<const char*>(nonce.data()), nonce.size()) + body +
                          std::string(reinterpret_cast<const char*>(tag.data()), tag.size());
  return web_text::base64_encoded(all);
}

// Keeps the first 16 hex digits, that is 8 bytes of the digest, so the result is 23 characters
// long with its prefix.
std::string token_fingerprint(std::string_view token) { return "sha256:" + sha256_hex(token).substr(0, 16); }

}  // namespace test_support
