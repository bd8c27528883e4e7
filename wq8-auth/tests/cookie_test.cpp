// The sealed sign-in cookie: the host's organisation, the cookie jar, and
// opening AES-256-GCM values sealed here with OpenSSL, whole and tampered.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support.hpp"
#include "wq8_auth/cookie.hpp"
#include "wq8_auth/headers.hpp"

namespace {

using namespace wq8_auth;
using namespace wq8_auth::cookie;

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view SUFFIX = ".platform.test";

// A key whose two halves differ, so that using the wrong half shows.
std::array<std::uint8_t, 64> key_bytes(std::uint8_t seed = 1) {
  // At one index the two halves differ by 32 * 13 + 101 = 517, which is 5 modulo 256. With seed 1,
  // byte 0 is 7 and byte 32 is 12. A step of one in the seed moves every byte by 7, so make_key(2)
  // shares no byte position with make_key(1).
  std::array<std::uint8_t, 64> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed * 7 + i * 13 + (i >= 32 ? 101 : 0));
  return k;
}

// Dereferences the result unchecked, because key_bytes gives exactly the 64 bytes that from_bytes
// accepts.
PrivateCookieKey make_key(std::uint8_t seed = 1) { return *PrivateCookieKey::from_bytes(key_bytes(seed)); }

std::string base64(const Bytes& bytes) {
  // EVP_EncodeBlock writes four characters for every started group of three bytes and then a
  // terminating NUL, hence the extra byte. For 43 bytes that is 4 * 15 + 1 = 61.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so the resize drops it from the string.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// nonce || ciphertext || tag, sealed with the last 32 key bytes and the
// cookie name as associated data, made with OpenSSL independently of the
// library's opening code.
Bytes seal_raw(std::string_view name, std::string_view plain, const std::array<std::uint8_t, 64>& key,
               std::uint8_t nonce_seed = 9) {
  Bytes out(12);
  // The nonce is counted up from the seed (9 to 20 by default), so equal arguments give equal
  // bytes and the tests stay repeatable.
  for (std::size_t i = 0; i < 12; ++i) out[i] = static_cast<std::uint8_t>(nonce_seed + i);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Twelve bytes is the default nonce length of GCM in OpenSSL, so no length has to be set before
  // the nonce is passed here.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data() + 32, out.data()), 1);
  int len = 0;
  // A null output pointer makes OpenSSL take the input as associated data: it is authenticated but
  // yields no ciphertext. This has to come before any plaintext. The call also sets len, which is
  // why the ciphertext length is counted in a variable of its own.
  EXPECT_EQ(EVP_EncryptUpdate(
                ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size())),
            1);
  Bytes cipher(plain.size() + 16);
  int written = 0;
  // For an empty plaintext written stays 0, and the result is just nonce and tag, 12 + 16 = 28
  // bytes. The empty token in the SessionToken test is sealed this way.
  if (!plain.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx,
                                cipher.data(),
                                &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())),
              1);
    written = len;
  }
  // GCM adds no padding, so this step writes no bytes, but it completes the tag. Reading the tag
  // before it would fail.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, cipher.data() + written, &len), 1);
  written += len;
  cipher.resize(static_cast<std::size_t>(written));
  std::array<std::uint8_t, 16> tag{};
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
  EVP_CIPHER_CTX_free(ctx);
  // The order has to match what open_sealed takes apart: the nonce is already in out, then comes
  // the ciphertext, and the tag is last.
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

// Gives the cookie value as a request carries it. The name has to be the one later passed to
// open_sealed, since it is bound into the tag.
std::string seal(std::string_view name, std::string_view plain, std::uint8_t key_seed = 1) {
  return base64(seal_raw(name, plain, key_bytes(key_seed)));
}

Bytes from_hex(std::string_view hex) {
  Bytes out;
  // Takes two digits at a time, so "cea7" gives 0xce and 0xa7. A single digit left at the end is
  // ignored, and std::stoi throws when a pair does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(SealedCookie, OpensWhatOpenSslSealed) {
  const auto key = make_key();
  // The list covers a token shorter than a cipher block, one longer than several blocks and one
  // with multi-byte UTF-8, which has to come back byte for byte.
  for (std::string_view token : {"tln_sess_0123456789",
                                 "x",
                                 "caf\xc3\xa9 \xf0\x9f\x94\x91 token",
                                 "a longer token that spans several cipher blocks of sixteen bytes each"}) {
    EXPECT_EQ(open_sealed("__wq8_session_acme", seal("__wq8_session_acme", token), key), token);
  }
}

