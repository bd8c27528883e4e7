// Rail pieces and their versions.

#include "tessaline_ui/pages/rail_piece.hpp"

#include <openssl/sha.h>

#include "markup/markup.hpp"
#include "web_text/hex.hpp"

namespace tessaline_ui::pages::rail {

// Appends `other` after what is already here, in both texts, so pieces must be pushed in drawing
// order. `partial` is sticky: one partial piece marks the whole result.
void Piece::push(Piece other) {
  full += other.full;
  sent += other.sent;
  // An empty id list takes over the other's storage instead of moving its strings one by one.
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
  // Only the first 6 of the 32 digest bytes are used, giving 12 hex digits.
  return web_text::lower_hex(digest, 6);
}

std::string kept(std::string_view v) {
  std::string out = R"(<template data-rail-keep=")";
  // Escaped because `v` lands inside a quoted attribute.
  markup::append_escaped(out, v);
  out += R"("></template>)";
  return out;
}

}  // namespace tessaline_ui::pages::rail
