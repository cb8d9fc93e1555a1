#pragma once
// The local HTTP API server: 127.0.0.1 on a port the system picks, the routes of
// registered_routes() behind the Host check and the bearer guard, announced in the discovery
// file api.json.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/src/api/discovery.hpp"
#include "app/src/api/router.hpp"
#include "app/src/api/state.hpp"
#include "core/error.hpp"
#include "core/runtime/runtime.hpp"

namespace torv::app::api {

inline constexpr std::string_view kListeningLog = "Torv local API listening on http://{}";
inline constexpr std::string_view kServerStoppedLog = "Torv API server stopped: {}";
// Answer to a request whose Host header names neither loopback form of this server.
inline constexpr int kForeignHostStatus = 403;
inline constexpr std::string_view kForeignHostBody = "Forbidden: the Host header must be 127.0.0.1:{} or localhost:{}";
// Answer to a request that names its host more than once: which one it meant is unknowable.
inline constexpr int kDuplicateHostStatus = 400;
inline constexpr std::string_view kDuplicateHostBody = "Bad Request: more than one Host header";
// Answer to a request whose head and body did not arrive within the request timeout.
inline constexpr int kRequestTimeoutStatus = 408;
inline constexpr std::string_view kRequestTimeoutBody = "Request Timeout";

struct ServerOptions {
  // Request bodies above this are refused (413) and never buffered.
  std::size_t max_body_bytes = 16u << 20;
  // Requests processed at once; more wait for a free worker. A connection holds a worker only
  // from the moment its request head is complete until its answer is written (an event stream
  // until it ends); waiting for a request and reading its head cost no worker.
  std::size_t max_workers = 256;
  std::size_t keep_alive_max_count = 1000;
  std::chrono::seconds keep_alive_timeout{5};
  // The whole head and body of a request must arrive within this, counted from its first byte,
  // however steadily the bytes trickle in; past it the answer is 408 and the connection closes.
  std::chrono::milliseconds request_timeout{10'000};
  // A reader that takes nothing for this long gets its answer dropped.
  std::chrono::milliseconds write_timeout{5'000};
  // The routes to serve; the registered routes when null.
  const std::vector<RouteEntry>* routes = nullptr;
  // Skip writing api.json (tests that start several servers at once).
  bool write_discovery = true;
};

class LocalApiServer {
 public:
  ~LocalApiServer();
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  // Binds 127.0.0.1:0, writes api.json (a failure is logged and the start goes on), sets up
  // the router, logs the address, and serves on a thread of its own.
  static Result<std::unique_ptr<LocalApiServer>> start(ApiState state, ServerOptions options = {});

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;
  std::string base_url() const { return "http://" + address(); }
  // Waits until serving ends: an error when the accept loop failed, success after stop().
  Result<void> wait();
  // Stops accepting, ends open event streams and waits for the workers.
  void stop();

 private:
  struct Impl;
  explicit LocalApiServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// Binds, writes api.json and serves until the process ends; returns only with a failure.
Result<void> serve_local_api(ApiState state, ServerOptions options = {});

// For start-up: binds, writes api.json and serves on threads of its own until `rt` shuts down,
// which stops the server. A failure (now or later) is logged at error level as "Torv API server
// stopped: {}". Returns whether the server is up.
bool start_local_api(ApiState state, runtime::Runtime& rt);

}  // namespace torv::app::api