TEST(SealedCookie, KnownAnswerUsesTheLastHalfOfTheKey) {
  // AES-256-GCM with a zero key, a zero nonce and no associated data over 16
  // zero bytes (a published test vector). Only the key's last 32 bytes are
  // zero, so opening it shows that they, and not the first 32, are used.
  std::array<std::uint8_t, 64> bytes{};
  // The first half becomes 0xa0 to 0xbf. Opening with it by mistake would make the tag check fail
  // instead of passing by chance on a key that is zero throughout.
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  const auto key = *PrivateCookieKey::from_bytes(bytes);
  Bytes sealed(12, 0);
  // The 64 hex digits are 16 bytes of ciphertext followed by the 16-byte tag. Behind the 12 zero
  // nonce bytes they make a sealed value of 44 bytes.
  for (auto b : from_hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")) sealed.push_back(b);
  // An empty name means no associated data, as the vector requires. Sixteen NUL bytes are valid
  // UTF-8, so they come back as a token of length 16.
  EXPECT_EQ(open_sealed("", base64(sealed), key), std::string(16, '\0'));
  // Only the name has changed, so this refusal shows that the name takes part in authentication.
  EXPECT_EQ(open_sealed("x", base64(sealed), key), std::nullopt);
}

TEST(SealedCookie, EveryTamperingGivesNoToken) {
  const std::string name = "__wq8_session_acme";
  const auto key = make_key();
  // The value is 12 + 15 + 16 = 43 bytes. Index 14 is therefore inside the ciphertext, index 42 is
  // the last tag byte, and the base64 text ends in two padding characters that the missing-padding
  // case can strip.
  const Bytes good = seal_raw(name, "tln_sess_secret", key_bytes());
  // The untouched value must open first. Otherwise a wrong key or a broken seal helper would make
  // every refusal below pass without testing anything.
  ASSERT_EQ(open_sealed(name, base64(good), key), "tln_sess_secret");

  // Flips one bit before encoding, so the text is still well-formed base64 and the refusal has to
  // come from the authentication.
  auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return base64(b);
  };
  std::string no_padding = base64(good);
  while (no_padding.back() == '=') no_padding.pop_back();
  std::string url_alphabet = base64(good);
  // The URL-safe text differs from the good one only if the latter holds a '+' or '/'. Without
  // either it would be the good value itself and would open, so the case is added only after a
  // real change.
  bool changed = false;
  for (char& c : url_alphabet) {
    if (c == '+') c = '-', changed = true;
    if (c == '/') c = '_', changed = true;
  }

  struct Case {
    const char* what;
    std::string name;
    std::string value;
    std::optional<PrivateCookieKey> key;
  };
  // The cases fail at different stages. 27 bytes is one short of the 28 that nonce and tag need.
  // The text cases never become valid base64. The last two are sealed with the right key and name,
  // so they decrypt and are refused only because the plaintext is not UTF-8; ed a0 80 would encode
  // U+D800, a surrogate that UTF-8 does not allow.
  std::vector<Case> cases = {
      {"nonce byte", name, flipped(0), key},
      {"ciphertext byte", name, flipped(14), key},
      {"tag byte", name, flipped(good.size() - 1), key},
      {"truncated tag", name, base64(Bytes(good.begin(), good.end() - 1)), key},
      {"27 bytes", name, base64(Bytes(good.begin(), good.begin() + 27)), key},
      {"empty", name, "", key},
      {"not base64", name, "not base64!", key},
      {"missing padding", name, no_padding, key},
      {"white space", name, " " + base64(good), key},
      {"another organisation's name", "__wq8_session_other", base64(good), key},
      {"wrong key", name, base64(good), make_key(2)},
      {"non-UTF-8 plaintext", name, seal(name, "tok\xff\xfe"), key},
      {"surrogate in plaintext", name, seal(name, "\xed\xa0\x80"), key},
  };
  if (changed) cases.push_back({"URL-safe alphabet", name, url_alphabet, key});
  for (const Case& c : cases) {
    EXPECT_EQ(open_sealed(c.name, c.value, *c.key), std::nullopt) << c.what;
  }
}

