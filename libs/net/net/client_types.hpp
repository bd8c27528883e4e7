#pragma once

// The small value types of the HTTP client: failures with their kinds, and
// header lists. No Asio, no Beast: any library may include this.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// What went wrong with an HTTP exchange. Callers map these to their own
// failures; `timeout` is told apart from every other kind.
enum class ClientErrorKind : std::uint8_t {
  invalid_request,  // the URL, method or a header cannot be sent as given
  proxy,            // the proxy setting is unusable, or the proxy refused the tunnel
  connect,          // name look-up or the TCP connection failed
  tls,              // the TLS handshake or the peer's certificate check failed
  timeout,          // a time limit passed: the connect limit or the caller's deadline
  cancelled,        // the caller's coroutine was cancelled
  closed,           // the connection broke or was closed before the answer ended
  protocol,         // the peer's answer is not valid HTTP/1.1
  too_large,        // an answer (its head, or its decoded body) passed a size cap
  decode,           // an unknown content encoding, or compressed data that does not decode
};

std::string_view describe(ClientErrorKind kind);

// A failure of the client. `what` is a short English text for logs and
// diagnostics; it never holds the request's URL, its query or any header
// value, so it may be logged as it stands.
struct ClientError {
  ClientErrorKind kind = ClientErrorKind::protocol;
  std::string what;

  // "kind: what", for log lines.
  std::string describe() const;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

// Header lines in the order given; names compare without regard to letter
// case.
class ClientHeaders {
 public:
  // One header line. A sensitive value (a credential) is marked so; the
  // client never logs a header value at all, sensitive or not.
  struct Field {
    std::string name;
    std::string value;
    bool sensitive = false;
  };

  ClientHeaders() = default;

  void add(std::string name, std::string value, bool sensitive = false);
  // Room for `n` lines in all, made at once.
  void reserve(std::size_t n) { fields_.reserve(n); }
  // Replaces every line of that name with one.
  void set(std::string name, std::string value, bool sensitive = false);
  void remove(std::string_view name);

  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of that name, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace net
