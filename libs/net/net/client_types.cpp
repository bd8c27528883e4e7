/*
 * Turns error kinds into fixed names and keeps header lines in a plain vector that is searched
 * from the front. Lists are expected to be walked whole: a name may occur several times, and order
 * is kept.
 */
#include "net/client_types.hpp"

#include <algorithm>

#include "web_text/ascii.hpp"

namespace net {

std::string_view describe(ClientErrorKind kind) {
  switch (kind) {
    case ClientErrorKind::invalid_request: return "invalid_request";
    case ClientErrorKind::proxy: return "proxy";
    case ClientErrorKind::connect: return "connect";
    case ClientErrorKind::tls: return "tls";
    case ClientErrorKind::timeout: return "timeout";
    case ClientErrorKind::cancelled: return "cancelled";
    case ClientErrorKind::closed: return "closed";
    case ClientErrorKind::protocol: return "protocol";
    case ClientErrorKind::too_large: return "too_large";
    case ClientErrorKind::decode: return "decode";
  }
  // The switch has no default label, so a compiler can warn when a new kind lacks its name; this
  // line answers for a value outside the enum.
  return "unknown";
}

std::string ClientError::describe() const {
  std::string out(net::describe(kind));
  if (!what.empty()) {
    out += ": ";
    out += what;
  }
  return out;
}

void ClientHeaders::add(std::string name, std::string value, bool sensitive) {
  fields_.push_back(Field{std::move(name), std::move(value), sensitive});
}

void ClientHeaders::set(std::string name, std::string value, bool sensitive) {
  // Removing first leaves one line of that name, and it goes to the end of the list, not to the
  // old line's place.
  remove(name);
  add(std::move(name), std::move(value), sensitive);
}

void ClientHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return web_text::ascii_iequals(f.name, name); });
}

std::optional<std::string_view> ClientHeaders::get(std::string_view name) const {
  for (const auto& f : fields_) {
    // The view points into the stored line, so it must not be used after the list is changed or
    // destroyed.
    if (web_text::ascii_iequals(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> ClientHeaders::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (web_text::ascii_iequals(f.name, name)) out.emplace_back(f.value);
  }
  return out;
}

}  // namespace net
