#pragma once

// Small text rules the credential library shares: control characters,
// Unicode white-space trimming, environment reads, UUID forms and masking.
// Internal to the library and its tests.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace wq8_auth {

using Uuid = boost::uuids::uuid;

namespace text {

// Whether a UTF-8 text holds a control character (U+0000 to U+001F, U+007F
// to U+009F); malformed UTF-8 counts as holding one.
bool has_control(std::string_view s);

// Removes Unicode white space (the White_Space property) from both ends of a
// UTF-8 text.
std::string_view trim(std::string_view s);

// The value of an environment variable; nothing when it is unset or its value
// is not UTF-8.
std::optional<std::string> env(const char* name);

// The longest prefix of at most `max_bytes` bytes that ends on a UTF-8
// character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Every occurrence of `secret` in `s` replaced by "[redacted]". An empty
// secret changes nothing.
std::string mask(std::string_view s, std::string_view secret);

// Reads a UUID in any of its written forms: 32 hex digits, hyphenated
// 8-4-4-4-12, hyphenated in braces, or "urn:uuid:" and the hyphenated form.
// The failure describes the fault without repeating the input.
std::expected<Uuid, std::string> parse_uuid(std::string_view s);

// Lower-case hyphenated text of a UUID.
std::string uuid_text(const Uuid& id);

}  // namespace text
}  // namespace wq8_auth
