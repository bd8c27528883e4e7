#pragma once

// Base64 with the standard alphabet ("+" and "/") and "=" padding: proxy
// credentials, content hashes, signed keys and sealed cookie values.

#include <expected>
#include <string>
#include <string_view>

namespace web_text {

// The bytes in Base64, padded to a multiple of four characters.
std::string base64_encoded(std::string_view bytes);

// Why a text is no strict Base64.
enum class Base64Fault {
  length,        // not a multiple of four characters
  alphabet,      // a character outside the alphabet, or a "=" before the end
  padding_bits,  // bits under the padding that are not zero
};

// The bytes of a strict Base64 text: the standard alphabet, "=" only as the
// last one or two characters, and the bits under the padding zero, so that
// one value has one text. The empty text is the empty bytes.
std::expected<std::string, Base64Fault> base64_decoded(std::string_view text);

}  // namespace web_text
