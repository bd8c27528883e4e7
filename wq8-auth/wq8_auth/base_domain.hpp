#pragma once

// The platform's base domain: the domain under which each organisation has
// its host (acme.<domain>, console.acme.<domain>).

#include <optional>
#include <string>
#include <string_view>

namespace wq8_auth::base_domain {

// The value trimmed, without leading ".", trimmed again and with ASCII
// letters lower-cased; the default unchanged when the value is absent or
// nothing is left.
std::string resolve_base_domain(std::optional<std::string_view> value, std::string_view fallback);

// PLATFORM_BASE_DOMAIN resolved against the built-in domain; computed on
// first use and kept for the life of the process.
const std::string& platform_base_domain();

// "." followed by the platform base domain; computed once.
const std::string& platform_host_suffix();

}  // namespace wq8_auth::base_domain
