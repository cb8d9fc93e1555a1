#include "tests/fakes/crash/fake_crash.hpp"

#include <httplib.h>

namespace torv::fakes {

FakeCrashService::FakeCrashService() {
  server_.on("POST", std::string("^/api/") + kProjectId + "/reports$",
             [this](const httplib::Request& req, httplib::Response& res) {
               std::function<void(const std::string&)> notify;
               {
                 std::lock_guard lock(mutex_);
                 reports_.push_back(
                     {req.get_header_value("X-Torv-Crash-Key"), nlohmann::json::parse(req.body, nullptr, false)});
                 res.status = statuses_.empty() ? 200 : statuses_[std::min(answered_, statuses_.size() - 1)];
                 ++answered_;
                 notify = on_report_;
               }
               res.set_content("{}", "application/json");
               if (notify) notify(req.body);
             });
}

std::string FakeCrashService::dsn() const {
  return std::string("http://") + kPublicKey + "@127.0.0.1:" + std::to_string(server_.port()) + "/" + kProjectId;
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
