/*
 * Records crash reports posted to one project's path and answers each with a scripted status, or
 * 200 without a script. The server's handler and the test share the reports, the script and the
 * callback under mutex_, and the test reads copies. Call start() before dsn(), which needs the
 * bound port.
 */
#include "tests/fakes/crash/fake_crash.hpp"

#include <httplib.h>

namespace torv::fakes {

FakeCrashService::FakeCrashService(std::string host) : server_(FakeServer::Scheme::Http, std::move(host)) {
  server_.on("POST", std::string("^/api/") + kProjectId + "/reports$",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::function<void(const std::string&)> notify;
               {
                 std::lock_guard lock(mutex_);
                 reports_.push_back(
                     {req.get_header_value("X-Torv-Crash-Key"), nlohmann::json::parse(req.body, nullptr, false)});
                 // With {500, 200} the answers run 500, 200, 200; the empty check also keeps
                 // size() - 1 from wrapping.
                 res.status = statuses_.empty() ? 200 : statuses_[std::min(answered_, statuses_.size() - 1)];
                 ++answered_;
                 // Copied here and called after the lock is released, so the callback may call
                 // reports() without a deadlock.
                 notify = on_report_;
               }
               res.set_content("{}", "application/json");
               if (notify) notify(req.body);
             });
}

std::string FakeCrashService::dsn() const {
  const std::string base = server_.base_url();
  return "http://" + std::string(kPublicKey) + "@" + base.substr(base.find("://") + 3) + "/" + kProjectId;
}

std::vector<FakeCrashService::Received> FakeCrashService::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

void FakeCrashService::script_statuses(std::vector<int> statuses) {
  std::lock_guard lock(mutex_);
  statuses_ = std::move(statuses);
  answered_ = 0;
}

void FakeCrashService::on_report(std::function<void(const std::string& body)> fn) {
  std::lock_guard lock(mutex_);
  on_report_ = std::move(fn);
}

}  // namespace torv::fakes
