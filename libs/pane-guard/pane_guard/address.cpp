/*
 * Turns text into socket addresses and back with the C library's inet and resolver calls. Literal
 * addresses go through parse_ip without a look-up; names go through system_lookup, which copies
 * getaddrinfo's list into plain address values. Resolver failures travel as std::error_code, in a
 * category of their own unless the system itself failed.
 */
#include "pane_guard/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace pane_guard {

namespace {

// getaddrinfo's own failures (EAI_*), with their texts.
class ResolverCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolver"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

const std::error_category& resolver_category() {
  // Error categories are compared by address, so all codes must share this one instance.
  static const ResolverCategory category;
  return category;
}

}  // namespace

std::string SocketAddress::ip_text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (const auto* v4 = std::get_if<Ipv4Bytes>(&ip)) {
    ::inet_ntop(AF_INET, v4->data(), text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, std::get<Ipv6Bytes>(ip).data(), text, sizeof text);
  }
  return text;
}

std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port) {
  // INET6_ADDRSTRLEN counts the terminating NUL, so a text that long can't be an address.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);  // inet_pton wants a terminated string
  Ipv4Bytes v4{};
  if (::inet_pton(AF_INET, copy.c_str(), v4.data()) == 1) return SocketAddress{v4, port};
  Ipv6Bytes v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), v6.data()) == 1) return SocketAddress{v6, port};
  return std::nullopt;
}

LookupResult system_lookup(std::string_view host, std::uint16_t port) {
  // A name with a NUL in it would be cut short by the resolver and looked up
  // as something else.
  if (host.empty() || host.find('\0') != std::string_view::npos) {
    return std::unexpected(std::error_code(EAI_NONAME, resolver_category()));
  }
  const std::string name(host);
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type each address could be listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM only says that errno holds the cause, so errno is read before another call can
    // change it.
    if (rc == EAI_SYSTEM) return std::unexpected(std::error_code(errno, std::system_category()));
    return std::unexpected(std::error_code(rc, resolver_category()));
  }
  // Frees the list on every way out, also if push_back throws.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, &::freeaddrinfo);
  Addresses addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, a->ai_addr, sizeof in);
      Ipv4Bytes bytes{};
      std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
      // The caller's port is used as given, in host order; the one in the sockaddr is in network
      // order.
      addresses.push_back(SocketAddress{bytes, port});
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, a->ai_addr, sizeof in6);
      Ipv6Bytes bytes{};
      std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
      addresses.push_back(SocketAddress{bytes, port});
    }
  }
  // Entries of other families are skipped, so a success can still carry no addresses.
  return addresses;
}

}  // namespace pane_guard
