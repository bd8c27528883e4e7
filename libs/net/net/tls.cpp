/*
 * Builds OpenSSL client contexts that verify peers. `make` sets the protocol rules first, then
 * adds trust from the system store, a CA file and PEM text; a source that fails ends the build
 * with a `tls` error. `system` keeps one default context for the process behind a mutex.
 */
#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <mutex>

namespace net {

namespace asio = boost::asio;

struct TlsContext::Impl {
  asio::ssl::context context{asio::ssl::context::tls_client};
};

namespace {

ClientError tls_error(std::string what) { return ClientError{ClientErrorKind::tls, std::move(what)}; }

// Adds every certificate of a PEM text to the store; false when none reads.
bool add_pem(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int added = 0;
  // Reads until no further certificate parses, so a bundle of three adds three. The store takes
  // its own reference, hence the free on each turn.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  ERR_clear_error();  // the read that ends the loop leaves an "no start line" error
  BIO_free(bio);
  return added > 0;
}

}  // namespace

TlsContext::TlsContext() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because `unique_ptr` needs the complete `Impl` to destroy it.
TlsContext::~TlsContext() = default;

asio::ssl::context& TlsContext::context() { return impl_->context; }

ClientResult<std::shared_ptr<TlsContext>> TlsContext::make(const TlsOptions& options) {
  std::shared_ptr<TlsContext> ctx(new TlsContext());
  SSL_CTX* native = ctx->impl_->context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // HTTP/1.1 is all this client speaks.
  static constexpr unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // ALPN names carry a one-byte length: 8 for `http/1.1`, nine bytes in all.
  SSL_CTX_set_alpn_protos(native, alpn, sizeof(alpn));
  if (options.system_trust && SSL_CTX_set_default_verify_paths(native) != 1) {
    // OpenSSL's error queue belongs to the thread; an entry left there could be taken for a later
    // call's failure.
    ERR_clear_error();
    return std::unexpected(tls_error("the system's certificate store could not be loaded"));
  }
  // Borrowed from the context, so it is not freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  if (!options.ca_file.empty() && SSL_CTX_load_verify_locations(native, options.ca_file.c_str(), nullptr) != 1) {
    ERR_clear_error();
    return std::unexpected(tls_error("the given certificate authority file could not be read"));
  }
  if (!options.ca_pem.empty() && !add_pem(store, options.ca_pem)) {
    return std::unexpected(tls_error("the given certificate authority text holds no certificate"));
  }
  return ctx;
}

ClientResult<std::shared_ptr<TlsContext>> TlsContext::system() {
  static std::mutex mutex;
  static std::shared_ptr<TlsContext> shared;
  std::lock_guard lock(mutex);
  // A failed build is not stored, so the next call tries again.
  if (!shared) {
    auto made = make(TlsOptions{});
    if (!made) return made;
    shared = std::move(*made);
  }
  return shared;
}

}  // namespace net
