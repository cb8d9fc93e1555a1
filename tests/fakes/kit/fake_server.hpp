#pragma once
// A loopback HTTP server for tests: scripted routes, status sequences, a request log and a
// meter of concurrent connections. Binds 127.0.0.1 on a free port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace torv::fakes {

struct LoggedRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // raw, without '?'
  std::map<std::string, std::string> headers;  // names lowercase
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Binds 127.0.0.1:0 and serves on a background thread.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }

  // Raw handler for a method and exact path (a path starting with '^' is a regex).
  void on(const std::string& method, const std::string& path, Handler handler);
  // A fixed reply for GET path.
  void reply(const std::string& path, ScriptedReply reply);
  void reply(const std::string& path, int status, std::string body, std::string content_type = "application/json");
  // Replies from a sequence: the n-th request gets the n-th reply; the last repeats.
  void sequence(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);

  std::vector<LoggedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  void clear_log();
  int max_concurrent() const { return max_concurrent_.load(); }

  httplib::Server& raw();

 private:
  void log_request(const httplib::Request& req);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> log_;
  std::atomic<int> active_{0};
  std::atomic<int> max_concurrent_{0};
};

}  // namespace torv::fakes
