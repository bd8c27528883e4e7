/*
 * Makes and checks the link's proofs and identities. A viewer is reduced to a subject, the subject
 * to an ordered list of parts, and the parts to a MAC keyed from the secret. Making and checking
 * share proof_parts and mac, so a change to either makes proofs already handed out fail. Nothing
 * is stored: a check computes the MAC again from the proof's own expiry text.
 */
#include "tessaline_web/link/proof.hpp"

#include <charconv>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "tessaline_web/cache/secret.hpp"
#include "tessaline_web/clients/viewer.hpp"
#include "web_text/hex.hpp"
#include "web_text/integer.hpp"
#include "json/record.hpp"

namespace tessaline_web::link {

// The fingerprint comes from the credential, so the same person signed in with another credential
// is another subject.
std::optional<ProofSubject> subject_of(const clients::Viewer& viewer) {
  const auto* member = std::get_if<cache::Who::Member>(&viewer.key.who.form);
  if (!viewer.key.org || !member) return std::nullopt;
  return ProofSubject{cache::Secret::fingerprint(viewer.credential), *viewer.key.org, member->id};
}

std::string uuid_text(const boost::uuids::uuid& id) { return json::uuid_text(id); }

std::string hex(const std::uint8_t* bytes, std::size_t size) { return web_text::lower_hex(bytes, size); }

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

std::vector<std::string> proof_parts(const ProofSubject& subject, std::string_view expiry) {
  return {
      "proof", uuid_text(subject.organisation), uuid_text(subject.member), subject.fingerprint, std::string(expiry)};
}

// The zero byte after each part keeps the parts apart: "ab", "c" and "a", "bc" give different
// messages.
std::array<std::uint8_t, 32> mac(std::string_view secret, const std::vector<std::string>& parts) {
  std::string keyed(LINK_DOMAIN);
  keyed.push_back('\0');
  keyed.append(secret);
  std::array<std::uint8_t, 32> key{};
  SHA256(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), key.data());
  OPENSSL_cleanse(keyed.data(), keyed.size());

  std::string message;
  for (const auto& part : parts) {
    message.append(part);
    message.push_back('\0');
  }
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(),
       key.data(),
       static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()),
       message.size(),
       out.data(),
       &size);
  OPENSSL_cleanse(key.data(), key.size());
  return out;
}

std::string mint_proof(std::string_view secret, const ProofSubject& subject, std::uint64_t now) {
  const std::string expiry = std::to_string(now + PROOF_LIFETIME);
  const auto digest = mac(secret, proof_parts(subject, expiry));
  return "v1." + expiry + "." + hex(digest.data(), digest.size());
}

std::string identity(std::string_view secret, const ProofSubject& subject) {
  // The leading label keeps this MAC apart from a proof's. No expiry goes in, so the value stays
  // the same for as long as the subject does.
  const auto digest =
      mac(secret, {"identity", uuid_text(subject.organisation), uuid_text(subject.member), subject.fingerprint});
  return hex(digest.data(), 16);
}

bool check_proof(std::string_view secret, const ProofSubject& subject, std::string_view proof, std::uint64_t now) {
  const auto first = proof.find('.');
  if (first == std::string_view::npos) return false;
  const auto second = proof.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view version = proof.substr(0, first);
  const std::string_view expiry_text = proof.substr(first + 1, second - first - 1);
  const std::string_view mac_text = proof.substr(second + 1);
  if (version != "v1") return false;
  // Leading zeros are refused, so each expiry has one spelling: "1300" is read, "01300" is not.
  if (expiry_text.empty() || (expiry_text.size() > 1 && expiry_text.front() == '0')) return false;
  const auto read = web_text::unsigned_decimal<std::uint64_t>(expiry_text);
  if (!read) return false;
  const std::uint64_t expiry = *read;
  // The first test also keeps the subtraction from wrapping. With now at 1000, expiries from 1001
  // to 1360 pass; a fresh proof says 1300, which leaves 60 s for a making clock that runs ahead.
  if (!(now < expiry) || expiry - now > PROOF_AHEAD_LIMIT) return false;
  const auto given = unhex(mac_text);
  // The comparison below reads 32 bytes from both sides, so any other length must end here.
  if (!given || given->size() != 32) return false;
  const auto expected = mac(secret, proof_parts(subject, expiry_text));
  // Takes the same time wherever the first difference lies.
  return CRYPTO_memcmp(expected.data(), given->data(), 32) == 0;
}

}  // namespace tessaline_web::link
