/*
 * Starts a real API server for an application state, either one given by the test or a bare one
 * made here, and sends it requests through a real HTTP client. The constructor works in a fixed
 * order: the state, then the complete route table, then the server. The request helpers all end in
 * send(), which throws when no response arrives but returns an error status like any other
 * response. Server and auth() share one token made per fixture, so authed() passes the guard,
 * while get() sends only the headers it is given.
 */
#pragma once
// A real local API server on loopback with a real HTTP client in front of it.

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
    // The server gets a pointer to the member, not to a local. routes is declared before server
    // and so is destroyed after it.
    options.routes = &routes;
    auto s = app::api::LocalApiServer::start(state(), options);
    if (!s) throw std::runtime_error(s.error().display());
    server = std::move(*s);
  }

  app::api::ApiState state() const {
    // The token is copied, so changing the fixture's token after the start does not reach the
    // server.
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
    r.timeout = std::chrono::milliseconds(20'000);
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
    // Extra headers follow the valid Authorization header, so a second one passed here comes after
    // it.
    for (auto& e : extra) h.push_back(std::move(e));
    return send(method, path, std::move(h), std::move(body));
  }
};

}  // namespace torv::testing