TEST(SealedCookie, FirstHalfOfTheKeyPlaysNoPart) {
  auto bytes = key_bytes();
  // Inverts every byte of the first half and leaves the second as it was, so the value sealed with
  // the plain key still has to open.
  for (std::size_t i = 0; i < 32; ++i) bytes[i] ^= 0xff;
  const auto other_first_half = *PrivateCookieKey::from_bytes(bytes);
  EXPECT_EQ(open_sealed("n", seal("n", "tok"), other_first_half), "tok");
}

TEST(SealedCookie, StrictBase64) {
  EXPECT_EQ(decode_base64(""), Bytes{});
  EXPECT_EQ(decode_base64("TWFu"), (Bytes{'M', 'a', 'n'}));
  EXPECT_EQ(decode_base64("TWE="), (Bytes{'M', 'a'}));
  EXPECT_EQ(decode_base64("TQ=="), (Bytes{'M'}));
  // Besides wrong lengths and misplaced padding, the list has texts with stray bits. In "TR==" the
  // R is 010001, and only its top two bits belong to the byte, so the remaining 0001 must be
  // refused; "TQ==" has zeros there. "TWF=" fails the same way on its last two bits. Accepting
  // these would let several texts stand for one value.
  for (std::string_view bad : {"TQ", "TQ=", "TQ===", "T===", "TR==", "TWF=", "TW=u", "=TWE", "TW\nE", "TWE=TWFu"}) {
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
  }
}

TEST(SealedCookie, KeyIsExactly64Bytes) {
  // The sizes just below and just above 64 fix the limit from both sides.
  EXPECT_FALSE(PrivateCookieKey::from_bytes(Bytes(63, 1)));
  EXPECT_FALSE(PrivateCookieKey::from_bytes(Bytes(65, 1)));
  EXPECT_TRUE(PrivateCookieKey::from_bytes(Bytes(64, 1)));
  auto a = PrivateCookieKey::generate();
  auto b = PrivateCookieKey::generate();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(std::equal(a->encryption_key().begin(), a->encryption_key().end(), b->encryption_key().begin()));
}

TEST(OrgSlug, HostsUnderThePlatformDomain) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> slug;
  };
  // " Console.ACME.platform.test:443" loses its space, port and capitals, then the suffix, then
  // the leading "console" label, which leaves "acme". "console" on its own is kept as the slug.
  // What is left must be one label, so "a.b.acme" gives none, and the suffix has to stand at the
  // end of the host.
  const std::vector<Case> cases = {
      {{{"host", "acme.platform.test"}}, "acme"},
      {{{"host", " Console.ACME.platform.test:443"}}, "acme"},
      {{{"host", "console.platform.test"}, {"x-forwarded-host", "zeta.platform.test"}}, "zeta"},
      {{{"host", "console.platform.test"}}, "console"},
      {{{"host", "console..platform.test"}}, std::nullopt},
      {{{"host", "a.b.acme.platform.test"}}, std::nullopt},
      {{{"host", "platform.test"}}, std::nullopt},
      {{{"host", ".platform.test"}}, std::nullopt},
      {{{"host", "acme.other.test"}}, std::nullopt},
      {{{"host", "acme.platform.test.evil.test"}}, std::nullopt},
      {{{"host", "127.0.0.1:4411"}}, std::nullopt},
      {{}, std::nullopt},
      // The first present header decides, even when its value is unusable.
      {{{"x-original-host", "acme\x80.platform.test"}, {"host", "good.platform.test"}}, std::nullopt},
      {{{"x-original-host", "orig.platform.test"}, {"x-forwarded-host", "fwd.platform.test"}}, "orig"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(extract_org_slug_from_host(cases[i].headers, SUFFIX), cases[i].slug) << "case " << i;
  }
}

