#pragma once

// Test-only certificates made with OpenSSL: an authority, and leaf
// certificates for a TLS server that it signs. Keys are P-256; every
// certificate is valid from an hour ago for a week.

#include <memory>
#include <string>

namespace test_pki {

// A leaf certificate and its private key, both PEM.
struct Issued {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed authority (CA:TRUE, keyCertSign and cRLSign).
class Authority {
 public:
  Authority(const std::string& common_name, long serial);
  ~Authority();
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // The authority's certificate, PEM.
  std::string pem() const;

  // A server certificate (CA:FALSE, digitalSignature, serverAuth) named
  // `common_name` for `alt_names` (OpenSSL's form: "IP:127.0.0.1,DNS:localhost").
  Issued issue(const std::string& common_name, const std::string& alt_names, long serial) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace test_pki
