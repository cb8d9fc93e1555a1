#pragma once
// Trusting the loopback HTTPS fakes in the window. The core's HTTP client adds TORV_EXTRA_CA_FILE
// to its trust store, but the web view only knows the system's; the page's own calls to the
// platform host (the assistant's chat) would then fail on a fake. The shell instead fetches the
// certificate a loopback host serves, checks it against that CA file alone (chain and host name),
// and allows just that certificate for just that host.

#include <string>

#include "core/error.hpp"

namespace torv::app::shell {

struct PeerCertificate {
  std::string host;  // as the web view names it: "127.0.0.1", "localhost" or "::1"
  std::string pem;   // the server's own certificate
};

// The certificate that `https_url` serves, verified against `ca_file` only. Refuses any host that
// is not a loopback address or "localhost", without connecting.
Result<PeerCertificate> loopback_peer_certificate(const std::string& https_url, const std::string& ca_file);

}  // namespace torv::app::shell
