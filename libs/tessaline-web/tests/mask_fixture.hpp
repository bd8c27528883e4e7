#pragma once

// Masks of a few secrets for the tests of the sites that take one: plain
// (only the secrets as they are) or encoded (every spelling, as the
// request's mask finds them), both writing "[redacted]".

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "json/secret_mask.hpp"

namespace mask_fixture {

inline json::SecretMask plain(std::initializer_list<std::string_view> secrets) {
  return json::SecretMask(json::REDACTED, secrets, json::SecretMask::Forms::plain);
}
inline json::SecretMask plain(const std::vector<std::string>& secrets) {
  return json::SecretMask::of(secrets, json::SecretMask::Forms::plain);
}
inline json::SecretMask encoded(std::initializer_list<std::string_view> secrets) {
  return json::SecretMask(json::REDACTED, secrets, json::SecretMask::Forms::encoded);
}
inline json::SecretMask encoded(const std::vector<std::string>& secrets) {
  return json::SecretMask::of(secrets, json::SecretMask::Forms::encoded);
}

}  // namespace mask_fixture
