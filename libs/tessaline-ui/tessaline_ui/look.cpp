/*
 * Finds the organisation a request is addressed to by cutting the apps domain off its host
 * headers. `org_of` asks `candidate_of` about each header, requires the answers to agree and puts
 * the result through `is_org_slug`. The configured domain is shared by all threads behind one
 * mutex, and the shorter `org_of` compares against a copy of it.
 */
#include "tessaline_ui/look.hpp"

#include "web_text/ascii.hpp"

#include <array>
#include <mutex>

namespace tessaline_ui::look {

namespace {

std::mutex domain_mutex;
// Returns a reference to the shared string, so hold `domain_mutex` for as long as it is used.
std::string& configured_domain() {
  static std::string domain(DEFAULT_APPS_DOMAIN);
  return domain;
}

bool is_slug_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The candidate organisation of one host header value, if it names one.
std::optional<std::string> candidate_of(std::string_view value, std::string_view domain) {
  if (!text::is_visible(value)) return std::nullopt;
  std::string host = web_text::ascii_lowered(text::trim(value.substr(0, value.find(':'))));
  if (host.empty() || domain.empty()) return std::nullopt;
  std::string suffix = "." + std::string(domain);
  if (host.size() <= suffix.size() || !std::string_view(host).ends_with(suffix)) return std::nullopt;
  std::string_view rest = std::string_view(host).substr(0, host.size() - suffix.size());
  // Under "morvane.app", "console.acme.morvane.app:443" has become "console.acme" by now and ends
  // as "acme"; "a.b" still holds a dot and names nobody.
  if (rest.starts_with("console.")) rest.remove_prefix(8);
  if (rest.empty() || rest.find('.') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

}  // namespace

void set_apps_domain(std::string_view domain) {
  domain = text::trim(domain);
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  domain = text::trim(domain);
  std::string value = domain.empty() ? std::string(DEFAULT_APPS_DOMAIN) : web_text::ascii_lowered(domain);
  std::lock_guard lock(domain_mutex);
  configured_domain() = std::move(value);
}

std::string apps_domain() {
  std::lock_guard lock(domain_mutex);
  return configured_domain();
}

bool is_org_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 63) return false;
  if (slug.front() == '-' || slug.back() == '-') return false;
  for (char c : slug) {
    if (!is_slug_char(c)) return false;
  }
  return true;
}

std::optional<std::string> org_of(const RequestView& request, std::string_view apps_domain) {
  constexpr std::array<std::string_view, 3> names = {"x-original-host", "x-forwarded-host", "host"};
  std::optional<std::string> found;
  for (std::string_view name : names) {
    auto values = request.header_values(name);
    if (values.empty()) continue;
    if (values.size() > 1) return std::nullopt;
    auto candidate = candidate_of(values.front(), apps_domain);
    if (!candidate) {
      // Behind a proxy `host` may be an internal name such as "localhost:8080", which must not
      // undo what a forwarded header said. A usable `host` still has to agree with it.
      if (name == "host") continue;
      return std::nullopt;
    }
    if (found && *found != *candidate) return std::nullopt;
    found = std::move(candidate);
  }
  if (found && is_org_slug(*found)) return found;
  return std::nullopt;
}

std::optional<std::string> org_of(const RequestView& request) { return org_of(request, apps_domain()); }

}  // namespace tessaline_ui::look
