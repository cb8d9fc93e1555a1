#pragma once
// One mutex per key, created on first use and kept for the life of the process (the keys are
// few: account ids). Used where work for one key must not overlap, e.g. token refreshes.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace torv::runtime {

class KeyedMutexes {
 public:
  std::mutex& for_key(const std::string& key) {
    std::lock_guard lock(table_mutex_);
    auto& m = locks_[key];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
  }

 private:
  std::mutex table_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace torv::runtime
