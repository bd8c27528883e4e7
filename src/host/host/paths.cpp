/*
 * Sorts a decoded path into classes by prefix tests and, below the mount, by whether the first
 * segment parses as a UUID; the functions share no state.
 */
#include "host/paths.hpp"

#include "tessaline_web/clients/records.hpp"

namespace tessaline_desktop::host {

// The bare "/_desktop" is not one of these, since the prefix needs its closing slash.
bool own_route(std::string_view path) {
  return path == "/" || path == "/auth/login" || path == "/auth/logout" || path.starts_with("/_desktop/");
}

bool uuid_text(std::string_view text) { return tessaline_web::clients::parse_any_uuid(text).has_value(); }

// The bare mount without a slash gives false.
bool machine_page(std::string_view path) {
  if (!path.starts_with(MOUNT)) return false;
  const std::string_view rest = path.substr(MOUNT.size());
  if (rest.empty()) return false;
  if (rest == "/") return true;
  if (rest.starts_with("/static/")) return true;
  if (rest.front() != '/') return false;
  const std::string_view after = rest.substr(1);
  // Without a further slash `find` gives npos and `substr` takes the whole rest.
  return uuid_text(after.substr(0, after.find('/')));
}

// "/tessalines" shares this prefix but leaves "s", not "/", so the mount stays out.
bool previous_interface(std::string_view path) {
  constexpr std::string_view PREVIOUS = "/tessaline";
  return path == PREVIOUS || (path.starts_with(PREVIOUS) && path.substr(PREVIOUS.size()).starts_with('/'));
}

bool page_file(std::string_view path) {
  if (!path.starts_with(MOUNT) || path.size() <= MOUNT.size() + 1 || path[MOUNT.size()] != '/') return false;
  const std::string_view rest = path.substr(MOUNT.size() + 1);
  if (rest.starts_with("static/")) return true;
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  return uuid_text(rest.substr(0, slash)) && rest.substr(slash + 1).starts_with("static/");
}

}  // namespace tessaline_desktop::host
