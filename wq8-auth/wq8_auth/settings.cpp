#include "wq8_auth/settings.hpp"

// The values come from the build (wq8-auth/CMakeLists.txt); these defaults
// keep the source readable on its own.
#ifndef WQ8_AUTH_DEFAULT_BASE_DOMAIN
#define WQ8_AUTH_DEFAULT_BASE_DOMAIN "morvane.com"
#endif
#ifndef WQ8_AUTH_DOCS_URL
#define WQ8_AUTH_DOCS_URL "https://docs.morvane.com/platform/authentication"
#endif
#ifndef WQ8_AUTH_EXAMPLE_AUTH_BASE
#define WQ8_AUTH_EXAMPLE_AUTH_BASE "http://127.0.0.1:3101/proxy/morvane-auth"
#endif
#ifndef WQ8_AUTH_EXAMPLE_TOLLEN_BASE
#define WQ8_AUTH_EXAMPLE_TOLLEN_BASE "https://tollen.morvane.com"
#endif

namespace wq8_auth::settings {

std::string_view default_base_domain() { return WQ8_AUTH_DEFAULT_BASE_DOMAIN; }
std::string_view docs_url() { return WQ8_AUTH_DOCS_URL; }
std::string_view example_auth_base() { return WQ8_AUTH_EXAMPLE_AUTH_BASE; }
std::string_view example_tollen_base() { return WQ8_AUTH_EXAMPLE_TOLLEN_BASE; }

}  // namespace wq8_auth::settings
