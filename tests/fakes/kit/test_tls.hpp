#pragma once
// The certificates of the loopback HTTPS and WSS fakes: a test CA and a server certificate for
// 127.0.0.1 and localhost that it signed. Both are made fresh in each process (EC P-256, so it
// takes a moment only) and nothing is kept on disk but the CA certificate, which clients are
// told to trust (TORV_EXTRA_CA_FILE). A client that does not trust that file refuses the fakes.

#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace torv::fakes {

struct TestTls {
  std::string ca_file;   // PEM of the CA certificate, in a private temporary folder
  std::string ca_pem;    // the same certificate
  std::string cert_pem;  // the server certificate
  std::string key_pem;   // the server's private key
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

// Made on first use; the CA file is removed when the process ends.
const TestTls& test_tls();

}  // namespace torv::fakes
