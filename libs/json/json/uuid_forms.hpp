#pragma once

// A UUID read from any of its usual written forms: the hyphenated form or
// 32 hex digits, or the hyphenated form in braces or after "urn:uuid:" (in
// either case); hex digits in either case.

#include <optional>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace json {

std::optional<boost::uuids::uuid> parse_any_uuid(std::string_view text);

}  // namespace json
