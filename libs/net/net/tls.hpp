#pragma once

// The TLS settings of the HTTP client: one OpenSSL context shared by every
// connection of the clients that use it. By default it trusts the system's
// certificate store; tests (and callers that pin a private authority) give
// a CA file or PEM text instead or in addition. Peers are always verified,
// host names always checked, and TLS 1.2 is the oldest version spoken.

#include <memory>
#include <string>

#include "net/client_types.hpp"

namespace boost::asio::ssl {
class context;
}

namespace net {

struct TlsOptions {
  // Trust the system's certificate store.
  bool system_trust = true;
  // Also trust these authorities: a PEM file, and PEM text (one or more
  // certificates).
  std::string ca_file;
  std::string ca_pem;
};

class TlsContext {
 public:
  // A context with its own trust settings. Fails with `tls` when a given
  // authority cannot be read or the system store cannot be loaded.
  static ClientResult<std::shared_ptr<TlsContext>> make(const TlsOptions& options);
  // The process's shared context over the system store, built on first use.
  static ClientResult<std::shared_ptr<TlsContext>> system();

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  boost::asio::ssl::context& context();

 private:
  TlsContext();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
