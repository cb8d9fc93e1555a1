/*
 * Builds a two-certificate chain with OpenSSL on the first test_tls() call and keeps it in a
 * function-local static. The holder's constructor generates both keys, signs the CA with its own
 * key, signs the server certificate with the CA's, turns the results into PEM text and writes the
 * CA's PEM into a new temporary folder. The order is fixed, because the server certificate takes
 * its issuer name and key identifier from the finished CA. A failed check throws out of
 * test_tls(), and the next call then starts over.
 */
#include "tests/fakes/kit/test_tls.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace torv::fakes {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS set-up failed: ") + what);
}

// The context gives OpenSSL both certificates, which values such as "hash" and "keyid:always" are
// computed from. X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer` (itself when null).
X509* make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // An hour back, so a clock a little behind the client's still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  const bool is_ca = issuer == nullptr;
  X509* signer = is_ca ? cert : issuer;
  // Copies the signer's subject, so for a self-signed certificate the name must already be filled
  // in.
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  // Hashes the public key, so it must follow X509_set_pubkey. The server certificate's authority
  // identifier later refers to this value in the CA.
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // The signature covers all the fields above, so it comes last. X509_sign returns the signature's
  // length, or 0 on failure.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

template <class Write>
std::string pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(bio && write(bio.get()) == 1, "PEM write");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  // Copies the text out, since `data` points into memory that the BIO frees on return.
  return std::string(data, static_cast<std::size_t>(len));
}

// Owns the keys and certificates; the pointers that callers see in `tls` are borrowed and must not
// be freed.
struct Holder {
  TestTls tls;
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  std::filesystem::path folder;

  Holder() {
    ca_key = EVP_EC_gen("P-256");
    tls.key = EVP_EC_gen("P-256");
    check(ca_key && tls.key, "EC key");
    // The process id tells the CAs of two fake worlds apart.
    ca_cert = make_certificate(ca_key, "Torv loopback test CA " + std::to_string(::getpid()), nullptr, ca_key, 1);
    tls.cert = make_certificate(tls.key, "127.0.0.1", ca_cert, ca_key, 2);
    tls.ca_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca_cert); });
    tls.cert_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, tls.cert); });
    tls.key_pem =
        pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, tls.key, nullptr, nullptr, 0, nullptr, nullptr); });

    std::string pattern = (std::filesystem::temp_directory_path() / "torv-test-ca-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    folder = pattern;
    tls.ca_file = (folder / "ca.pem").string();
    std::ofstream out(tls.ca_file, std::ios::binary);
    out << tls.ca_pem;
    // Flushing here brings a write error to light, which the stream's destructor would swallow.
    check(static_cast<bool>(out.flush()), "writing the CA file");
  }

  ~Holder() {
    // The error_code overload reports failure without throwing, as a destructor must not throw.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    X509_free(tls.cert);
    X509_free(ca_cert);
    EVP_PKEY_free(tls.key);
    EVP_PKEY_free(ca_key);
  }
};

}  // namespace

const TestTls& test_tls() {
  static const Holder holder;
  return holder.tls;
}

}  // namespace torv::fakes
