#pragma once
// A real local API server on loopback with a real HTTP client in front of it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/src/api/server.hpp"
#include "app/src/api/token.hpp"
#include "app/src/app_state.hpp"
#include "core/net/http_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace torv::testing {

inline net::HttpClient api_test_client() { return net::HttpClient({"torv-api-test", ""}); }

struct ApiFixture {
  TempDir tmp;
  std::shared_ptr<app::AppState> app;
  std::string token = app::api::generate_api_token();
  std::vector<app::api::RouteEntry> routes;
  std::unique_ptr<app::api::LocalApiServer> server;
  net::HttpClient client = api_test_client();

  explicit ApiFixture(std::vector<app::api::RouteEntry> extra = {}, app::api::ServerOptions options = {})
      : ApiFixture(nullptr, std::move(extra), options) {}

  // Serves an existing application state (e.g. a TestApp's) instead of a bare one.
  explicit ApiFixture(std::shared_ptr<app::AppState> existing, std::vector<app::api::RouteEntry> extra = {},
                      app::api::ServerOptions options = {}) {
    if (existing) {
      app = std::move(existing);
    } else {
      app = std::make_shared<app::AppState>(api_test_client());
      app->data_dir = tmp / "data";
      app->api_base_url = "https://platform.example";
    }
    routes = app::api::registered_routes();
    for (auto& r : extra) routes.push_back(std::move(r));
    options.routes = &routes;
    auto s = app::api::LocalApiServer::start(state(), options);
    if (!s) throw std::runtime_error(s.error().display());
    server = std::move(*s);
  }

  app::api::ApiState state() const {
    return app::api::ApiState{app, app->data_dir, std::make_shared<const std::string>(token), nullptr};
  }

  std::string url(const std::string& path) const { return server->base_url() + path; }
  net::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }

  net::HttpResponse send(const std::string& method, const std::string& path, net::Headers headers = {},
                         std::string body = {}) const {
    net::HttpRequest r;
    r.method = method;
    r.url = url(path);
    r.headers = std::move(headers);
    r.body = std::move(body);
    // A hang guard: a launch that installs a loader takes far longer on a loaded machine.
    r.timeout = std::chrono::minutes(2);
    auto res = client.send(r);
    if (!res) throw std::runtime_error("transport: " + res.error().message);
    return *res;
  }
  net::HttpResponse get(const std::string& path, net::Headers headers = {}) const {
    return send("GET", path, std::move(headers));
  }
  net::HttpResponse authed(const std::string& method, const std::string& path, net::Headers extra = {},
                           std::string body = {}) const {
    net::Headers h = auth();
    for (auto& e : extra) h.push_back(std::move(e));
    return send(method, path, std::move(h), std::move(body));
  }
};

// A loopback TCP connection to `port`, -1 when it cannot be made. Reads give up after
// `recv_timeout_ms` so a test never hangs on a server that does not answer.
inline int connect_loopback(std::uint16_t port, int recv_timeout_ms = 10'000) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{recv_timeout_ms / 1000, (recv_timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends on `fd` until it closes the connection (or reads time out).
inline std::string read_until_closed(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// Sends `wire` as it is on a new connection and returns all that comes back.
inline std::string raw_exchange(std::uint16_t port, const std::string& wire) {
  int fd = connect_loopback(port);
  if (fd < 0) return "(no connection)";
  std::string got;
  if (::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size()))
    got = read_until_closed(fd);
  ::close(fd);
  return got;
}

}  // namespace torv::testing
