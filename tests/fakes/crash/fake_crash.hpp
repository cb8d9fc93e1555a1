#pragma once
// A loopback fake of the crash-report service: it keeps every report with the key header it
// came with and answers scripted statuses. Point Torv at it with TORV_CRASH_DSN = dsn().

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fakes/kit/fake_server.hpp"

namespace torv::fakes {

class FakeCrashService {
 public:
  static constexpr const char* kPublicKey = "0123456789abcdef0123456789abcdef";
  static constexpr const char* kProjectId = "4242";

  // On `host`, another loopback address when a test needs a host that is not "this machine".
  explicit FakeCrashService(std::string host = "127.0.0.1");
  void start() { server_.start(); }
  // "http://<key>@<host>:<port>/<project>"
  std::string dsn() const;
  FakeServer& server() { return server_; }

  struct Received {
    std::string key;  // the key header's value
    nlohmann::json body;
  };
  std::vector<Received> reports() const;
  // Answers in order; the last repeats; 200 when none are scripted.
  void script_statuses(std::vector<int> statuses);
  // Called with each report body as it arrives (torv-fakeworld prints them).
  void on_report(std::function<void(const std::string& body)> fn);

 private:
  mutable std::mutex mutex_;
  std::vector<Received> reports_;
  std::vector<int> statuses_;
  std::size_t answered_ = 0;
  std::function<void(const std::string&)> on_report_;
  FakeServer server_;  // last: it stops before the state its handler uses is gone
};

}  // namespace torv::fakes
