#pragma once

// `Secret`: a credential text (a viewer's bearer credential, a pass token).
// Keys and remembered records refer to a credential by its fingerprint and
// never hold the credential itself.

#include <string>
#include <string_view>

namespace tessaline_web::cache {

struct Secret {
  // The SHA-256 digest of the secret's UTF-8 bytes as 64 lower-case hex
  // digits.
  static std::string fingerprint(std::string_view secret);
};

// "credential:" followed by the fingerprint: how a key's list names a
// credential.
std::string credential_entry(std::string_view secret);

}  // namespace tessaline_web::cache
