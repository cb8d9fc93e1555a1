/*
 * Records each analytics POST and answers it with a scripted status and a "{}" body, 200 when
 * nothing is scripted. The route handler runs on the server's side while tests script statuses,
 * set a callback and read the posts, so mutex_ guards all of that shared state.
 */
#include <httplib.h>

#include "tests/fakes/platform/fake_platform.hpp"

namespace torv::fakes {

void FakePlatform::serve_analytics() {
  server_.on("POST", std::string("^/+") + (kAnalyticsPath + 1) + "$",
             [this](const httplib::Request& req, httplib::Response& res) {
               // Copied under the lock but called after its release, so the callback can itself
               // call analytics_posts() or script further statuses without deadlocking.
               std::function<void(const std::string&)> notify;
               {
                 std::lock_guard lock(mutex_);
                 analytics_posts_.push_back({req.path, req.body, req.get_header_value("Authorization")});
                 int status = 200;
                 // The last status repeats: with {500, 200} the first post gets 500 and each later
                 // one 200.
                 if (!analytics_statuses_.empty())
                   status = analytics_statuses_[std::min(analytics_answered_, analytics_statuses_.size() - 1)];
                 ++analytics_answered_;
                 res.status = status;
                 res.set_content("{}", "application/json");
                 notify = on_analytics_batch_;
               }
               if (notify) notify(req.body);
             });
}

void FakePlatform::script_analytics_statuses(std::vector<int> statuses) {
  std::lock_guard lock(mutex_);
  analytics_statuses_ = std::move(statuses);
  analytics_answered_ = 0;
}

std::vector<FakePlatform::AnalyticsPost> FakePlatform::analytics_posts() const {
  std::lock_guard lock(mutex_);
  return analytics_posts_;
}

void FakePlatform::on_analytics_batch(std::function<void(const std::string& body)> fn) {
  std::lock_guard lock(mutex_);
  on_analytics_batch_ = std::move(fn);
}

}  // namespace torv::fakes
