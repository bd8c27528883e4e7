/*
 * Normalises the configured base domain and keeps it, and the host suffix built from it, as
 * process-wide strings.
 */
#include "wq8_auth/base_domain.hpp"

#include "wq8_auth/settings.hpp"
#include "wq8_auth/text.hpp"
#include "web_text/ascii.hpp"

namespace wq8_auth::base_domain {

std::string resolve_base_domain(std::optional<std::string_view> value, std::string_view fallback) {
  if (!value) return std::string(fallback);
  std::string_view v = text::trim(*value);
  while (v.starts_with('.')) v.remove_prefix(1);
  // Removing dots can expose spaces: " . Acme.Test" loses the dot, then this space, and ends as
  // "acme.test".
  v = text::trim(v);
  // A value of dots or spaces alone, such as "..", ends here.
  if (v.empty()) return std::string(fallback);
  return web_text::ascii_lowered(v);
}

const std::string& platform_base_domain() {
  static const std::string domain = [] {
    auto value = text::env("PLATFORM_BASE_DOMAIN");
    return resolve_base_domain(value ? std::optional<std::string_view>(*value) : std::nullopt,
                               settings::default_base_domain());
  }();
  return domain;
}

const std::string& platform_host_suffix() {
  static const std::string suffix = "." + platform_base_domain();
  return suffix;
}

}  // namespace wq8_auth::base_domain
