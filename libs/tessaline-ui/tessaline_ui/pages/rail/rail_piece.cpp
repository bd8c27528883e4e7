// Rail pieces and their versions.

#include "tessaline_ui/pages/rail/rail_piece.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "markup/markup.hpp"
#include "web_text/hex.hpp"

namespace tessaline_ui::pages::rail {

// Builds rail fragments and names them by content: a version is the first 12 hex digits of a
// SHA-256, so equal text gets an equal version. When a page already holds a version, the small
// template from kept can stand in for the markup. push grows the full and sent texts side by side,
// taking over the other piece's strings when both of its own are empty.
void Piece::push(Piece other) {
  if (full.empty() && sent.empty()) {
    full = std::move(other.full);
    sent = std::move(other.sent);
  } else {
    full += other.full;
    sent += other.sent;
  }
  if (ids.empty()) {
    ids = std::move(other.ids);
  } else {
    ids.insert(ids.end(), std::make_move_iterator(other.ids.begin()), std::make_move_iterator(other.ids.end()));
  }
  partial = partial || other.partial;
}

std::string version(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return web_text::lower_hex(digest, 6);
}

std::string version_of(std::initializer_list<std::string_view> parts) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool hashed = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  for (std::string_view part : parts) {
    // No separator goes between the parts, so {"ab", "c"} and {"a", "bc"} both give
    // version("abc"). The fallback below relies on this.
    hashed = hashed && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
  }
  hashed = hashed && EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  if (!hashed) {
    // Only a failed allocation gets here: hash the parts put together.
    std::string whole;
    for (std::string_view part : parts) whole += part;
    return version(whole);
  }
  return web_text::lower_hex(digest, 6);
}

std::string kept(std::string_view v) {
  std::string out = R"(<template data-rail-keep=")";
  markup::append_escaped(out, v);
  out += R"("></template>)";
  return out;
}

}  // namespace tessaline_ui::pages::rail
