/*
 * Connects to an HTTPS address on this machine, completes a TLS handshake verified against one CA
 * file, and hands back the server's own certificate as PEM text. The URL is checked before a
 * socket exists. Then the TCP connection, the TLS layer on top of it and the expected name are set
 * up in that order, because the handshake depends on all three. A step that fails returns its
 * error at once, and what was built by then is freed on the way out.
 */
#include "app/src/shell/loopback_tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>

#include "core/net/url.hpp"

namespace torv::app::shell {

namespace {

// Lets unique_ptr own OpenSSL objects; the free function is a template argument, so no pointer to
// it has to be stored.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

// A fake that accepts but never answers must not hold the window's start for long.
constexpr int kHandshakeSeconds = 3;

// Joins `what` with the oldest entry in this thread's OpenSSL error queue, then empties the queue
// so that a later failure cannot report a stale entry. With an empty queue the text is `what`
// alone.
std::string ssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  std::string out = what;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    out += std::string(": ") + text;
  }
  ERR_clear_error();
  return out;
}

}  // namespace

Result<PeerCertificate> loopback_peer_certificate(const std::string& https_url, const std::string& ca_file) {
  // The same reading that the rest of the program decides on; the connection goes where it says.
  auto url = net::read_url(https_url);
  if (!url || url->scheme != "https" || !net::is_loopback_host(url->host))
    return fail(CoreError::http("not an https address of this machine").without_prefix());
  std::string host = url->host;
  const std::string port = std::to_string(url->port_or_default());
  const bool is_ip = host != "localhost";
  // The brackets belong to the URL form. The name check and the returned host need the bare
  // address; the connect target below puts them back, since it separates host and port with a
  // colon.
  if (host == "[::1]") host = "::1";

  std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(CoreError::http(ssl_error("no TLS context")).without_prefix());
  if (SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1)
    return fail(CoreError::http(ssl_error("cannot read the CA file")).without_prefix());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

  // The TCP connection first, so that its timeouts hold for the handshake too.
  const std::string target = (host == "::1" ? "[::1]" : host) + ":" + port;
  BIO* conn = BIO_new_connect(target.c_str());
  if (!conn) return fail(CoreError::http(ssl_error("no connection")).without_prefix());
  if (BIO_do_connect(conn) != 1) {
    BIO_free_all(conn);
    return fail(CoreError::http(ssl_error("cannot connect")).without_prefix());
  }
  if (int fd = static_cast<int>(BIO_get_fd(conn, nullptr)); fd >= 0) {
    timeval limit{kHandshakeSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  // The 1 selects the client role.
  BIO* tls = BIO_new_ssl(ctx.get(), 1);
  if (!tls) {
    BIO_free_all(conn);
    return fail(CoreError::http(ssl_error("no TLS connection")).without_prefix());
  }
  // From here the chain has one owner: freeing `bio` frees the TLS layer and the socket under it,
  // so `conn` must not be freed on its own any more.
  std::unique_ptr<BIO, Deleter<BIO_free_all>> bio(BIO_push(tls, conn));
  SSL* ssl = nullptr;
  BIO_get_ssl(bio.get(), &ssl);
  // A chain check alone would accept a certificate that the CA issued for another host. An address
  // is compared with the certificate's IP entries, "localhost" with its DNS names.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1
            : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1)
    return fail(CoreError::http(ssl_error("cannot set the expected name")).without_prefix());
  // The server name extension carries host names only, not address literals.
  if (!is_ip) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (BIO_do_handshake(bio.get()) != 1)
    return fail(CoreError::http(ssl_error("TLS handshake failed")).without_prefix());
  if (SSL_get_verify_result(ssl) != X509_V_OK)
    return fail(CoreError::http(std::string("certificate refused: ") +
                                X509_verify_cert_error_string(SSL_get_verify_result(ssl)))
                    .without_prefix());
  std::unique_ptr<X509, Deleter<X509_free>> cert(SSL_get1_peer_certificate(ssl));
  if (!cert) return fail(CoreError::http("no certificate served").without_prefix());

  std::unique_ptr<BIO, Deleter<BIO_free>> out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1)
    return fail(CoreError::http(ssl_error("cannot write PEM")).without_prefix());
  char* data = nullptr;
  // The bytes belong to the memory BIO and have no terminating zero, so they are copied by size
  // before `out` is freed.
  long size = BIO_get_mem_data(out.get(), &data);
  return PeerCertificate{host, std::string(data, static_cast<std::size_t>(size))};
}

}  // namespace torv::app::shell
