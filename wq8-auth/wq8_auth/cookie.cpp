/*
 * Turns a request's Cookie headers into a jar of name/value entries and opens the sealed session
 * token held in one of them. A token lookup first derives the organisation slug from the host
 * headers, builds the cookie name from it, then has the private jar fetch that entry and decrypt
 * it. The same name takes part in the decryption as associated data, so host, cookie name and
 * sealed value must all agree. Each step reports failure as an empty optional, which the next one
 * passes on.
 */
#include "wq8_auth/cookie.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "wq8_auth/base_domain.hpp"
#include "wq8_auth/text.hpp"
#include "web_text/ascii.hpp"
#include "web_text/percent.hpp"
#include "web_text/random.hpp"
#include "web_text/utf8.hpp"
#include "web_text/base64.hpp"
#include "web_text/space.hpp"

namespace wq8_auth::cookie {

namespace {

// These two sizes fix the layout of a sealed value: nonce first, tag last, ciphertext between.
// Changing either makes values sealed under the old layout fail to open.
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The key

std::optional<PrivateCookieKey> PrivateCookieKey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != SIZE) return std::nullopt;
  PrivateCookieKey key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

std::optional<PrivateCookieKey> PrivateCookieKey::generate() {
  PrivateCookieKey key;
  // On failure the partly filled key is dropped here and its destructor wipes it, so no caller
  // receives a key that is not fully random.
  if (!web_text::random_bytes(key.bytes_)) return std::nullopt;
  return key;
}

// OPENSSL_cleanse is used because a plain memset on memory about to die may be optimised away.
// Each copy of a key wipes its own bytes.
PrivateCookieKey::~PrivateCookieKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::span<const std::uint8_t, 32> PrivateCookieKey::encryption_key() const {
  return std::span<const std::uint8_t, 32>(bytes_.data() + 32, 32);
}

// ---------------------------------------------------------------------------
// The jar

CookieJar CookieJar::from_headers(const HeaderView& headers) {
  CookieJar jar;
  for (std::string_view header : headers.values("cookie")) {
    // Skips this whole header value, not just one pair; other Cookie headers are still read.
    if (!is_visible_ascii(header)) continue;
    while (!header.empty()) {
      std::size_t end = header.find(';');
      std::string_view pair = web_text::trim_ows(header.substr(0, end));
      // The rest of the header is advanced before any of the skips below, so every pass consumes
      // input and the loop ends.
      header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
      // Only the first "=" splits the pair, so a Base64 value keeps its padding: "a=QQ==" gives
      // the name "a" and the value "QQ==".
      std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = web_text::trim_ows(pair.substr(0, eq));
      std::string_view value = web_text::trim_ows(pair.substr(eq + 1));
      if (name.empty()) continue;
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      std::string decoded = web_text::percent_decode(value);
      // A pair dropped here never reaches add_original, so a later, readable pair of the same name
      // can still count.
      if (!web_text::valid_utf8(decoded)) continue;
      jar.add_original(std::string(name), std::move(decoded));
    }
  }
  return jar;
}

void CookieJar::add_original(std::string name, std::string value) {
  for (const Entry& e : original_) {
    if (e.name == name) return;  // the first of a repeated name counts
  }
  original_.push_back(Entry{std::move(name), std::move(value)});
}

// Erasing before appending keeps at most one delta entry per name, so get() can stop at its first
// match and the latest change wins.
void CookieJar::add(std::string name, std::string value) {
  std::erase_if(delta_, [&](const Entry& e) { return e.name == name; });
  delta_.push_back(Entry{std::move(name), std::move(value)});
}

void CookieJar::remove(std::string_view name) {
  std::erase_if(delta_, [&](const Entry& e) { return e.name == name; });
  // The entry without a value marks the removal. Merely erasing from delta_ would let the
  // request's own cookie show through again.
  delta_.push_back(Entry{std::string(name), std::nullopt});
}

// The returned view points into the jar's own strings, so it must not be kept across a later add
// or remove.
std::optional<std::string_view> CookieJar::get(std::string_view name) const {
  for (const Entry& e : delta_) {
    if (e.name == name) {
      if (!e.value) return std::nullopt;
      return std::string_view(*e.value);
    }
  }
  for (const Entry& e : original_) {
    // Dereferencing without a check holds because add_original, the only writer of original_,
    // always stores a value.
    if (e.name == name) return std::string_view(*e.value);
  }
  return std::nullopt;
}

// The jar and the key are held by reference, so both must outlive this object. The opened text is
// returned as an owned string.
std::optional<std::string> PrivateJar::get(std::string_view name) const {
  auto value = jar_.get(name);
  if (!value) return std::nullopt;
  return open_sealed(name, *value, key_);
}

// ---------------------------------------------------------------------------
// Opening a sealed value

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const auto bytes = web_text::base64_decoded(text);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::string> open_sealed(std::string_view name, std::string_view value, const PrivateCookieKey& key) {
  auto sealed = decode_base64(value);
  // At least 28 bytes are needed, which also keeps the subtraction for cipher_size from wrapping.
  // A 40-byte value splits into 12 of nonce, 12 of ciphertext and 16 of tag; exactly 28 means an
  // empty plaintext.
  if (!sealed || sealed->size() < NONCE_SIZE + TAG_SIZE) return std::nullopt;
  // The OpenSSL calls below take lengths as int, so larger sizes are refused before the casts.
  if (sealed->size() > static_cast<std::size_t>(INT_MAX) || name.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  const std::uint8_t* nonce = sealed->data();
  const std::uint8_t* cipher = nonce + NONCE_SIZE;
  const std::size_t cipher_size = sealed->size() - NONCE_SIZE - TAG_SIZE;
  const std::uint8_t* tag = cipher + cipher_size;

  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  // Initialisation takes two calls: the cipher is chosen first so that the nonce length can be
  // set, and only then are key and nonce supplied.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_SIZE), nullptr) != 1) {
    return std::nullopt;
  }
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.encryption_key().data(), nonce) != 1) return std::nullopt;

  // A null output buffer makes the update treat its input as associated data. It has to come
  // before any ciphertext.
  int len = 0;
  // The cookie's name is the associated data.
  if (EVP_DecryptUpdate(ctx.get(),
                        nullptr,
                        &len,
                        reinterpret_cast<const unsigned char*>(name.data()),
                        static_cast<int>(name.size())) != 1) {
    return std::nullopt;
  }
  std::string plain(cipher_size, '\0');
  int written = 0;
  // An empty ciphertext skips decryption, but the tag is still checked below and covers the name.
  if (cipher_size > 0) {
    if (EVP_DecryptUpdate(
            ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher, static_cast<int>(cipher_size)) !=
        1) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return std::nullopt;
    }
    written = len;
  }
  // EVP_CTRL_GCM_SET_TAG takes a non-const pointer but only reads the tag.
  std::array<std::uint8_t, TAG_SIZE> tag_copy{};
  std::copy(tag, tag + TAG_SIZE, tag_copy.begin());
  // The expected tag must be in place before the final call, which does the comparison. Until that
  // succeeds, plain holds unauthenticated text, hence the wipe on every failure path.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_SIZE), tag_copy.data()) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  int final_len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &final_len) != 1) {
    // Authentication failed: nothing decrypted may be used.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(static_cast<std::size_t>(written + final_len));
  if (!web_text::valid_utf8(plain)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// ---------------------------------------------------------------------------
// The host's organisation and its cookie

std::optional<std::string> extract_org_slug_from_host(const HeaderView& headers, std::string_view host_suffix) {
  // x-original-host and x-forwarded-host come from the client: trusted only
  // behind the desktop guard, which removes both before this runs. Presence
  // alone picks the header, so an unusable value is not replaced by a later
  // header the client may also control.
  std::string_view chosen;
  for (std::string_view name : {"x-original-host", "x-forwarded-host", "host"}) {
    if (auto v = headers.first(name)) {
      chosen = is_visible_ascii(*v) ? *v : std::string_view{};
      break;
    }
  }
  // The port is cut off before trimming and lower-casing. Only the host is lowered, so the suffix
  // must already be lower case to match.
  std::string host = web_text::ascii_lowered(text::trim(chosen.substr(0, chosen.find(':'))));
  // An empty suffix would match every host, so it is refused. Requiring a longer host guarantees a
  // non-empty label.
  if (host_suffix.empty() || host.size() <= host_suffix.size() || !host.ends_with(host_suffix)) {
    return std::nullopt;
  }
  std::string_view label(host.data(), host.size() - host_suffix.size());
  if (label.find('.') == std::string_view::npos) return std::string(label);
  constexpr std::string_view console = "console.";
  // With the suffix ".example.test", "console.acme.example.test" leaves "console.acme" and gives
  // "acme", while "a.b.example.test" gives nothing.
  if (label.starts_with(console)) {
    std::string_view rest = label.substr(console.size());
    if (!rest.empty() && rest.find('.') == std::string_view::npos) return std::string(rest);
  }
  return std::nullopt;
}

std::optional<std::string> extract_org_slug_from_host(const HeaderView& headers) {
  return extract_org_slug_from_host(headers, base_domain::platform_host_suffix());
}

std::string session_cookie_name(std::string_view slug) {
  std::string name(SESSION_COOKIE_PREFIX);
  name.append(slug);
  return name;
}

std::optional<std::string> get_session_token(const PrivateJar& jar, const HeaderView& headers,
                                             std::string_view host_suffix) {
  auto slug = extract_org_slug_from_host(headers, host_suffix);
  if (!slug) return std::nullopt;
  auto token = jar.get(session_cookie_name(*slug));
  // An empty token can be sealed validly, so it is turned into absence here and callers need only
  // one test.
  if (!token || token->empty()) return std::nullopt;
  return token;
}

std::optional<std::string> get_session_token(const PrivateJar& jar, const HeaderView& headers) {
  return get_session_token(jar, headers, base_domain::platform_host_suffix());
}

}  // namespace wq8_auth::cookie