TEST(CookieJar, ReadsCookieHeadersAndLetsChangesWin) {
  // The first of two cookies with one name wins, even across headers. Quotes and outer spaces are
  // removed, percent escapes are decoded ("%2Bx%3D" becomes "+x="), and a name without '=' is no
  // cookie. The header with the byte 0xff yields nothing and does not spoil the others.
  HeaderList headers{
      {"cookie", "a=1; b=\"two\";c = 3 ;bare; =x"}, {"cookie", "a=second; d=%2Bx%3D"}, {"cookie", "e=\xff"}};
  CookieJar jar = CookieJar::from_headers(headers);
  EXPECT_EQ(jar.get("a"), "1");
  EXPECT_EQ(jar.get("b"), "two");
  EXPECT_EQ(jar.get("c"), "3");
  EXPECT_EQ(jar.get("d"), "+x=");
  EXPECT_EQ(jar.get("bare"), std::nullopt);
  EXPECT_EQ(jar.get("e"), std::nullopt);
  // A change made through add or remove hides what the headers said, so "a" no longer reads "1"
  // and "c" is gone although the header still has it.
  jar.add("a", "new");
  EXPECT_EQ(jar.get("a"), "new");
  jar.remove("c");
  EXPECT_EQ(jar.get("c"), std::nullopt);
}

TEST(SessionToken, FoundInTheHostOrganisationsCookie) {
  const auto key = make_key();
  const std::string acme = session_cookie_name("acme");
  // Pins the exact cookie name, because it is both the key looked up in the jar and the associated
  // data of the seal.
  ASSERT_EQ(acme, "__wq8_session_acme");
  const std::string sealed_acme = seal(acme, "tln_sess_acme_token");

  HeaderList request{{"host", "acme.platform.test"}, {"cookie", acme + "=" + sealed_acme}};
  CookieJar jar = CookieJar::from_headers(request);
  EXPECT_EQ(get_session_token(PrivateJar(jar, key), request, SUFFIX), "tln_sess_acme_token");

  // The same cookie copied under another organisation's name does not open.
  HeaderList other{{"host", "other.platform.test"}, {"cookie", "__wq8_session_other=" + sealed_acme}};
  CookieJar other_jar = CookieJar::from_headers(other);
  EXPECT_EQ(get_session_token(PrivateJar(other_jar, key), other, SUFFIX), std::nullopt);

  // No slug, a removed cookie, an empty token: no token.
  HeaderList local{{"host", "127.0.0.1:4411"}, {"cookie", acme + "=" + sealed_acme}};
  // The jar still holds the acme cookie that opened above. Only the headers differ, so the refusal
  // comes from the host having no slug.
  EXPECT_EQ(get_session_token(PrivateJar(jar, key), local, SUFFIX), std::nullopt);
  // Works on a copy, so that jar keeps its cookie for the steps below.
  CookieJar removed = jar;
  removed.remove(acme);
  EXPECT_EQ(get_session_token(PrivateJar(removed, key), request, SUFFIX), std::nullopt);
  CookieJar empty = jar;
  // The sealed empty text is authentic and opens, but an empty token is reported as no token.
  empty.add(acme, seal(acme, ""));
  EXPECT_EQ(get_session_token(PrivateJar(empty, key), request, SUFFIX), std::nullopt);
  // A cookie set while handling the request wins over the request's own.
  CookieJar replaced = jar;
  replaced.add(acme, seal(acme, "tln_sess_fresh"));
  EXPECT_EQ(get_session_token(PrivateJar(replaced, key), request, SUFFIX), "tln_sess_fresh");
}

TEST(SessionToken, NothingIsLoggedAndNoThrowOnBadCookies) {
  // The capture starts before the cookie is read, so the empty text at the end covers the whole
  // lookup.
  support::LogCapture log;
  const auto key = make_key();
  // The cookie is sealed with key seed 2 and read with seed 1, so it is well formed and fails only
  // in authentication.
  HeaderList request{{"host", "acme.platform.test"},
                     {"cookie", "__wq8_session_acme=" + seal("__wq8_session_acme", "tln_sess_secret", 2)}};
  CookieJar jar = CookieJar::from_headers(request);
  EXPECT_EQ(get_session_token(PrivateJar(jar, key), request, SUFFIX), std::nullopt);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
