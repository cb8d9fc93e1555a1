#include "core/instance/port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os/fd.hpp"

namespace torv::instance {

namespace {

// A stream socket of `family`, closed when it goes (-1 when none could be made).
os::Fd stream_socket(int family) { return os::Fd{::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)}; }

// The loopback address of a family with a port.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

Address loopback(int family, std::uint16_t port) {
  Address a;
  a.family = family;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    a.length = sizeof(sockaddr_in6);
  }
  return a;
}

// Whether something accepts a connection there within the limit. Every failure (refused,
// timed out, unreachable) counts as nobody listening.
bool accepts_connection(const Address& a, std::chrono::milliseconds limit) {
  os::Fd s = stream_socket(a.family);
  if (!s.valid()) return false;
  int flags = ::fcntl(s.get(), F_GETFL);
  ::fcntl(s.get(), F_SETFL, flags | O_NONBLOCK);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.get(), POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  return err == 0;
}

// 0 when a listener could be bound there (and closed again at once), else the errno.
int bind_error(const Address& a) {
  os::Fd s = stream_socket(a.family);
  if (!s.valid()) return errno;
  // As a server's own listener does, so a connection lingering in TIME_WAIT does not count.
  int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0) return errno;
  if (::listen(s.get(), 1) != 0) return errno;
  return 0;
}

bool ipv6_loopback_usable() {
  int err = bind_error(loopback(AF_INET6, 0));
  return err != EADDRNOTAVAIL && err != EAFNOSUPPORT;
}

bool port_is_free(std::uint16_t port, bool ipv6, std::chrono::milliseconds limit) {
  if (accepts_connection(loopback(AF_INET, port), limit)) return false;
  if (ipv6 && accepts_connection(loopback(AF_INET6, port), limit)) return false;
  if (bind_error(loopback(AF_INET, port)) != 0) return false;
  return !ipv6 || bind_error(loopback(AF_INET6, port)) == 0;
}

}  // namespace

Result<std::uint16_t> find_free_server_port(const PortSearch& search) {
  const bool ipv6 = ipv6_loopback_usable();
  for (unsigned i = 0; i < search.count; ++i) {
    unsigned port = search.first + i;
    if (port > 65535) break;
    if (port_is_free(static_cast<std::uint16_t>(port), ipv6, search.connect_limit))
      return static_cast<std::uint16_t>(port);
  }
  return fail(CoreError::no_available_port());
}

}  // namespace torv::instance
