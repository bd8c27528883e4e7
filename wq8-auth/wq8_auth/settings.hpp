#pragma once

// Settings of the credential library fixed when the program is built (CMake
// cache variables of the same names). None is a secret: the library holds no
// built-in key or password.

#include <string_view>

namespace wq8_auth::settings {

// The platform's own base domain, used when PLATFORM_BASE_DOMAIN is not set.
std::string_view default_base_domain();

// The platform's authentication documentation, named at the end of refusal texts.
std::string_view docs_url();

// Example base addresses named in the fix texts of redirect refusals.
std::string_view example_auth_base();
std::string_view example_tollen_base();

}  // namespace wq8_auth::settings
