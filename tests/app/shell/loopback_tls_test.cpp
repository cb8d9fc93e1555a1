// The window trusts a loopback fake's certificate only when it verifies against the extra CA file.

#include "app/src/shell/loopback_tls.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fakes/kit/fake_server.hpp"
#include "tests/fakes/kit/test_tls.hpp"

namespace torv::app::shell {
namespace {

TEST(LoopbackTls, GivesTheServedCertificateOnlyWhenTheCaVouchesForIt) {
  fakes::FakeServer server(fakes::FakeServer::Scheme::Https);
  server.start();
  const auto& tls = fakes::test_tls();

  auto peer = loopback_peer_certificate(server.base_url() + "/api", tls.ca_file);
  ASSERT_TRUE(peer) << peer.error().display();
  EXPECT_EQ(peer->host, "127.0.0.1");
  EXPECT_EQ(peer->pem, tls.cert_pem);

  // A CA file that did not sign the server's certificate: refused.
  const auto other = std::filesystem::temp_directory_path() / "torv-loopback-tls-other-ca.pem";
  {
    std::ofstream out(other);
    out << tls.cert_pem;  // the server's own certificate is no CA
  }
  auto refused = loopback_peer_certificate(server.base_url(), other.string());
  std::filesystem::remove(other);
  EXPECT_FALSE(refused);

  // Hosts other than this machine, or plain HTTP, are refused before any connection.
  for (const char* url : {"https://example.com:443/", "https://10.0.0.1:8443", "http://127.0.0.1:8080"}) {
    auto r = loopback_peer_certificate(url, tls.ca_file);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().display(), "not an https address of this machine") << url;
  }
}

TEST(LoopbackTls, GivesUpOnAPeerThatNeverShakesHands) {
  // A listening socket that nobody serves: the connection is made, the handshake never answered.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto r = loopback_peer_certificate(url, fakes::test_tls().ca_file);
  ::close(fd);
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace torv::app::shell
